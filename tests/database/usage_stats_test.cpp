// The usage statistics over a seeded request log and roll-ups, each case
// run in two time zones (the seed follows local midnights, so the figures
// do not change; the labels carry the zone's offset): the totals, per tool,
// per model and per provider, the trend buckets, the request-log browser,
// the data sources, the whole-day bounds of the roll-ups and the zero forms
// of an empty database.

#include <gtest/gtest.h>

#include <limits>

#include "database/dao/usage_rollup.hpp"
#include "database/dao/usage_stats.hpp"
#include "database/db_support.hpp"
#include "database/usage_seed.hpp"
#include "records/io.hpp"

namespace velmora::database {
namespace {

using namespace testing;
using records::to_compact;

// Pairs a zone with the offset its trend labels must end in. The offset holds for summer dates
// only, such as the seed's June days: Berlin is at +01:00 in winter, so a seed moved to another
// season needs other offsets here.
struct Zone {
  const char* name;
  const char* offset;  // in June
};
// One zone lies east of UTC and one west, so local midnights fall on different UTC dates: midnight
// of 2024-06-10 is 22:00 UTC the day before in Berlin, but 04:00 UTC the same day in New York.
// Days cut in UTC would therefore show up.
constexpr Zone kZones[] = {{"Europe/Berlin", "+02:00"}, {"America/New_York", "-04:00"}};

// A test sets the time zone first, then seeds, then queries. The seed is placed by local
// midnights, so another order would put the rows on other days than the queries ask for.
class UsageStats : public OpenDbTest {
 protected:
  UsageStatsStore store() { return UsageStatsStore(*db_); }
  void seed() { seed_usage(db_->lock()->conn()); }
  // One string comparison covers field names, their order, number formats and values at once.
  // EXPECT is used because ASSERT can only return from a void function; a failed result gives a
  // text that matches no expected JSON, so the caller's comparison fails too.
  template <class T>
  std::string json(base::Result<T> result) {
    EXPECT_TRUE(result) << (result ? "" : result.error().to_string());
    return result ? to_compact(*result) : "<failed>";
  }
};

// The breakdowns must add up to the summary: its 17 requests are 12 + 4 + 1 by tool and 11 + 1 + 1
// + 3 + 1 by provider. The success rate is a percentage, 15 of 17 giving 88.2353, while the cache
// hit rate is a fraction of 1.
TEST_F(UsageStats, SummaryAndBreakdownsOfTheSeed) {
  for (const auto& zone : kZones) {
    SCOPED_TRACE(zone.name);
    ScopedTz tz(zone.name);
    // Both passes share one database, so the rows of the first must go before seeding again;
    // otherwise the second pass would count them as well.
    run("DELETE FROM proxy_request_logs; DELETE FROM usage_daily_rollups; DELETE FROM providers;");
    seed();
    // d repeats c and is left out everywhere; b (Claude Desktop) counts as
    // Claude per tool but keeps its own provider row.
    EXPECT_EQ(json(store().query_usage_summary({})),
              R"({"totalRequests":17,"totalCost":"3.410000","totalInputTokens":7500,"totalOutputTokens":1595,)"
              R"("totalCacheCreationTokens":200,"totalCacheReadTokens":1100,"successRate":88.2353,)"
              R"("realTotalTokens":10395,"cacheHitRate":0.125})");
    // The real total adds all four kinds of token: 6100 + 1550 + 100 + 200 = 7950 for claude. The
    // cache hit rate divides cache reads by input, cache creation and cache reads together: 200 /
    // 6400 = 0.03125.
    EXPECT_EQ(json(store().query_usage_summary_by_app({})),
              R"([{"appType":"claude","summary":{"totalRequests":12,"totalCost":"3.100000","totalInputTokens":6100,)"
              R"("totalOutputTokens":1550,"totalCacheCreationTokens":100,"totalCacheReadTokens":200,)"
              R"("successRate":83.33333,"realTotalTokens":7950,"cacheHitRate":0.03125}},)"
              R"({"appType":"codex","summary":{"totalRequests":4,"totalCost":"0.300000","totalInputTokens":1100,)"
              R"("totalOutputTokens":25,"totalCacheCreationTokens":100,"totalCacheReadTokens":400,)"
              R"("successRate":100.0,"realTotalTokens":1625,"cacheHitRate":0.25}},)"
              R"({"appType":"gemini","summary":{"totalRequests":1,"totalCost":"0.010000","totalInputTokens":300,)"
              R"("totalOutputTokens":20,"totalCacheCreationTokens":0,"totalCacheReadTokens":500,)"
              R"("successRate":100.0,"realTotalTokens":820,"cacheHitRate":0.625}}])");
    // Here totalTokens is input plus output without the cache: 6100 + 1550 = 7650, where the
    // tool's real total is 7950. The average is rounded to six decimals, 0.05 / 3 giving 0.016667.
    // The dearest model comes first, so the order is checked too.
    EXPECT_EQ(json(store().query_model_stats({})),
              R"([{"model":"claude-sonnet-4","requestCount":12,"totalTokens":7650,"totalCost":"3.100000",)"
              R"("avgCostPerRequest":"0.258333"},{"model":"gpt-5-codex","requestCount":1,"totalTokens":610,)"
              R"("totalCost":"0.250000","avgCostPerRequest":"0.250000"},{"model":"gpt-5","requestCount":3,)"
              R"("totalTokens":515,"totalCost":"0.050000","avgCostPerRequest":"0.016667"},)"
              R"({"model":"gemini-2.5-pro","requestCount":1,"totalTokens":320,"totalCost":"0.010000",)"
              R"("avgCostPerRequest":"0.010000"}])");
    // Rows are kept apart by provider and tool, not by id alone: p1 appears once as Main and once
    // under its bare id. The Codex (Session) line needs its own raw-string delimiter, since the
    // bracket and quote that end the name would close a plain one.
    EXPECT_EQ(json(store().query_provider_stats({})),
              R"([{"providerId":"p1","providerName":"Main","requestCount":11,"totalTokens":7500,)"
              R"("totalCost":"3.000000","successRate":90.909096,"avgLatencyMs":145},)"
              R"({"providerId":"p2","providerName":"CodexPro","requestCount":1,"totalTokens":610,)"
              R"("totalCost":"0.250000","successRate":100.0,"avgLatencyMs":200},)"
              R"({"providerId":"p1","providerName":"p1","requestCount":1,"totalTokens":150,"totalCost":"0.100000",)"
              R"("successRate":0.0,"avgLatencyMs":141},)"
              R"j({"providerId":"_codex_session","providerName":"Codex (Session)","requestCount":3,"totalTokens":515,)j"
              R"("totalCost":"0.050000","successRate":100.0,"avgLatencyMs":66},)"
              R"({"providerId":"g1","providerName":"g1","requestCount":1,"totalTokens":320,"totalCost":"0.010000",)"
              R"("successRate":100.0,"avgLatencyMs":100}])");
    // Only live log rows are counted here: 4 + 1 = 5 of the 17 requests, the other 12 being in the
    // roll-ups.
    EXPECT_EQ(json(store().get_usage_data_sources()),
              R"([{"dataSource":"proxy","requestCount":4,"totalCostUsd":"0.860000"},)"
              R"({"dataSource":"codex_session","requestCount":1,"totalCostUsd":"0.000000"}])");
  }
}

// A roll-up holds the sums of a whole local day and cannot be split, so a range takes it only when
// it covers that day, while live rows are matched to the second. The seed has 12 requests rolled
// up on D-1, 4 live on D and 1 live on D+1, so the count alone tells which of them a filter let
// in.
TEST_F(UsageStats, FiltersAndWholeDaysOfTheRollups) {
  for (const auto& zone : kZones) {
    SCOPED_TRACE(zone.name);
    ScopedTz tz(zone.name);
    run("DELETE FROM proxy_request_logs; DELETE FROM usage_daily_rollups; DELETE FROM providers;");
    seed();
    const std::int64_t m = seed_midnight();
    struct Case {
      UsageFilters filters;
      std::uint64_t requests;
      const char* why;
    };
    // Both ends are inclusive. A day counts as whole from an end of 23:59:00 on, so m - 60 takes
    // the 12 of D-1 and m - 61 takes nothing. A start must be the midnight itself: m - 86399 is a
    // second late and leaves the 4 live rows. With an end of m + 3600, the 12 rolled-up requests
    // and the live one at 01:00 make 13.
    const Case cases[] = {
        {{.app_type = "claude"}, 12, "Claude Desktop counts as Claude"},
        {{.app_type = "claude-desktop"}, 0, "matches nothing"},
        {{.provider_name = "Codex (Session)"}, 3, "an imported provider by its display name"},
        {{.provider_name = "p1"}, 1, "a provider row missing for the tool: named by its id"},
        {{.model = "gpt-5-codex"}, 1, "the pricing model is the effective model"},
        {{.model = "gpt-5"}, 3, "live and rolled-up rows of one model"},
        {{.start_date = m, .end_date = m + 86399}, 4, "day D: live rows only"},
        {{.start_date = m - 86400, .end_date = m + 86399}, 16, "days D-1 and D: the roll-ups too"},
        {{.start_date = m - 86399, .end_date = m + 86399}, 4, "D-1 not whole: no roll-ups"},
        {{.start_date = m - 86400, .end_date = m - 60}, 12, "D-1 ending 23:59:00 still whole"},
        {{.start_date = m - 86400, .end_date = m - 61}, 0, "ending 23:58:59: not whole"},
        {{.end_date = m + 3600}, 13, "no start: every earlier roll-up"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.why);
      auto summary = store().query_usage_summary(c.filters);
      ASSERT_TRUE(summary) << summary.error().to_string();
      EXPECT_EQ(summary->total_requests, c.requests);
    }
  }
}

TEST_F(UsageStats, RollupDayBounds) {
  ScopedTz tz("Europe/Berlin");
  const std::int64_t m = seed_midnight();
  struct Case {
    std::optional<std::int64_t> start, end;
    // Set when the range holds no whole day, so that no roll-up may be read. The fully open range
    // leaves both bounds unset as well but reads every roll-up; only this flag tells the two
    // apart.
    bool none;
    const char* first;
    const char* last;
  };
  // Here m is the start of 2024-06-10. One second past it moves the first day to 2024-06-11. An
  // end at m + 86340, which is 23:59:00, still closes 2024-06-10, and a second less falls back to
  // 2024-06-09.
  const Case cases[] = {
      {m, m + 86399, false, "2024-06-10", "2024-06-10"},
      {m + 1, std::nullopt, false, "2024-06-11", nullptr},
      {std::nullopt, m + 86340, false, nullptr, "2024-06-10"},
      {std::nullopt, m + 86339, false, nullptr, "2024-06-09"},
      {m + 10 * 3600, m + 18 * 3600, true, nullptr, nullptr},
      {std::nullopt, std::nullopt, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto days = rollup_day_bounds(c.start, c.end);
    ASSERT_TRUE(days);
    EXPECT_EQ(days->none, c.none);
    // A null pointer stands for a missing bound and has to be tested first, because building a
    // std::string from null is undefined.
    EXPECT_EQ(days->first, c.first ? std::optional<std::string>(c.first) : std::nullopt);
    EXPECT_EQ(days->last, c.last ? std::optional<std::string>(c.last) : std::nullopt);
  }
  // A timestamp with no computable local date must give an error that names it, not an open bound,
  // which would let every roll-up in.
  EXPECT_EQ(failure(rollup_day_bounds(std::numeric_limits<std::int64_t>::max(), std::nullopt)),
            "数据库错误: 无法解析本地时间戳: 9223372036854775807");
}

// A range of up to 24 hours gives hourly buckets counted from its start; a longer one gives a
// bucket for each local day. The last argument is the time taken as now, and the calls that give a
// valid range pass 0, since nothing in them depends on it.
TEST_F(UsageStats, TrendBuckets) {
  for (const auto& zone : kZones) {
    SCOPED_TRACE(zone.name);
    ScopedTz tz(zone.name);
    run("DELETE FROM proxy_request_logs; DELETE FROM usage_daily_rollups; DELETE FROM providers;");
    seed();
    const std::int64_t m = seed_midnight();
    const std::string off = zone.offset;

    // Three local days: D-1 from the roll-ups, D and D+1 from live rows.
    auto daily = store().query_usage_trends_at({.start_date = m - 86400, .end_date = seed_midnight(2) - 1}, 0);
    ASSERT_TRUE(daily) << daily.error().to_string();
    // The three days add up to the summary of the whole seed: 12 + 4 + 1 = 17 requests and 2.55 +
    // 0.85 + 0.01 = 3.41. As in the model figures, totalTokens leaves the cache out: 5100 + 1010 =
    // 6110.
    EXPECT_EQ(to_compact(*daily),
              R"([{"date":"2024-06-09T00:00:00)" + off +
                  R"(","requestCount":12,"totalCost":"2.550000","totalTokens":6110,"totalInputTokens":5100,)"
                  R"("totalOutputTokens":1010,"totalCacheCreationTokens":0,"totalCacheReadTokens":0},)"
                  R"({"date":"2024-06-10T00:00:00)" +
                  off +
                  R"(","requestCount":4,"totalCost":"0.850000","totalTokens":2665,"totalInputTokens":2100,)"
                  R"("totalOutputTokens":565,"totalCacheCreationTokens":200,"totalCacheReadTokens":600},)"
                  R"({"date":"2024-06-11T00:00:00)" +
                  off +
                  R"(","requestCount":1,"totalCost":"0.010000","totalTokens":320,"totalInputTokens":300,)"
                  R"("totalOutputTokens":20,"totalCacheCreationTokens":0,"totalCacheReadTokens":500}])");

    // Live rows and roll-ups of the same day add up; a day cut at 10:00 is
    // not read from the roll-ups.
    run("INSERT INTO usage_daily_rollups (date, app_type, provider_id, model, request_count, success_count, "
        "total_cost_usd, output_tokens) VALUES ('2024-06-10', 'claude', 'p1', 'x', 5, 5, '0.0000004', 7)");
    // The range runs from 10:00 on D-1 to the end of D, 38 hours and therefore daily. D-1 has no
    // live rows and loses its roll-up, yet is still listed with 0. Day D has 4 live and 5
    // rolled-up requests, 9 in all.
    auto cut = store().query_usage_trends_at({.start_date = m - 14 * 3600, .end_date = m + 86399}, 0);
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->size(), 2u);
    EXPECT_EQ(cut->front().request_count, 0u);
    EXPECT_EQ(cut->back().request_count, 9u);
    // The roll-up adds too little to show: 0.8500004 rounds to 0.850000. The output tokens prove
    // that its row was read, 565 + 7 = 572.
    EXPECT_EQ(cut->back().total_cost, "0.850000");
    EXPECT_EQ(cut->back().total_output_tokens, 572u);

    // Two hours: the request at exactly the end joins the last bucket.
    auto hourly = store().query_usage_trends_at({.start_date = m, .end_date = m + 7200}, 0);
    ASSERT_TRUE(hourly);
    ASSERT_EQ(hourly->size(), 2u);
    EXPECT_EQ((*hourly)[0].date, "2024-06-10T00:00:00" + off);
    EXPECT_EQ((*hourly)[0].request_count, 0u);
    // An hour without requests is still listed, with its zero in the same six-decimal form as
    // other amounts.
    EXPECT_EQ((*hourly)[0].total_cost, "0.000000");
    EXPECT_EQ((*hourly)[1].date, "2024-06-10T01:00:00" + off);
    // The roll-up of 5 requests inserted above must not appear here, as two hours hold no whole
    // day.
    EXPECT_EQ((*hourly)[1].request_count, 3u);
    EXPECT_EQ((*hourly)[1].total_cost, "0.850000");

    // 90 minutes: two buckets; Claude includes Claude Desktop.
    auto ninety = store().query_usage_trends_at({.start_date = m + 3600, .end_date = m + 3600 + 5400,
                                                 .app_type = "claude"}, 0);
    ASSERT_TRUE(ninety);
    ASSERT_EQ(ninety->size(), 2u);
    // The 5400 seconds are rounded up to two buckets, the second covering only 02:00 to 02:30. The
    // request at 02:00 belongs to another tool and is filtered out, which leaves that bucket at 0.
    EXPECT_EQ((*ninety)[0].request_count, 2u);
    EXPECT_EQ((*ninety)[1].request_count, 0u);

    // No range: the 24 hours before now, not rounded to the hour; a start
    // not before the end is replaced in the same way.
    for (auto start : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{m + 9000}}) {
      // The second pass starts at 02:30, later than the given now of 02:00:01. Both passes fall
      // back to the 24 hours ending at now, so the first label keeps the odd second.
      auto last_day = store().query_usage_trends_at({.start_date = start}, m + 7201);
      ASSERT_TRUE(last_day);
      ASSERT_EQ(last_day->size(), 24u);
      EXPECT_EQ(last_day->front().date, "2024-06-09T02:00:01" + off);
      // The last bucket begins at 01:00:01, so the request at 01:00:00 falls into the one before
      // it and 2 of the 3 remain.
      EXPECT_EQ(last_day->back().request_count, 2u);
    }
    // Exactly a day is hourly; a second more is daily.
    EXPECT_EQ(store().query_usage_trends_at({.start_date = m, .end_date = m + 86400}, 0)->size(), 24u);
    // This range ends at 00:00:01 on D+1, and that single second brings a second day into the
    // list.
    EXPECT_EQ(store().query_usage_trends_at({.start_date = m, .end_date = m + 86401}, 0)->size(), 2u);
  }
}

