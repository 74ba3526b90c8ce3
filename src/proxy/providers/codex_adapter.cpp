/*
 * Reads a Codex provider's base URL and key from its settings and leaves the headers to the
 * function shared with the Claude adapter. The two lookups run in opposite directions: the URL
 * prefers the plain settings members over the configuration text, while the key tries them last.
 */
#include "proxy/providers/codex_adapter.hpp"

#include "adapters/codex_config.hpp"
#include "adapters/provider_kind.hpp"
#include "base/unicode.hpp"
#include "proxy/providers/claude_adapter.hpp"
#include "proxy/providers/json_access.hpp"

namespace velmora::proxy {

ProxyResult<std::string> codex_extract_base_url(const records::Provider& provider) {
  const auto& settings = provider.settings_config;
  std::optional<std::string> url;
  // The first member found settles the choice, so the configuration text is read only when both
  // plain members are missing.
  if (auto s = string_member(settings, "base_url")) url = std::string(*s);
  else if (auto s = string_member(settings, "baseURL")) url = std::string(*s);
  else if (auto config = string_member(settings, "config")) url = adapters::extract_codex_base_url(*config);
  if (!url) return std::unexpected(ProxyError::config_error("Codex Provider 缺少 base_url 配置"));
  return std::string(trim_trailing_slashes(*url));
}

std::optional<AuthInfo> CodexAdapter::extract_auth(const records::Provider& provider) const {
  if (adapters::is_codex_oauth_provider(provider)) return AuthInfo{"", std::nullopt, AuthStrategy::CodexOAuth};
  const auto& settings = provider.settings_config;
  auto config = string_member(settings, "config");
  auto key = adapters::extract_codex_api_key(member(settings, "auth"), config);
  if (!key) {
    for (std::string_view name : {"apiKey", "api_key"}) {
      auto s = string_member(settings, name);
      // Blank values are skipped: `apiKey` of one space and `api_key` of " k " give "k".
      if (s && !base::trim(*s).empty()) {
        key = std::string(base::trim(*s));
        break;
      }
    }
  }
  // No key is reported as an empty result rather than an error.
  if (!key) return std::nullopt;
  return AuthInfo{std::move(*key), std::nullopt, AuthStrategy::Bearer};
}

ProxyResult<AuthHeaders> CodexAdapter::add_auth_headers(const AuthInfo& auth) const { return auth_headers_for(auth); }

}  // namespace velmora::proxy
