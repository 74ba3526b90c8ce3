#pragma once
// UTF-8 and Unicode white-space helpers shared by every layer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::base {

// Length of the longest prefix of `bytes` that is well-formed UTF-8
// (RFC 3629: no overlongs, no surrogates, nothing above U+10FFFF).
std::size_t utf8_valid_prefix(std::string_view bytes) noexcept;

inline bool is_valid_utf8(std::string_view bytes) noexcept {
  return utf8_valid_prefix(bytes) == bytes.size();
}

// Decodes the code point at `pos` of well-formed UTF-8 and advances `pos`.
char32_t utf8_decode(std::string_view text, std::size_t& pos) noexcept;

// Appends the UTF-8 form of a Unicode scalar value.
void utf8_append(std::string& out, char32_t cp);

// The Unicode White_Space property.
constexpr bool is_unicode_whitespace(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Removes Unicode white space at both ends (or one end) of UTF-8 text.
std::string_view trim(std::string_view text) noexcept;
std::string_view trim_start(std::string_view text) noexcept;
std::string_view trim_end(std::string_view text) noexcept;

// Lower-cases ASCII letters only, leaving every other byte as it is.
std::string ascii_lowercase(std::string_view text);

// The full Unicode lower-case mapping (final sigma included); ill-formed
// bytes become U+FFFD first.
std::string unicode_lowercase(std::string_view text);

// Replaces every ill-formed sequence by U+FFFD, as a lossy text conversion.
std::string utf8_lossy(std::string_view bytes);

}  // namespace velmora::base
