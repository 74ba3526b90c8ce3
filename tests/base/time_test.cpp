/*
 * Checks time stamps as RFC 3339 text, and that reading the text back gives the same instant.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/time.hpp"

namespace velmora::base {
namespace {

TEST(TimeTest, FormatsRfc3339WithTheShortestExactFraction) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanoseconds;
    const char* text;
  };
  // Fractions have 0, 3, 6 or 9 digits. Nanoseconds count forward, so -1 with 999999999 is one
  // nanosecond before 1970.
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {951782400, 0, "2000-02-29T00:00:00Z"},
      {1766016000, 120000000, "2025-12-18T00:00:00.120Z"},
      {1766016000 + 86399, 123456000, "2025-12-18T23:59:59.123456Z"},
      {1766016000, 5, "2025-12-18T00:00:00.000000005Z"},
      {-1, 999999999, "1969-12-31T23:59:59.999999999Z"},
      {253402300799, 0, "9999-12-31T23:59:59Z"},
      {253402300800, 0, "10000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339({c.seconds, c.nanoseconds}), c.text) << c.seconds;
    // Negative seconds and five-digit years, from 253402300800 on, are checked for output only.
    if (c.seconds >= 0 && c.seconds < 253402300800) {
      auto back = parse_rfc3339(c.text);
      ASSERT_TRUE(back.has_value()) << c.text;
      EXPECT_EQ(back->seconds, c.seconds);
      EXPECT_EQ(back->nanoseconds, c.nanoseconds);
    }
  }
}

}  // namespace
}  // namespace velmora::base
