/*
 * Pins down the JSON reader: the exact error texts and positions, the kind each number gets, the
 * storage values are built in and the nesting limit. Most tests send input through outcome(),
 * which parses it and prints either the value or the error, so one table of text pairs can cover
 * both. Since accepted values are compared as compact text, these tests depend on the writer as
 * well. The last test fixes how Boost's objects order their members after an erase or an
 * assignment.
 */
#include <gtest/gtest.h>

#include <string>

#include <boost/json/monotonic_resource.hpp>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace velmora::json {
namespace {

struct Case {
  std::string input;
  std::string expected;  // compact text of the value, or the error text
};

// Folds success and failure into one string, so a case that wrongly parses shows the value it gave
// instead of an error.
std::string outcome(std::string_view input) {
  auto v = parse(input);
  return v ? write_compact(*v) : v.error().to_string();
}

TEST(JsonReader, SyntaxErrorsCarryTextAndPosition) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {R"({"a": tru})", "expected ident at line 1 column 10"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1,2})", "key must be a string at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\q")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xc3\"", "invalid unicode code point at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1ea", "invalid number at line 1 column 3"},
      {"1e999", "number out of range at line 1 column 5"},
      {"-1.5e400", "number out of range at line 1 column 8"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[\n  1,\n  x\n]", "expected value at line 3 column 3"},
      {"{\n\"k\": \"\xc3\xa9\xc3\xa9\" x}", "expected `,` or `}` at line 2 column 13"},
      {"'a'", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << "input: " << c.input;
}

// The printed form shows the kind: a float keeps ".0" or an exponent, so 5e0 prints as 5.0 while
// 100 stays 100. Plain digits are used from 0.00001 up to 1e15, and 1e-6 and 1e16 switch to an
// exponent. A number too small for a double becomes a zero that keeps its sign, unlike 1e999,
// which is an error.
TEST(JsonReader, NumbersKeepTheirKindAndPrintInShortestForm) {
  const Case cases[] = {
      {"0", "0"},
      {"100", "100"},
      {"-5", "-5"},
      {"1.0", "1.0"},
      {"5e0", "5.0"},
      {"1E2", "100.0"},
      {"1.5", "1.5"},
      {"1e20", "1e20"},
      {"1.5e-7", "1.5e-7"},
      {"0.00001", "0.00001"},
      {"0.000001", "1e-6"},
      {"1e15", "1000000000000000.0"},
      {"1e16", "1e16"},
      {"123456789012345680000.0", "1.2345678901234568e20"},
      {"0.1", "0.1"},
      {"-0", "-0.0"},
      {"-0.0", "-0.0"},
      {"1e-999", "0.0"},
      {"-1e-999", "-0.0"},
      {"0e99999999999", "0.0"},
      {"9223372036854775807", "9223372036854775807"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"2.2250738585072014e-308", "2.2250738585072014e-308"},
      {"1.7976931348623157e308", "1.7976931348623157e308"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << "input: " << c.input;

  // Integers keep Boost's kinds; anything with a fraction or exponent is a float.
  EXPECT_TRUE(parse("5")->is_int64());
  // Integers above 9223372036854775807 are held unsigned up to 18446744073709551615. One more no
  // longer fits and becomes a float, as does anything below -9223372036854775808.
  EXPECT_TRUE(parse("18446744073709551615")->is_uint64());
  EXPECT_TRUE(parse("5.0")->is_double());
  // An integer has no negative zero, so "-0" must be a float to keep its sign.
  EXPECT_TRUE(parse("-0")->is_double());
}

TEST(JsonReader, StringsAndObjects) {
  const Case cases[] = {
      {R"("\u00e9\/\"\\")", R"("é/\"\\")"},
      {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      {R"("\u0001\b\f\n\r\t")", R"("\u0001\b\f\n\r\t")"},
      {"\"\x7f\"", "\"\x7f\""},
      {R"("a\u0000b")", R"("a\u0000b")"},
      // A repeated key keeps its first position and its last value.
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {" {\"x\" : [ true , false , null ] } ", R"({"x":[true,false,null]})"},
      {"{}", "{}"},
      {"[]", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << "input: " << c.input;
}

// A value parsed into a given storage is built there, every node of it:
// not built elsewhere and copied, nor left in default storage.
TEST(JsonReader, BuildsInTheGivenStorage) {
  // Declared before the value, so it is destroyed after it. The storage_ptr made from its address
  // does not own it.
  boost::json::monotonic_resource arena;
  const boost::json::storage_ptr sp(&arena);
  // The string is too long to be kept inside the value object, so it needs memory from the
  // storage. The escape in front of the long run makes its decoded form differ from the input
  // bytes.
  const std::string text = R"({"k":[{"s":"a\u00e9)" + std::string(100, 'x') + R"("},2.5,"t"],"o":{}})";
  // The qualified name matters: with a Boost storage_ptr among the arguments, a plain parse would
  // also find boost::json::parse through argument-dependent lookup.
  auto v = velmora::json::parse(text, sp);
  ASSERT_TRUE(v);
  EXPECT_EQ(write_compact(*v), R"({"k":[{"s":"aé)" + std::string(100, 'x') + R"("},2.5,"t"],"o":{}})");
  const auto& k = v->at("k");
  const std::initializer_list<const boost::json::value*> nodes = {&*v,     &k, &k.at(0), &k.at(0).at("s"),
                                                                   &k.at(2), &v->at("o")};
  // Compares addresses, so an equal value living in other storage does not pass.
  for (const auto* node : nodes) EXPECT_EQ(node->storage().get(), &arena);
}

TEST(JsonReader, NestingLimit) {
  // Builds depth openings, the inner text and as many closings. An object level opens with {"k":
  // and so needs an inner value to be valid, while the innermost array may be empty.
  auto nested = [](int depth, char open, char close, std::string_view inner) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open == '{' ? std::string("{\"k\":") : std::string(1, open);
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  EXPECT_TRUE(parse(nested(127, '[', ']', "1")));
  EXPECT_TRUE(parse(nested(127, '{', '}', "1")));
  // 127 levels are allowed and the 128th opening fails, at its own column.
  EXPECT_EQ(outcome(nested(128, '[', ']', "")), "recursion limit exceeded at line 1 column 128");
  // Each object level takes five bytes, so the 128th brace is at 127 * 5 + 1 = 636.
  EXPECT_EQ(outcome(nested(128, '{', '}', "1")), "recursion limit exceeded at line 1 column 636");
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_EQ(outcome(std::string(200000, '[')), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(outcome(nested(200000, '{', '}', "1")).substr(0, 24), "recursion limit exceeded");
}

// ignore_value() checks the syntax of one value and stops after it. end() then accepts the space
// that is left. After a failure the reader itself holds the error.
TEST(JsonReader, IgnoreValueChecksWithoutBuilding) {
  TextReader ok(R"({"a":[1,2.5,"x\n",{"b":null}]} )");
  EXPECT_TRUE(ok.ignore_value());
  EXPECT_TRUE(ok.end());
  // The object is never closed either, but the comma before the bracket at column 9 is met first.
  TextReader bad(R"({"a":[1,])");
  EXPECT_FALSE(bad.ignore_value());
  EXPECT_EQ(bad.error().to_string(), "trailing comma at line 1 column 9");
}

TEST(JsonReader, InvalidInputNeverCrashes) {
  // Every prefix of a document with escapes, numbers and multi-byte text
  // fails with a message or parses; none crashes.
  std::string doc = R"({"k\u00e9": [1.5e3, -2, "\ud83d\ude00 é", {"n": null, "t": true}], "z": false})";
  // The cuts fall inside escapes, between the halves of the surrogate pair and within a two-byte
  // character. The loop runs up to and including the full length, starting from the empty text.
  for (std::size_t n = 0; n <= doc.size(); ++n) {
    auto v = parse(std::string_view(doc).substr(0, n));
    if (!v) {
      EXPECT_FALSE(v.error().message.empty());
    }
  }
  EXPECT_TRUE(parse(doc));
}

// Code that relies on member order has to use stable_erase(). With erase(), d takes the place of b
// and the order becomes a, d, c; stable_erase() closes the gap and leaves a, c, d.
TEST(JsonValue, EraseMovesTheLastMemberIntoTheGap) {
  auto v = *parse(R"({"a":1,"b":2,"c":3,"d":4})");
  v.get_object().erase("b");
  EXPECT_EQ(write_compact(v), R"({"a":1,"d":4,"c":3})");
  auto w = *parse(R"({"a":1,"b":2,"c":3,"d":4})");
  w.get_object().stable_erase("b");
  EXPECT_EQ(write_compact(w), R"({"a":1,"c":3,"d":4})");
  // Setting an existing member keeps its place; a new one goes last.
  w.get_object()["a"] = 9;
  w.get_object()["e"] = 5;
  EXPECT_EQ(write_compact(w), R"({"a":9,"c":3,"d":4,"e":5})");
}

}  // namespace
}  // namespace velmora::json
