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

namespace velmora::base {
namespace {

TEST(Unicode, FullLowercase) {
  const std::pair<std::string, std::string> cases[] = {
      {"Claude-Desktop", "claude-desktop"},
      {"KIMI", "kimi"},
      {"\xE2\x84\xAA", "k"},                      // Kelvin sign
      {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},  // ÄÖÜ
      {"\xC3\x9F", "\xC3\x9F"},                   // ß stays
      {"\xC4\xB0", "i\xCC\x87"},                  // İ becomes i + combining dot
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ: final sigma
      {"\xCE\xA3", "\xCF\x83"},                   // a lone sigma is not final
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},   // nor one that starts a word
      {"\xD0\x96\xD0\xA3\xD0\x9A", "\xD0\xB6\xD1\x83\xD0\xBA"},  // Cyrillic
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},           // fullwidth A
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},   // Deseret
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},           // no case
      {"a\xFF" "B", "a\xEF\xBF\xBD" "b"},         // ill-formed byte replaced
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(unicode_lowercase(in), out) << in;
}

}  // namespace
}  // namespace velmora::base
