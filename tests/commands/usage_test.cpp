// The usage commands through the dispatcher on a seeded database: argument
// reading, the JSON the page receives and the commands' own logic (price
// table, limits, session-usage import).

#include <gtest/gtest.h>

#include "commands/db_commands.hpp"
#include "commands/usage.hpp"
#include "database/dao/usage_pricing.hpp"
#include "database/usage_seed.hpp"
#include "services/usage_stats/limits.hpp"

namespace velmora::commands {
namespace {

using database::testing::ScopedTz;

::testing::AssertionResult starts(const std::string& text, std::string_view prefix) {
  // Only the beginning is compared, so a test can pin the leading fields of a long JSON answer and
  // ignore the rest; on a mismatch the whole answer goes into the failure message.
  if (text.starts_with(prefix)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << text << " does not start with " << prefix;
}

// run() holds what lock() returns for just one statement, because that temporary lives until the
// end of the full expression.
class UsageCommands : public testing::DatabaseCommandsTest {
 protected:
  void run(const std::string& sql) { database::testing::exec(db_->lock()->conn(), sql); }
};

TEST_F(UsageCommands, StatisticsThroughTheDispatcher) {
  // The zone has to be set before the trend call, since bucket dates are written with the local
  // offset: 1718000000 is 06:13:20 UTC and comes out as 15:13:20+09:00.
  ScopedTz tz("Asia/Tokyo");
  database::testing::seed_usage(db_->lock()->conn());
  const std::string all = call("get_usage_summary");
  EXPECT_NE(all.find(R"("totalRequests":17,"totalCost":"3.410000")"), std::string::npos) << all;
  // An explicit null means the same as leaving the argument out, so both answers must match to the
  // last character.
  EXPECT_EQ(call("get_usage_summary", R"({"startDate":null,"appType":null})"), all);
  EXPECT_TRUE(starts(call("get_usage_summary", R"({"appType":"codex"})"), R"({"totalRequests":4,"totalCost":"0.300000")"));
  // The per-tool summary has no tool filter: a member appType is ignored.
  EXPECT_EQ(call("get_usage_summary_by_app", R"({"appType":"gemini"})"), call("get_usage_summary_by_app"));
  // A negative start is a valid integer and simply lies before the seeded rows, so it filters
  // nothing that matters here.
  EXPECT_NE(call("get_model_stats", R"({"startDate":-1})").find(R"("model":"claude-sonnet-4")"), std::string::npos);
  EXPECT_NE(call("get_provider_stats", R"({"providerName":"Main"})").find(R"("requestCount":11)"),
            std::string::npos);
  // The range spans 3600 seconds and gives a single bucket. No row has the model "none", yet the
  // bucket is still returned, filled with zeros, so a chart has a point to draw.
  EXPECT_EQ(call("get_usage_trends", R"({"startDate":1718000000,"endDate":1718003600,"model":"none"})"),
            R"([{"date":"2024-06-10T15:13:20+09:00","requestCount":0,"totalCost":"0.000000","totalTokens":0,)"
            R"("totalInputTokens":0,"totalOutputTokens":0,"totalCacheCreationTokens":0,"totalCacheReadTokens":0}])");
  EXPECT_TRUE(starts(call("get_usage_data_sources"), R"([{"dataSource":"proxy","requestCount":4,)"));

  // Pages count from 0, so page 0 is the first one.
  EXPECT_TRUE(starts(call("get_request_logs", R"({"filters":{"statusCode":500},"page":0,"pageSize":5})"),
                     R"({"data":[{"requestId":"b","providerId":"p1",)"));
  // The total counts the matching rows and not those on the page: it is 5 although a page holds
  // two.
  EXPECT_NE(call("get_request_logs", R"({"filters":{},"page":1,"pageSize":2})").find(R"("total":5,"page":1,"pageSize":2})"),
            std::string::npos);
  // An unknown id is answered with null and is not a rejection.
  EXPECT_EQ(call("get_request_detail", R"({"requestId":"nope"})"), "null");
  EXPECT_TRUE(starts(call("get_request_detail", R"({"requestId":"d"})"), R"({"requestId":"d","providerId":)"));
}

TEST_F(UsageCommands, ArgumentErrorsComeBeforeAnyQuery) {
  struct Case {
    const char* command;
    const char* payload;
    const char* error;
  };
  // The cases cover wrong types (a fraction or a string where an integer belongs), a negative
  // page, a wrong type nested inside filters, which is reported under the outer name `filters`,
  // and required keys left out. For a missing key the full message is pinned; for the others only
  // the part up to the colon.
  const Case cases[] = {
      {"get_model_stats", R"({"startDate":1.5})", "invalid args `startDate` for command `get_model_stats`: "},
      {"get_model_stats", R"({"startDate":"1"})", "invalid args `startDate` for command `get_model_stats`: "},
      {"get_request_logs", R"({"page":0,"pageSize":2})",
       "invalid args `filters` for command `get_request_logs`: command get_request_logs missing required key filters"},
      {"get_request_logs", R"({"filters":{},"page":-1,"pageSize":2})",
       "invalid args `page` for command `get_request_logs`: "},
      {"get_request_logs", R"({"filters":{"statusCode":"500"},"page":0,"pageSize":2})",
       "invalid args `filters` for command `get_request_logs`: "},
      {"check_provider_limits", R"({"providerId":"p1"})",
       "invalid args `appType` for command `check_provider_limits`: command check_provider_limits missing required "
       "key appType"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.payload);
    const std::string answer = call(c.command, c.payload);
    // Searching backwards from position 0 can match only at position 0, so this is a prefix test
    // that leaves the wording after the given text open.
    EXPECT_EQ(answer.rfind(std::string("rejected: ") + c.error, 0), 0u) << answer;
  }
}

TEST_F(UsageCommands, PriceTableListAndDelete) {
  const std::string listed = call("get_model_pricing");
  ASSERT_EQ(listed.front(), '[');
  EXPECT_NE(listed.find(R"({"modelId":")"), std::string::npos);
  EXPECT_NE(listed.find(R"(","displayName":")"), std::string::npos);
  // Ordered by display name.
  auto rows = database::ModelPriceListStore(*db_).list_model_pricing();
  // There are three layers to check in this order: the call succeeded, the table was there, and
  // the list has rows. The front() call below depends on the last one.
  ASSERT_TRUE(rows && *rows && !(*rows)->empty());
  // Rows with equal names pass, because is_sorted objects only when a later name compares less
  // than the one before it.
  EXPECT_TRUE(std::is_sorted((*rows)->begin(), (*rows)->end(),
                             [](const auto& a, const auto& b) { return a.display_name < b.display_name; }));
  // The id is taken from the list itself, so the deletion below does not depend on which models
  // the table starts with.
  const std::string first = (*rows)->front().model_id;

  EXPECT_EQ(call("delete_model_pricing", R"({"modelId":")" + first + R"("})"), "null");
  EXPECT_EQ(database::testing::one_of(db_->lock()->conn(),
                                      "SELECT COUNT(*) FROM model_pricing WHERE model_id = '" + first + "'"),
            "0");
  // Deleting an id that matches no row still answers null, so the caller cannot tell it from a
  // real deletion.
  EXPECT_EQ(call("delete_model_pricing", R"({"modelId":" no such model "})"), "null");

  // Without the table the list is empty, not an error.
  run("DROP TABLE model_pricing");
  auto none = database::ModelPriceListStore(*db_).list_model_pricing();
  ASSERT_TRUE(none);
  // The outer result is a success and the inner optional is empty, which keeps a missing table
  // distinct from a table without rows.
  EXPECT_EQ(*none, std::nullopt);
}

// The price editor: its checks in their order, the row written as given,
// then the unpriced requests of that model priced; the browser prices the
// rows it shows.
TEST_F(UsageCommands, PriceUpdateChecksThenPricesTheLog) {
  struct Case {
    const char* payload;
    const char* error;
  };
  // Most cases stop at a later check than the one before. The first has a blank id, an empty name
  // and a bad price at once and must name the id, which fixes the order: id, name, then the input,
  // output, cache read and cache creation prices. Exponents, empty text and a second point are
  // invalid decimals, while "-0.1" parses and fails the separate sign check.
  const Case cases[] = {
      {R"("modelId":" ","displayName":"","inputCost":"x")", "Model ID is required"},
      {R"("modelId":"m","displayName":" ","inputCost":"x")", "Display name is required"},
      {R"("modelId":"m","displayName":"M","inputCost":"1e3")",
       "input_cost price is invalid: 1e3 - invalid character in decimal"},
      {R"("modelId":"m","displayName":"M","inputCost":"1","outputCost":"")", "output_cost price is invalid:  - "},
      {R"("modelId":"m","displayName":"M","inputCost":"1","outputCost":"2","cacheReadCost":"-0.1")",
       "cache_read_cost price must be non-negative: -0.1"},
      {R"("modelId":"m","displayName":"M","inputCost":"1","outputCost":"2","cacheReadCost":"0",)"
       R"("cacheCreationCost":"1.2.3")",
       "cache_creation_cost price is invalid: 1.2.3 - "},
  };
  for (const auto& c : cases) {
    // Absent prices default to "0" so that each case fails on its own field.
    std::string payload = std::string("{") + c.payload;
    // The payload is still without its closing brace here, so missing prices can be appended. The
    // third case, for example, keeps its inputCost of "1e3" and gains the other three as "0".
    for (const char* key : {"inputCost", "outputCost", "cacheReadCost", "cacheCreationCost"})
      if (payload.find(key) == std::string::npos) payload += std::string(R"(,")") + key + R"(":"0")";
    payload += "}";
    SCOPED_TRACE(payload);
    const std::string answer = call("update_model_pricing", payload);
    // The rejection prefix and the message are checked separately, so text between the two would
    // not fail the test.
    EXPECT_EQ(answer.rfind("rejected: ", 0), 0u) << answer;
    EXPECT_NE(answer.find(c.error), std::string::npos) << answer;
  }
  // None of the refused updates may have left a row behind.
  EXPECT_EQ(database::testing::one_of(db_->lock()->conn(), "SELECT COUNT(*) FROM model_pricing WHERE model_id = 'm'"),
            "0");

  const std::int64_t now = base::utc_now().seconds;
  {
    auto& conn = db_->lock()->conn();
    // Both requests have 1000 output tokens and differ in id and model, so a cost that appears on
    // the second one after the update would mean that the pricing reached too far.
    database::testing::insert_log(conn, {.id = "new", .model = "velmora-cmd-test", .output = 1000, .created_at = now});
    database::testing::insert_log(conn, {.id = "other", .model = "velmora-cmd-other", .output = 1000, .created_at = now});
  }
  // Blanks surround the id, the name and the input price to show that they are trimmed before
  // storing. The output price keeps its trailing zero, so prices are stored as text and not as
  // rounded numbers.
  EXPECT_EQ(call("update_model_pricing", R"({"modelId":" velmora-cmd-test ","displayName":" T ","inputCost":" 0 ",)"
                                         R"("outputCost":"15.50","cacheReadCost":"0","cacheCreationCost":"0"})"),
            "null");
  auto& conn = db_->lock()->conn();
  EXPECT_EQ(database::testing::one_of(conn, "SELECT display_name || '|' || input_cost_per_million || '|' || "
                                            "output_cost_per_million FROM model_pricing WHERE model_id = "
                                            "'velmora-cmd-test'"),
            "T|0|15.50");
  // 1000 output tokens at 15.50 per million cost 1000 * 15.50 / 1000000 = 0.0155, written with six
  // decimals.
  EXPECT_EQ(database::testing::one_of(conn, "SELECT total_cost_usd FROM proxy_request_logs WHERE request_id = 'new'"),
            "0.015500");
  EXPECT_EQ(database::testing::one_of(conn, "SELECT total_cost_usd FROM proxy_request_logs WHERE request_id = 'other'"),
            "0");

  // A price for the other model appears without an update: the browser
  // prices the row when it shows it.
  database::testing::exec(conn, "INSERT INTO model_pricing VALUES ('velmora-cmd-other', 'O', '0', '2', '0', '0')");
  // The output price is 2 per million, so 1000 tokens cost 0.002.
  const std::string detail = call("get_request_detail", R"({"requestId":"other"})");
  EXPECT_NE(detail.find(R"("totalCostUsd":"0.002000")"), std::string::npos) << detail;
  // Reading the detail has also written the cost back to the log row; it is not merely computed
  // for the answer.
  EXPECT_EQ(database::testing::one_of(conn, "SELECT total_cost_usd FROM proxy_request_logs WHERE request_id = 'other'"),
            "0.002000");
}

TEST_F(UsageCommands, ProviderLimits) {
  const std::int64_t now = base::utc_now().seconds;
  auto& conn = db_->lock()->conn();
  // The limits are decimal strings in the provider's meta JSON. The monthly one has four decimals
  // to show that limits are printed rounded to two (12.3456 gives 12.35), while usage keeps six.
  database::testing::insert_provider(conn, "p1", "claude", "Main",
                                     R"({"limitDailyUsd":"5","limitMonthlyUsd":"12.3456"})");
  // This is one millionth below the daily limit, so the next small row lands exactly on it.
  database::testing::insert_log(conn, {.id = "today", .total_cost = "4.999999", .created_at = now});
  // The same provider id under another app must stay out of the sum for claude; if it were added,
  // both limits would be exceeded.
  database::testing::insert_log(conn, {.id = "desk", .app = "claude-desktop", .total_cost = "100", .created_at = now});
  EXPECT_EQ(call("check_provider_limits", R"({"providerId":"p1","appType":"claude"})"),
            R"({"providerId":"p1","dailyUsage":"4.999999","dailyLimit":"5.00","dailyExceeded":false,)"
            R"("monthlyUsage":"4.999999","monthlyLimit":"12.35","monthlyExceeded":false})");
  // 4.999999 + 0.000001 is exactly 5.000000, and the daily flag turns true: reaching a limit
  // already counts as exceeding it. The sum has to come out exact for this to hold.
  database::testing::insert_log(conn, {.id = "more", .total_cost = "0.000001", .created_at = now});
  EXPECT_EQ(call("check_provider_limits", R"({"providerId":"p1","appType":"claude"})"),
            R"({"providerId":"p1","dailyUsage":"5.000000","dailyLimit":"5.00","dailyExceeded":true,)"
            R"("monthlyUsage":"5.000000","monthlyLimit":"12.35","monthlyExceeded":false})");
  // Claude Desktop's spending is its own; an unknown provider has no limits.
  EXPECT_EQ(call("check_provider_limits", R"({"providerId":"p1","appType":"claude-desktop"})"),
            R"({"providerId":"p1","dailyUsage":"100.000000","dailyLimit":null,"dailyExceeded":false,)"
            R"("monthlyUsage":"100.000000","monthlyLimit":null,"monthlyExceeded":false})");

  struct Case {
    std::optional<std::string> meta;
    std::optional<double> daily;
    std::optional<double> monthly;
  };
  // Only strings that parse as a whole number text count: the JSON number 5, " 5" with its leading
  // blank, null and "abc" all give no limit. The two fields are read independently, so a bad daily
  // value does not cost the monthly 7. "0" is a real limit of zero and differs from having none.
  const Case cases[] = {
      {std::nullopt, {}, {}},
      {"not json", {}, {}},
      {"[1]", {}, {}},
      {R"({"limitDailyUsd":5,"limitMonthlyUsd":"7"})", {}, 7.0},
      {R"({"limitDailyUsd":" 5","limitMonthlyUsd":null})", {}, {}},
      {R"({"limitDailyUsd":"0","limitMonthlyUsd":"abc"})", 0.0, {}},
  };
  for (const auto& c : cases) {
    auto limits = services::usage_stats::read_spending_limits(c.meta);
    EXPECT_EQ(limits.daily, c.daily) << c.meta.value_or("<none>");
    EXPECT_EQ(limits.monthly, c.monthly) << c.meta.value_or("<none>");
  }
  // A limit of 0 is reached without spending.
  database::testing::insert_provider(conn, "zero", "codex", "Z", R"({"limitDailyUsd":"0"})");
  // No request was logged for this provider, so 0 is compared with 0, and the limit is printed as
  // 0.00 and not as null.
  EXPECT_NE(call("check_provider_limits", R"({"providerId":"zero","appType":"codex"})")
                .find(R"("dailyUsage":"0.000000","dailyLimit":"0.00","dailyExceeded":true)"),
            std::string::npos);
}

TEST_F(UsageCommands, SessionUsageImports) {
  using records::SessionUsageSyncResult;
  // The stub importers capture their result or text by value, because the returned function
  // outlives the parameter it was built from.
  auto gives = [](SessionUsageSyncResult r) {
    return [r](database::Database&) -> base::Result<SessionUsageSyncResult> { return r; };
  };
  auto fails = [](std::string text) {
    return [text](database::Database&) -> base::Result<SessionUsageSyncResult> {
      return std::unexpected(base::AppError::message(text));
    };
  };
  // Each importer adds to a different decimal digit, so the totals show who contributed: 1 + 10 +
  // 100 = 111 imported, 222 skipped and 333 files. A failure of the third importer does not stop
  // the fourth; its text becomes an entry in the error list, at its place in the order.
  usage::SessionUsageImporters importers{gives({1, 2, 3, {"claude-a"}}), gives({10, 20, 30, {"codex-a"}}),
                                         fails("no gemini dir"), gives({100, 200, 300, {"oc-a", "oc-b"}})};
  auto combined = usage::run_session_usage_imports(*db_, importers);
  ASSERT_TRUE(combined);
  EXPECT_EQ(records::to_compact(*combined),
            R"({"imported":111,"skipped":222,"filesScanned":333,)"
            R"("errors":["claude-a","codex-a","Gemini 同步失败: no gemini dir","oc-a","oc-b"]})");
  // Claude's failure is the command's, and nothing else runs.
  bool later_ran = false;
  importers.claude = fails("claude logs unreadable");
  // The flag is captured by reference, which is fine since the importer runs within this test. It
  // stays false only if the run stops at the first failure.
  importers.codex = [&](database::Database&) -> base::Result<SessionUsageSyncResult> {
    later_ran = true;
    return SessionUsageSyncResult{};
  };
  auto failed = usage::run_session_usage_imports(*db_, importers);
  ASSERT_FALSE(failed);
  // The error is passed on unchanged, without the prefix that the Gemini failure received above.
  EXPECT_EQ(failed.error().to_string(), "claude logs unreadable");
  EXPECT_FALSE(later_ran);
  // The importers themselves are not built yet: the command says so.
  EXPECT_EQ(call("sync_session_usage"),
            "rejected: Session usage import is not available yet: its feature is not built in this version");
}

}  // namespace
}  // namespace velmora::commands
