/*
 * Checks that JSON values with the same content get the same canonical text and digest, whatever
 * order their members were written in. Inputs are parsed by the JSON reader, passed through the
 * canonical functions and compared with literal text. The text forms also pin down what happens to
 * blank, absent and unparsable input.
 */
#include <gtest/gtest.h>

#include "json/canonical.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace velmora::json {
namespace {

// Dereferences the result unchecked, so the text must be valid JSON.
boost::json::value value_of(std::string_view text) { return *parse(text); }

TEST(CanonicalJson, TextSortsMembersAndKeepsArrays) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"b":1,"a":{"d":[3,{"z":0,"y":1}],"c":null}})", R"({"a":{"c":null,"d":[3,{"y":1,"z":0}]},"b":1})"},
      {R"({"é":1,"a":2,"_x":3,"B":4})", R"({"B":4,"_x":3,"a":2,"é":1})"},
      {"[1.0, 1, 1e2]", "[1.0,1,100.0]"},
      {R"("line\nctl\u0001 / é")", R"("line\nctl\u0001 / é")"},
      {"{}", "{}"},
      {"[]", "[]"},
  };
  // Two routes must agree: writing canonical text directly, and building a canonical value that is
  // then printed. Keys sort by byte, hence B, _x, a, é.
  for (auto [in, out] : cases) {
    EXPECT_EQ(canonical_json_text(value_of(in)), out);
    EXPECT_EQ(write_compact(canonicalize_json(value_of(in))), out);
  }
}

TEST(CanonicalJson, TextForms) {
  auto s = boost::json::value(R"({"b":2,"a":1})");
  EXPECT_EQ(canonical_arguments_json(&s), R"({"a":1,"b":2})");
  auto not_json = boost::json::value("not json {");
  // Text that is not JSON comes back unchanged, without added quotes.
  EXPECT_EQ(canonical_arguments_json(&not_json), "not json {");
  auto blanks = boost::json::value("  \t ");
  EXPECT_EQ(canonical_arguments_json(&blanks), "{}");
  EXPECT_EQ(canonical_arguments_json(nullptr), "{}");
  auto obj = value_of(R"({"y":[2],"x":1})");
  EXPECT_EQ(canonical_arguments_json(&obj), R"({"x":1,"y":[2]})");

  EXPECT_EQ(canonicalize_json_text_or_keep("  {\"a\" : 1} \n"), R"({"a":1})");
  EXPECT_EQ(canonicalize_json_text_or_keep("{\"a\":1"), "{\"a\":1");
  EXPECT_EQ(canonicalize_json_text_or_keep(""), "");
  // Unicode white space around the text is trimmed before parsing.
  EXPECT_EQ(canonicalize_json_text_or_keep("\xE3\x80\x80[1]\xC2\xA0"), "[1]");
  // Empty text becomes an empty object here, whereas the _or_keep variant above returns it as it
  // was.
  EXPECT_EQ(canonicalize_json_text(""), "{}");
  EXPECT_EQ(canonicalize_json_text("\xE3\x80\x80"), "{}");
}

TEST(CanonicalJson, DigestIgnoresMemberOrder) {
  EXPECT_EQ(canonical_json_digest_or_absent(nullptr), "absent");
  auto a = value_of(R"({"a":1,"b":2})");
  auto b = value_of(R"({"b":2,"a":1})");
  std::string da = canonical_json_digest_or_absent(&a);
  // Eight bytes make 16 lowercase hex digits.
  EXPECT_EQ(da.size(), 16u);
  EXPECT_EQ(da.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(da, canonical_json_digest_or_absent(&b));
  // First 8 bytes of SHA-256("{\"a\":1,\"b\":2}").
  EXPECT_EQ(da, std::string("43258cff783fe703"));
}

}  // namespace
}  // namespace velmora::json
