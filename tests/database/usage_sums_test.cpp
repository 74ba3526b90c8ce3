// The hourly usage sums against the rows: every statistic answered with the
// sums must equal the same statistic answered from the rows alone, over a
// random log with session imports that repeat proxied requests (inside,
// at and just past the duplicate window), after each kind of change the
// sums must follow (inserts, INSERT OR REPLACE, updates of costs, status,
// source, time, model and rowid, deletes, a rolled-back savepoint, the
// roll-up), with and without the sums taking new rows in between, through
// the request-log writer's batches, with rows the sums cannot hold, with a
// write of another connection and after a backup is restored under the
// connection.
// Each case runs in zones whose days start on the hour, on the half hour,
// and whose clock moves by half an hour.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

#include "base/time.hpp"
#include "database/dao/request_log.hpp"
#include "database/dao/usage_rollup.hpp"
#include "database/dao/usage_stats.hpp"
#include "database/dao/usage_sums.hpp"
#include "database/db_support.hpp"
#include "records/io.hpp"

namespace velmora::database {
namespace {

using namespace testing;
using records::to_compact;

constexpr const char* kApps[] = {"claude", "claude-desktop", "codex", "gemini", "opencode"};
constexpr const char* kProviders[] = {"p1", "p2", "p3", "_session", "_codex_session", "_gemini_session"};
constexpr const char* kModels[] = {"claude-sonnet-4", "gpt-5", "GPT-5", "gemini-2.5-pro", "Unknown", "unknown"};
constexpr const char* kImported[] = {"session_log", "codex_session", "gemini_session", "opencode_session"};

struct Proxied {
  std::string app, model;
  std::int64_t created_at, input, output, cache_read, cache_creation;
};

class UsageSums : public OpenDbTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    OpenDbTest::SetUp();
    tz_.emplace(GetParam());
    now_ = base::utc_now().seconds;
    run("INSERT INTO providers (id, app_type, name, settings_config, meta) VALUES "
        "('p1', 'claude', 'Main', '{}', '{}'), ('p1', 'codex', 'Main', '{}', '{}'), "
        "('p2', 'codex', 'CodexPro', '{}', '{}'), ('p3', 'gemini', 'p1', '{}', '{}')");
  }
  void TearDown() override {
    tz_.reset();
    OpenDbTest::TearDown();
  }

  template <class T>
  static T pick(std::mt19937& rng, const std::vector<T>& from) {
    return from[rng() % from.size()];
  }

  // `count` random rows around `now_ - days_back` days; about a fifth are
  // session imports, a third of those repeating a proxied row.
  void add_rows(std::mt19937& rng, int count, std::int64_t span_days, std::int64_t days_back = 0) {
    auto guard = db_->lock();
    auto& conn = guard->conn();
    for (int i = 0; i < count; ++i) {
      Proxied row;
      row.app = kApps[rng() % std::size(kApps)];
      row.model = kModels[rng() % std::size(kModels)];
      std::int64_t at = now_ - days_back * 86400 - static_cast<std::int64_t>(rng() % (span_days * 86400));
      // Some rows on the hour, on the half hour and on the minute.
      if (rng() % 10 == 0) at -= at % pick<std::int64_t>(rng, {3600, 1800, 60});
      row.created_at = at;
      row.input = pick<std::int64_t>(rng, {0, 100, 1000, 1200});
      row.output = pick<std::int64_t>(rng, {0, 50, 200});
      row.cache_read = pick<std::int64_t>(rng, {0, 300});
      row.cache_creation = pick<std::int64_t>(rng, {0, 120});
      std::string source = "proxy";
      if (rng() % 5 == 0) {
        source = kImported[rng() % std::size(kImported)];
        if (!proxied_.empty() && rng() % 3 != 0) {
          // A repeat of a proxied request, at the window's edges and beyond.
          const Proxied& p = proxied_[rng() % proxied_.size()];
          row = p;
          row.created_at += pick<std::int64_t>(rng, {-601, -600, -599, 0, 90, 599, 600, 601});
          if (rng() % 3 == 0) row.cache_creation = 0;
          if (rng() % 4 == 0) row.model = rng() % 2 ? "UNKNOWN" : "Gpt-5";
        }
      }
      // Costs in 4096ths of a dollar add up exactly as doubles in any order,
      // so the sums and the rows must agree to the last digit; with other
      // costs the two orders of adding may round a sum that falls exactly
      // between two sixth decimals to different sides.
      char cost[40];
      std::snprintf(cost, sizeof cost, "%.12f", static_cast<double>(rng() % 2048) / 4096);
      const std::string pricing = pick<std::string>(rng, {"", "", "priced-a", "gpt-5", "NULL"});
      auto done = conn.execute(
          "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, request_model, pricing_model, "
          "input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, input_token_semantics, "
          "total_cost_usd, latency_ms, status_code, created_at, data_source) VALUES (?1, ?2, ?3, ?4, ?4, NULLIF(?5, "
          "'NULL'), ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
          "r" + std::to_string(next_id_++), std::string(kProviders[rng() % std::size(kProviders)]), row.app, row.model,
          pricing, row.input, row.output, row.cache_read, row.cache_creation, static_cast<std::int64_t>(rng() % 3),
          std::string(rng() % 50 == 0 ? "n/a" : cost), static_cast<std::int64_t>(rng() % 5000),
          pick<std::int64_t>(rng, {200, 200, 200, 204, 299, 300, 500, 199}), row.created_at, source);
      ASSERT_TRUE(done) << done.error().message;
      if (source == "proxy") proxied_.push_back(row);
    }
  }

