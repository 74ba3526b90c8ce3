/*
 * Looks up the Gemini key in a provider's settings and decides whether it stands for Google OAuth
 * or a plain API key. gemini_auth_key_from_env supplies trimmed text, google_auth_info tests how
 * it begins, and parse_google_oauth_credentials does the reading. Text that fails to parse as
 * credentials is not an error: it falls back to being an API key.
 */
#include "proxy/providers/gemini_auth.hpp"

#include "base/unicode.hpp"
#include "json/reader.hpp"
#include "proxy/providers/json_access.hpp"

namespace velmora::proxy {

namespace {

std::optional<std::string> trimmed_key(const boost::json::value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view t = base::trim(v->get_string());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> optional_string(const boost::json::value& o, std::string_view key) {
  auto s = string_member(o, key);
  if (!s) return std::nullopt;
  return std::string(*s);
}

}  // namespace

std::optional<std::string> gemini_auth_key_from_env(const records::Provider& provider) {
  const auto& settings = provider.settings_config;
  if (!settings.is_object()) return std::nullopt;
  if (const auto* env = member(settings, "env"); env && env->is_object()) {
    if (auto key = trimmed_key(member(*env, "GEMINI_API_KEY"))) return key;
  }
  // A blank key in `env` falls through to here, but a blank or non-string "apiKey" does not fall
  // through to "api_key": its mere presence settles the choice, and the result is then nothing.
  const auto* key = member(settings, "apiKey");
  if (!key) key = member(settings, "api_key");
  return trimmed_key(key);
}

std::optional<GoogleOAuthCredentials> parse_google_oauth_credentials(std::string_view key) {
  std::string_view text = base::trim(key);
  if (text.empty()) return std::nullopt;
  if (text.starts_with(kGoogleAccessTokenPrefix)) return GoogleOAuthCredentials{std::string(text), {}, {}, {}};
  if (!text.starts_with('{')) return std::nullopt;
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  GoogleOAuthCredentials credentials{
      std::string(string_member(*parsed, "access_token").value_or("")),
      optional_string(*parsed, "refresh_token"),
      optional_string(*parsed, "client_id"),
      optional_string(*parsed, "client_secret"),
  };
  // A refresh token on its own is enough: {"refresh_token": "r"} is accepted with an empty access
  // token, while a client id and secret alone are not.
  if (credentials.access_token.empty() && !credentials.refresh_token) return std::nullopt;
  return credentials;
}

AuthInfo google_auth_info(std::string key) {
  // The test runs on the key as passed, so a leading space would make it a plain API key;
  // gemini_auth_key_from_env has already trimmed the keys it returns.
  bool oauth_like = key.starts_with(kGoogleAccessTokenPrefix) || key.starts_with('{');
  if (auto credentials = oauth_like ? parse_google_oauth_credentials(key) : std::nullopt) {
    return AuthInfo{std::move(key), std::move(credentials->access_token), AuthStrategy::GoogleOAuth};
  }
  return AuthInfo{std::move(key), std::nullopt, AuthStrategy::Google};
}

}  // namespace velmora::proxy