// The last step spoils row a, after which a listing that reaches it fails, so further checks on
// the listing belong before that step.
TEST_F(UsageStats, RequestLogPagesAndDetail) {
  ScopedTz tz("America/New_York");
  seed();
  // Packs a page into one string: the request ids in the order returned, a slash, and the total.
  // The total counts every match and not just the page, and pages count from 0, so page 1 of size
  // 2 gives cb/5. A failed query gives an empty string, which no case expects.
  auto page = [&](records::LogFilters f, std::uint32_t number, std::uint32_t size) {
    auto got = store().query_request_logs(f, number, size, nullptr);
    EXPECT_TRUE(got) << (got ? "" : got.error().to_string());
    std::string ids;
    if (got) {
      for (const auto& row : got->data) ids += row.request_id;
      ids += "/" + std::to_string(got->total);
    }
    return ids;
  };
  // Newest first; the imported duplicate d is neither listed nor counted.
  EXPECT_EQ(page({}, 0, 2), "fe/5");
  EXPECT_EQ(page({}, 1, 2), "cb/5");
  EXPECT_EQ(page({}, 2, 2), "a/5");
  EXPECT_EQ(page({}, 3, 2), "/5");
  EXPECT_EQ(page({.status_code = 500}, 0, 20), "b/1");
  EXPECT_EQ(page({.app_type = "claude"}, 0, 20), "ba/2");
  EXPECT_EQ(page({.provider_name = "Codex (Session)"}, 0, 20), "e/1");
  EXPECT_EQ(page({.model = "gpt-5-codex", .start_date = seed_midnight()}, 0, 20), "c/1");
  // The largest page of the largest size is refused, not wrapped round.
  const auto top = std::numeric_limits<std::uint32_t>::max();
  // This page skips 4294967295 * 2 = 8589934590 rows, more than 32 bits hold but well within 64,
  // so it is an ordinary page past the end: no rows, and the true total.
  EXPECT_EQ(page({}, top, 2), "/5");
  // The product of the two is about 1.8e19, above the signed 64-bit limit of about 9.2e18 that an
  // SQLite offset can take.
  EXPECT_EQ(failure(store().query_request_logs({}, top, top, nullptr)),
            "Request log page out of range: page 4294967295 with page size 4294967295 skips more rows than a query "
            "can");

  auto shown = store().query_request_logs({.status_code = 500}, 0, 1, nullptr);
  ASSERT_TRUE(shown);
  // The row keeps its stored texts: the cost reads 0.1, where the statistics print six decimals,
  // and the tool stays claude-desktop although the claude filter finds this row.
  EXPECT_EQ(to_compact(shown->data.front()),
            R"({"requestId":"b","providerId":"p1","providerName":"p1","appType":"claude-desktop",)"
            R"("model":"claude-sonnet-4","costMultiplier":"1","inputTokens":100,"outputTokens":50,)"
            R"("cacheReadTokens":0,"cacheCreationTokens":0,"inputCostUsd":"0","outputCostUsd":"0",)"
            R"("cacheReadCostUsd":"0","cacheCreationCostUsd":"0","totalCostUsd":"0.1","isStreaming":false,)"
            R"("latencyMs":141,"firstTokenMs":null,"durationMs":null,"statusCode":500,"errorMessage":null,)"
            R"("createdAt":)" + std::to_string(seed_midnight() + 7100) +
                R"(,"dataSource":"proxy"})");

  // The detail opens the hidden duplicate; an unknown id is none.
  auto dup = store().query_request_detail("d", nullptr);
  // The first test is for a query that worked, the second for a row that was found; the reads
  // below need both.
  ASSERT_TRUE(dup && *dup);
  EXPECT_EQ((*dup)->provider_name, "Codex (Session)");
  EXPECT_EQ((*dup)->data_source, "codex_session");
  EXPECT_EQ(ok(store().query_request_detail("nope", nullptr)), std::nullopt);

  // Every listed row passes through the re-pricing, on the locked connection.
  std::vector<std::string> repriced;
  // Records the order of the calls and overwrites the cost, which shows both that the hook ran and
  // that the page returns what it changed.
  LogRowRepricer reprice = [&](Connection&, records::RequestLogDetail& row) -> Result<bool> {
    repriced.push_back(row.request_id);
    row.total_cost_usd = "9";
    return true;
  };
  auto listed = store().query_request_logs({}, 0, 3, reprice);
  ASSERT_TRUE(listed);
  // Only the three rows of the page are passed on, not all five that match.
  EXPECT_EQ(repriced, (std::vector<std::string>{"f", "e", "c"}));
  EXPECT_EQ(listed->data[1].total_cost_usd, "9");
  LogRowRepricer failing = [](Connection&, records::RequestLogDetail&) -> Result<bool> {
    return std::unexpected(AppError::database("更新请求成本失败: boom"));
  };
  // An error from the hook reaches the caller unchanged and fails the whole call, so no page comes
  // back with only some of its rows re-priced.
  EXPECT_EQ(failure(store().query_request_logs({}, 0, 3, failing)), "数据库错误: 更新请求成本失败: boom");
  EXPECT_EQ(failure(store().query_request_detail("a", failing)), "数据库错误: 更新请求成本失败: boom");

  // A column that does not read as its type fails the whole page.
  run("UPDATE proxy_request_logs SET input_tokens = 'many' WHERE request_id = 'a'");
  // Calling rfind from position 0 and comparing with 0 tests for the prefix alone; the rest of the
  // message is left open.
  EXPECT_EQ(failure(store().query_request_logs({}, 0, 20, nullptr)).rfind("数据库错误: ", 0), 0u);
}

