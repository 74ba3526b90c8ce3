// Billing settings, the row key, the success and failed rows and the
// duplicate test of the session importers, on a real database.

#include "proxy/usage/logger.hpp"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "base/log.hpp"
#include "database/dao/proxy_config.hpp"
#include "database/dao/usage_pricing.hpp"
#include "usage_support.hpp"

namespace velmora::proxy::usage {
namespace {

using base::log::Level;
using proxy::testing::sample_log_job;
using proxy::testing::WriterHold;

class LoggerTest : public proxy::testing::UsageDbTest {
 protected:
  void SetUp() override {
    UsageDbTest::SetUp();
    kept_.emplace(*db_);
    sql("INSERT OR REPLACE INTO model_pricing VALUES ('logger-model-x', 'L', '3', '15', '0.30', '3.75')");
  }

  // The billing read afresh; the writer's kept reads must answer the same
  // after every change of the settings the test makes between calls.
  std::string billing_of(std::string_view app, std::string_view provider) {
    auto b = resolve_billing(*db_, app, provider);
    auto k = kept_->billing(app, provider);
    EXPECT_EQ(k.cost_multiplier.to_string(), b.cost_multiplier.to_string()) << app << " " << provider;
    EXPECT_EQ(k.pricing_model_source, b.pricing_model_source) << app << " " << provider;
    return b.cost_multiplier.to_string() + " " + b.pricing_model_source;
  }

  void add_provider(const std::string& id, const std::string& app, const std::string& meta) {
    sql("INSERT INTO providers (id, app_type, name, settings_config, meta) VALUES ('" + id + "', '" + app +
        "', 'P', '{}', '" + meta + "')");
  }

