/*
 * Checks, repairs, decodes, encodes and trims UTF-8 text. The prefix check and the lossy
 * conversion share one classifier, which gives the byte length of a sequence or 0, so both agree
 * on what is well-formed. The decoder makes no such check and the trimming functions build on it,
 * so raw bytes need validating or converting first. No state is kept between calls.
 */
#include "base/unicode.hpp"

namespace velmora::base {

namespace {

// Length of the well-formed sequence starting at p (0 when ill-formed).
inline std::size_t sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
  // Reads p[0] at once, so callers must ensure p < end.
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  std::size_t avail = static_cast<std::size_t>(end - p);
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  // Leads start at C2 because C0 and C1 could only begin overlong forms; stray continuation bytes
  // 80..BF fall through to the final 0.
  if (c >= 0xC2 && c <= 0xDF) return (avail >= 2 && cont(p[1])) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (avail < 3 || !cont(p[1]) || !cont(p[2])) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (avail < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::size_t utf8_valid_prefix(std::string_view bytes) noexcept {
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto* begin = p;
  auto* end = p + bytes.size();
  while (p < end) {
    // Fast path over ASCII, eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t w;
      __builtin_memcpy(&w, p, 8);
      // A set high bit marks a non-ASCII byte among the eight; the code below then steps one code
      // point at a time until the fast path applies again.
      if (w & 0x8080808080808080ULL) break;
      p += 8;
    }
    // The fast path may have consumed everything, and the classifier must not read at end.
    if (p == end) break;
    std::size_t n = sequence_length(p, end);
    if (n == 0) return static_cast<std::size_t>(p - begin);
    p += n;
  }
  return static_cast<std::size_t>(p - begin);
}

// Requires pos < text.size().
char32_t utf8_decode(std::string_view text, std::size_t& pos) noexcept {
  auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for 1, 2 or 3 extra bytes. E2 82 AC
  // gives 2, then 0x82, then 0x20AC.
  char32_t cp = c & (0x3F >> extra);
  ++pos;
  // The size test ends a truncated sequence early instead of reading past the text.
  for (int i = 0; i < extra && pos < text.size(); ++i, ++pos) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[pos]) & 0x3F);
  }
  return cp;
}

void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC takes this branch and becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string_view trim_start(std::string_view text) noexcept {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decoding moves a copy, so pos still marks the first character to keep when the loop breaks.
    std::size_t next = pos;
    if (!is_unicode_whitespace(utf8_decode(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the first byte of the last code point.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    if (!is_unicode_whitespace(utf8_decode(text, pos))) break;
    end = start;
  }
  return text.substr(0, end);
}

// The result is a view into the caller's bytes and must not outlive them.
std::string_view trim(std::string_view text) noexcept { return trim_end(trim_start(text)); }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte sequences lie outside A..Z, so UTF-8 text stays intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto* end = p + bytes.size();
  while (p < end) {
    std::size_t n = sequence_length(p, end);
    if (n == 0) {
      // One U+FFFD per maximal ill-formed subpart, as Unicode recommends.
      out += "\xEF\xBF\xBD";
      unsigned char c = *p++;
      // Continuation bytes the lead calls for; 0 for a byte that cannot lead, which is then
      // replaced alone.
      int want = (c >= 0xC2 && c <= 0xDF) ? 1 : (c >= 0xE0 && c <= 0xEF) ? 2 : (c >= 0xF0 && c <= 0xF4) ? 3 : 0;
      for (int i = 0; i < want && p < end; ++i) {
        unsigned char lo = 0x80, hi = 0xBF;
        if (i == 0) {
          if (c == 0xE0) lo = 0xA0;
          if (c == 0xED) hi = 0x9F;
          if (c == 0xF0) lo = 0x90;
          if (c == 0xF4) hi = 0x8F;
        }
        // The refused byte is not consumed but examined afresh: E0 80 gives two U+FFFD, while a
        // truncated E2 82 gives one.
        if (*p < lo || *p > hi) break;
        ++p;
      }
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return out;
}

}  // namespace velmora::base
