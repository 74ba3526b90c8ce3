/*
 * Maps each ProxyError kind to a display text, an HTTP status and a user-facing text, and builds
 * the JSON reply for a failed request. The three mappings are separate switches over one enum, so
 * a new kind has to be considered in each. proxy_error_into_response uses the status and display
 * mappings for every kind but UpstreamError, whose reply is built from the stored status and body
 * instead.
 */
#include "proxy/error.hpp"

#include <fmt/format.h>

#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/messages.hpp"

namespace velmora::proxy {

namespace {

using base::msg::fill;

// Code points shown as an escape in the debug form of a text rather than
// as themselves: controls, the line and paragraph separators and the
// invisible format characters.
bool shown_escaped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         c == 0x2028 || c == 0x2029 || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

}  // namespace

std::string debug_optional_text(std::optional<std::string_view> body) {
  if (!body) return "None";
  // An upstream body can hold arbitrary bytes, so it is made valid UTF-8 before the loop decodes
  // it by code point.
  std::string text = base::utf8_lossy(*body);
  std::string out = "Some(\"";
  // The opening Some(" and the closing ") take eight characters together, so a text with nothing
  // to escape fits the reserved space.
  out.reserve(text.size() + 8);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t c = base::utf8_decode(text, pos);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    // Printable characters are copied as their original bytes from start to pos, which keeps
    // multi-byte sequences whole.
    if (shown_escaped(c)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    else out.append(text, start, pos - start);
  }
  out += "\")";
  return out;
}

namespace {

// The fixed pieces hold no quotes around the two values; append_string_literal supplies them.
// Message "x" with type "proxy_error" gives {"error":{"message":"x","type":"proxy_error"}}.
std::string error_object(std::string_view message, std::string_view type) {
  std::string out = "{\"error\":{\"message\":";
  json::append_string_literal(out, message);
  out += ",\"type\":";
  json::append_string_literal(out, type);
  out += "}}";
  return out;
}

}  // namespace

std::string ProxyError::to_string() const { return fmt_proxy_error(*this); }

std::string fmt_proxy_error(const ProxyError& e) {
  using K = ProxyErrorKind;
  switch (e.kind()) {
    case K::AlreadyRunning: return std::string(msg::kErrAlreadyRunning);
    case K::NotRunning: return std::string(msg::kErrNotRunning);
    case K::BindFailed: return fill(msg::kErrBindFailed, {e.text()});
    case K::StopTimeout: return std::string(msg::kErrStopTimeout);
    case K::StopFailed: return fill(msg::kErrStopFailed, {e.text()});
    case K::ForwardFailed: return fill(msg::kErrForwardFailed, {e.text()});
    case K::NoAvailableProvider: return std::string(msg::kErrNoAvailableProvider);
    case K::AllProvidersCircuitOpen: return std::string(msg::kErrAllProvidersCircuitOpen);
    case K::NoProvidersConfigured: return std::string(msg::kErrNoProvidersConfigured);
    case K::ProviderUnhealthy: return fill(msg::kErrProviderUnhealthy, {e.text()});
    case K::UpstreamError:
      // The body goes in as debug text, so a missing body reads None and an empty one reads
      // Some("").
      return fill(msg::kErrUpstream, {std::to_string(e.upstream_status()), debug_optional_text(e.upstream_body())});
    case K::MaxRetriesExceeded: return std::string(msg::kErrMaxRetriesExceeded);
    case K::DatabaseError: return fill(msg::kErrDatabase, {e.text()});
    case K::ConfigError: return fill(msg::kErrConfig, {e.text()});
    case K::TransformError: return fill(msg::kErrTransform, {e.text()});
    case K::InvalidRequest: return fill(msg::kErrInvalidRequest, {e.text()});
    case K::Timeout: return fill(msg::kErrTimeout, {e.text()});
    case K::StreamIdleTimeout: return fill(msg::kErrStreamIdleTimeout, {std::to_string(e.seconds())});
    case K::AuthError: return fill(msg::kErrAuth, {e.text()});
    case K::Internal: return fill(msg::kErrInternal, {e.text()});
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets the compiler
  // warn when a new kind is not handled above.
  return {};
}

std::uint16_t proxy_error_status(const ProxyError& e) {
  using K = ProxyErrorKind;
  switch (e.kind()) {
    case K::AlreadyRunning: return 409;
    case K::NotRunning:
    case K::NoAvailableProvider:
    case K::AllProvidersCircuitOpen:
    case K::NoProvidersConfigured:
    case K::ProviderUnhealthy:
    case K::MaxRetriesExceeded: return 503;
    case K::BindFailed:
    case K::StopTimeout:
    case K::StopFailed:
    case K::DatabaseError:
    case K::Internal: return 500;
    case K::ForwardFailed: return 502;
    // The stored number is returned as it is, even 0 or 1000; proxy_error_into_response does its
    // own range check before replying.
    case K::UpstreamError: return e.upstream_status();
    case K::ConfigError:
    case K::InvalidRequest: return 400;
    case K::TransformError: return 422;
    case K::Timeout:
    case K::StreamIdleTimeout: return 504;
    case K::AuthError: return 401;
  }
  return 500;
}

std::string proxy_error_message(const ProxyError& e) {
  using K = ProxyErrorKind;
  switch (e.kind()) {
    case K::ForwardFailed: return fill(msg::kUserForwardFailed, {e.text()});
    case K::NoAvailableProvider: return std::string(msg::kUserNoAvailableProvider);
    case K::ProviderUnhealthy: return fill(msg::kUserProviderUnhealthy, {e.text()});
    case K::UpstreamError: {
      auto status = std::to_string(e.upstream_status());
      // Here the body is inserted as received, not in debug form. An empty body still counts as
      // present; only an absent one takes the line below.
      if (auto body = e.upstream_body()) return fill(msg::kUserUpstream, {status, *body});
      return fill(msg::kUserUpstreamNoBody, {status});
    }
    case K::MaxRetriesExceeded: return std::string(msg::kUserMaxRetriesExceeded);
    case K::TransformError: return fill(msg::kUserTransform, {e.text()});
    case K::Timeout: return fill(msg::kUserTimeout, {e.text()});
    // Kinds without a user-facing text of their own, such as DatabaseError or AuthError, fall back
    // to the display text.
    default: return fmt_proxy_error(e);
  }
}

ErrorResponse proxy_error_into_response(ProxyError e) {
  if (e.kind() != ProxyErrorKind::UpstreamError) return {proxy_error_status(e), error_object(e.to_string(), "proxy_error")};
  std::uint16_t stored = e.upstream_status();
  // Only three-digit numbers are sent as a status. A stored 42 or 1000 is answered with 502, while
  // the message for a missing body still names the stored number.
  std::uint16_t status = stored >= 100 && stored <= 999 ? stored : 502;
  auto body = e.upstream_body();
  if (!body) return {status, error_object(fill(msg::kUpstreamErrorNoBody, {std::to_string(stored)}), "upstream_error")};
  // A JSON error body reaches the client as the upstream wrote it, only
  // without white space.
  if (auto parsed = json::parse(*body)) return {status, json::write_compact(*parsed)};
  // A body that does not parse as JSON becomes the message: busy gives
  // {"error":{"message":"busy","type":"upstream_error"}}.
  return {status, error_object(base::utf8_lossy(*body), "upstream_error")};
}

}  // namespace velmora::proxy