  void add_rollups() {
    for (int day = 31; day < 40; ++day)
      run("INSERT OR IGNORE INTO usage_daily_rollups (date, app_type, provider_id, model, request_count, "
          "success_count, input_tokens, output_tokens, total_cost_usd, avg_latency_ms) VALUES (date(" +
          std::to_string(now_ - day * 86400) +
          ", 'unixepoch', 'localtime'), 'claude', 'p1', 'gpt-5', 10, 9, 5000, 2000, '0.5', 300)");
  }

  bool sums_in_use() {
    auto guard = db_->lock();
    auto ready = prepare_usage_sums(guard->conn());
    EXPECT_TRUE(ready) << (ready ? "" : ready.error().to_string());
    return ready && *ready;
  }

  // Changes the sums must follow, through this connection: new rows, which
  // they fold in, and changes to rows, which their triggers follow. With
  // `fold_between`, the sums take the new rows in after each step, so that
  // the changes meet rows already taken in as well as rows not yet.
  void apply_changes(std::mt19937& rng, bool fold_between) {
    // Logging rows moves the sums, yet leaves the settings' version (which
    // the proxy's in-memory copy of them follows) alone.
    const auto settings_version = db_->content_version();
    const std::vector<std::function<void()>> steps = {
        [&] { add_rows(rng, 400, 12); },
        [&] { EXPECT_EQ(db_->content_version(), settings_version); },
        [&] {
          run("INSERT OR REPLACE INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, "
              "output_tokens, cache_read_tokens, cache_creation_tokens, latency_ms, status_code, created_at, "
              "data_source, total_cost_usd) SELECT request_id, 'p1', app_type, model, input_tokens, output_tokens, "
              "cache_read_tokens, cache_creation_tokens, 10, 200, created_at + 30, 'proxy', '0.25' FROM "
              "proxy_request_logs WHERE data_source <> 'proxy' AND rowid % 4 = 0");
        },
        [&] { run("UPDATE proxy_request_logs SET total_cost_usd = '0.125' WHERE rowid % 7 = 0"); },
        [&] { run("UPDATE proxy_request_logs SET status_code = 500 WHERE data_source = 'proxy' AND rowid % 11 = 0"); },
        [&] { run("UPDATE proxy_request_logs SET data_source = 'codex_session' WHERE rowid % 13 = 0"); },
        [&] {
          run("UPDATE proxy_request_logs SET data_source = 'proxy' WHERE data_source = 'gemini_session' AND rowid % "
              "3 = 0");
        },
        [&] { run("UPDATE proxy_request_logs SET created_at = created_at + 601 WHERE rowid % 17 = 0"); },
        [&] {
          run("UPDATE proxy_request_logs SET pricing_model = 'priced-a', cache_creation_tokens = 0 WHERE rowid % 23 = 0");
        },
        [&] { run("UPDATE proxy_request_logs SET model = 'UNKNOWN' WHERE rowid % 29 = 0"); },
        [&] { run("DELETE FROM proxy_request_logs WHERE rowid % 19 = 0"); },
        // The newest rows go; the next ones take their rowids again.
        [&] { run("DELETE FROM proxy_request_logs WHERE rowid > (SELECT MAX(rowid) - 40 FROM proxy_request_logs)"); },
        [&] { add_rows(rng, 60, 3); },
        [&] {
          run("SAVEPOINT undone; DELETE FROM proxy_request_logs WHERE rowid % 5 = 0; UPDATE proxy_request_logs SET "
              "status_code = 200; ROLLBACK TO undone; RELEASE undone;");
        },
        [&] {
          auto rolled = UsageStore(*db_).rollup_and_prune(30);
          ASSERT_TRUE(rolled) << rolled.error().to_string();
          EXPECT_GT(*rolled, 0u);
        },
    };
    for (const auto& step : steps) {
      step();
      if (fold_between) {
        ASSERT_TRUE(sums_in_use());
      }
    }
  }

