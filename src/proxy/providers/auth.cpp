/*
 * Checks a credential byte by byte before it becomes a header value, and hands back its own copy.
 */
#include "proxy/providers/auth.hpp"

namespace velmora::proxy {

std::expected<std::string, ProxyError> auth_header_value(std::string_view text) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (!((b >= 0x20 && b < 0x7F) || b == '\t')) {
      // One bad byte rejects the whole text; an empty text passes.
      return std::unexpected(ProxyError::auth_error("invalid auth header value: failed to parse header value"));
    }
  }
  return std::string(text);
}

}  // namespace velmora::proxy