// Without requests the rates would divide by zero, so they are fixed at 0.0. The breakdowns are
// empty lists and not rows of zeros, as there is no tool, model or provider to name.
TEST_F(UsageStats, EmptyDatabaseGivesTheZeroForms) {
  ScopedTz tz("Europe/Berlin");
  EXPECT_EQ(json(store().query_usage_summary({})),
            R"({"totalRequests":0,"totalCost":"0.000000","totalInputTokens":0,"totalOutputTokens":0,)"
            R"("totalCacheCreationTokens":0,"totalCacheReadTokens":0,"successRate":0.0,"realTotalTokens":0,)"
            R"("cacheHitRate":0.0})");
  EXPECT_EQ(json(store().query_usage_summary_by_app({})), "[]");
  EXPECT_EQ(json(store().query_model_stats({})), "[]");
  EXPECT_EQ(json(store().query_provider_stats({})), "[]");
  EXPECT_EQ(json(store().get_usage_data_sources()), "[]");
  EXPECT_EQ(json(store().query_request_logs({}, 0, 20, nullptr)), R"({"data":[],"total":0,"page":0,"pageSize":20})");
  // This form takes the real current time, so the number of buckets can be checked but not their
  // labels.
  auto trend = store().query_usage_trends({});
  ASSERT_TRUE(trend);
  ASSERT_EQ(trend->size(), 24u);
  EXPECT_EQ(trend->front().total_cost, "0.000000");
  auto spending = ok(store().provider_spending("p1", "claude"));
  // A provider that is not in the database is no error here: it has no meta and has spent nothing.
  EXPECT_EQ(spending.meta, std::nullopt);
  EXPECT_EQ(spending.today, 0.0);
}

