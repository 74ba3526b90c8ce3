/*
 * Splits query and Connection header text on a separator through views, copying out just the
 * pieces it keeps. Header names pass one check that trims, validates and lowercases them, so the
 * results can be compared byte for byte. Nothing here reports an error: pieces that do not qualify
 * are dropped.
 */
#include "core/http_text.hpp"

#include "base/unicode.hpp"

namespace velmora::core {

std::vector<std::string> gemini_query_without_alt(std::optional<std::string_view> query) {
  std::vector<std::string> out;
  if (!query) return out;
  std::string_view rest = *query;
  for (;;) {
    // On the last piece find gives npos, and substr then takes all that is left. "a=1&&alt=sse"
    // yields just "a=1".
    std::size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    if (!piece.empty() && !piece.starts_with("alt=")) out.emplace_back(piece);
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return out;
}

namespace {

// RFC 9110 token characters.
bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~': return true;
    default: return false;
  }
}

}  // namespace

std::optional<std::string> parse_header_name(std::string_view text) {
  std::string_view name = base::trim(text);
  if (name.empty()) return std::nullopt;
  for (unsigned char c : name)
    if (!is_tchar(c)) return std::nullopt;
  return base::ascii_lowercase(name);
}

std::vector<std::string> connection_header_names(std::span<const std::string_view> values) {
  std::vector<std::string> out;
  for (std::string_view value : values) {
    bool visible = true;
    for (unsigned char c : value)
      if (c != '\t' && (c < 32 || c > 126)) visible = false;
    if (!visible) continue;
    std::string_view rest = value;
    for (;;) {
      std::size_t comma = rest.find(',');
      // An empty or invalid item is dropped alone: "close, ,X-A" gives "close" and "x-a".
      if (auto name = parse_header_name(rest.substr(0, comma))) out.push_back(std::move(*name));
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }
  return out;
}

}  // namespace velmora::core
