// The daily roll-up of old request logs: the local-day cutoff (time zones
// pinned through TZ), the fresh-input rules, the merge into existing daily
// rows, the duplicate filter and the all-or-nothing savepoint.

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

#include "base/log.hpp"
#include "base/time.hpp"
#include "database/dao/usage_rollup.hpp"
#include "database/db_support.hpp"

// The log rows below name only the fields that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace velmora::database {
namespace {

using namespace testing;
using velmora::testing::ScopedEnv;
using Rows = std::vector<std::string>;

// ---------------------------------------------------------------- cutoff

struct CutoffCase {
  const char* zone;
  // The moment of the run, in Unix seconds.
  std::int64_t now;
  std::int64_t retain_days;
  // The first second that stays in the log; older rows are rolled up.
  std::int64_t expected;
  // Printed with the zone when a case fails.
  const char* why;
};

// The cutoff is the start of a local calendar day, not a fixed number of seconds back. The Kolkata
// case shows why the zone matters: its moment is still 15 June in UTC but already 01:30 on 16 June
// there, so one day of retention gives midnight of the 16th and not of the 15th. In both Havana
// cases the cutoff falls on the day of the clock change.
TEST(RollupCutoff, LocalMidnightOfTheDayAfterWithGapsAndOverlaps) {
  const CutoffCase cases[] = {
      {"UTC", 1718445600, 30, 1715904000, "2024-06-15T10Z minus 30 days: 2024-05-17T00:00Z"},
      {"UTC", 1715904000 + 5, 0, 1715904000 + 86400, "retain 0 keeps today only"},
      {"Asia/Kolkata", 1718481600, 1, 1718476200, "a half-hour offset: 2024-06-16 00:00 IST"},
      // Havana turns its clocks from 00:00 to 01:00 on 2024-03-10.
      {"America/Havana", 1710003600, 0, 1710046800, "midnight does not exist: 01:00 CDT"},
      // ... and back from 01:00 to 00:00 on 2024-11-03: midnight twice.
      {"America/Havana", 1730563200, 0, 1730606400, "midnight twice: the earlier one (CDT)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + ": " + c.why);
    // The zone must be in force before the cutoff is computed, and it lasts for one pass of the
    // loop.
    ScopedTz tz(c.zone);
    auto cutoff = compute_rollup_cutoff(c.now, c.retain_days);
    ASSERT_TRUE(cutoff) << cutoff.error().to_string();
    EXPECT_EQ(*cutoff, c.expected);
  }
}

TEST(RollupCutoff, OutOfRangeAndMissingDaysAreErrors) {
  {
    // Samoa skipped 2011-12-30 entirely: neither 00:00 nor 01:00 exists.
    ScopedTz tz("Pacific/Apia");
    // The moment is noon on 29 December in Samoa, so the day whose start is wanted is the missing
    // 30th. The result is an error, not a neighbouring day.
    EXPECT_EQ(failure(compute_rollup_cutoff(1325196000, 0)), "数据库错误: rollup cutoff fell into DST gap");
  }
  // Both extremes of the retention, and then of the current time, must be reported as errors
  // instead of wrapping round to a plausible cutoff that would prune the wrong rows.
  EXPECT_EQ(failure(compute_rollup_cutoff(1718445600, std::numeric_limits<std::int64_t>::max())),
            "数据库错误: rollup cutoff overflow");
  EXPECT_EQ(failure(compute_rollup_cutoff(1718445600, std::numeric_limits<std::int64_t>::min())),
            "数据库错误: rollup cutoff overflow");
  EXPECT_EQ(failure(compute_rollup_cutoff(std::numeric_limits<std::int64_t>::max(), 0)),
            "数据库错误: rollup cutoff overflow");
}

// ---------------------------------------------------------------- SQL fragments

TEST(RollupSql, FreshInputFollowsTheSemanticsCodeForCodexAndGeminiOnly) {
  // The argument is the table alias that the expression puts before its column names, so the query
  // that uses it must name its source the same way: x here, l in the roll-up case further down.
  std::string expr = input_semantics_case_expr("x");
  EXPECT_TRUE(expr.starts_with("CASE WHEN ")) << expr;
  EXPECT_TRUE(expr.ends_with(" END")) << expr;
  // One closed CASE on one line can be placed inside a larger query, such as within SUM().
  EXPECT_EQ(expr.find('\n'), std::string::npos);

  struct Case {
    const char* app;
    int semantics;
    int input, cache_read, cache_creation;
    // The input tokens that remain once the cache tokens counted within them are taken off.
    int fresh;
  };
  // An input smaller than its cache tokens is kept whole here: 300 with 400 reads and 100 writes
  // stays 300. The cost backfill differs, as it bills such an input as 0, so the two rules cannot
  // be swapped for each other.
  const Case cases[] = {
      {"codex", 0, 1000, 400, 50, 600},    // includes cache reads
      {"claude", 0, 1000, 400, 50, 1000},  // other tools: always fresh
      {"gemini", 1, 1000, 400, 100, 500},  // includes reads and writes
      {"codex", 1, 300, 400, 100, 300},    // smaller than the cache: as is
      {"codex", 0, 300, 400, 0, 300},
      {"gemini", 2, 1000, 400, 100, 1000},  // already fresh
      {"hermes", 1, 1000, 400, 100, 1000},
  };
  auto conn = Connection::open_memory();
  ASSERT_TRUE(conn);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.app) + " " + std::to_string(c.semantics));
    // The subquery makes up a single row under the alias x, so the expression is evaluated by
    // SQLite itself without any table.
    std::string sql = "SELECT " + expr + " FROM (SELECT '" + c.app + "' AS app_type, " + std::to_string(c.semantics) +
                      " AS input_token_semantics, " + std::to_string(c.input) + " AS input_tokens, " +
                      std::to_string(c.cache_read) + " AS cache_read_tokens, " + std::to_string(c.cache_creation) +
                      " AS cache_creation_tokens) x";
    EXPECT_EQ(int_of(*conn, sql), c.fresh);
  }
}

