/*
 * Prints doubles from the shortest digits std::to_chars finds, but places the decimal point
 * itself. No terminating zero is written, so callers must use the returned length, as
 * append_double does.
 */
#include "json/number.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace velmora::json {

std::size_t format_double(double value, char* buffer) noexcept {
  char* out = buffer;
  if (value == 0) {
    // -0.0 compares equal to 0, so only the sign bit can tell them apart.
    if (std::signbit(value)) *out++ = '-';
    std::memcpy(out, "0.0", 3);
    return static_cast<std::size_t>(out + 3 - buffer);
  }
  // Shortest round-trip digits, in scientific form: "d.ddde[+-]XX".
  char sci[kDoubleBufferSize];
  auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  if (*p == '-') {
    *out++ = '-';
    ++p;
  }
  char digits[20];
  int length = 0;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits[length++] = *p;
  }
  int exponent = 0;
  // from_chars rejects a leading plus, so it is skipped; a minus is left for it to read.
  std::from_chars(p + 1 + (p[1] == '+'), res.ptr, exponent);
  // The decimal point sits after `kk` digits: 10^(kk-1) <= |value| < 10^kk.
  int kk = exponent + 1;
  // Zeros missing before the point, or digits after it when negative: 1500 has digits 15, kk 4, k
  // 2 and prints 1500.0; 12.5 has digits 125, kk 2, k -1.
  int k = kk - length;
  if (k >= 0 && kk <= 16) {
    std::memcpy(out, digits, static_cast<std::size_t>(length));
    out += length;
    for (int i = length; i < kk; ++i) *out++ = '0';
    *out++ = '.';
    *out++ = '0';
  } else if (kk > 0 && kk <= 16) {
    std::memcpy(out, digits, static_cast<std::size_t>(kk));
    out += kk;
    *out++ = '.';
    std::memcpy(out, digits + kk, static_cast<std::size_t>(length - kk));
    out += length - kk;
  } else if (kk > -5 && kk <= 0) {
    *out++ = '0';
    *out++ = '.';
    // 0.00015 has digits 15 and kk -3, so three zeros follow the point.
    for (int i = kk; i < 0; ++i) *out++ = '0';
    std::memcpy(out, digits, static_cast<std::size_t>(length));
    out += length;
  } else {
    *out++ = digits[0];
    if (length > 1) {
      *out++ = '.';
      std::memcpy(out, digits + 1, static_cast<std::size_t>(length - 1));
      out += length - 1;
    }
    *out++ = 'e';
    out = std::to_chars(out, buffer + kDoubleBufferSize, kk - 1).ptr;
  }
  return static_cast<std::size_t>(out - buffer);
}

void append_double(std::string& out, double value) {
  char buffer[kDoubleBufferSize];
  out.append(buffer, format_double(value, buffer));
}

std::string double_text(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

}  // namespace velmora::json
