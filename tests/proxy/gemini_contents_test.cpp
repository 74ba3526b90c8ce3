// Anthropic messages as Gemini contents, the conversation's recorded
// Gemini turns replayed in place of their Anthropic renderings.

#include <gtest/gtest.h>

#include "proxy/case_table.hpp"
#include "proxy/gemini_cases.hpp"
#include "proxy/providers/gemini_contents.hpp"
#include "proxy/providers/gemini_shadow.hpp"

namespace velmora::proxy {
namespace {

namespace bj = boost::json;
using testing::for_each_case;
using testing::text;

// The turns go through a real store, and when the lookup finds no session the converter gets an
// empty turn list.
TEST(GeminiContents, CaseTable) {
  int n = for_each_case("gemini_contents.jsonl", [](const bj::object& c) {
    GeminiShadowStore store;
    testing::record_turns(store, "p", "s", c.if_contains("turns"));
    auto snapshot = store.lookup("p", "s");
    bj::array messages = c.at("messages").as_array();
    auto got = anthropic_messages_to_gemini_contents(messages, snapshot ? snapshot->turns : std::vector<ShadowTurn>{});
    testing::expect_case(got, c, "contents");
  });
  // A positive count is demanded, since a table without cases would otherwise pass unnoticed.
  EXPECT_GT(n, 0);
}

TEST(GeminiContents, LastColonSegment) {
  EXPECT_EQ(last_colon_segment("mcp:srv:Bash"), "Bash");
  EXPECT_EQ(last_colon_segment("Bash"), "Bash");
  // A trailing colon gives an empty segment; it does not fall back to the whole name.
  EXPECT_EQ(last_colon_segment("srv:"), "");
}

}  // namespace
}  // namespace velmora::proxy
