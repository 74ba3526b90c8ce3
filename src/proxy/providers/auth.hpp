#pragma once
// The credentials of one provider as the dialect adapters hand them to the
// upstream attempt, and the check every credential header value passes.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/error.hpp"

namespace velmora::proxy {

// How the headers authenticate a request.
enum class AuthStrategy {
  Anthropic,
  Bearer,
  OpenRouter,
  Google,
  GoogleOAuth,
  GitHubCopilot,
  CodexOAuth,
};

struct AuthInfo {
  std::string api_key;
  // Used with GoogleOAuth.
  std::optional<std::string> access_token;
  AuthStrategy strategy = AuthStrategy::Anthropic;

  friend bool operator==(const AuthInfo&, const AuthInfo&) = default;
};

// The text as a header value: visible ASCII and tabs only. Anything else
// (a line break above all, which would smuggle a header) fails with
// AuthError "invalid auth header value: failed to parse header value".
std::expected<std::string, ProxyError> auth_header_value(std::string_view text);

}  // namespace velmora::proxy
