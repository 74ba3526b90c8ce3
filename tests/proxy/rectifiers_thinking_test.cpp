/*
 * Drives the thinking rectifiers through the shared transform case table, then covers two things
 * checked directly: the text form of a budget snapshot and the log lines written after a retry.
 * The log checks compare level, target and full message, so a change of wording breaks them.
 */
#include <gtest/gtest.h>

#include "proxy/thinking_rectifier.hpp"
#include "proxy/transform_cases.hpp"

namespace velmora::proxy {
namespace {

TEST(ThinkingRectifiers, CaseTable) { EXPECT_GT(testing::run_transform_cases("proxy_thinking_rectifier.jsonl"), 0); }

TEST(ThinkingRectifiers, SnapshotTextEscapesWhatALogLineCannotShow) {
  BudgetRectifySnapshot s{std::nullopt, std::string("a\\b\x01\u200b\xff"), 7};
  EXPECT_EQ(snapshot_text(s),
            "BudgetRectifySnapshot { max_tokens: None, thinking_type: Some(\"a\\\\b\\u{1}\\u{200b}\xEF\xBF\xBD\"), "
            "thinking_budget_tokens: Some(7) }");
}

TEST(ThinkingRectifiers, RetryOutcomeLines) {
  // Created ahead of the four calls so that it sees their lines. Successes are expected at Info
  // and repeated failures at Warn, with the app name leading each message.
  base::log::Capture capture;
  log_signature_retry_succeeded("claude");
  log_signature_retry_failed("claude", "上游错误 (状态码 429): None");
  log_budget_retry_succeeded("claude-desktop");
  log_budget_retry_failed("claude-desktop", "超时: 30s");
  EXPECT_TRUE(capture.contains(base::log::Level::Info, kForwarderTarget, "[claude] [RECT-002] 整流重试成功"));
  EXPECT_TRUE(capture.contains(base::log::Level::Warn, kForwarderTarget,
                               "[claude] [RECT-003] 整流重试仍失败: 上游错误 (状态码 429): None"));
  EXPECT_TRUE(
      capture.contains(base::log::Level::Info, kForwarderTarget, "[claude-desktop] [RECT-011] budget 整流重试成功"));
  EXPECT_TRUE(capture.contains(base::log::Level::Warn, kForwarderTarget,
                               "[claude-desktop] [RECT-012] budget 整流重试仍失败: 超时: 30s"));
}

}  // namespace
}  // namespace velmora::proxy
