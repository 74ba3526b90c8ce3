#pragma once
// A request log and daily roll-ups seeded for the usage statistics: live
// rows of several tools (Claude Desktop among them), an imported duplicate
// of a proxied request, an imported request of its own, a row without data
// source, and roll-ups of the day before. Times are relative to the local
// midnight that starts day D, so the figures are the same in every zone.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/time.hpp"
#include "database/dao/usage_rollup.hpp"
#include "database/sqlite.hpp"

// The rows below name only the fields that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace velmora::database::testing {

struct LogRow {
  std::string id;
  std::string provider = "p1";
  std::string app = "claude";
  std::string model = "claude-sonnet-4";
  std::optional<std::string> request_model;
  std::optional<std::string> pricing_model;
  std::int64_t input = 0, output = 0, cache_read = 0, cache_creation = 0;
  std::int64_t semantics = 2;
  std::string total_cost = "0";
  std::int64_t latency = 100;
  std::int64_t status = 200;
  std::int64_t created_at = 0;
  std::string data_source = "proxy";
  std::string multiplier = "1";
};

inline void insert_log(Connection& conn, const LogRow& r) {
  auto done = conn.execute(
      "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, request_model, pricing_model, "
      "input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, input_token_semantics, "
      "input_cost_usd, output_cost_usd, cache_read_cost_usd, cache_creation_cost_usd, total_cost_usd, latency_ms, "
      "status_code, created_at, data_source, cost_multiplier) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, '0', '0', '0', '0', ?12, ?13, ?14, ?15, ?16, ?17)",
      r.id, r.provider, r.app, r.model, r.request_model, r.pricing_model, r.input, r.output, r.cache_read,
      r.cache_creation, r.semantics, r.total_cost, r.latency, r.status, r.created_at, r.data_source, r.multiplier);
  ASSERT_TRUE(done) << done.error().message;
}

struct RollupRow {
  std::string date;
  std::string app = "claude";
  std::string provider = "p1";
  std::string model = "claude-sonnet-4";
  std::string pricing_model;
  std::int64_t requests = 0, successes = 0, input = 0, output = 0, cache_read = 0, cache_creation = 0;
  std::string cost = "0";
  std::int64_t avg_latency = 0;
};

inline void insert_rollup(Connection& conn, const RollupRow& r) {
  auto done = conn.execute(
      "INSERT INTO usage_daily_rollups (date, app_type, provider_id, model, request_model, pricing_model, "
      "request_count, success_count, input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, "
      "input_token_semantics, total_cost_usd, avg_latency_ms) VALUES (?1, ?2, ?3, ?4, '', ?5, ?6, ?7, ?8, ?9, ?10, "
      "?11, 2, ?12, ?13)",
      r.date, r.app, r.provider, r.model, r.pricing_model, r.requests, r.successes, r.input, r.output, r.cache_read,
      r.cache_creation, r.cost, r.avg_latency);
  ASSERT_TRUE(done) << done.error().message;
}

inline void insert_provider(Connection& conn, const std::string& id, const std::string& app, const std::string& name,
                            const std::string& meta = "{}") {
  auto done = conn.execute(
      "INSERT INTO providers (id, app_type, name, settings_config, meta) VALUES (?1, ?2, ?3, '{}', ?4)", id, app,
      name, meta);
  ASSERT_TRUE(done) << done.error().message;
}

// Day D: 2024-06-10 in the zone in force.
inline constexpr std::int64_t kSeedDay = 19884;

// The local midnight that starts day D (+ `days`).
inline std::int64_t seed_midnight(std::int64_t days = 0) { return local_midnight(kSeedDay + days).value_or(0); }

inline void seed_usage(Connection& conn) {
  const std::int64_t m = seed_midnight();
  insert_provider(conn, "p1", "claude", "Main");
  insert_provider(conn, "p2", "codex", "CodexPro");
  // Live rows of day D (d is an imported copy of c) and of day D+1.
  insert_log(conn, {.id = "a", .input = 1000, .output = 500, .cache_read = 200, .cache_creation = 100,
                    .total_cost = "0.5", .latency = 100, .created_at = m + 3600});
  insert_log(conn, {.id = "b", .app = "claude-desktop", .input = 100, .output = 50, .total_cost = "0.1",
                    .latency = 141, .status = 500, .created_at = m + 7100});
  insert_log(conn, {.id = "c", .provider = "p2", .app = "codex", .model = "gpt-5", .pricing_model = "gpt-5-codex",
                    .input = 1000, .output = 10, .cache_read = 300, .cache_creation = 100, .semantics = 1,
                    .total_cost = "0.25", .latency = 200, .created_at = m + 7200});
  insert_log(conn, {.id = "d", .provider = "_codex_session", .app = "codex", .model = "GPT-5", .input = 1000,
                    .output = 10, .cache_read = 300, .semantics = 0, .total_cost = "0.25",
                    .created_at = m + 7200 + 300, .data_source = "codex_session"});
  insert_log(conn, {.id = "e", .provider = "_codex_session", .app = "codex", .model = "gpt-5", .input = 500,
                    .output = 5, .cache_read = 100, .semantics = 0, .total_cost = "0", .created_at = m + 10800,
                    .data_source = "codex_session"});
  insert_log(conn, {.id = "f", .provider = "g1", .app = "gemini", .model = "gemini-2.5-pro", .input = 300,
                    .output = 20, .cache_read = 500, .semantics = 0, .total_cost = "0.01",
                    .created_at = seed_midnight(1) + 3600});
  // Roll-ups of day D-1.
  std::string day_before = "2024-06-09";
  insert_rollup(conn, {.date = day_before, .requests = 10, .successes = 9, .input = 5000, .output = 1000,
                       .cost = "2.5", .avg_latency = 150});
  insert_rollup(conn, {.date = day_before, .app = "codex", .provider = "_codex_session", .model = "gpt-5",
                       .requests = 2, .successes = 2, .input = 100, .output = 10, .cost = "0.05", .avg_latency = 50});
}

}  // namespace velmora::database::testing
