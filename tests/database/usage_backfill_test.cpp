// The late pricing of logged requests: which rows are priced and how
// (billable input, multiplier, six digits cut off), which are left alone,
// the matching of rows to an updated model, and the all-or-nothing
// transaction of a backfill.

#include <gtest/gtest.h>

#include <ctime>

#include "base/log.hpp"
#include "database/dao/usage_backfill.hpp"
#include "database/db_support.hpp"
#include "database/usage_seed.hpp"

namespace velmora::database {
namespace {

using namespace testing;

// Fixture with four models whose prices are easy to trace. The prices are per million tokens, in
// the order input, output, cache read, cache creation: 1000 output tokens at 15 cost 0.015.
class CostBackfill : public OpenDbTest {
 protected:
  void SetUp() override {
    OpenDbTest::SetUp();
    run("INSERT INTO model_pricing VALUES ('velmora-test-out', 'T', '0', '15', '0', '0'), "
        "('velmora-test-in', 'I', '1000', '0', '0', '0'), "
        "('velmora-test-tiny', 'Tiny', '0', '0.1', '0', '0'), "
        "('velmora-test-free', 'Free', '0', '0', '0', '0')");
  }
  void log(LogRow row) { insert_log(db_->lock()->conn(), row); }
  // Joins the five stored cost texts, so a test compares exact digits. A row that was left alone
  // still shows the plain "0" it was inserted with, while a priced one shows six decimals, which
  // tells "not priced" from "priced at nothing".
  std::string costs(const std::string& id) {
    return one("SELECT input_cost_usd || ' ' || output_cost_usd || ' ' || cache_read_cost_usd || ' ' || "
               "cache_creation_cost_usd || ' ' || total_cost_usd FROM proxy_request_logs WHERE request_id = '" +
               id + "'");
  }
  // Runs the backfill under the database lock. Without a model it considers the rows of all
  // models.
  Result<std::uint64_t> backfill(std::optional<std::string> model = std::nullopt) {
    return db_->with_lock([&](Connection& conn) { return backfill_missing_costs(conn, model); });
  }
};

TEST_F(CostBackfill, PricesUnpricedRowsOnly) {
  // The multiplier changes the total only: 1000 x 15 / 1000000 = 0.015 stays the output cost, and
  // 0.015 x 1.5 = 0.0225 becomes the total.
  log({.id = "priced", .model = "velmora-test-out", .output = 1000, .multiplier = "1.5"});
  log({.id = "paid", .model = "velmora-test-out", .output = 1000, .total_cost = "0.01"});
  log({.id = "empty", .model = "velmora-test-out"});
  log({.id = "nameless", .model = "no-such-model-anywhere", .output = 5});
  // 19 x 0.1 / 1000000 = 0.0000019, which is cut to 0.000001; rounding would give 0.000002.
  log({.id = "tiny", .model = "velmora-test-tiny", .output = 19});
  // The model has no price of its own, so the requested model supplies it.
  log({.id = "byrequest", .model = "unknown", .request_model = "velmora-test-out", .output = 1000});
  // A pricing model of "Unknown" counts as absent, whatever its capitals, and the lookup goes on
  // to the model.
  log({.id = "bymodel", .model = "velmora-test-out", .pricing_model = "Unknown", .output = 2000});
  // A multiplier that is not a number prices the row as if it were 1.
  log({.id = "oddmult", .model = "velmora-test-out", .output = 1000, .multiplier = "x1"});
  // The five are priced, tiny, byrequest, bymodel and oddmult. The others have a cost already, no
  // tokens, or no known price.
  EXPECT_EQ(ok(backfill()), 5u);
  EXPECT_EQ(costs("priced"), "0.000000 0.015000 0.000000 0.000000 0.022500");
  EXPECT_EQ(costs("paid"), "0 0 0 0 0.01");
  EXPECT_EQ(costs("empty"), "0 0 0 0 0");
  EXPECT_EQ(costs("nameless"), "0 0 0 0 0");
  EXPECT_EQ(costs("tiny"), "0.000000 0.000001 0.000000 0.000000 0.000001");
  EXPECT_EQ(costs("byrequest"), "0.000000 0.015000 0.000000 0.000000 0.015000");
  EXPECT_EQ(costs("bymodel"), "0.000000 0.030000 0.000000 0.000000 0.030000");
  EXPECT_EQ(costs("oddmult"), "0.000000 0.015000 0.000000 0.000000 0.015000");
  // Nothing left: no transaction, 0.
  EXPECT_EQ(ok(backfill()), 0u);
}

TEST_F(CostBackfill, BillableInputFollowsTheSemantics) {
  struct Case {
    const char* app;
    std::int64_t semantics;
    const char* input_cost;
  };
  // Each row has 1000 input tokens, 800 cache reads and 300 cache writes. For Codex, code 1 takes
  // off both, and 1000 - 1100 stops at 0; code 0 takes off the reads only, leaving 200; code 2
  // takes off nothing. The Claude tools are billed in full under either code tried here.
  const Case cases[] = {
      {"codex", 1, "0.000000"}, {"codex", 0, "0.200000"}, {"codex", 2, "1.000000"},
      {"gemini", 0, "0.200000"}, {"claude", 1, "1.000000"}, {"claude-desktop", 0, "1.000000"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "r" + std::to_string(n++);
    log({.id = id, .app = c.app, .model = "velmora-test-in", .input = 1000, .cache_read = 800, .cache_creation = 300,
         .semantics = c.semantics});
    ASSERT_TRUE(backfill());
    // The first eight characters are the input cost, as "0.000000" is eight long.
    EXPECT_EQ(costs(id).substr(0, 8), c.input_cost) << c.app << " " << c.semantics;
  }
  // A model whose prices are all 0 is priced again by every run.
  log({.id = "free", .model = "velmora-test-free", .output = 10});
  EXPECT_EQ(ok(backfill()), 2u);  // r0 (cost 0) and free
  EXPECT_EQ(ok(backfill()), 2u);
}

TEST_F(CostBackfill, OneFailingUpdateRollsBackTheRun) {
  log({.id = "a1", .model = "velmora-test-out", .output = 1000, .created_at = 1});
  log({.id = "a2", .model = "velmora-test-out", .output = 1000, .created_at = 2});
  log({.id = "a3", .model = "velmora-test-out", .output = 1000, .created_at = 3});
  // RAISE(ABORT) undoes just the statement that failed. Updates made earlier in the run would stay
  // if the run did not roll back its own transaction.
  run("CREATE TRIGGER refuse_a3 BEFORE UPDATE ON proxy_request_logs WHEN NEW.request_id = 'a3' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(failure(backfill()), "数据库错误: 更新请求成本失败: refused");
  EXPECT_EQ(costs("a1"), "0 0 0 0 0");
  EXPECT_EQ(costs("a2"), "0 0 0 0 0");
  EXPECT_EQ(one("SELECT 1"), "1");  // the connection is usable, no transaction left open
  run("DROP TRIGGER refuse_a3");

  // A stored price that is not a number fails the lookup, and the run.
  run("UPDATE model_pricing SET cache_read_cost_per_million = 'cheap' WHERE model_id = 'velmora-test-out'");
  // Only the start of the message is compared; the parser's own detail follows it. The bad
  // cache-read price stops the run although these rows have no cache reads.
  EXPECT_EQ(failure(backfill()).rfind("数据库错误: 解析缓存读取价格失败: ", 0), 0u);
  EXPECT_EQ(costs("a1"), "0 0 0 0 0");
}

TEST_F(CostBackfill, OnlyTheRowsOfAnUpdatedModel) {
  log({.id = "short", .model = "claude-sonnet-4-5", .output = 1000});
  log({.id = "dated", .model = "claude-sonnet-4-5-20250929", .output = 1000});
  log({.id = "other", .model = "gpt-5", .output = 1000});
  // The dated name also covers rows logged under the short one, so both Claude rows are priced.
  EXPECT_EQ(ok(backfill("claude-sonnet-4-5-20250929")), 2u);
  EXPECT_EQ(costs("short"), "0.000000 0.015000 0.000000 0.000000 0.015000");
  EXPECT_EQ(costs("other"), "0 0 0 0 0");

  records::RequestLogDetail row;
  row.model = "claude-3-5-sonnet";
  EXPECT_TRUE(row_matches_model(row, pricing_model_candidates("claude-3-5-sonnet-latest")));
  EXPECT_FALSE(row_matches_model(row, pricing_model_candidates("gpt-5")));
  // An empty candidate list matches no row, rather than every row.
  EXPECT_FALSE(row_matches_model(row, {}));
}

TEST_F(CostBackfill, TheBrowserPricesWhatItShowsAndTheRollupFirstBackfills) {
  // A row of today: the roll-up below leaves it alone.
  log({.id = "shown", .model = "velmora-test-out", .output = 1000, .created_at = std::time(nullptr)});
  ModelPriceCache cache;
  // The cache is held by reference, so it must outlive the query that calls this.
  LogRowRepricer reprice = [&](Connection& conn, records::RequestLogDetail& row) {
    return recompute_log_costs(conn, row, cache);
  };
  auto page = UsageStatsStore(*db_).query_request_logs({}, 0, 10, reprice);
  ASSERT_TRUE(page);
  // The page carries the new price at once, and the next check shows that it was also written to
  // the log row.
  EXPECT_EQ(page->data.front().total_cost_usd, "0.015000");
  EXPECT_EQ(costs("shown"), "0.000000 0.015000 0.000000 0.000000 0.015000");
  EXPECT_EQ(cache.count("velmora-test-out"), 1u);

  // The roll-up prices old rows before it sums them.
  install_cost_backfill();
  log({.id = "old", .model = "velmora-test-out", .output = 2000, .created_at = 86400});
  ASSERT_TRUE(UsageStore(*db_).rollup_and_prune(30));
  // The row was inserted with a total of 0, so 2000 x 15 / 1000000 = 0.03 can only appear here if
  // pricing ran before the sum.
  EXPECT_EQ(one("SELECT group_concat(total_cost_usd) FROM usage_daily_rollups"), "0.03");
  EXPECT_EQ(one("SELECT group_concat(request_id) FROM proxy_request_logs"), "shown");
}

}  // namespace
}  // namespace velmora::database