// ---------------------------------------------------------------- roll-up

class RollupTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    db_ = open();
    ASSERT_TRUE(db_);
    // Taken once, so that all ages in a test count from the same moment. The roll-up is not given
    // this time, which is why most cases keep their rows days away from the cutoff.
    now_ = base::utc_now().seconds;
  }
  void TearDown() override {
    // The database handle is dropped before the base class tears down, the reverse of the order in
    // SetUp().
    db_.reset();
    DataDirTest::TearDown();
  }

  struct Log {
    std::string id;
    std::int64_t age_seconds;  // before now
    std::string app = "claude";
    std::string provider = "p1";
    std::string model = "m";
    // Left unset it is stored as NULL, which differs from an empty text until the roll-up groups
    // the rows.
    std::optional<std::string> request_model;
    int status = 200;
    int input = 0, output = 0, cache_read = 0, cache_creation = 0;
    // Code 2 means that the input is already fresh, so by default it is summed as it stands.
    int semantics = 2;
    std::string cost = "0";
    int latency = 100;
    // Left unset, the INSERT falls back to 'proxy', an ordinary proxied request.
    std::optional<std::string> source;
  };

  void insert(const Log& log) {
    auto guard = db_->lock();
    auto done = guard->conn().execute(
        "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, request_model, input_tokens, "
        "output_tokens, cache_read_tokens, cache_creation_tokens, input_token_semantics, total_cost_usd, latency_ms, "
        "status_code, created_at, data_source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
        "COALESCE(?15, 'proxy'))",
        log.id, log.provider, log.app, log.model, log.request_model, log.input, log.output, log.cache_read,
        log.cache_creation, log.semantics, log.cost, log.latency, log.status, now_ - log.age_seconds, log.source);
    // A fatal failure leaves only this helper; the calling test goes on.
    ASSERT_TRUE(done) << done.error().message;
  }

  // Gives one string per row, its columns joined by '|', so whole tables can be compared as text.
  Rows query(const std::string& sql) {
    auto guard = db_->lock();
    return rows_of(guard->conn(), sql);
  }
  std::int64_t count(const std::string& sql) {
    auto guard = db_->lock();
    return int_of(guard->conn(), sql);
  }

  std::shared_ptr<Database> db_;
  std::int64_t now_ = 0;
};

