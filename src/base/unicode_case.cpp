// The full Unicode lower-case mapping, with the one context rule that
// needs it (a final capital sigma) and the one mapping to two code points
// (capital I with dot above).

#include <algorithm>
#include <cstdint>

#include "base/unicode.hpp"

namespace velmora::base {

namespace {

struct LowerRun {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::uint8_t stride;
};

struct CodeRange {
  char32_t first;
  char32_t last;
};

#include "base/unicode_case_table.inc"

template <std::size_t N>
bool in_ranges(const CodeRange (&table)[N], char32_t c) {
  auto it = std::upper_bound(std::begin(table), std::end(table), c,
                             [](char32_t v, const CodeRange& r) { return v < r.first; });
  if (it == std::begin(table)) return false;
  --it;
  return c <= it->last;
}

char32_t simple_lower(char32_t c) {
  auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), c,
                             [](char32_t v, const LowerRun& r) { return v < r.first; });
  if (it == std::begin(kLowerRuns)) return c;
  --it;
  if (c > it->last || (c - it->first) % it->stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + it->delta);
}

bool is_cased(char32_t c) { return in_ranges(kCased, c); }
bool is_case_ignorable(char32_t c) { return in_ranges(kCaseIgnorable, c); }

// A capital sigma ends a word when a cased letter precedes it and none
// follows it (case-ignorable characters are skipped on both sides).
bool is_final_sigma(const std::u32string& text, std::size_t at) {
  bool before = false;
  for (std::size_t i = at; i-- > 0;) {
    if (is_case_ignorable(text[i])) continue;
    before = is_cased(text[i]);
    break;
  }
  if (!before) return false;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (is_case_ignorable(text[i])) continue;
    return !is_cased(text[i]);
  }
  return true;
}

}  // namespace

std::string unicode_lowercase(std::string_view text) {
  std::string valid = utf8_lossy(text);
  std::u32string cps;
  cps.reserve(valid.size());
  for (std::size_t pos = 0; pos < valid.size();) cps.push_back(utf8_decode(valid, pos));
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    } else if (c == 0x130) {
      out += "i\xCC\x87";  // i + combining dot above
    } else if (c == 0x3A3) {
      utf8_append(out, is_final_sigma(cps, i) ? 0x3C2 : 0x3C3);
    } else {
      utf8_append(out, simple_lower(c));
    }
  }
  return out;
}

}  // namespace velmora::base
