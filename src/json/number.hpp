#pragma once
// Number texts as every writer of the system prints them.

#include <cstddef>
#include <string>

namespace velmora::json {

// Enough room for any text `format_double` writes.
inline constexpr std::size_t kDoubleBufferSize = 32;

// Writes a finite double in the shortest form that reads back to the same
// value: plain decimal with ".0" when whole while 1e-5 <= |v| < 1e16
// ("1.0", "0.00001", "1000000000000000.0"), else an exponent without "+"
// ("1e16", "1e-6", "1.5e-7"). Returns the length written.
std::size_t format_double(double value, char* buffer) noexcept;

void append_double(std::string& out, double value);
std::string double_text(double value);

}  // namespace velmora::json