constexpr std::int64_t kDay = 86400;

TEST_F(RollupTest, NothingOldEnoughChangesNothing) {
  ScopedTz tz("UTC");
  EXPECT_EQ(ok(UsageStore(*db_).rollup_and_prune(30)), 0u);
  insert({.id = "fresh", .age_seconds = 3600, .input = 5});
  // Capturing starts after the first run, so the count below speaks for the run that found a row
  // but none old enough.
  base::log::Capture log;
  EXPECT_EQ(ok(UsageStore(*db_).rollup_and_prune(30)), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM usage_daily_rollups"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM proxy_request_logs"), 1);
  EXPECT_EQ(log.count(base::log::Level::Info, "Rolled up"), 0u);
}

TEST_F(RollupTest, OldRowsAreSummedPerDayAndKeyThenDeletedKeepingEveryTotal) {
  ScopedTz tz("UTC");
  // Forty days is well past the thirty that are kept.
  const std::int64_t old_day = 40 * kDay;
  // One day, one key: a NULL and an empty requested model fall together.
  insert({.id = "a", .age_seconds = old_day, .request_model = std::nullopt, .status = 200, .input = 100,
          .output = 10, .cache_read = 1, .cache_creation = 2, .cost = "0.25", .latency = 100});
  // Status 500 counts as a request but not as a success, and its latency still enters the average:
  // (100 + 300) / 2 = 200.
  insert({.id = "b", .age_seconds = old_day, .request_model = "", .status = 500, .input = 200, .output = 20,
          .cost = "0.5", .latency = 300});
  // Codex input that includes cache reads: 1000 - 400 fresh.
  insert({.id = "c", .age_seconds = old_day, .app = "codex", .input = 1000, .cache_read = 400, .semantics = 0,
          .cost = "1.125", .latency = 50});
  // The same numbers for Claude count in full.
  insert({.id = "d", .age_seconds = old_day + kDay, .input = 1000, .cache_read = 400, .semantics = 0,
          .cost = "0.125", .latency = 70});
  insert({.id = "recent", .age_seconds = 3600, .input = 7});

  // Totals of the rows about to be rolled up, fresh input as the rules say.
  const std::string fresh = input_semantics_case_expr("l");
  // Read before the run, because these rows are deleted by it. Fresh input comes to 100 + 200 +
  // 600 + 1000 = 1900. The costs are sums of binary fractions, so they add up exactly and the text
  // comparison holds in any order.
  Rows before = query("SELECT SUM(" + fresh +
                      "), SUM(output_tokens), SUM(cache_read_tokens), SUM(cache_creation_tokens), COUNT(*), "
                      "SUM(CAST(total_cost_usd AS REAL)) FROM proxy_request_logs l WHERE request_id <> 'recent'");

  base::log::Capture log;
  EXPECT_EQ(ok(UsageStore(*db_).rollup_and_prune(30)), 4u);
  EXPECT_EQ(query("SELECT request_id FROM proxy_request_logs"), Rows{"recent"});
  EXPECT_EQ(log.count(base::log::Level::Info, "Rolled up and pruned 4 proxy_request_logs (retain=30d)"), 1u);

  Rows after = query(
      "SELECT SUM(input_tokens), SUM(output_tokens), SUM(cache_read_tokens), SUM(cache_creation_tokens), "
      "SUM(request_count), SUM(CAST(total_cost_usd AS REAL)) FROM usage_daily_rollups");
  // The columns line up one by one; the number of log rows is compared with the sum of
  // request_count, 2 + 1 + 1 = 4.
  EXPECT_EQ(after, before);

  // Formats the day in UTC, which matches the roll-up's local day only because the zone is pinned
  // to UTC above.
  auto day = [&](std::int64_t age) {
    std::time_t t = now_ - age;
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return std::string(buf);
  };
  // Row d is 41 days old, one day more than the others, so it sorts first. Each row is stored with
  // code 2, since its input has been reduced to fresh tokens: 600 for Codex.
  Rows expected = {
      day(old_day + kDay) + "|claude|p1|m|||1|1|1000|0|400|0|2|0.125|70",
      day(old_day) + "|claude|p1|m|||2|1|300|30|1|2|2|0.75|200",
      day(old_day) + "|codex|p1|m|||1|1|600|0|400|0|2|1.125|50",
  };
  EXPECT_EQ(query("SELECT date, app_type, provider_id, model, request_model, pricing_model, request_count, "
                  "success_count, input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, "
                  "input_token_semantics, total_cost_usd, avg_latency_ms FROM usage_daily_rollups "
                  "ORDER BY date, app_type"),
            expected);
  // Text cost, integer-affinity latency.
  EXPECT_EQ(query("SELECT DISTINCT typeof(total_cost_usd), typeof(avg_latency_ms) FROM usage_daily_rollups"),
            Rows{"text|integer"});

  // A second run finds nothing, so no request can be counted twice.
  EXPECT_EQ(ok(UsageStore(*db_).rollup_and_prune(30)), 0u);
}

