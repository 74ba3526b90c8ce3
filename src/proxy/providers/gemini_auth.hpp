#pragma once
// The Gemini key of a provider and the Google OAuth credentials it may hold.

#include <optional>
#include <string>
#include <string_view>

#include "proxy/providers/auth.hpp"
#include "records/provider.hpp"

namespace velmora::proxy {

// The prefix Google gives its OAuth 2.0 access tokens.
inline constexpr std::string_view kGoogleAccessTokenPrefix = "ya29.";

struct GoogleOAuthCredentials {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;

  friend bool operator==(const GoogleOAuthCredentials&, const GoogleOAuthCredentials&) = default;
};

// The trimmed key of `env.GEMINI_API_KEY`, else of "apiKey" (or, when that
// member is absent, "api_key"); nothing when no such key is set.
std::optional<std::string> gemini_auth_key_from_env(const records::Provider& provider);

// An access token (the whole trimmed text) or a JSON object of credentials;
// nothing for any other text, or when neither an access token nor a refresh
// token is present.
std::optional<GoogleOAuthCredentials> parse_google_oauth_credentials(std::string_view key);

// The credentials a Gemini key stands for: Google OAuth when it looks like
// OAuth credentials (an access token or a JSON object) and parses as such,
// with the access token (empty when only a refresh token is there);
// otherwise a Google API key.
AuthInfo google_auth_info(std::string key);

}  // namespace velmora::proxy
