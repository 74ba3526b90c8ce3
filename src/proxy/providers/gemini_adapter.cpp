/*
 * Finds a Gemini provider's base URL, joins request URLs to it and turns the configured key into
 * authentication headers. extract_auth has the key classified by google_auth_info, and the
 * strategy stored in the resulting AuthInfo is what add_auth_headers later reads to choose the
 * header form. GeminiAdapter adds no data members, and gemini_adapter hands out one shared
 * instance.
 */
#include "proxy/providers/gemini_adapter.hpp"

#include "proxy/providers/claude_adapter.hpp"
#include "proxy/providers/gemini_auth.hpp"
#include "proxy/providers/json_access.hpp"

namespace velmora::proxy {

namespace {

// Every non-overlapping occurrence of `from`, left to right, replaced by `to`.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(from, start)) != std::string::npos; start = at + from.size()) {
    out.append(text, start, at - start);
    out += to;
  }
  // A match moves `start` past the end of `from`, which is not empty in the calls below, so zero
  // here means nothing was found and `text` can stay as it is.
  if (start == 0) return;
  out.append(text, start);
  text = std::move(out);
}

}  // namespace

ProxyResult<std::string> gemini_extract_base_url(const records::Provider& provider) {
  const auto& settings = provider.settings_config;
  std::optional<std::string_view> url;
  if (settings.is_object()) {
    if (const auto* env = member(settings, "env")) url = string_member(*env, "GOOGLE_GEMINI_BASE_URL");
    if (!url) url = string_member(settings, "base_url");
    if (!url) url = string_member(settings, "baseURL");
  }
  if (!url) return std::unexpected(ProxyError::config_error("Gemini Provider 缺少 base_url 配置"));
  return std::string(trim_trailing_slashes(*url));
}

std::string gemini_build_url(std::string_view base_url, std::string_view endpoint) {
  while (endpoint.starts_with('/')) endpoint.remove_prefix(1);
  std::string url(trim_trailing_slashes(base_url));
  url += '/';
  url += endpoint;
  // A base "host/v1beta" with the endpoint "/v1beta/models" first gives
  // "host/v1beta/v1beta/models" and ends as "host/v1beta/models". The match is on text, not on
  // whole path segments, so the second call also turns "/v1/v1beta" into "/v1beta".
  replace_all(url, "/v1beta/v1beta", "/v1beta");
  replace_all(url, "/v1/v1", "/v1");
  return url;
}

std::optional<AuthInfo> GeminiAdapter::extract_auth(const records::Provider& provider) const {
  auto key = gemini_auth_key_from_env(provider);
  if (!key) return std::nullopt;
  return google_auth_info(std::move(*key));
}

ProxyResult<AuthHeaders> GeminiAdapter::add_auth_headers(const AuthInfo& auth) const {
  if (auth.strategy == AuthStrategy::GoogleOAuth) return auth_headers_for(auth);
  auto value = auth_header_value(auth.api_key);
  if (!value) return std::unexpected(value.error());
  return AuthHeaders{{"x-goog-api-key", std::move(*value)}};
}

const ProviderAdapter& gemini_adapter() {
  static const GeminiAdapter adapter;
  return adapter;
}

}  // namespace velmora::proxy