TEST_F(RollupTest, ExistingDailyRowsAreAddedToWithARequestWeightedLatency) {
  ScopedTz tz("UTC");
  const std::int64_t age = 40 * kDay;
  // The summary row needs the same date, and the same other key columns, as the log row; otherwise
  // the roll-up would add a second row instead of merging.
  std::time_t t = now_ - age;
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
  {
    auto guard = db_->lock();
    // An older summary row of a Codex day, its input still counted with
    // cache reads (semantics 0, from before the column existed).
    exec(guard->conn(),
         std::string("INSERT INTO usage_daily_rollups (date, app_type, provider_id, model, request_model, "
                     "pricing_model, request_count, success_count, input_tokens, output_tokens, cache_read_tokens, "
                     "cache_creation_tokens, input_token_semantics, total_cost_usd, avg_latency_ms) VALUES ('") +
             date + "', 'codex', 'p1', 'm', '', '', 3, 2, 500, 30, 200, 0, 0, '0.5', 100)");
  }
  // Its code is the default 2, so its 100 input tokens are added whole.
  insert({.id = "x", .age_seconds = age, .app = "codex", .input = 100, .output = 5, .cost = "0.25", .latency = 201});
  EXPECT_EQ(ok(UsageStore(*db_).rollup_and_prune(30)), 1u);
  // 3 x 100 + 1 x 201 over 4 requests = 125.25: a fraction stays real.
  EXPECT_EQ(query("SELECT request_count, success_count, input_tokens, output_tokens, cache_read_tokens, "
                  "input_token_semantics, total_cost_usd, avg_latency_ms, typeof(avg_latency_ms) "
                  "FROM usage_daily_rollups"),
            Rows{"4|3|400|35|200|2|0.75|125.25|real"});
}