  // The buckets as kept, without the empty ones.
  std::vector<std::string> buckets() {
    return rows(
        "SELECT lvl, hour, app_type, provider_id, model, req, succ, inp, outp, cr, cc, printf('%.9f', cost), lat "
        "FROM usage_sums.usage_log_sums WHERE req <> 0 ORDER BY lvl, hour, app_type, provider_id, model");
  }

  // What the sums kept is what a rebuild finds.
  void expect_kept_as_rebuilt() {
    auto kept = buckets();
    drop_usage_sums(db_->lock()->conn());
    ASSERT_TRUE(sums_in_use());
    EXPECT_EQ(kept, buckets());
  }

  template <class T>
  static std::string json(base::Result<T> result) {
    return result ? to_compact(*result) : "<failed> " + result.error().to_string();
  }

  // Every statistic over ranges with whole hours, odd seconds, whole local
  // days, less than an hour, reversed ends and open ends, under the filters
  // each query takes.
  void expect_same_answers() {
    UsageStatsStore sums(*db_);
    UsageStatsStore rows_only(*db_);
    rows_only.from_rows_only();
    const std::int64_t hour = now_ - now_ % 3600;
    using Opt = std::optional<std::int64_t>;
    const std::vector<std::pair<Opt, Opt>> ranges = {
        {std::nullopt, std::nullopt},
        {now_ - 10 * 86400 + 1234, now_ - 17},
        {hour - 5 * 86400, hour - 1},
        {hour - 3 * 86400 - 1800, hour - 86400 + 1799},
        {now_ - 86400, now_},
        {now_ - 7 * 86400, now_},
        {hour - 7200 + 5, hour - 3600 - 5},
        {now_, now_ - 3 * 86400},
        {now_ - 4 * 86400 + 77, std::nullopt},
        {std::nullopt, now_ - 2 * 86400 - 3},
        {now_ - 45 * 86400, now_},
    };
    struct Filter {
      std::optional<std::string> app, provider, model;
    };
    const std::vector<Filter> filters = {
        {},
        {"claude", {}, {}},
        {"codex", {}, {}},
        {"claude-desktop", {}, {}},
        {{}, "Main", {}},
        {{}, "Codex (Session)", {}},
        {{}, "p1", {}},
        {{}, {}, "gpt-5"},
        {{}, {}, "unknown"},
        {"codex", "Main", {}},
        {"claude", {}, "priced-a"},
        {{}, "Main", "gpt-5"},
    };
    for (const auto& [start, end] : ranges) {
      for (const auto& f : filters) {
        SCOPED_TRACE(std::to_string(start.value_or(-1)) + ".." + std::to_string(end.value_or(-1)) + " app=" +
                     f.app.value_or("-") + " provider=" + f.provider.value_or("-") + " model=" + f.model.value_or("-"));
        const UsageFilters u{start, end, f.app, f.provider, f.model};
        EXPECT_EQ(json(sums.query_usage_summary(u)), json(rows_only.query_usage_summary(u)));
        EXPECT_EQ(json(sums.query_usage_summary_by_app(u)), json(rows_only.query_usage_summary_by_app(u)));
        EXPECT_EQ(json(sums.query_model_stats(u)), json(rows_only.query_model_stats(u)));
        EXPECT_EQ(json(sums.query_provider_stats(u)), json(rows_only.query_provider_stats(u)));
        EXPECT_EQ(json(sums.query_usage_trends_at(u, now_)), json(rows_only.query_usage_trends_at(u, now_)));
        records::LogFilters lf;
        lf.app_type = f.app;
        lf.provider_name = f.provider;
        lf.model = f.model;
        lf.start_date = start;
        lf.end_date = end;
        EXPECT_EQ(json(sums.query_request_logs(lf, 0, 20, nullptr)),
                  json(rows_only.query_request_logs(lf, 0, 20, nullptr)));
        lf.status_code = 500;
        EXPECT_EQ(json(sums.query_request_logs(lf, 1, 7, nullptr)),
                  json(rows_only.query_request_logs(lf, 1, 7, nullptr)));
      }
    }
  }

  std::optional<ScopedTz> tz_;
  std::int64_t now_ = 0;
  int next_id_ = 0;
  std::vector<Proxied> proxied_;
};

