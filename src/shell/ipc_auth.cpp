/*
 * Decides whether a request may proceed from its Host, Origin and Authorization headers, and holds
 * the percent coding used for request targets. check_access applies the three header tests in that
 * order, and the first failure gives the verdict. The rules depend on the transport: TCP ties Host
 * and Origin to the served port, while the Unix socket accepts a localhost name and no Origin.
 */
#include "shell/ipc_auth.hpp"

#include <fmt/core.h>

#include "base/unicode.hpp"
#include "shell/runtime.hpp"

namespace velmora::shell {

namespace {

bool host_allowed(const IpcAccess& access, std::string_view host) {
  if (access.transport == Transport::Unix) return host == "localhost" || host.starts_with("localhost:");
  std::string port = std::to_string(access.port);
  // The port is required: when serving on 8080, "localhost:8080" passes and plain "localhost" does
  // not.
  return host == "127.0.0.1:" + port || host == "localhost:" + port;
}

bool origin_allowed(const IpcAccess& access, std::string_view origin) {
  if (access.transport == Transport::Unix) return false;
  std::string port = std::to_string(access.port);
  return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}

bool token_matches(const IpcAccess& access, std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer ";
  // A bare scheme with nothing after it is refused here. The scheme may be in either case, the
  // token must match exactly: "BEARER abc" leaves "abc" to compare.
  if (authorization.size() <= kScheme.size()) return false;
  if (base::ascii_lowercase(authorization.substr(0, kScheme.size())) != kScheme) return false;
  return same_secret(authorization.substr(kScheme.size()), access.token);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

AccessVerdict check_access(const IpcAccess& access, std::optional<std::string_view> host,
                           std::optional<std::string_view> origin, std::optional<std::string_view> authorization) {
  // A missing Host is refused, whereas a missing Origin passes, since programs other than browsers
  // send none.
  if (!host || !host_allowed(access, *host)) return AccessVerdict::Forbidden;
  if (origin && !origin_allowed(access, *origin)) return AccessVerdict::Forbidden;
  // An empty configured token admits nobody, instead of matching an empty one.
  if (access.token.empty() || !authorization || !token_matches(access, *authorization))
    return AccessVerdict::Unauthorized;
  return AccessVerdict::Allowed;
}

std::string served_origin(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two digits must follow the sign: "%4" has size 2, so 0 + 2 >= 2 rejects it.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a slash. Output is not decoded again, so "%2541" ends as
    // "%41".
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  std::string out;
  // Read as unsigned, a byte above 127 prints as two hex digits and not as a negative number.
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace velmora::shell
