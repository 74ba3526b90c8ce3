// Anthropic tools as Gemini function declarations: a case table, and the
// subset test and conversion on schemas that mix kept and dropped members.

#include <gtest/gtest.h>

#include "proxy/case_table.hpp"
#include "proxy/providers/gemini_schema.hpp"

namespace velmora::proxy {
namespace {

namespace bj = boost::json;
using testing::for_each_case;
using testing::text;

TEST(GeminiSchema, Declarations) {
  int n = for_each_case("gemini_schema.jsonl", [](const bj::object& c) {
    if (const auto* tools = c.if_contains("tools")) {
      EXPECT_EQ(text(anthropic_tools_to_gemini_declarations(tools->as_array())), text(c.at("declarations")));
      return;
    }
    auto declaration = anthropic_tool_to_gemini_declaration(c.at("tool"));
    EXPECT_EQ(text(declaration), text(c.at("declaration")));
    EXPECT_NE(declaration.contains("parameters"), declaration.contains("parametersJsonSchema"));
    // What goes under "parameters" is unchanged by the subset conversion.
    if (const auto* p = declaration.if_contains("parameters")) {
      EXPECT_TRUE(fits_gemini_openapi_schema(*p));
      EXPECT_EQ(text(to_gemini_openapi_schema(*p)), text(*p));
    }
  });
  EXPECT_GT(n, 0);
}

TEST(GeminiSchema, SubsetConversionDropsWhatDoesNotFit) {
  auto schema = *json::parse(
      R"({"type":"object","$ref":"x","properties":{"a":{"type":"string","const":"k"}},"items":[1],"anyOf":{"x":1},)"
      R"("enum":[1,2]})");
  EXPECT_FALSE(fits_gemini_openapi_schema(schema));
  EXPECT_EQ(text(to_gemini_openapi_schema(schema)),
            R"({"type":"object","properties":{"a":{"type":"string"}},"enum":[1,2]})");
  EXPECT_TRUE(fits_gemini_openapi_schema(bj::array{1, bj::object{{"type", "x"}}}));
  EXPECT_FALSE(fits_gemini_openapi_schema(bj::array{bj::object{{"oneOf", 1}}}));
  EXPECT_EQ(text(to_gemini_openapi_schema(bj::array{bj::object{{"oneOf", 1}}})), R"([{"oneOf":1}])");
}

}  // namespace
}  // namespace velmora::proxy