  std::optional<RowPricing> kept_;
};

TEST_F(LoggerTest, BillingSettingsFallBackStepByStep) {
  base::log::Capture capture;
  EXPECT_EQ(billing_of("claude", "none"), "1 response");
  EXPECT_EQ(capture.count(Level::Warn, "USG-003"), 0u);

  // Claude Desktop reads the Claude defaults but looks its provider up as
  // a Claude Desktop provider.
  sql("UPDATE proxy_config SET default_cost_multiplier = '2.50', pricing_model_source = 'request' "
      "WHERE app_type = 'claude'");
  add_provider("pd", "claude-desktop", R"({"costMultiplier":"0.8"})");
  add_provider("pd", "claude", R"({"costMultiplier":"9"})");
  EXPECT_EQ(billing_of("claude-desktop", "pd"), "0.8 request");
  EXPECT_EQ(billing_of("claude-desktop", "other"), "2.50 request");

  // Bad stored values: each falls back with its own warning.
  sql("UPDATE proxy_config SET default_cost_multiplier = 'abc', pricing_model_source = 'Request' "
      "WHERE app_type = 'codex'");
  add_provider("pc", "codex", R"({"costMultiplier":"x1","pricingModelSource":"Response"})");
  EXPECT_EQ(billing_of("codex", "pc"), "1 response");
  EXPECT_TRUE(capture.contains(Level::Warn, kLoggerTarget, "[USG-003] 默认倍率解析失败 (app_type=codex): abc - "
                                                           "invalid character in decimal"));
  EXPECT_TRUE(capture.contains(Level::Warn, kLoggerTarget, "[USG-003] 默认计费模式无效 (app_type=codex): Request"));
  EXPECT_TRUE(capture.contains(Level::Warn, kLoggerTarget,
                               "[USG-003] 供应商倍率解析失败 (provider_id=pc): x1 - invalid character in decimal"));
  EXPECT_TRUE(capture.contains(Level::Warn, kLoggerTarget, "[USG-003] 供应商计费模式无效 (provider_id=pc): Response"));
}

TEST_F(LoggerTest, RowKeysAndColumns) {
  TokenUsage anthropic;
  anthropic.message_id = "msg_9";
  EXPECT_EQ(request_log_id(anthropic), "session:msg_9");
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = request_log_id(TokenUsage{}), b = request_log_id(TokenUsage{});
  EXPECT_TRUE(std::regex_match(a, uuid)) << a;
  EXPECT_NE(a, b);
  // A converted stream whose upstream gave no id has an empty one: keying
  // its rows "session:" would keep only the first of them.
  TokenUsage unnamed;
  unnamed.message_id = "";
  EXPECT_TRUE(std::regex_match(request_log_id(unnamed), uuid));

  base::log::Capture capture;
  auto row = [&](std::string id, std::string app, std::string model, TokenUsage usage) {
    ProxyRequestLog r;
    r.request_id = std::move(id);
    r.provider_id = "p";
    r.app_type = std::move(app);
    r.model = model;
    r.request_model = "asked";
    r.pricing_model = std::move(model);
    r.usage = usage;
    r.latency_ms = 12;
    r.first_token_ms = 3;
    r.status_code = 200;
    r.is_streaming = true;
    return r;
  };
  const auto multiplier = *base::Decimal::parse("0.8");
  TokenUsage tokens;
  tokens.input_tokens = 1000;
  tokens.output_tokens = 500;
  tokens.cache_read_tokens = 2000;
  ASSERT_TRUE(log_request_usage(*db_, row("r1", "gemini", "logger-model-x", tokens), multiplier));
  // An unpriced model with tokens: one warning, zero costs; a placeholder
  // model or a reply without tokens: no warning.
  ASSERT_TRUE(log_request_usage(*db_, row("r2", "claude", "no-such-model", tokens), multiplier));
  ASSERT_TRUE(log_request_usage(*db_, row("r3", "claude", "unknown", tokens), multiplier));
  ASSERT_TRUE(log_request_usage(*db_, row("r4", "claude", "no-such-model", TokenUsage{}), multiplier));
  EXPECT_EQ(capture.count(Level::Warn, "[USG-002] 模型定价未找到，成本将记录为 0: no-such-model"), 1u);
  EXPECT_EQ(capture.count(Level::Warn, "USG-002"), 1u);
  // Logging the same reply again replaces its row.
  ASSERT_TRUE(log_request_usage(*db_, row("r1", "gemini", "logger-model-x", tokens), multiplier));
  FailedRow failed{"f1", "p", "codex", "gpt-x", 502, "所有供应商都失败", 40, false, "s", "openai"};
  ASSERT_TRUE(log_failed_request_row(*db_, failed));

  const std::vector<std::string> columns = {
      "request_id", "app_type", "model", "request_model", "pricing_model", "input_tokens", "input_token_semantics",
      "input_cost_usd", "output_cost_usd", "cache_read_cost_usd", "cache_creation_cost_usd", "total_cost_usd",
      "latency_ms", "first_token_ms", "status_code", "error_message", "session_id", "provider_type", "is_streaming",
      "cost_multiplier"};
  const std::vector<std::vector<std::string>> expected = {
      // Gemini input includes the cache: 0 input tokens billed.
      {"'f1'", "'codex'", "'gpt-x'", "'gpt-x'", "''", "0", "1", "'0'", "'0'", "'0'", "'0'", "'0'", "40", "NULL",
       "502", "'所有供应商都失败'", "'s'", "'openai'", "0", "'1.0'"},
      {"'r1'", "'gemini'", "'logger-model-x'", "'asked'", "'logger-model-x'", "1000", "1", "'0'", "'0.0075'",
       "'0.0006'", "'0'", "'0.00648'", "12", "3", "200", "NULL", "NULL", "NULL", "1", "'0.8'"},
      {"'r2'", "'claude'", "'no-such-model'", "'asked'", "'no-such-model'", "1000", "2", "'0'", "'0'", "'0'", "'0'",
       "'0'", "12", "3", "200", "NULL", "NULL", "NULL", "1", "'0.8'"},
      {"'r3'", "'claude'", "'unknown'", "'asked'", "'unknown'", "1000", "2", "'0'", "'0'", "'0'", "'0'", "'0'", "12",
       "3", "200", "NULL", "NULL", "NULL", "1", "'0.8'"},
      {"'r4'", "'claude'", "'no-such-model'", "'asked'", "'no-such-model'", "0", "2", "'0'", "'0'", "'0'", "'0'",
       "'0'", "12", "3", "200", "NULL", "NULL", "NULL", "1", "'0.8'"}};
  EXPECT_EQ(quoted(columns, "FROM proxy_request_logs ORDER BY request_id"), expected);
}

TEST_F(LoggerTest, ImportedRequestsMeetProxyRows) {
  // Proxy rows at t = 10000 (one of codex with the model "Unknown", one
  // failed) and one imported row.
  sql("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, output_tokens, "
      "cache_read_tokens, cache_creation_tokens, latency_ms, status_code, created_at) VALUES "
      "('proxy-1', 'p', 'codex', 'Unknown', 100, 20, 10, 120, 1, 200, 10000), "
      "('proxy-2', 'p', 'claude', 'claude-x', 50, 5, 5, 0, 1, 502, 10000), "
      "('proxy-3', 'p', 'claude', 'claude-x', 100, 20, 10, 120, 1, 200, 10000), "
      "('import-1', '_session', 'claude', 'claude-x', 7, 7, 7, 0, 1, 200, 10000)");
  sql("UPDATE proxy_request_logs SET data_source = 'session_log' WHERE request_id = 'import-1'");
  struct Case {
    const char* name;
    const char* id;
    database::ImportedUsageKey key;
    bool exists;
  };
  const Case cases[] = {
      {"same id", "proxy-2", {"x", "y", 0, {}}, true},
      {"codex import without cache creation", "n", {"codex", "gpt-5", 10000, {100, 20, 10, 0}}, true},
      {"600 s before", "n", {"codex", "gpt-5", 10600, {100, 20, 10, 0}}, true},
      {"601 s before", "n", {"codex", "gpt-5", 10601, {100, 20, 10, 0}}, false},
      {"other counts", "n", {"codex", "gpt-5", 10000, {100, 21, 10, 0}}, false},
      {"claude import, cache creation differs", "n", {"claude", "claude-x", 10000, {100, 20, 10, 0}}, false},
      {"claude import, all counts equal", "n", {"claude", "CLAUDE-X", 9400, {100, 20, 10, 120}}, true},
      {"a failed proxy row", "n", {"claude", "claude-x", 10000, {50, 5, 5, 0}}, false},
      {"an imported row is no proxy row", "n", {"claude", "claude-x", 10000, {7, 7, 7, 0}}, false},
  };
  for (const auto& c : cases) {
    auto got = db_->with_lock([&](database::Connection& conn) { return database::proxy_log_exists(conn, c.id, c.key); });
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.exists) << c.name;
  }
}

TEST_F(LoggerTest, TheWriterCommitsInBatchesAndReportsEachFailure) {
  auto writer = RequestLogWriter::start(db_, 8);
  base::log::Capture capture;
  auto job = [](std::string id, std::uint16_t status) {
    return RequestLogWriter::Job{[id, status](database::Database&) -> base::Result<ProxyRequestLog> {
                                   if (id == "bad") return std::unexpected(base::AppError::message("no price"));
                                   ProxyRequestLog r;
                                   r.request_id = id;
                                   r.provider_id = "p";
                                   r.app_type = "claude";
                                   r.model = "m";
                                   r.status_code = status;
                                   return r;
                                 },
                                 kLoggerTarget, "[USG-001] 记录使用量失败: {}"};
  };
  int accepted = 0;
  for (int i = 0; i < 6; ++i) accepted += writer->submit(job("w" + std::to_string(i), 200)) ? 1 : 0;
  accepted += writer->submit(job("bad", 200)) ? 1 : 0;
  writer->flush();
  EXPECT_EQ(accepted, 7);
  EXPECT_EQ(quoted({"COUNT(*)"}, "FROM proxy_request_logs"), (std::vector<std::vector<std::string>>{{"6"}}));
  EXPECT_TRUE(capture.contains(Level::Warn, kLoggerTarget, "[USG-001] 记录使用量失败: no price"));
}

// Rows handed over and not yet written, the batch being written included,
// count against the capacity: the server holds requests back while they
// fill it.
TEST_F(LoggerTest, TheWriterIsBackloggedWhileItsCapacityIsUnwritten) {
  auto writer = RequestLogWriter::start(db_, 4);
  WriterHold hold(*writer, "held");
  auto job = sample_log_job;
  // Health outcomes are not rows of the log: they never hold requests back.
  for (int i = 0; i < 8; ++i)
    writer->submit_health({"p", "claude", true, std::nullopt, 3, "2026-01-01T00:00:00+00:00"});
  ASSERT_TRUE(writer->submit(job("a")));
  ASSERT_TRUE(writer->submit(job("b")));
  EXPECT_FALSE(writer->backlogged());
  ASSERT_TRUE(writer->submit(job("c")));
  EXPECT_TRUE(writer->backlogged());
  hold.release();
  writer->flush();
  EXPECT_FALSE(writer->backlogged());
  EXPECT_EQ(quoted({"COUNT(*)"}, "FROM proxy_request_logs"), (std::vector<std::vector<std::string>>{{"4"}}));
}

// The writer keeps the order of what it is handed, folds a provider's
// successes queued one after another into the last one, and writes
// everything queued before it stops. The first job holds the writer's
// thread so that the rest is queued behind it.
TEST_F(LoggerTest, TheWriterKeepsOrderFoldsSuccessesAndFlushesOnStop) {
  add_provider("a", "claude", "{}");
  add_provider("b", "claude", "{}");
  auto writer = RequestLogWriter::start(db_, 64);
  WriterHold hold(*writer, "r0");
  auto job = sample_log_job;
  auto outcome = [](std::string provider, bool success, std::string at) {
    return database::ProviderHealthWrite{std::move(provider), "claude", success,
                                         success ? std::nullopt : std::optional<std::string>("boom " + at), 3,
                                         "2026-01-01T00:00:0" + at + "+00:00"};
  };
  // a: two successes folded into one (the later time), a failure, a
  // success that must not fold across it, and a last failure.
  writer->submit_health(outcome("a", true, "1"));
  ASSERT_TRUE(writer->submit(job("r1")));
  writer->submit_health(outcome("a", true, "2"));
  writer->submit_health(outcome("a", false, "3"));
  writer->submit_health(outcome("a", true, "4"));
  ASSERT_TRUE(writer->submit(job("r2")));
  writer->submit_health(outcome("a", false, "5"));
  // b: successes only, folded into the last.
  for (auto at : {"6", "7", "8"}) writer->submit_health(outcome("b", true, at));
  ASSERT_TRUE(writer->submit(job("r3")));
  hold.release();
  writer.reset();  // stopping writes everything queued

  EXPECT_EQ(quoted({"request_id"}, "FROM proxy_request_logs ORDER BY rowid"),
            (std::vector<std::vector<std::string>>{{"'r0'"}, {"'r1'"}, {"'r2'"}, {"'r3'"}}));
  EXPECT_EQ(quoted({"provider_id", "consecutive_failures", "is_healthy", "last_success_at", "last_failure_at",
                    "last_error"},
                   "FROM provider_health ORDER BY provider_id"),
            (std::vector<std::vector<std::string>>{
                {"'a'", "1", "1", "'2026-01-01T00:00:04+00:00'", "'2026-01-01T00:00:05+00:00'", "'boom 5'"},
                {"'b'", "0", "1", "'2026-01-01T00:00:08+00:00'", "NULL", "NULL"}}));
}

// The writer keeps the billing settings and prices between rows; a change
// made through the stores, by hand on the connection or by another
// connection prices the very next row, and the warnings of bad stored
// values still come with every row.
TEST_F(LoggerTest, KeptPricesFollowEveryChange) {
  add_provider("kp", "claude", "{}");
  auto writer = RequestLogWriter::start(db_, 64);
  TokenUsage tokens;
  tokens.input_tokens = 1000000;
  auto log_row = [&](std::string id) {
    ASSERT_TRUE(writer->submit({[id, tokens](RowPricing& pricing) -> base::Result<ProxyRequestLog> {
                                  ProxyRequestLog r;
                                  r.request_id = id;
                                  r.provider_id = "kp";
                                  r.app_type = "claude";
                                  r.model = r.request_model = r.pricing_model = "logger-model-x";
                                  r.usage = tokens;
                                  r.status_code = 200;
                                  auto billing = pricing.billing(r.app_type, r.provider_id);
                                  return pricing.price(std::move(r), billing.cost_multiplier);
                                },
                                kLoggerTarget, "{}"}));
    writer->flush();
  };
  auto cost_of = [&](std::string id) {
    auto rows = quoted({"total_cost_usd", "cost_multiplier"}, "FROM proxy_request_logs WHERE request_id = '" + id + "'");
    return rows.empty() ? std::string("none") : rows[0][0] + " x" + rows[0][1];
  };
  base::log::Capture capture;

  log_row("k1");
  EXPECT_EQ(cost_of("k1"), "'3' x'1'");

  // The price editor's store.
  ASSERT_TRUE(database::ModelPriceListStore(*db_).upsert_model_pricing(
      {"logger-model-x", "L", "4", "15", "0.30", "3.75"}));
  log_row("k2");
  EXPECT_EQ(cost_of("k2"), "'4' x'1'");

  // The tool's default multiplier through its store, then the provider's own.
  ASSERT_TRUE(database::ProxyConfigStore(*db_).set_default_cost_multiplier("claude", "2"));
  log_row("k3");
  EXPECT_EQ(cost_of("k3"), "'8' x'2'");
  sql(R"(UPDATE providers SET meta = '{"costMultiplier":"0.5"}' WHERE id = 'kp' AND app_type = 'claude')");
  log_row("k4");
  EXPECT_EQ(cost_of("k4"), "'2.0' x'0.5'");

  // Another connection: noticed by the writer's poll of the file.
  {
    auto other = database::Connection::open((tmp_ / "data" / "velmora.db").string());
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("UPDATE model_pricing SET input_cost_per_million = '6' WHERE model_id = 'logger-model-x'"));
  }
  db_->poll_foreign_changes();
  log_row("k5");
  EXPECT_EQ(cost_of("k5"), "'3.0' x'0.5'");

