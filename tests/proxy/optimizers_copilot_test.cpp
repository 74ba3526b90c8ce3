#include <gtest/gtest.h>

#include <regex>

#include "json/reader.hpp"
#include "proxy/copilot_optimizer.hpp"
#include "proxy/transform_cases.hpp"

namespace velmora::proxy {
namespace {

// The ids the table expects were computed apart from this code, so the
// table also shows that they do not change from one run to the next.
TEST(CopilotOptimizer, CaseTable) { EXPECT_GT(testing::run_transform_cases("proxy_copilot_optimizer.jsonl"), 0); }

// Without a user turn to derive it from, every call gets a fresh
// version-4 id.
TEST(CopilotOptimizer, RequestIdWithoutAUserTurnIsRandom) {
  const std::regex v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  for (const char* text : {R"({"messages":[{"role":"assistant","content":"a"}]})",
                           R"({"messages":[{"role":"user","content":"earlier"},{"role":"user"}]})",
                           R"({"messages":[]})", R"("not an object")"}) {
    auto body = json::parse(text);
    ASSERT_TRUE(body) << text;
    auto first = deterministic_request_id(*body, "key");
    auto second = deterministic_request_id(*body, "key");
    EXPECT_TRUE(std::regex_match(first, v4)) << first;
    EXPECT_TRUE(std::regex_match(second, v4)) << second;
    EXPECT_NE(first, second) << text;
  }
}

}  // namespace
}  // namespace velmora::proxy
