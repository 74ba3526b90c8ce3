/*
 * Pins down the decimal arithmetic: parsing that keeps the written number of fraction digits,
 * exact operations with rounding at the limits, fixed-width text and comparison. Inputs and
 * results are compared as text, because equality of values would hide a wrong scale. The helper
 * d() turns text into operands, and shown() turns a result or its error into one string that a
 * table column can hold.
 */
#include "base/decimal.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::base {
namespace {

// A text that does not parse fails the test but does not stop it: the calculation goes on with a
// default Decimal, so a second mismatch may follow from the first.
Decimal d(std::string_view text) {
  auto v = Decimal::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Decimal());
}

// The text of a result, or the error's text.
template <class R>
std::string shown(const R& result) {
  return result ? result->to_string() : "error: " + std::string(decimal_error_text(result.error()));
}

TEST(Decimal, ParseKeepsTheWrittenScale) {
  struct Case {
    const char* text;
    const char* shown;
  };
  // Leading zeros and the sign of zero are dropped, but trailing fraction zeros stay. The limit is
  // 28 digits, and those after the point count even when they are zeros. In the last row the bad
  // character is reported although the text would also be too long.
  const Case cases[] = {
      {"1", "1"},
      {"0.8", "0.8"},
      {"1.50", "1.50"},
      {"1.0", "1.0"},
      {".5", "0.5"},
      {"+3.", "3"},
      {"-0", "0"},
      {"-0.00", "0.00"},
      {"-1.25", "-1.25"},
      {"0000.0100", "0.0100"},
      {"0.0000000000000000000000000001", "0.0000000000000000000000000001"},
      {"9999999999999999999999999999", "9999999999999999999999999999"},
      {"abc", "error: invalid character in decimal"},
      {"1e3", "error: invalid character in decimal"},
      {" 1", "error: invalid character in decimal"},
      {"1.2.3", "error: invalid character in decimal"},
      {"--1", "error: invalid character in decimal"},
      {"", "error: no digits in decimal"},
      {"-", "error: no digits in decimal"},
      {".", "error: no digits in decimal"},
      {"12345678901234567890123456789", "error: too many digits in decimal"},
      {"0.00000000000000000000000000001", "error: too many digits in decimal"},
      {"1234567890123456789012345678x9", "error: invalid character in decimal"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(Decimal::parse(c.text)), c.shown) << c.text;
}

TEST(Decimal, Arithmetic) {
  struct Case {
    const char* a;
    char op;  // + - * and / (by 10^b)
    const char* b;
    const char* result;
  };
  // A sum takes the larger scale (1 + -1.00 gives 0.00) and a product adds the scales (0.30 * 2000
  // gives 600.00). Dividing by a power of ten drops trailing zeros, so 600.00 / 10^6 is 0.0006,
  // while an exponent of 0 leaves 1.50 as written.
  const Case cases[] = {
      {"0.003", '+', "0.0075", "0.0105"},
      {"1", '+', "-1.00", "0.00"},
      {"-2.5", '+', "1", "-1.5"},
      {"0.1", '-', "0.25", "-0.15"},
      {"3", '*', "1000", "3000"},
      {"0.30", '*', "2000", "600.00"},
      {"0.0111", '*', "1.5", "0.01665"},
      {"-1.5", '*', "-2", "3.0"},
      {"-1.5", '*', "0", "0.0"},
      {"3000", '/', "6", "0.003"},
      {"7500", '/', "6", "0.0075"},
      {"600.00", '/', "6", "0.0006"},
      {"1.50", '/', "0", "1.50"},
      {"0.00", '/', "6", "0"},
      {"123", '/', "1", "12.3"},
      // More than 28 digits after the point: half to even.
      {"0.0000000000000000000000000001", '*', "0.5", "0.0000000000000000000000000000"},
      {"0.0000000000000000000000000001", '*', "1.5", "0.0000000000000000000000000002"},
      {"0.0000000000000000000000000003", '*', "0.5", "0.0000000000000000000000000002"},
      {"0.0000000000000000000000000001", '*', "0.51", "0.0000000000000000000000000001"},
      {"1.5", '/', "28", "0.0000000000000000000000000002"},
      {"2.5", '/', "28", "0.0000000000000000000000000002"},
      {"0.5", '/', "28", "0.0000000000000000000000000000"},
      {"1", '/', "300", "0.0000000000000000000000000000"},
      // A mantissa of 96 bits or more loses fraction digits first.
      {"9999999999999999999999999999", '*', "0.9", "8999999999999999999999999999"},
      {"9999999999999999999999999999", '*', "7", "69999999999999999999999999993"},
      {"9999999999999999999999999999", '*', "10", "error: decimal out of range"},
      {"9999999999999999999999999999", '+', "9999999999999999999999999999", "19999999999999999999999999998"},
      {"9999999999999999999999999999", '*', "-9", "error: decimal out of range"},
      {"7922816251426433759354395033", '+', "0.55", "7922816251426433759354395034"},
      {"7922816251426433759354395033", '*', "10.000", "79228162514264337593543950330"},
      {"7922816251426433759354395034", '*', "10", "error: decimal out of range"},
  };
  // To trace one row: 7922816251426433759354395033 + 0.55 needs the mantissa
  // 792281625142643375935439503355, above the limit of 79228162514264337593543950335. One digit
  // less gives a mantissa ending in 336, still one too large, so both fraction digits go and the
  // result ends in 5034. With no fraction digits left to drop, the outcome is an error.
  for (const auto& c : cases) {
    Decimal a = d(c.a);
    std::string got;
    switch (c.op) {
      case '+': got = shown(a.add(d(c.b))); break;
      case '-': got = shown(a.sub(d(c.b))); break;
      case '*': got = shown(a.mul(d(c.b))); break;
      // For division the second text is a plain exponent, not a decimal operand: "6" means 10^6.
      default: got = shown(a.div_pow10(static_cast<unsigned>(std::stoul(c.b))));
    }
    EXPECT_EQ(got, c.result) << c.a << ' ' << c.op << ' ' << c.b;
  }
}

TEST(Decimal, FixedTextCutsOffAndFills) {
  // Digits past the requested places are cut off, not rounded: 0.0000019 becomes 0.000001 rather
  // than 0.000002.
  EXPECT_EQ(d("0.0000019").to_fixed_truncated(6), "0.000001");
  EXPECT_EQ(d("0.0166500").to_fixed_truncated(6), "0.016650");
  EXPECT_EQ(d("3").to_fixed_truncated(6), "3.000000");
  EXPECT_EQ(d("0.0225").to_fixed_truncated(6), "0.022500");
  // When the cut leaves nothing but zeros the minus sign goes too.
  EXPECT_EQ(d("-0.0000001").to_fixed_truncated(6), "0.000000");
  EXPECT_EQ(d("-12.9999999").to_fixed_truncated(6), "-12.999999");
  EXPECT_EQ(d("12.9").to_fixed_truncated(0), "12");
}

TEST(Decimal, ComparesByValue) {
  EXPECT_EQ(d("1.5"), d("1.50"));
  // identical() also looks at the scale, which operator== ignores.
  EXPECT_FALSE(d("1.5").identical(d("1.50")));
  EXPECT_LT(d("-1"), d("0"));
  EXPECT_LT(d("-2"), d("-1.5"));
  EXPECT_LT(d("0.1"), d("0.10000001"));
  EXPECT_GT(d("0.000001"), Decimal());
  EXPECT_EQ(d("-0.0"), Decimal());
  EXPECT_EQ(Decimal::from_u64(4294967295).to_string(), "4294967295");
  EXPECT_EQ(Decimal::from_i64(-7).to_string(), "-7");
  // The magnitude of INT64_MIN is one more than INT64_MAX, so negating it as a signed 64-bit
  // number would overflow.
  EXPECT_EQ(Decimal::from_i64(INT64_MIN).to_string(), "-9223372036854775808");
}

}  // namespace
}  // namespace velmora::base
