// Stands in for the Gemini translation and its adapter until they are
// built: a request for a "gemini_native" provider fails before anything is
// sent upstream. Delete this file when the Gemini translation defines these
// functions.

#include "proxy/providers/adapter.hpp"
#include "proxy/providers/transform_gemini.hpp"

namespace velmora::proxy {

ProxyResult<boost::json::value> anthropic_to_gemini(boost::json::value, std::shared_ptr<GeminiShadowStore>,
                                                   std::string_view, std::optional<std::string_view>) {
  return std::unexpected(ProxyError::config_error("Gemini 原生格式转换尚未支持"));
}

ProxyResult<boost::json::value> gemini_response_to_anthropic(boost::json::value) {
  return std::unexpected(ProxyError::transform_error("Gemini responses cannot be converted yet"));
}

namespace {

class PendingGeminiAdapter final : public ProviderAdapter {
 public:
  std::string_view name() const override { return "Gemini"; }
  ProxyResult<std::string> extract_base_url(const records::Provider&) const override {
    return std::unexpected(ProxyError::config_error("Gemini 原生格式转换尚未支持"));
  }
  std::optional<AuthInfo> extract_auth(const records::Provider&) const override { return std::nullopt; }
  std::string build_url(std::string_view base_url, std::string_view endpoint) const override {
    return join_upstream_url(base_url, endpoint);
  }
  ProxyResult<AuthHeaders> add_auth_headers(const AuthInfo&) const override { return AuthHeaders{}; }
};

}  // namespace

const ProviderAdapter& gemini_adapter() {
  static const PendingGeminiAdapter adapter;
  return adapter;
}

}  // namespace velmora::proxy
