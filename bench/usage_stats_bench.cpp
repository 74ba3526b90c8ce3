// The usage statistics over a request log of 1,000,000 rows (30 days of
// four tools, ten providers, twenty models, 3% session-imported rows of
// which half repeat a proxied request; proxied rows in time order as they
// are logged, imported ones scattered) and a year of daily roll-ups, on the
// schema's own indexes: the summary, the trend and a page of the browser.
// The database is built once in a scratch data directory, removed at exit;
// with VELMORA_BENCH_DIR set it is built in that directory instead, kept, and
// reused by the next run (its instant "now" is kept beside it).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "base/time.hpp"
#include "core/paths.hpp"
#include "database/dao/usage_stats.hpp"
#include "database/dao/usage_sums.hpp"
#include "database/database.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::database::Database;
using velmora::database::UsageFilters;
using velmora::database::UsageStatsStore;

constexpr int kRows = 1'000'000;
std::int64_t kNow = velmora::base::utc_now().seconds;

struct Fixture {
  fs::path dir;
  bool keep = false;
  std::shared_ptr<Database> db;

  Fixture() {
    if (const char* kept = std::getenv("VELMORA_BENCH_DIR"); kept && *kept) {
      dir = kept;
      keep = true;
      fs::create_directories(dir);
      std::ifstream now_file(dir / "now");
      if (std::int64_t stored = 0; now_file >> stored) {
        kNow = stored;
        velmora::core::set_app_config_dir_override(dir / "data");
        db = *Database::init();
        return;
      }
    } else {
      char pattern[] = "/tmp/velmora-usage-bench-XXXXXX";
      dir = ::mkdtemp(pattern);
    }
    velmora::core::set_app_config_dir_override(dir / "data");
    db = *Database::init();
    populate();
    if (keep) std::ofstream(dir / "now") << kNow << '\n';
  }

  void populate() {
    auto guard = db->lock();
    auto& conn = guard->conn();
    (void)conn.exec("BEGIN");
    std::mt19937 rng(42);
    const char* apps[] = {"claude", "codex", "gemini", "claude-desktop"};
    auto insert = conn.prepare(
        "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, pricing_model, input_tokens, "
        "output_tokens, cache_read_tokens, cache_creation_tokens, input_token_semantics, total_cost_usd, latency_ms, "
        "status_code, created_at, data_source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
        "?15)");
    struct Logged {
      const char* app = "claude";
      std::string model = "model-0";
      std::int64_t created = 0, input = 0, output = 0, cache_read = 0;
    } last;
    for (int i = 0; i < kRows; ++i) {
      Logged row;
      row.app = apps[rng() % 4];
      row.model = "model-" + std::to_string(rng() % 20);
      // The proxy logs its requests as they end, so their rows follow time;
      // imported rows arrive later, out of order, and half of them repeat the
      // last proxied request a minute and a half after it.
      bool imported = rng() % 100 < 3;
      bool repeat = imported && rng() % 2 == 0 && last.created != 0;
      std::int64_t spread = rng() % (30 * 86400);
      row.created = kNow - (imported ? spread : (30 * 86400 - 1) - std::int64_t{i} * (30 * 86400) / kRows);
      row.input = rng() % 5000, row.output = rng() % 2000, row.cache_read = rng() % 3000;
      if (repeat) {
        row = last;
        row.created += 90;
      } else if (!imported) {
        last = row;
      }
      insert->reset();
      insert->bind_all("r" + std::to_string(i), imported ? "_codex_session" : "p" + std::to_string(rng() % 10),
                       row.app, row.model, std::string(), row.input, row.output, row.cache_read, std::int64_t{0},
                       std::int64_t{imported ? 0 : 2}, std::to_string((rng() % 10000) / 1e5), std::int64_t(rng() % 3000),
                       std::int64_t{rng() % 20 == 0 ? 500 : 200}, row.created, imported ? "codex_session" : "proxy");
      (void)insert->run();
    }
    auto rollup = conn.prepare(
        "INSERT OR IGNORE INTO usage_daily_rollups (date, app_type, provider_id, model, request_count, "
        "success_count, input_tokens, output_tokens, total_cost_usd, avg_latency_ms) VALUES (date(?1, 'unixepoch', "
        "'localtime'), ?2, ?3, ?4, 100, 95, 50000, 20000, '1.5', 900)");
    for (int day = 31; day < 366; ++day)
      for (int p = 0; p < 10; ++p)
        for (const char* app : apps) {
          rollup->reset();
          rollup->bind_all(kNow - day * std::int64_t{86400}, app, "p" + std::to_string(p), "model-" + std::to_string(p));
          (void)rollup->run();
        }
    insert = {};
    rollup = {};
    (void)conn.exec("COMMIT");
    (void)conn.exec("ANALYZE");
  }
  ~Fixture() {
    db.reset();
    std::error_code ec;
    if (!keep) fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Building the hourly sums from the rows, as the first statistic after a
// start does.
void BM_SumsBuild(benchmark::State& state) {
  auto& db = *fixture().db;
  for (auto _ : state) {
    auto guard = db.lock();
    velmora::database::drop_usage_sums(guard->conn());
    benchmark::DoNotOptimize(velmora::database::prepare_usage_sums(guard->conn()));
  }
}
BENCHMARK(BM_SumsBuild)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SummaryAll(benchmark::State& state) {
  UsageStatsStore store(*fixture().db);
  for (auto _ : state) benchmark::DoNotOptimize(store.query_usage_summary({}));
}
BENCHMARK(BM_SummaryAll)->Unit(benchmark::kMillisecond);

void BM_SummaryLastWeekOneTool(benchmark::State& state) {
  UsageStatsStore store(*fixture().db);
  UsageFilters f{.start_date = kNow - 7 * 86400, .end_date = kNow, .app_type = "codex", .provider_name = {}, .model = {}};
  for (auto _ : state) benchmark::DoNotOptimize(store.query_usage_summary(f));
}
BENCHMARK(BM_SummaryLastWeekOneTool)->Unit(benchmark::kMillisecond);

void BM_TrendDaily30Days(benchmark::State& state) {
  UsageStatsStore store(*fixture().db);
  UsageFilters f{.start_date = kNow - 30 * 86400, .end_date = kNow, .app_type = {}, .provider_name = {}, .model = {}};
  for (auto _ : state) benchmark::DoNotOptimize(store.query_usage_trends_at(f, kNow));
}
BENCHMARK(BM_TrendDaily30Days)->Unit(benchmark::kMillisecond);

void BM_TrendHourlyLastDay(benchmark::State& state) {
  UsageStatsStore store(*fixture().db);
  for (auto _ : state) benchmark::DoNotOptimize(store.query_usage_trends_at({}, kNow));
}
BENCHMARK(BM_TrendHourlyLastDay)->Unit(benchmark::kMillisecond);

void BM_RequestLogFirstPage(benchmark::State& state) {
  UsageStatsStore store(*fixture().db);
  for (auto _ : state) benchmark::DoNotOptimize(store.query_request_logs({}, 0, 20, nullptr));
}
BENCHMARK(BM_RequestLogFirstPage)->Unit(benchmark::kMillisecond);

void BM_RequestLogDeepPageFiltered(benchmark::State& state) {
  UsageStatsStore store(*fixture().db);
  velmora::records::LogFilters f;
  f.app_type = "claude";
  for (auto _ : state) benchmark::DoNotOptimize(store.query_request_logs(f, 500, 20, nullptr));
}
BENCHMARK(BM_RequestLogDeepPageFiltered)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
