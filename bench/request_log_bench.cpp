// Request-log rows written per second on SQLite (the application database
// in a scratch data directory, default journal): one autocommitted INSERT
// per row, as the writer's simplest form would do it, beside the same
// INSERTs committed in one transaction per batch, as the request log writer
// does, and the writer itself end to end (billing and price lookups
// included); then the same with the hourly usage sums in use, whose
// triggers run with every insert.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "core/paths.hpp"
#include "database/dao/request_log.hpp"
#include "database/dao/usage_sums.hpp"
#include "database/database.hpp"
#include "proxy/usage/logger.hpp"

namespace {

using namespace velmora;

// A data directory that lives for the whole run.
struct Scratch {
  explicit Scratch(std::string prefix = "/tmp/velmora-bench.") {
    std::string pattern = prefix + "XXXXXX";
    dir = ::mkdtemp(pattern.data());
    core::set_app_config_dir_override(dir / "data");
    db = *database::Database::init();
  }
  ~Scratch() {
    db.reset();
    core::set_app_config_dir_override(std::nullopt);
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::shared_ptr<database::Database> db;
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

database::RequestLogRow sample_row(std::uint64_t n) {
  database::RequestLogRow row;
  row.request_id = "bench-" + std::to_string(n);
  row.provider_id = "provider-1";
  row.app_type = "claude";
  row.model = "claude-sonnet-4-5-20250929";
  row.request_model = row.model;
  row.pricing_model = row.model;
  row.tokens = {1200, 350, 8000, 0};
  row.input_cost_usd = "0.0036";
  row.output_cost_usd = "0.00525";
  row.cache_read_cost_usd = "0.0024";
  row.total_cost_usd = "0.01125";
  row.latency_ms = 1834;
  row.first_token_ms = 412;
  row.status_code = 200;
  row.session_id = "session-abc";
  row.is_streaming = true;
  row.cost_multiplier = "1";
  row.created_at = 1'700'000'000;
  return row;
}

std::uint64_t next_id = 0;

double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_OneInsertPerRow(benchmark::State& state) {
  database::RequestLogStore store(*scratch().db);
  for (auto _ : state) {
    auto done = store.insert_proxy_request_log(sample_row(next_id++));
    if (!done) state.SkipWithError(done.error().to_string().c_str());
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OneInsertPerRow)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InsertsInOneTransaction(benchmark::State& state) {
  database::RequestLogStore store(*scratch().db);
  const auto batch = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::vector<database::RequestLogRow> rows;
    for (std::size_t i = 0; i < batch; ++i) rows.push_back(sample_row(next_id++));
    for (const auto& r : store.insert_proxy_request_logs(rows))
      if (!r) state.SkipWithError(r.error().to_string().c_str());
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * batch), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InsertsInOneTransaction)->Arg(32)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The writer end to end: each row resolves its billing and looks its
// price up before the batched insert.
void BM_WriterEndToEnd(benchmark::State& state) {
  auto writer = proxy::usage::RequestLogWriter::start(scratch().db, 1 << 20);
  const auto rows = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    for (std::size_t i = 0; i < rows; ++i) {
      writer->submit({[n = next_id++](proxy::usage::RowPricing& pricing) {
                        proxy::usage::ProxyRequestLog row;
                        row.request_id = "bench-" + std::to_string(n);
                        row.provider_id = "provider-1";
                        row.app_type = "claude";
                        row.model = row.request_model = row.pricing_model = "claude-sonnet-4-5-20250929";
                        row.usage.input_tokens = 1200;
                        row.usage.output_tokens = 350;
                        row.status_code = 200;
                        auto billing = pricing.billing(row.app_type, row.provider_id);
                        return pricing.price(std::move(row), billing.cost_multiplier);
                      },
                      proxy::usage::kLoggerTarget, "bench: {}"});
    }
    writer->flush();
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriterEndToEnd)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sums are built once, as the first statistic does; from then on the
// connection's triggers keep them with every insert.
void use_sums() {
  static const bool ready = [] {
    auto guard = scratch().db->lock();
    auto done = database::prepare_usage_sums(guard->conn());
    return done && *done;
  }();
  (void)ready;
}

void BM_OneInsertPerRowWithSums(benchmark::State& state) {
  use_sums();
  BM_OneInsertPerRow(state);
}
BENCHMARK(BM_OneInsertPerRowWithSums)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InsertsInOneTransactionWithSums(benchmark::State& state) {
  use_sums();
  BM_InsertsInOneTransaction(state);
}
BENCHMARK(BM_InsertsInOneTransactionWithSums)->Arg(32)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriterEndToEndWithSums(benchmark::State& state) {
  use_sums();
  BM_WriterEndToEnd(state);
}
BENCHMARK(BM_WriterEndToEndWithSums)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The writer as the proxy drives it, on a log that already holds a few
// hundred thousand rows (the indexes no longer fit the page cache when they
// are keyed at random) with the sums in use: request ids are fresh UUIDs
// or message ids, a handful of providers and models, counts that vary,
// one request in twenty failed; billing and prices through the writer's
// kept reads. The benchmark's thread hands rows over at a steady rate
// (`range(1)` a second) or all at once, in rounds of `range(0)` rows, each
// round ended by flush(); rows/s is what the writer keeps up with (the
// rows written), submit_ns what a request pays to hand its row (and its
// provider's outcome) over, refused the rows a full queue turned away.
struct Realistic : Scratch {
  Realistic() : Scratch("/tmp/velmora-bench-real.") {
    {
      auto guard = db->lock();
      (void)guard->conn().exec(
          "INSERT OR REPLACE INTO model_pricing VALUES ('bench-model-0', 'B0', '3', '15', '0.30', '3.75'), "
          "('bench-model-1', 'B1', '1', '5', '0.10', '1.25'), ('bench-model-2', 'B2', '15', '75', '1.5', '18.75')");
      (void)guard->conn().exec(
          "INSERT INTO providers (id, app_type, name, settings_config, meta) VALUES "
          "('bench-p0', 'claude', 'P0', '{}', '{\"costMultiplier\":\"1.5\"}'), "
          "('bench-p1', 'claude', 'P1', '{}', '{}'), ('bench-p2', 'codex', 'P2', '{}', '{}')");
    }
    // The existing log: rows of the last days, written in large batches.
    database::RequestLogStore store(*db);
    const std::int64_t now = base::utc_now().seconds;
    std::vector<database::RequestLogRow> rows;
    for (int batch = 0; batch < 60; ++batch) {
      rows.clear();
      for (int i = 0; i < 5000; ++i) {
        auto row = sample_row(0);
        row.request_id = base::uuid_text(base::random_uuid_v4());
        row.created_at = now - 5 * 86400 + (batch * 5000 + i) * 1;
        row.tokens.input_tokens = static_cast<std::uint32_t>(rng() % 5000);
        row.session_id = "session-" + std::to_string(rng() % 20);
        rows.push_back(std::move(row));
      }
      (void)store.insert_proxy_request_logs(rows);
    }
    auto guard = db->lock();
    (void)database::prepare_usage_sums(guard->conn());
  }
  proxy::usage::RequestLogWriter::Job job() {
    const auto n = rng();
    return {[n](proxy::usage::RowPricing& pricing) -> base::Result<proxy::usage::ProxyRequestLog> {
              proxy::usage::ProxyRequestLog row;
              proxy::usage::TokenUsage usage;
              usage.input_tokens = static_cast<std::uint32_t>(n % 20000);
              usage.output_tokens = static_cast<std::uint32_t>((n >> 16) % 4000);
              usage.cache_read_tokens = static_cast<std::uint32_t>((n >> 32) % 50000);
              if (n % 3 == 0) usage.message_id = "msg_" + std::to_string(n);
              row.request_id = proxy::usage::request_log_id(usage);
              row.provider_id = "bench-p" + std::to_string(n % 2);
              row.app_type = "claude";
              row.model = row.request_model = "bench-model-" + std::to_string((n >> 8) % 3);
              row.usage = usage;
              row.latency_ms = 200 + n % 3000;
              row.first_token_ms = 50 + n % 400;
              row.status_code = n % 20 == 0 ? 502 : 200;
              if (row.status_code != 200) row.error_message = "upstream failed";
              row.session_id = "session-" + std::to_string((n >> 20) % 20);
              row.is_streaming = n % 2 == 0;
              auto billing = pricing.billing(row.app_type, row.provider_id);
              row.pricing_model = billing.pricing_model_source == "request" ? row.request_model : row.model;
              return pricing.price(std::move(row), billing.cost_multiplier);
            },
            proxy::usage::kLoggerTarget, "bench: {}"};
  }

  std::mt19937_64 rng{42};
};

void BM_WriterUnderLoadWithSums(benchmark::State& state) {
  static Realistic real;
  const auto rows = static_cast<std::size_t>(state.range(0));
  const auto rate = static_cast<double>(state.range(1));
  auto writer = proxy::usage::RequestLogWriter::start(
      real.db, rate > 1e6 ? rows : proxy::usage::RequestLogWriter::kDefaultCapacity);
  std::vector<proxy::usage::RequestLogWriter::Job> jobs;
  std::chrono::nanoseconds submitting{0};
  std::size_t refused = 0;
  const double cpu_start = process_cpu_seconds();
  for (auto _ : state) {
    state.PauseTiming();
    jobs.clear();
    for (std::size_t i = 0; i < rows; ++i) jobs.push_back(real.job());
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const bool burst = rate > 1e6;
    for (std::size_t i = 0; i < rows; ++i) {
      // The steady rate of arrivals, not a burst: the writer sees what the
      // proxy would hand it.
      const auto due = start + std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * i / rate));
      while (!burst && std::chrono::steady_clock::now() < due) {
      }
      const auto t0 = burst ? start : std::chrono::steady_clock::now();
      if (!writer->submit(std::move(jobs[i]))) ++refused;
      writer->submit_health(database::ProviderHealthWrite{"bench-p" + std::to_string(i % 2), "claude", true,
                                                          std::nullopt, 5, "2026-01-01T00:00:00+00:00"});
      if (!burst) submitting += std::chrono::steady_clock::now() - t0;
    }
    // A burst is timed whole: reading the clock around each call would cost
    // more than the call.
    if (burst) submitting += std::chrono::steady_clock::now() - start;
    writer->flush();
  }
  const double total = static_cast<double>(state.iterations() * rows);
  state.counters["rows/s"] = benchmark::Counter(total - static_cast<double>(refused), benchmark::Counter::kIsRate);
  state.counters["submit_ns"] = static_cast<double>(submitting.count()) / total;
  state.counters["refused"] = static_cast<double>(refused);
  // Whole-process CPU per row: with the rows handed over at once the main
  // thread waits in flush(), so this is the writer's own cost.
  state.counters["cpu_us/row"] = (process_cpu_seconds() - cpu_start) * 1e6 / total;
}
// One second's worth of rows at 20,000 and at 30,000 a second, and 30,000
// rows handed over as fast as they come (a queue large enough for all).
BENCHMARK(BM_WriterUnderLoadWithSums)
    ->Args({20000, 20000})
    ->Args({30000, 30000})
    ->Args({30000, 1000000000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
