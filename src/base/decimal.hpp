#pragma once
// Exact decimal numbers for money: prices, costs and cost multipliers.
// A value is a sign, an unsigned integer mantissa below 2^96 and a scale of
// 0 to 28 (the number of digits after the point). Each value keeps its own
// scale, so a text read in comes out as written ("1.50" stays "1.50",
// "1" stays "1"); nothing here goes through binary floating point.
//
// Arithmetic is exact while the result fits; a result with more than 28
// digits after the point, or a mantissa of 96 bits or more, is rounded to
// fewer digits after the point (half to even). Only a result whose integer
// part alone does not fit is an overflow, reported as an error value.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velmora::base {

// Why a text is not a decimal, or why a result does not fit.
enum class DecimalError : std::uint8_t {
  InvalidCharacter,  // anything but an optional sign, digits and one point
  NoDigits,          // no digit at all
  TooManyDigits,     // more than 28 significant digits or 28 after the point
  Overflow,          // a result beyond the range (about 7.9 x 10^28)
};

// The error's text as reports embed it ("invalid character in decimal").
std::string_view decimal_error_text(DecimalError error) noexcept;

class Decimal {
 public:
  static constexpr unsigned kMaxScale = 28;

  // Zero with scale 0.
  constexpr Decimal() = default;
  // The integer, scale 0.
  static Decimal from_u64(std::uint64_t value) noexcept;
  static Decimal from_i64(std::int64_t value) noexcept;

  // An optional "+" or "-", digits with at most one ".", at least one digit
  // (".5" and "3." are numbers); no blanks, no exponent. The scale is the
  // number of digits after the point; a negative zero reads as zero.
  static std::expected<Decimal, DecimalError> parse(std::string_view text) noexcept;

  // The plain text: an optional "-", the digits and, when the scale is
  // above 0, "." and exactly `scale` fraction digits. Never an exponent.
  std::string to_string() const;
  // Exactly `digits` fraction digits: further digits cut off (toward zero),
  // missing ones filled with zeros; no point when `digits` is 0.
  std::string to_fixed_truncated(unsigned digits) const;

  std::expected<Decimal, DecimalError> add(const Decimal& other) const noexcept;
  std::expected<Decimal, DecimalError> sub(const Decimal& other) const noexcept;
  // Scale: the sum of both scales, reduced by rounding only where needed.
  std::expected<Decimal, DecimalError> mul(const Decimal& other) const noexcept;
  // The value divided by 10^digits: exact, with the fewest digits after
  // the point that the value and the quotient need (the value's own scale
  // at least), rounded where that would pass 28. Zero stays plain zero.
  std::expected<Decimal, DecimalError> div_pow10(unsigned digits) const noexcept;

  bool is_zero() const noexcept { return lo_ == 0 && hi_ == 0; }
  bool is_negative() const noexcept { return negative_; }
  unsigned scale() const noexcept { return scale_; }

  // Numeric comparison: 1.5 == 1.50.
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept;
  friend bool operator==(const Decimal& a, const Decimal& b) noexcept { return (a <=> b) == 0; }

  // The same digits and the same scale (1.5 and 1.50 differ).
  bool identical(const Decimal& other) const noexcept {
    return lo_ == other.lo_ && hi_ == other.hi_ && scale_ == other.scale_ && negative_ == other.negative_;
  }

 private:
  friend struct DecimalAccess;
  // The mantissa: the low 64 bits, then the high 32.
  std::uint64_t lo_ = 0;
  std::uint32_t hi_ = 0;
  std::uint8_t scale_ = 0;
  bool negative_ = false;
};

}  // namespace velmora::base
