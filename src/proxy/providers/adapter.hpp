#pragma once
// The dialect adapter of an app: where its requests go, how they are
// authenticated, and whether their bodies are translated on the way. One
// stateless adapter per kind of app; the upstream attempt asks the adapter
// of the request's app.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proxy/providers/auth.hpp"
#include "proxy/providers/upstream_url.hpp"
#include "records/enums.hpp"
#include "records/provider.hpp"

namespace velmora::proxy {

// Header names in lower case, in the order they are to be sent.
using AuthHeaders = std::vector<std::pair<std::string, std::string>>;

class ProviderAdapter {
 public:
  virtual ~ProviderAdapter() = default;

  // "Claude", "Codex" or "Gemini".
  virtual std::string_view name() const = 0;
  virtual ProxyResult<std::string> extract_base_url(const records::Provider& provider) const = 0;
  // Nothing when the provider holds no credential.
  virtual std::optional<AuthInfo> extract_auth(const records::Provider& provider) const = 0;
  virtual std::string build_url(std::string_view base_url, std::string_view endpoint) const = 0;
  virtual ProxyResult<AuthHeaders> add_auth_headers(const AuthInfo& auth) const = 0;
  virtual bool needs_transform(const records::Provider&) const { return false; }
  virtual ProxyResult<boost::json::value> transform_request(boost::json::value body, const records::Provider&) const {
    return body;
  }
  virtual ProxyResult<boost::json::value> transform_response(boost::json::value body) const { return body; }
};

// The adapter of an app: Claude for claude and claude-desktop, Gemini for
// gemini, Codex for every other app.
const ProviderAdapter& adapter_for_app(records::AppType app);

// The Gemini adapter, defined by the Gemini translation.
const ProviderAdapter& gemini_adapter();

}  // namespace velmora::proxy