  // A bad stored value warns for every row, kept or not.
  sql(R"(UPDATE providers SET meta = '{"costMultiplier":"x1"}' WHERE id = 'kp' AND app_type = 'claude')");
  log_row("k6");
  log_row("k7");
  EXPECT_EQ(capture.count(Level::Warn, "[USG-003] 供应商倍率解析失败 (provider_id=kp): x1"), 2u);
  EXPECT_EQ(cost_of("k7"), "'12' x'2'");

  // A deleted price leaves the next row unpriced.
  ASSERT_TRUE(database::ModelPriceListStore(*db_).delete_model_pricing("logger-model-x"));
  log_row("k8");
  EXPECT_EQ(cost_of("k8"), "'0' x'2'");
}

// flush() returns once everything submitted before it is written, however
// the writer happens to wait (asleep, collecting a batch, writing one);
// many threads submit and flush at once.
TEST_F(LoggerTest, FlushWaitsForEverythingSubmittedBeforeIt) {
  auto writer = RequestLogWriter::start(db_, 1 << 16);
  auto job = sample_log_job;
  auto count = [&](const std::string& prefix) {
    auto rows = quoted({"COUNT(*)"}, "FROM proxy_request_logs WHERE request_id LIKE '" + prefix + "%'");
    return rows.empty() ? -1 : std::stoi(rows[0][0]);
  };
  // A single row to a sleeping writer, then a row right after a batch.
  ASSERT_TRUE(writer->submit(job("solo-1")));
  writer->flush();
  EXPECT_EQ(count("solo-"), 1);
  ASSERT_TRUE(writer->submit(job("solo-2")));
  writer->flush();
  EXPECT_EQ(count("solo-"), 2);
  // A flush with nothing queued returns at once.
  writer->flush();

  constexpr int kThreads = 4, kRounds = 25, kPerRound = 7;
  std::vector<std::thread> threads;
  std::vector<std::vector<int>> seen(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string prefix = "t" + std::to_string(t) + "-";
      for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kPerRound; ++i)
          ASSERT_TRUE(writer->submit(job(prefix + std::to_string(round * kPerRound + i))));
        writer->submit_health(database::ProviderHealthWrite{"p" + std::to_string(t), "claude", true, std::nullopt, 3,
                                                            "2026-01-01T00:00:00+00:00"});
        writer->flush();
        seen[t].push_back(count(prefix));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kRounds));
    for (int round = 0; round < kRounds; ++round) EXPECT_EQ(seen[t][round], (round + 1) * kPerRound) << t;
  }
}

}  // namespace
}  // namespace velmora::proxy::usage
