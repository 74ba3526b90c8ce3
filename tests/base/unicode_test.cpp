#include <gtest/gtest.h>

#include "base/unicode.hpp"

namespace velmora::base {
namespace {

TEST(Unicode, Utf8Validation) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ascii text, longer than eight bytes", true},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"abc\xC3", false},           // truncated
      {"\xFF", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
  EXPECT_EQ(utf8_valid_prefix("abcdefghij\xFFz"), 10u);
}

TEST(Unicode, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\n x y \r"), "x y");
  EXPECT_EQ(trim("\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8"), "x");  // NBSP, ideographic space, U+2028
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");          // zero-width space is not white space
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim_start("  a "), "a ");
  EXPECT_EQ(trim_end("  a "), "  a");
}

TEST(Unicode, LossyConversionReplacesEachBrokenSubpart) {
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xE4\xB8"), "\xEF\xBF\xBD");  // truncated sequence: one replacement
  EXPECT_EQ(utf8_lossy("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(ascii_lowercase("ÀbC"), "Àbc");
}

}  // namespace
}  // namespace velmora::base
