// Records read from what upstream services and other tools answer: sign-in
// and token answers, account stores, usage and quota answers, Chat
// Completions stream events and model lists, skill sources.

#include <gtest/gtest.h>

#include "records/case_table.hpp"
#include "records/chat_stream.hpp"
#include "records/codex_account.hpp"
#include "records/copilot.hpp"
#include "records/io.hpp"
#include "records/skill_source.hpp"
#include "records/usage_quota.hpp"

namespace velmora::records::testing {
namespace {

TEST(UpstreamRecords, CaseTables) {
  const auto& all = record_registry();
  EXPECT_GT(run_case_table("records_copilot.jsonl", all), 200);
  EXPECT_GT(run_case_table("records_codex_account.jsonl", all), 100);
  EXPECT_GT(run_case_table("records_usage_quota.jsonl", all), 150);
  EXPECT_GT(run_case_table("records_chat_stream.jsonl", all), 150);
  EXPECT_GT(run_case_table("records_skill_source.jsonl", all), 50);
}

}  // namespace
}  // namespace velmora::records::testing