TEST_F(RollupTest, SessionDuplicatesOfProxiedRequestsAreDeletedButNotCounted) {
  ScopedTz tz("UTC");
  const std::int64_t age = 40 * kDay;
  // The proxied request is the one that counts; the two session rows below are measured against
  // it.
  insert({.id = "proxied", .age_seconds = age, .model = "GPT-5", .input = 10, .output = 3, .cost = "1"});
  // Same tool and counts within 600 s, model differing in case only.
  insert({.id = "dup", .age_seconds = age - 300, .model = "gpt-5", .input = 10, .output = 3, .cost = "1",
          .source = "session_log"});
  // Too far apart: counted.
  insert({.id = "later", .age_seconds = age - 700, .model = "gpt-5", .input = 10, .output = 3, .cost = "1",
          .source = "session_log"});
  // The result is the number of deleted log rows, so it includes the duplicate that no daily row
  // counts.
  EXPECT_EQ(ok(UsageStore(*db_).rollup_and_prune(30)), 3u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM proxy_request_logs"), 0);
  // Case is ignored when duplicates are matched but not when rows are grouped, so the two
  // spellings keep separate daily rows. Row "later" is within 600 s of "dup", but that is no
  // proxied request and so does not make it a duplicate.
  EXPECT_EQ(query("SELECT model, request_count, input_tokens FROM usage_daily_rollups ORDER BY model"),
            (Rows{"GPT-5|1|10", "gpt-5|1|10"}));
}

TEST_F(RollupTest, ARowAtTheCutoffStaysInTheLog) {
  ScopedTz tz("Asia/Kolkata");
  auto cutoff = ok(compute_rollup_cutoff(now_, 30));
  // This age puts the row exactly on the cutoff, and the next row one second before it. The
  // comparison must be strict, or the first row of a day that is still kept would be lost.
  insert({.id = "at", .age_seconds = now_ - cutoff, .input = 1});
  insert({.id = "before", .age_seconds = now_ - cutoff + 1, .input = 1});
  auto deleted = ok(UsageStore(*db_).rollup_and_prune(30));
  // Unless the local day changed in between, exactly the older row goes.
  if (ok(compute_rollup_cutoff(base::utc_now().seconds, 30)) == cutoff) {
    EXPECT_EQ(deleted, 1u);
    EXPECT_EQ(query("SELECT request_id FROM proxy_request_logs"), Rows{"at"});
  }
}

TEST_F(RollupTest, AFailingDeleteLeavesBothTablesAsTheyWere) {
  ScopedTz tz("UTC");
  insert({.id = "a", .age_seconds = 40 * kDay, .input = 5, .cost = "0"});
  int backfills = 0;
  // Replaces the backfill that the roll-up calls first. The lambda refers to a local counter, so
  // it must not stay installed after the test; the second call further down replaces it.
  set_cost_backfill([&](Connection& conn) -> Result<std::uint64_t> {
    ++backfills;
    // Prices the row in its own transaction, before the savepoint.
    auto done = conn.exec("UPDATE proxy_request_logs SET total_cost_usd = '0.5' WHERE request_id = 'a'");
    EXPECT_TRUE(done);
    return 1;
  });
  {
    auto guard = db_->lock();
    // Makes the pruning step fail. If the daily rows stayed while the log rows survived, the next
    // run would add the same requests again.
    exec(guard->conn(),
         "CREATE TRIGGER no_delete BEFORE DELETE ON proxy_request_logs BEGIN SELECT RAISE(ABORT, 'kept'); END");
  }
  EXPECT_EQ(failure(UsageStore(*db_).rollup_and_prune(30)), "数据库错误: Pruning old logs failed: kept");
  EXPECT_EQ(backfills, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM usage_daily_rollups"), 0);
  // The new price survives because the backfill finished before the savepoint began, so rolling
  // back does not reach it.
  EXPECT_EQ(query("SELECT request_id, total_cost_usd FROM proxy_request_logs"), Rows{"a|0.5"});
  {
    auto guard = db_->lock();
    EXPECT_FALSE(guard->conn().in_transaction());  // nothing left open
    exec(guard->conn(), "DROP TRIGGER no_delete");
  }

  // A backfill that fails is only logged.
  set_cost_backfill([](Connection&) -> Result<std::uint64_t> { return std::unexpected(AppError::database("x")); });
  base::log::Capture log;
  // With the trigger gone the row is pruned even though pricing fails, and its daily cost is the
  // 0.5 stored by the first run.
  EXPECT_EQ(ok(UsageStore(*db_).rollup_and_prune(30)), 1u);
  EXPECT_EQ(log.count(base::log::Level::Warn, "Pre-prune cost backfill failed, pruning anyway: 数据库错误: x"), 1u);
  EXPECT_EQ(query("SELECT total_cost_usd FROM usage_daily_rollups"), Rows{"0.5"});
}

TEST_F(RollupTest, StartUpRollsUpOldRows) {
  ScopedTz tz("UTC");
  insert({.id = "old", .age_seconds = 40 * kDay, .input = 5});
  // The first handle is released before the database is opened again. No roll-up is called here:
  // opening alone must do it.
  db_.reset();
  db_ = open();
  ASSERT_TRUE(db_);
  EXPECT_EQ(count("SELECT COUNT(*) FROM proxy_request_logs"), 0);
  EXPECT_EQ(query("SELECT request_count, input_tokens FROM usage_daily_rollups"), Rows{"1|5"});
}

}  // namespace
}  // namespace velmora::database