TEST_P(UsageSums, AnswerAsTheRowsDoThroughEveryKindOfChange) {
  std::mt19937 rng(20240615);
  add_rows(rng, 1500, 12);
  add_rows(rng, 150, 10, 31);  // old enough for the roll-up
  add_rollups();
  ASSERT_TRUE(sums_in_use());
  {
    SCOPED_TRACE("as built");
    expect_same_answers();
  }

  apply_changes(rng, false);
  ASSERT_TRUE(sums_in_use());
  {
    SCOPED_TRACE("after the changes");
    expect_same_answers();
  }

  expect_kept_as_rebuilt();
}

TEST_P(UsageSums, ChangesBetweenFoldsMeetRowsTakenInAndRowsNotYet) {
  std::mt19937 rng(31337);
  add_rows(rng, 900, 12);
  add_rows(rng, 100, 10, 31);
  ASSERT_TRUE(sums_in_use());
  apply_changes(rng, true);
  {
    SCOPED_TRACE("after the changes");
    expect_same_answers();
  }
  expect_kept_as_rebuilt();

  // A row taken in that moves above the newest row.
  run("UPDATE proxy_request_logs SET rowid = (SELECT MAX(rowid) + 5 FROM proxy_request_logs) WHERE rowid = (SELECT "
      "MIN(rowid) FROM proxy_request_logs WHERE data_source <> 'proxy')");
  ASSERT_TRUE(sums_in_use());
  expect_kept_as_rebuilt();
}

// The request-log writer's batches: folded in inside their own transaction,
// with rows that replace logged ones (also one of the same batch) and rows
// that hide imports the sums had counted.
TEST_P(UsageSums, TheWritersBatchesAreTakenInAsTheyAreWritten) {
  std::mt19937 rng(424242);
  add_rows(rng, 600, 5);
  ASSERT_TRUE(sums_in_use());

  const std::string counted_imports =
      "SELECT request_id, app_type, model, input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, "
      "created_at FROM proxy_request_logs l WHERE data_source <> 'proxy' AND " +
      data_source_expr() + " ORDER BY rowid";
  std::vector<RequestLogRow> batch;
  auto proxied = [&](std::string id) {
    RequestLogRow row;
    row.request_id = std::move(id);
    row.provider_id = "p1";
    row.app_type = kApps[rng() % std::size(kApps)];
    row.model = kModels[rng() % std::size(kModels)];
    row.tokens = {static_cast<std::uint32_t>(rng() % 3000), 40, 0, 0};
    row.total_cost_usd = std::to_string(rng() % 64) + ".125";
    row.latency_ms = rng() % 900;
    row.status_code = rng() % 4 == 0 ? 500 : 200;
    row.created_at = now_ - static_cast<std::int64_t>(rng() % (3 * 86400));
    return row;
  };
  for (int i = 0; i < 40; ++i) batch.push_back(proxied("w" + std::to_string(i)));
  // The same id twice in one batch: the second row stands.
  batch.push_back(proxied("w3"));
  // In place of a logged proxied row and of a logged import.
  batch.push_back(proxied(one("SELECT request_id FROM proxy_request_logs WHERE data_source = 'proxy' LIMIT 1")));
  auto imports = db_->with_lock([&](Connection& conn) {
    return Query(conn, counted_imports).all([](RowReader& r) {
      RequestLogRow row;
      row.request_id = r.text();
      row.app_type = r.text();
      row.model = r.text();
      row.tokens.input_tokens = static_cast<std::uint32_t>(r.int64());
      row.tokens.output_tokens = static_cast<std::uint32_t>(r.int64());
      row.tokens.cache_read_tokens = static_cast<std::uint32_t>(r.int64());
      row.tokens.cache_creation_tokens = static_cast<std::uint32_t>(r.int64());
      row.created_at = r.int64();
      return row;
    });
  });
  ASSERT_TRUE(imports) << imports.error().to_string();
  ASSERT_GE(imports->size(), 4u);
  batch.push_back(proxied((*imports)[0].request_id));
  // Successful proxied requests that the next three imports repeat.
  std::vector<std::string> hidden_ids;
  for (std::size_t i = 1; i <= 3; ++i) {
    RequestLogRow row = (*imports)[i];
    hidden_ids.push_back(row.request_id);
    row.request_id = "hiding-" + std::to_string(i);
    row.provider_id = "p2";
    row.status_code = 200;
    row.created_at += 100;
    batch.push_back(row);
  }

  auto results = RequestLogStore(*db_).insert_proxy_request_logs(batch);
  for (const auto& r : results) ASSERT_TRUE(r) << r.error().to_string();
  // Taken in by the writer itself, before any statistic looked.
  EXPECT_EQ(one("SELECT folded FROM usage_sums.usage_log_sums_state"),
            one("SELECT MAX(rowid) FROM proxy_request_logs"));
  // A replaced row is replaced whole: the later values, a proxied source.
  EXPECT_EQ(one("SELECT COUNT(*), latency_ms FROM proxy_request_logs WHERE request_id = 'w3'"),
            "1|" + std::to_string(batch[40].latency_ms));
  EXPECT_EQ(one("SELECT data_source FROM proxy_request_logs WHERE request_id = '" + (*imports)[0].request_id + "'"),
            "proxy");
  auto still_counted = rows(counted_imports);
  for (const auto& id : hidden_ids)
    EXPECT_EQ(std::count_if(still_counted.begin(), still_counted.end(),
                            [&](const std::string& row) { return row.starts_with(id + "|"); }),
              0)
        << id;
  expect_same_answers();
  expect_kept_as_rebuilt();

  // A batch of a tool no import has, repeating imports of other tools: it
  // hides none of them.
  std::vector<RequestLogRow> other_tool;
  for (std::size_t i = 4; i < imports->size() && other_tool.size() < 3; ++i) {
    RequestLogRow row = (*imports)[i];
    row.request_id = "other-tool-" + std::to_string(i);
    row.app_type = "hermes";
    row.provider_id = "p1";
    row.status_code = 200;
    other_tool.push_back(row);
  }
  ASSERT_EQ(other_tool.size(), 3u);
  const auto counted_before = rows(counted_imports);
  for (const auto& r : RequestLogStore(*db_).insert_proxy_request_logs(other_tool)) ASSERT_TRUE(r);
  EXPECT_EQ(one("SELECT folded FROM usage_sums.usage_log_sums_state"),
            one("SELECT MAX(rowid) FROM proxy_request_logs"));
  EXPECT_EQ(rows(counted_imports), counted_before);
  expect_same_answers();
  expect_kept_as_rebuilt();
}

