/*
 * Turns a provider's settings into a base URL, a credential with its strategy and the headers that
 * carry it, and passes bodies through the translators in both directions. The name under which a
 * key was found helps to choose the strategy, and auth_headers_for later maps that strategy to
 * header names, so these steps have to agree. Requests are translated by the provider's format,
 * whereas answers arrive without a provider and are told apart by their members.
 */
#include "proxy/providers/claude_adapter.hpp"

#include "adapters/provider_kind.hpp"
#include "base/unicode.hpp"
#include "proxy/providers/anthropic_transform.hpp"
#include "proxy/providers/gemini_auth.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/providers/provider_format.hpp"
#include "proxy/providers/transform.hpp"
#include "proxy/providers/transform_gemini.hpp"
#include "proxy/providers/transform_responses.hpp"

namespace velmora::proxy {

namespace {

// The first of the keys that holds a text not blank, trimmed, and its name.
std::optional<std::pair<std::string, std::string_view>> first_key(const boost::json::value& v,
                                                                  std::initializer_list<std::string_view> keys) {
  // A blank value does not end the search: with "ANTHROPIC_AUTH_TOKEN" set to two spaces and
  // "ANTHROPIC_API_KEY" to " k ", the result is "k" with the second name. The name is returned as
  // a view of the caller's list entry, so callers pass string literals.
  for (auto key : keys) {
    auto s = string_member(v, key);
    if (!s) continue;
    std::string_view trimmed = base::trim(*s);
    if (!trimmed.empty()) return std::pair{std::string(trimmed), key};
  }
  return std::nullopt;
}

bool bearer_only(const records::Provider& provider) {
  const auto& settings = provider.settings_config;
  // The comparison is between optionals, so a missing member is simply unequal and the lookup
  // moves on to `env`.
  if (string_member(settings, "auth_mode") == std::optional<std::string_view>("bearer_only")) return true;
  const auto* env = member(settings, "env");
  return env && string_member(*env, "AUTH_MODE") == std::optional<std::string_view>("bearer_only");
}

}  // namespace

ProxyResult<std::string> claude_extract_base_url(const records::Provider& provider) {
  const auto& settings = provider.settings_config;
  std::optional<std::string_view> url;
  if (const auto* env = member(settings, "env")) url = string_member(*env, "ANTHROPIC_BASE_URL");
  // The fallbacks ask only whether a value was found, not whether it is blank, as first_key does.
  if (!url) url = string_member(settings, "base_url");
  if (!url) url = string_member(settings, "baseURL");
  if (!url) return std::unexpected(ProxyError::config_error("Claude Provider 缺少 base_url 配置"));
  return std::string(trim_trailing_slashes(*url));
}

std::optional<AuthInfo> ClaudeAdapter::extract_auth(const records::Provider& provider) const {
  // The sign-in checks precede the key lookup, so a key left in such a provider's settings is
  // ignored.
  if (adapters::is_codex_oauth_provider(provider)) return AuthInfo{"", std::nullopt, AuthStrategy::CodexOAuth};
  if (adapters::is_copilot_provider(provider)) return AuthInfo{"", std::nullopt, AuthStrategy::GitHubCopilot};
  const auto& settings = provider.settings_config;
  std::optional<std::pair<std::string, std::string_view>> found;
  if (const auto* env = member(settings, "env")) {
    found = first_key(*env, {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY", "OPENROUTER_API_KEY", "OPENAI_API_KEY"});
  }
  if (!found) found = first_key(settings, {"apiKey", "api_key"});
  if (!found) return std::nullopt;
  // These are references into `found`: moving `key` out empties it there, while `source` still
  // views a literal and stays valid.
  auto& [key, source] = *found;
  std::string_view format = get_claude_api_format(provider);
  if (format == "gemini_native") {
    bool oauth_like = key.starts_with(kGoogleAccessTokenPrefix) || key.starts_with('{');
    // Text that looks like OAuth but does not parse falls through and is used whole as a Google
    // API key.
    if (auto credentials = oauth_like ? parse_google_oauth_credentials(key) : std::nullopt) {
      return AuthInfo{std::move(key), std::move(credentials->access_token), AuthStrategy::GoogleOAuth};
    }
    return AuthInfo{std::move(key), std::nullopt, AuthStrategy::Google};
  }
  // A missing base URL is no failure here; it only rules out the host test below.
  auto base_url = claude_extract_base_url(provider);
  // As Claude Code itself sends them: an auth token as a Bearer token, an
  // API key as x-api-key.
  AuthStrategy strategy = AuthStrategy::Anthropic;
  if (base_url && base::ascii_lowercase(*base_url).find("openrouter.ai") != std::string::npos) {
    // The host test wins over the Bearer conditions. Both strategies yield the same
    // "authorization" header, but the result keeps them distinct.
    strategy = AuthStrategy::OpenRouter;
  } else if (bearer_only(provider) || format == "openai_chat" || format == "openai_responses" ||
             source == "ANTHROPIC_AUTH_TOKEN" || source == "OPENROUTER_API_KEY" || source == "OPENAI_API_KEY") {
    // A key from `apiKey` gets here only through bearer_only or an OpenAI format; with neither, it
    // stays Anthropic and goes out as "x-api-key".
    strategy = AuthStrategy::Bearer;
  }
  return AuthInfo{std::move(key), std::nullopt, strategy};
}

ProxyResult<AuthHeaders> auth_headers_for(const AuthInfo& auth) {
  AuthHeaders headers;
  std::optional<ProxyError> failure;
  auto add = [&](std::string_view name, std::string_view value) {
    // Once a value has failed, later calls do nothing, so the first error is the one returned and
    // no partial list escapes.
    if (failure) return;
    auto checked = auth_header_value(value);
    if (!checked) failure = checked.error();
    else headers.emplace_back(std::string(name), std::move(*checked));
  };
  auto bearer = [&](std::string_view token) { add("authorization", "Bearer " + std::string(token)); };
  // A new strategy needs its own case, since without one the function would return an empty list
  // and no error.
  switch (auth.strategy) {
    case AuthStrategy::Anthropic: add("x-api-key", auth.api_key); break;
    case AuthStrategy::Google: add("x-goog-api-key", auth.api_key); break;
    case AuthStrategy::GoogleOAuth:
      bearer(auth.access_token ? *auth.access_token : auth.api_key);
      add("x-goog-api-client", "GeminiCLI/1.0");
      break;
    case AuthStrategy::Bearer:
    case AuthStrategy::OpenRouter:
    case AuthStrategy::GitHubCopilot:
    // extract_auth leaves the key empty for the sign-in accounts, so their token must be in
    // `api_key` before this call.
    case AuthStrategy::CodexOAuth: bearer(auth.api_key); break;
  }
  if (failure) return std::unexpected(std::move(*failure));
  return headers;
}

ProxyResult<AuthHeaders> ClaudeAdapter::add_auth_headers(const AuthInfo& auth) const { return auth_headers_for(auth); }

bool ClaudeAdapter::needs_transform(const records::Provider& provider) const {
  return claude_needs_transform(provider);
}

ProxyResult<boost::json::value> ClaudeAdapter::transform_request(boost::json::value body,
                                                                 const records::Provider& provider) const {
  return transform_anthropic_request(std::move(body), provider, get_claude_api_format(provider), std::nullopt,
                                     nullptr);
}

ProxyResult<boost::json::value> ClaudeAdapter::transform_response(boost::json::value body) const {
  // The tests run in order and the first match decides; a body with none of these members, such as
  // an Anthropic message, is returned as it came.
  if (member(body, "candidates")) return gemini_response_to_anthropic(std::move(body));
  if (member(body, "output") || string_member(body, "object") == std::optional<std::string_view>("response")) {
    return responses_response_to_anthropic(std::move(body));
  }
  if (member(body, "choices")) return openai_chat_response_to_anthropic(std::move(body));
  return body;
}

}  // namespace velmora::proxy
