/*
 * Turns bytes into base64 text and reads the URL-safe form back. Both encoders share one routine
 * and differ only in the alphabet and padding they pass. The decoder takes just what the unpadded
 * URL-safe encoder writes and returns nullopt for the rest.
 */
#include "base/base64.hpp"

#include <cstdint>

namespace velmora::base {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  // Unsigned, so that a byte of 0x80 or more is not sign-extended over its neighbours in w.
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t i = 0;
  // Three bytes become four digits: "Man" gives "TWFu". Writing i <= n - 3 instead would wrap
  // around for inputs shorter than three bytes.
  for (; i + 3 <= n; i += 3) {
    std::uint32_t w = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    out.push_back(alphabet[(w >> 18) & 63]);
    out.push_back(alphabet[(w >> 12) & 63]);
    out.push_back(alphabet[(w >> 6) & 63]);
    out.push_back(alphabet[w & 63]);
  }
  std::size_t rest = n - i;
  // One byte needs two digits, the second filled up with four zero bits: "M" gives "TQ==". Two
  // bytes need three digits: "Ma" gives "TWE=".
  if (rest == 1) {
    std::uint32_t w = std::uint32_t{p[i]} << 16;
    out.push_back(alphabet[(w >> 18) & 63]);
    out.push_back(alphabet[(w >> 12) & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    std::uint32_t w = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
    out.push_back(alphabet[(w >> 18) & 63]);
    out.push_back(alphabet[(w >> 12) & 63]);
    out.push_back(alphabet[(w >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

int url_safe_digit(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  // Also reached for '=', '+' and '/', so padded or standard-alphabet text is refused.
  return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStandard, true); }

std::string base64url_encode_unpadded(std::string_view bytes) { return encode(bytes, kUrlSafe, false); }

// Each byte string has one accepted spelling: "TQ" decodes to "M", while "TR" is refused for its
// nonzero leftover bits. Empty text decodes to an empty string.
std::optional<std::string> base64url_decode_unpadded(std::string_view text) {
  // A single leftover digit carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int d = url_safe_digit(c);
    if (d < 0) return std::nullopt;
    // acc is never cleared: old bits shift out at the top, and the masks read only the newest
    // ones.
    acc = (acc << 6) | static_cast<std::uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The bits left over must be the zero padding of the last character.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace velmora::base
