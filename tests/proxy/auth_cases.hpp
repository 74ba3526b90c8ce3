#pragma once
// What an adapter makes of a provider, as the adapter case tables write it:
// the base URL (or {"error": text}), and the credentials with their headers,
// {"strategy", "api_key", "access_token", "headers": [[name, value]...] or
// {"error": text}}, null for no credentials.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "proxy/providers/adapter.hpp"

namespace velmora::proxy::testing {

inline boost::json::value base_url_case_value(const ProxyResult<std::string>& r) {
  if (!r) return boost::json::object{{"error", r.error().to_string()}};
  return boost::json::value(*r);
}

inline boost::json::value auth_case_value(const ProviderAdapter& adapter, const std::optional<AuthInfo>& auth) {
  static constexpr std::string_view kStrategies[] = {"Anthropic",   "Bearer",        "OpenRouter", "Google",
                                                     "GoogleOAuth", "GitHubCopilot", "CodexOAuth"};
  if (!auth) return nullptr;
  boost::json::object out{{"strategy", kStrategies[static_cast<int>(auth->strategy)]}, {"api_key", auth->api_key}};
  if (auth->access_token) out["access_token"] = *auth->access_token;
  auto headers = adapter.add_auth_headers(*auth);
  if (!headers) {
    out["headers"] = boost::json::object{{"error", headers.error().to_string()}};
  } else {
    boost::json::array list;
    for (const auto& [name, value] : *headers) {
      list.push_back(boost::json::array{boost::json::value(name), boost::json::value(value)});
    }
    out["headers"] = std::move(list);
  }
  return out;
}

}  // namespace velmora::proxy::testing
