/*
 * Renders text for log lines in a quoted, escaped form, going over it one code point at a time. An
 * optional value reuses the same quoting inside Some(...).
 */
#include "proxy/debug_text.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"

namespace velmora::proxy {

namespace {

// Control characters, line and paragraph separators and the invisible
// format characters that a reader of a log line could not see.
bool is_non_printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c == 0xAD || c == 0x2028 || c == 0x2029 || c == 0xFEFF) return true;
  if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064)) return true;
  return false;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  // Malformed input is repaired first, because the loop below decodes code points and copies byte
  // ranges out of this string.
  std::string valid = base::is_valid_utf8(text) ? std::string(text) : base::utf8_lossy(text);
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < valid.size()) {
    std::size_t start = pos;
    char32_t c = base::utf8_decode(valid, pos);
    switch (c) {
      // Each continue resumes the while loop, since utf8_decode has already moved pos past the
      // character.
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (is_non_printable(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      out.append(valid, start, pos - start);
    }
  }
  out += '"';
  return out;
}

std::string debug_optional_text(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quoted(*text) + ")" : std::string("None");
}

}  // namespace velmora::proxy