// An imported row is left out when a successful proxied row of the same tool lies within 600
// seconds either way, both edges included. All rows here have equal input and output tokens, so
// the cases turn on time, model, source and tool alone.
TEST_F(UsageStats, DuplicateFilterEdges) {
  ScopedTz tz("UTC");
  const std::int64_t t = 1'718'000'000;
  // A proxied request and imported copies at several distances.
  insert_log(db_->lock()->conn(), {.id = "proxy", .app = "codex", .model = "gpt-5", .input = 10, .output = 1,
                                   .cache_creation = 120, .created_at = t});
  struct Case {
    LogRow row;
    bool counted;
    const char* why;
  };
  // The row i2 sits on the edge and differs in letter case, and is still a copy. The proxied row
  // has 120 cache-creation tokens and the imports have none: for codex_session this does not
  // matter, so i1 is hidden, while for session_log it does, so i4 counts.
  const Case cases[] = {
      {{.id = "i1", .app = "codex", .model = "gpt-5", .input = 10, .output = 1, .created_at = t + 300,
        .data_source = "codex_session"},
       false, "5 minutes later, no cache creation: a copy"},
      {{.id = "i2", .app = "codex", .model = "GPT-5", .input = 10, .output = 1, .created_at = t - 600,
        .data_source = "codex_session"},
       false, "exactly 600 seconds before"},
      {{.id = "i3", .app = "codex", .model = "gpt-5", .input = 10, .output = 1, .created_at = t + 660,
        .data_source = "codex_session"},
       true, "11 minutes later"},
      {{.id = "i4", .app = "codex", .model = "gpt-5", .input = 10, .output = 1, .created_at = t + 10,
        .data_source = "session_log"},
       true, "Claude's import needs equal cache creation"},
      {{.id = "i5", .app = "codex", .model = "Unknown", .input = 10, .output = 1, .created_at = t + 10,
        .data_source = "opencode_session"},
       false, "an unknown model matches any"},
      {{.id = "i6", .app = "gemini", .model = "gpt-5", .input = 10, .output = 1, .created_at = t + 10,
        .data_source = "gemini_session"},
       true, "another tool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Leaves just the proxied row, so each import is judged alone and a total of 2 or 1 tells
    // whether it counted.
    run("DELETE FROM proxy_request_logs WHERE request_id <> 'proxy'");
    insert_log(db_->lock()->conn(), c.row);
    EXPECT_EQ(ok(store().query_usage_summary({})).total_requests, c.counted ? 2u : 1u);
    // The request log must hide the same rows as the summary, or its total would disagree with the
    // statistics.
    EXPECT_EQ(ok(store().query_request_logs({}, 0, 20, nullptr)).total, c.counted ? 2u : 1u);
    // The row i6 counts but belongs to gemini, so under the codex filter the total stays at 1.
    EXPECT_EQ(ok(store().query_request_logs({.app_type = "codex"}, 0, 20, nullptr)).total,
              c.counted && c.row.app == "codex" ? 2u : 1u);
  }
  // A failed proxied request hides nothing.
  run("DELETE FROM proxy_request_logs WHERE request_id <> 'proxy'; UPDATE proxy_request_logs SET status_code = 500");
  // The same import was hidden in the first case; with the proxied request at status 500, both
  // rows count.
  insert_log(db_->lock()->conn(), cases[0].row);
  EXPECT_EQ(ok(store().query_usage_summary({})).total_requests, 2u);
}

// The daily trend places each live row on the local day the database's own
// conversion gives it: around midnights, across changes of the UTC offset
// (whole hours, half an hour, an offset of 5:45) and for rows outside the
// years that conversion handles with the zone's real rules.
TEST_F(UsageStats, DailyTrendDaysMatchTheDatabasesLocalDays) {
  // Both ends are in UTC seconds. Each window must be longer than 24 hours, or the trend would
  // answer in hours and could not be compared by day.
  struct Window {
    std::int64_t start, end;
  };
  const Window windows[] = {
      {1'709'856'000, 1'712'620'800},  // 2024-03-08 .. 2024-04-09 UTC: the spring changes
      {-86'400 * 3, 86'400 * 3},                       // 1969-12-29 .. 1970-01-04
      {31'536'000 - 86'400 * 3, 31'536'000 + 86'400 * 3},  // 1970-12-29 .. 1971-01-04
      {2'145'657'600, 2'145'916'800 + 86'400 * 3},     // 2037-12-29 .. 2038-01-04
  };
  for (const char* zone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kathmandu"}) {
    SCOPED_TRACE(zone);
    ScopedTz tz(zone);
    for (const auto& w : windows) {
      run("DELETE FROM proxy_request_logs; BEGIN");
      auto& conn = db_->lock()->conn();
      // Makes the ids unique and varies the tokens. Braced initialisers run in order, so the
      // output is computed after the increment: s0 gets 1 + 1 % 7 = 2. The midnight rows weigh 100
      // each, so one placed on the wrong day shifts the sums of two days clearly.
      int n = 0;
      // Every 1234 seconds, and one second either side of each local midnight.
      for (std::int64_t t = w.start; t <= w.end; t += 1234)
        insert_log(conn, {.id = "s" + std::to_string(n++), .output = 1 + n % 7, .created_at = t});
      // These are UTC day numbers, and a local midnight may lie on a neighbouring UTC day, so the
      // loop goes one day further at each end; the range test inside drops what falls outside the
      // window.
      for (std::int64_t day = w.start / 86400 - 1; day <= w.end / 86400 + 1; ++day) {
        auto midnight = local_midnight(day);
        if (!midnight) continue;
        for (std::int64_t t : {*midnight - 1, *midnight})
          if (t >= w.start && t <= w.end)
            insert_log(conn, {.id = "m" + std::to_string(n++), .output = 100, .created_at = t});
      }
      run("COMMIT");
      auto expected = rows_of(conn,
                              "SELECT date(created_at, 'unixepoch', 'localtime'), COUNT(*), SUM(output_tokens) "
                              "FROM proxy_request_logs GROUP BY 1 ORDER BY 1");
      auto trend = store().query_usage_trends_at({.start_date = w.start, .end_date = w.end}, 0);
      ASSERT_TRUE(trend) << trend.error().to_string();
      // Outside those years the database shifts the row by another offset
      // than the range's own, which may move it off the listed days.
      ASSERT_FALSE(trend->empty());
      const std::string first = trend->front().date.substr(0, 10), last = trend->back().date.substr(0, 10);
      // Dates written year first sort as text in the order of time, so comparing the first ten
      // characters compares the days.
      std::erase_if(expected, [&](const std::string& row) {
        return row.substr(0, 10) < first || row.substr(0, 10) > last;
      });
      std::vector<std::string> got;
      // The trend also lists days without requests, for which GROUP BY yields no row, so empty
      // buckets are skipped to make the two lists comparable.
      for (const auto& day : *trend)
        if (day.request_count)
          got.push_back(day.date.substr(0, 10) + "|" + std::to_string(day.request_count) + "|" +
                        std::to_string(day.total_output_tokens));
      EXPECT_EQ(got, expected);
    }
  }
}

}  // namespace
}  // namespace velmora::database