TEST_P(UsageSums, RowsTheyCannotHoldAndOtherWritersSendTheStatisticsToTheRows) {
  std::mt19937 rng(7);
  add_rows(rng, 800, 5);
  ASSERT_TRUE(sums_in_use());

  // A time that is not a whole number: the rows answer while it is there.
  run("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, "
      "created_at) VALUES ('odd', 'p1', 'claude', 'gpt-5', 5, 200, 'yesterday')");
  EXPECT_FALSE(sums_in_use());
  {
    SCOPED_TRACE("with the odd row");
    expect_same_answers();
  }
  add_rows(rng, 50, 5);
  run("DELETE FROM proxy_request_logs WHERE request_id = 'odd'");
  EXPECT_TRUE(sums_in_use());
  {
    SCOPED_TRACE("odd row gone");
    expect_same_answers();
  }

  // Another connection writes the file; no trigger of this one saw it.
  {
    auto other = raw(db_path());
    exec(other,
         "UPDATE proxy_request_logs SET total_cost_usd = '1.5', status_code = 500 WHERE rowid % 3 = 0; "
         "DELETE FROM proxy_request_logs WHERE rowid % 7 = 0");
  }
  ASSERT_TRUE(sums_in_use());
  {
    SCOPED_TRACE("after another writer");
    expect_same_answers();
  }
}

TEST_P(UsageSums, ARestoredBackupIsSummedAnew) {
  std::mt19937 rng(11);
  add_rows(rng, 400, 5);
  ASSERT_TRUE(sums_in_use());
  auto backup = BackupStore(*db_).create_backup();
  ASSERT_TRUE(backup && *backup) << (backup ? "no backup" : backup.error().to_string());
  add_rows(rng, 300, 5);
  ASSERT_TRUE(sums_in_use());
  // The copy replaces the rows under the connection without a trigger.
  auto restored = BackupStore(*db_).restore_from_backup((*backup)->filename().string());
  ASSERT_TRUE(restored) << restored.error().to_string();
  ASSERT_TRUE(sums_in_use());
  EXPECT_EQ(one("SELECT SUM(req) FROM usage_sums.usage_log_sums WHERE lvl = 0"),
            one("SELECT COUNT(*) FROM proxy_request_logs l WHERE " + data_source_expr()));
  expect_same_answers();
}

INSTANTIATE_TEST_SUITE_P(Zones, UsageSums, ::testing::Values("America/New_York", "Asia/Kolkata", "Australia/Lord_Howe"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '/') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace velmora::database
