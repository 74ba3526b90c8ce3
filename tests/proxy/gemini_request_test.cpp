// Anthropic requests as Gemini requests: a case table, and the road of a
// recorded answer back into the next request.

#include <gtest/gtest.h>

#include "proxy/case_table.hpp"
#include "proxy/gemini_cases.hpp"
#include "proxy/providers/gemini_shadow.hpp"
#include "proxy/providers/transform_gemini.hpp"

namespace velmora::proxy {
namespace {

namespace bj = boost::json;
using testing::for_each_case;
using testing::text;

// The turns recorded under (p, s), then the translation with the case's
// session id.
ProxyResult<bj::value> translate_with_turns(const bj::object& c, bj::value body) {
  auto store = std::make_shared<GeminiShadowStore>();
  testing::record_turns(*store, "p", "s", c.if_contains("turns"));
  std::optional<std::string> session = "s";
  if (const auto* s = c.if_contains("session")) {
    session = s->is_null() ? std::nullopt : std::optional(std::string(s->as_string()));
  }
  return anthropic_to_gemini(std::move(body), store, "p", session);
}

TEST(GeminiRequest, CaseTable) {
  int n = for_each_case("gemini_request.jsonl", [](const bj::object& c) {
    testing::expect_case(translate_with_turns(c, c.at("body")), c, "want");
  });
  EXPECT_GT(n, 0);
}

}  // namespace
}  // namespace velmora::proxy
