#pragma once
// The URL facts the upstream clients need: scheme, host, port, user
// information, path and query, read the way the proxy settings and the
// provider addresses are written (scheme and special-scheme hosts in lower
// case, a scheme's default port dropped).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::proxy {

struct UrlParts {
  std::string scheme;  // lower case
  // As written in a URL: IPv6 addresses in brackets; lower case for the
  // schemes http, https, ws, wss and ftp. Empty when the URL has none.
  std::string host;
  // Explicit and not the scheme's default.
  std::optional<std::uint16_t> port;
  // As they stand in the URL, percent-escapes included.
  std::string user;
  std::string password;
  std::string path;  // empty when the URL has none
  std::optional<std::string> query;
};

// The parser's message on failure.
std::expected<UrlParts, std::string> parse_url(std::string_view text);

// The default port of the schemes that have one (http 80, https 443, ws 80,
// wss 443, ftp 21).
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

// "[::1]" -> "::1"; other hosts unchanged.
std::string_view host_without_brackets(std::string_view host) noexcept;

// Percent-escapes decoded; a "%" not followed by two hex digits stays.
std::string percent_decode(std::string_view text);

// The URL for a log line: the values of the query parameters key, api_key,
// access_token and token replaced by "***", and any user information cut.
std::string redact_url_for_log(std::string_view url);

}  // namespace velmora::proxy
