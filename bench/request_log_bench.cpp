// Request-log rows written per second on SQLite (the application database
// in a scratch data directory, default journal): one autocommitted INSERT
// per row, as the writer's simplest form would do it, beside the same
// INSERTs committed in one transaction per batch, as the request log writer
// does, and the writer itself end to end (billing and price lookups
// included); then the same with the hourly usage sums in use, whose
// triggers run with every insert.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "database/dao/request_log.hpp"
#include "database/dao/usage_sums.hpp"
#include "database/database.hpp"
#include "proxy/usage/logger.hpp"

namespace {

using namespace velmora;

// A data directory that lives for the whole run.
struct Scratch {
  Scratch() {
    char pattern[] = "/tmp/velmora-bench.XXXXXX";
    dir = ::mkdtemp(pattern);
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

}  // namespace

BENCHMARK_MAIN();
