// The proxy configuration rows with their validators, provider health and
// the live-configuration backups.

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "base/log.hpp"
#include "database/db_support.hpp"
#include "database/proxy_values.hpp"
#include "json/reader.hpp"
#include "records/io.hpp"
#include "records/provider.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::database {
namespace {

using namespace testing;

// Fixture for the proxy tables. The tests build a new store object from *db_ for each call, so
// whatever a later call sees must have come through the database object, not from state kept in a
// store.
class ProxyTest : public OpenDbTest {
 protected:
  // Reads through the store, so the call can itself put missing rows back before it answers.
  // Comparing the compact text checks field names, field order and values in one go.
  std::string app_config(std::string_view app) {
    return records::to_compact(ok(ProxyConfigStore(*db_).get_app_proxy_config(app)));
  }
  // Returns void because ASSERT_TRUE needs a void function. A failed save ends just this helper,
  // and the calling test runs on. Health rows refer to a provider by foreign key, so call this
  // before update_provider_health for the same id and tool.
  void add_provider(const std::string& id, const std::string& app) {
    records::Provider p;
    p.id = id;
    p.name = id;
    ASSERT_TRUE(ProviderStore(*db_).save_provider(app, p));
  }
};

// "2025-01-02T03:04:05+00:00", a fraction of 3, 6 or 9 digits allowed.
bool is_utc_rfc3339(const std::string& text) {
  // Static, so the pattern is compiled once. regex_match must consume the whole text:
  // "2025-01-02T03:04:05.123+00:00" passes, while a two-digit fraction or a "Z" suffix does not.
  // It checks shape alone, so a month of 99 would pass.
  static const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  return std::regex_match(text, form);
}

// ---------------------------------------------------------------- rows and their defaults

TEST_F(ProxyTest, TheThreeRowsAndTheirPerToolValues) {
  // Reads the columns directly, past the store, to pin what a new database holds. Address, port
  // and billing values are the same in the three rows, while retries (6, 3, 5) and Claude's
  // timeouts and circuit values differ by tool.
  EXPECT_EQ(rows("SELECT app_type, proxy_enabled, listen_address, listen_port, enable_logging, enabled, "
                 "auto_failover_enabled, max_retries, streaming_first_byte_timeout, streaming_idle_timeout, "
                 "non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, circuit_timeout_seconds, "
                 "circuit_error_rate_threshold, circuit_min_requests, default_cost_multiplier, pricing_model_source "
                 "FROM proxy_config ORDER BY app_type"),
            (std::vector<std::string>{"claude|0|127.0.0.1|15721|1|0|0|6|90|180|600|8|3|90|0.7|15|1|response",
                                      "codex|0|127.0.0.1|15721|1|0|0|3|60|120|600|4|2|60|0.6|10|1|response",
                                      "gemini|0|127.0.0.1|15721|1|0|0|5|60|120|600|4|2|60|0.6|10|1|response"}));
  // The same Claude row through the store: 0 and 1 become booleans, and the numbers must match the
  // raw columns above.
  EXPECT_EQ(app_config("claude"),
            R"({"appType":"claude","enabled":false,"autoFailoverEnabled":false,"maxRetries":6,)"
            R"("streamingFirstByteTimeout":90,"streamingIdleTimeout":180,"nonStreamingTimeout":600,)"
            R"("circuitFailureThreshold":8,"circuitSuccessThreshold":3,"circuitTimeoutSeconds":90,)"
            R"("circuitErrorRateThreshold":0.7,"circuitMinRequests":15})");
  // The server-wide reads take no tool name. Their 6 retries and threshold of 8 match the Claude
  // row, not the 3 and 4 of Codex or the 5 and 4 of Gemini, which shows which row supplies them.
  EXPECT_EQ(records::to_compact(ok(ProxyConfigStore(*db_).get_proxy_config())),
            R"({"listen_address":"127.0.0.1","listen_port":15721,"max_retries":6,"request_timeout":600,)"
            R"("enable_logging":true,"live_takeover_active":false,"streaming_first_byte_timeout":90,)"
            R"("streaming_idle_timeout":180,"non_streaming_timeout":600})");
  EXPECT_EQ(
      records::to_compact(ok(ProxyConfigStore(*db_).get_circuit_breaker_config())),
      R"({"failureThreshold":8,"successThreshold":3,"timeoutSeconds":90,"errorRateThreshold":0.7,"minRequests":15})");
}

// Runs each read twice after deleting rows. The first call finds nothing, answers generic defaults
// and inserts the rows; the second reads what was inserted, so the two answers can differ.
TEST_F(ProxyTest, AMissingRowAnswersTheGenericDefaultsOnceAndIsRecreated) {
  const std::string generic_claude =
      R"({"appType":"claude","enabled":false,"autoFailoverEnabled":false,"maxRetries":3,)"
      R"("streamingFirstByteTimeout":60,"streamingIdleTimeout":120,"nonStreamingTimeout":600,)"
      R"("circuitFailureThreshold":4,"circuitSuccessThreshold":2,"circuitTimeoutSeconds":60,)"
      R"("circuitErrorRateThreshold":0.6,"circuitMinRequests":10})";
  // One read method with its two expected answers: generic is for the call that finds no row,
  // recreated for the call after it.
  struct Read {
    const char* what;
    std::function<std::string(Database&)> read;
    std::string generic;
    std::string recreated;
  };
  // For "app", the expected text is parsed and written again, so it gets the same number
  // formatting as the real answer. "global" expects one text twice, since its columns have no
  // per-tool values. "pricing" and "multiplier" expect "request" and "2.5" the second time; those
  // values come from the trigger below, not from the store.
  const Read reads[] = {
      {"app", [](Database& db) { return records::to_compact(*ProxyConfigStore(db).get_app_proxy_config("claude")); },
       generic_claude,
       records::to_compact(*records::from_text<records::AppProxyConfig>(
           R"({"appType":"claude","enabled":false,"autoFailoverEnabled":false,"maxRetries":6,)"
           R"("streamingFirstByteTimeout":90,"streamingIdleTimeout":180,"nonStreamingTimeout":600,)"
           R"("circuitFailureThreshold":8,"circuitSuccessThreshold":3,"circuitTimeoutSeconds":90,)"
           R"("circuitErrorRateThreshold":0.7,"circuitMinRequests":15})"))},
      {"server", [](Database& db) { return records::to_compact(*ProxyConfigStore(db).get_proxy_config()); },
       R"({"listen_address":"127.0.0.1","listen_port":15721,"max_retries":3,"request_timeout":600,)"
       R"("enable_logging":true,"live_takeover_active":false,"streaming_first_byte_timeout":60,)"
       R"("streaming_idle_timeout":120,"non_streaming_timeout":600})",
       R"({"listen_address":"127.0.0.1","listen_port":15721,"max_retries":6,"request_timeout":600,)"
       R"("enable_logging":true,"live_takeover_active":false,"streaming_first_byte_timeout":90,)"
       R"("streaming_idle_timeout":180,"non_streaming_timeout":600})"},
      {"global", [](Database& db) { return records::to_compact(*ProxyConfigStore(db).get_global_proxy_config()); },
       R"({"proxyEnabled":false,"listenAddress":"127.0.0.1","listenPort":15721,"enableLogging":true})",
       R"({"proxyEnabled":false,"listenAddress":"127.0.0.1","listenPort":15721,"enableLogging":true})"},
      {"circuit", [](Database& db) { return records::to_compact(*ProxyConfigStore(db).get_circuit_breaker_config()); },
       R"({"failureThreshold":4,"successThreshold":2,"timeoutSeconds":60,"errorRateThreshold":0.6,"minRequests":10})",
       R"({"failureThreshold":8,"successThreshold":3,"timeoutSeconds":90,"errorRateThreshold":0.7,"minRequests":15})"},
      {"pricing", [](Database& db) { return *ProxyConfigStore(db).get_pricing_model_source("claude"); }, "response",
       "request"},
      {"multiplier", [](Database& db) { return *ProxyConfigStore(db).get_default_cost_multiplier("claude"); }, "1",
       "2.5"},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.what);
    // Codex goes too, although the reads concern Claude. The check at the end of the loop can then
    // show that one read restores the other missing tool as well.
    run("DELETE FROM proxy_config WHERE app_type IN ('claude', 'codex')");
    // The column defaults of a re-created row are not those of its per-tool insert.
    run("CREATE TEMP TRIGGER mark AFTER INSERT ON proxy_config WHEN NEW.app_type = 'claude' BEGIN "
        "UPDATE proxy_config SET pricing_model_source = 'request', default_cost_multiplier = '2.5' "
        "WHERE app_type = 'claude'; END");
    // The insert inside this call fires the trigger, so the new row already holds "request" and
    // 2.5. An answer of "response" or "1" therefore comes from the generic defaults and not from a
    // second look at the row. Without the trigger the two sources would give the same text.
    EXPECT_EQ(r.read(*db_), r.generic);
    // The trigger must go before the next pass creates one of the same name, which SQLite would
    // refuse. The values it wrote stay in the row for the second read.
    run("DROP TRIGGER mark");
    EXPECT_EQ(r.read(*db_), r.recreated);
    // The inner query sorts first because group_concat by itself promises no order.
    EXPECT_EQ(one("SELECT group_concat(app_type) FROM (SELECT app_type FROM proxy_config ORDER BY app_type)"),
              "claude,codex,gemini");
  }
}

// For a tool that has no row, writes report success but leave nothing behind, and reads answer the
// generic defaults. Callers cannot tell from the result that a setting was dropped.
TEST_F(ProxyTest, ToolsWithoutARowReadDefaultsAndWriteNothing) {
  EXPECT_EQ(app_config("opencode"),
            R"({"appType":"opencode","enabled":false,"autoFailoverEnabled":false,"maxRetries":3,)"
            R"("streamingFirstByteTimeout":60,"streamingIdleTimeout":120,"nonStreamingTimeout":600,)"
            R"("circuitFailureThreshold":4,"circuitSuccessThreshold":2,"circuitTimeoutSeconds":60,)"
            R"("circuitErrorRateThreshold":0.6,"circuitMinRequests":10})");
  // Starts from a read so that the record carries "opencode" as its tool, which the update needs
  // to address a row.
  auto config = ok(ProxyConfigStore(*db_).get_app_proxy_config("opencode"));
  config.enabled = true;
  ASSERT_TRUE(ProxyConfigStore(*db_).update_app_proxy_config(config));
  ASSERT_TRUE(ProxyConfigStore(*db_).set_proxy_flags("opencode", true, true));
  ASSERT_TRUE(ProxyConfigStore(*db_).ensure_proxy_config_row("opencode"));
  ASSERT_TRUE(ProxyConfigStore(*db_).set_default_cost_multiplier("opencode", "3"));
  // Both flags were set to true above with success, yet they read as off, because there is no row
  // to hold them.
  EXPECT_EQ(ProxyConfigStore(*db_).get_proxy_flags("opencode"), ProxyFlags{});
  // Still the three original rows: neither the setters nor the explicit ensure call added one for
  // this tool.
  EXPECT_EQ(one("SELECT COUNT(*) FROM proxy_config"), "3");
  EXPECT_EQ(ok(ProxyConfigStore(*db_).get_default_cost_multiplier("opencode")), "1");
  EXPECT_EQ(ok(ProxyConfigStore(*db_).get_pricing_model_source("hermes")), "response");
}

TEST_F(ProxyTest, SharedSettingsAreWrittenToEveryRowAndReadFromClaude) {
  // Codex gets its own values first. The later shared writes must overwrite 9 retries and the 0.25
  // rate, but must leave its enabled flag alone.
  auto app = ok(ProxyConfigStore(*db_).get_app_proxy_config("codex"));
  app.enabled = true;
  app.max_retries = 9;
  app.circuit_error_rate_threshold = 0.25;
  ASSERT_TRUE(ProxyConfigStore(*db_).update_app_proxy_config(app));
  EXPECT_EQ(app_config("codex"), records::to_compact(app));

  // The values are positional: address, port, retries, request timeout (5), logging, live takeover
  // (true), then the three timeouts. The 5 and the true are there to be lost, as the read further
  // down shows.
  records::ProxyConfig server{"0.0.0.0", 8080, 2, 5, false, true, 11, 22, 33};
  ASSERT_TRUE(ProxyConfigStore(*db_).update_proxy_config(server));
  // The last column reads 0, 1, 0: Codex stays enabled after the shared write, while its 9 retries
  // have become 2 like the others.
  EXPECT_EQ(rows("SELECT listen_address, listen_port, max_retries, enable_logging, streaming_first_byte_timeout, "
                 "streaming_idle_timeout, non_streaming_timeout, enabled FROM proxy_config ORDER BY app_type"),
            (std::vector<std::string>{"0.0.0.0|8080|2|0|11|22|33|0", "0.0.0.0|8080|2|0|11|22|33|1",
                                      "0.0.0.0|8080|2|0|11|22|33|0"}));
  // Not stored: always 600 and false when read.
  EXPECT_EQ(records::to_compact(ok(ProxyConfigStore(*db_).get_proxy_config())),
            R"({"listen_address":"0.0.0.0","listen_port":8080,"max_retries":2,"request_timeout":600,)"
            R"("enable_logging":false,"live_takeover_active":false,"streaming_first_byte_timeout":11,)"
            R"("streaming_idle_timeout":22,"non_streaming_timeout":33})");

  // Carries just the four listener values: enabled, address, port and logging. DISTINCT folds
  // equal rows together, so a single result line proves that the tools' rows agree.
  ASSERT_TRUE(ProxyConfigStore(*db_).update_global_proxy_config({true, "127.0.0.2", 9999, true}));
  EXPECT_EQ(rows("SELECT DISTINCT proxy_enabled, listen_address, listen_port, enable_logging FROM proxy_config"),
            std::vector<std::string>{"1|127.0.0.2|9999|1"});
  EXPECT_EQ(records::to_compact(ok(ProxyConfigStore(*db_).get_global_proxy_config())),
            R"({"proxyEnabled":true,"listenAddress":"127.0.0.2","listenPort":9999,"enableLogging":true})");

  // Positional again: failures 7, successes 1, timeout 120, error rate 0.5, minimum requests 3.
  // The single DISTINCT line also shows that the 0.25 set for Codex alone has been replaced.
  ASSERT_TRUE(ProxyConfigStore(*db_).update_circuit_breaker_config({7, 1, 120, 0.5, 3}));
  EXPECT_EQ(rows("SELECT DISTINCT circuit_failure_threshold, circuit_success_threshold, circuit_timeout_seconds, "
                 "circuit_error_rate_threshold, circuit_min_requests FROM proxy_config"),
            std::vector<std::string>{"7|1|120|0.5|3"});
  EXPECT_EQ(
      records::to_compact(ok(ProxyConfigStore(*db_).get_circuit_breaker_config())),
      R"({"failureThreshold":7,"successThreshold":1,"timeoutSeconds":120,"errorRateThreshold":0.5,"minRequests":3})");
  // The update times are SQLite's own text.
  EXPECT_EQ(one("SELECT COUNT(*) FROM proxy_config WHERE updated_at GLOB "
                "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'"),
            "3");
}

TEST_F(ProxyTest, UnreadableColumns) {
  // A timeout that is not a 32-bit integer takes its default; the port fails the read.
  run("UPDATE proxy_config SET streaming_first_byte_timeout = 'soon', streaming_idle_timeout = 5000000000, "
      "non_streaming_timeout = 1.5 WHERE app_type = 'claude'");
  // The bad values are text, an integer above 2147483647 and a fraction. The read still succeeds,
  // and the replacements are the generic 60 and 120, not Claude's own 90 and 180.
  auto server = ok(ProxyConfigStore(*db_).get_proxy_config());
  EXPECT_EQ(server.streaming_first_byte_timeout, 60u);
  EXPECT_EQ(server.streaming_idle_timeout, 120u);
  EXPECT_EQ(server.non_streaming_timeout, 600u);
  run("UPDATE proxy_config SET listen_port = 'x' WHERE app_type = 'claude'");
  // The index is the column's place in the query of the method that failed. The same column is
  // reported as 1 here and as 2 by the global read, so reordering either column list changes the
  // message.
  EXPECT_EQ(failure(ProxyConfigStore(*db_).get_proxy_config()),
            "数据库错误: Invalid column type Text at index: 1, name: listen_port");
  EXPECT_EQ(failure(ProxyConfigStore(*db_).get_global_proxy_config()),
            "数据库错误: Invalid column type Text at index: 2, name: listen_port");
}

TEST_F(ProxyTest, WideValuesAreStoredAs32BitsSoEveryPerToolReadStillWorks) {
  // Every integer of these rows is written as a signed 32-bit value; the
  // per-tool read takes each one back as 32 bits and narrows it to its field.
  ASSERT_TRUE(ProxyConfigStore(*db_).update_circuit_breaker_config({4, 2, 3000000000u, 0.6, 10}));
  // 5000000000 needs more than 32 bits. The braces reject a constant that does not fit its field,
  // so this line compiles only while the timeout field is wide enough.
  records::ProxyConfig server{"127.0.0.1", 15721, 3, 600, true, false, 5000000000u, 120, 600};
  ASSERT_TRUE(ProxyConfigStore(*db_).update_proxy_config(server));
  // Storing keeps the low 32 bits, read as signed: 3000000000 - 4294967296 = -1294967296, and
  // 5000000000 - 4294967296 = 705032704.
  EXPECT_EQ(rows("SELECT DISTINCT circuit_timeout_seconds, streaming_first_byte_timeout FROM proxy_config"),
            std::vector<std::string>{"-1294967296|705032704"});
  for (const char* app : {"claude", "codex", "gemini"}) {
    SCOPED_TRACE(app);
    auto config = ProxyConfigStore(*db_).get_app_proxy_config(app);
    ASSERT_TRUE(config) << config.error().to_string();
    // Taken as unsigned, -1294967296 becomes 3000000000 again, so values below 2^32 survive the
    // round trip. The larger one lost its upper bits when written and stays 705032704.
    EXPECT_EQ(config->circuit_timeout_seconds, 3000000000u);
    EXPECT_EQ(config->streaming_first_byte_timeout, 705032704u);
  }
}

TEST_F(ProxyTest, FlagsAndTheirCount) {
  // No tool starts out enabled, so the later count of 2 comes entirely from the two calls that
  // follow.
  EXPECT_EQ(ProxyConfigStore(*db_).count_enabled_proxy_apps(), 0);
  ASSERT_TRUE(ProxyConfigStore(*db_).set_proxy_flags("codex", true, false));
  ASSERT_TRUE(ProxyConfigStore(*db_).set_proxy_flags("gemini", true, true));
  // The two booleans of set_proxy_flags are enabled and then automatic failover, the same order as
  // in ProxyFlags.
  EXPECT_EQ(ProxyConfigStore(*db_).get_proxy_flags("codex"), (ProxyFlags{true, false}));
  EXPECT_EQ(ProxyConfigStore(*db_).get_proxy_flags("gemini"), (ProxyFlags{true, true}));
  EXPECT_EQ(ProxyConfigStore(*db_).count_enabled_proxy_apps(), 2);
  // A row that cannot be read reads as both off.
  run("UPDATE proxy_config SET auto_failover_enabled = 'yes' WHERE app_type = 'gemini'");
  // Only the failover column was spoiled and enabled is still 1 in the row, but one unreadable
  // column turns both flags off.
  EXPECT_EQ(ProxyConfigStore(*db_).get_proxy_flags("gemini"), ProxyFlags{});
}

TEST_F(ProxyTest, EnsuringRowsLeavesExistingOnesAlone) {
  // 42 is no tool's default, so finding it afterwards proves that the existing row was neither
  // replaced nor reset.
  run("UPDATE proxy_config SET max_retries = 42 WHERE app_type = 'codex'");
  run("DELETE FROM proxy_config WHERE app_type = 'gemini'");
  // One call checks the three tools together: Gemini comes back with its own 5 retries, while
  // Claude and Codex are left as they were.
  ASSERT_TRUE(ProxyConfigStore(*db_).ensure_default_proxy_config_rows());
  EXPECT_EQ(rows("SELECT app_type, max_retries FROM proxy_config ORDER BY app_type"),
            (std::vector<std::string>{"claude|6", "codex|42", "gemini|5"}));
  run("DELETE FROM proxy_config");
  // Recreates the rows one at a time. "hermes" is accepted without error but gets no row, as the
  // three-line result below shows.
  for (const char* app : {"gemini", "claude", "codex", "hermes"})
    ASSERT_TRUE(ProxyConfigStore(*db_).ensure_proxy_config_row(app));
  // Rows made one by one carry the per-tool values of a new database, such as 6 retries and 90
  // seconds for Claude, not the generic 3 and 60.
  EXPECT_EQ(rows("SELECT app_type, max_retries, streaming_first_byte_timeout, circuit_error_rate_threshold FROM "
                 "proxy_config ORDER BY app_type"),
            (std::vector<std::string>{"claude|6|90|0.7", "codex|3|60|0.6", "gemini|5|60|0.6"}));
}

// ---------------------------------------------------------------- billing defaults

TEST_F(ProxyTest, ValidatorsOfTheBillingDefaults) {
  // One input with its expected outcome, shared by the multiplier and pricing tables.
  struct Case {
    const char* value;
    const char* result;  // the value returned, or the error's display text
  };
  // An accepted value is returned as trimmed text and is not normalised: "+3." and ".5" keep their
  // form, and "-0" passes because it is not below zero. Exponents are refused, and so is the
  // 29-digit number. Errors quote the input before trimming, which is why " -2 " keeps its blanks
  // in the message.
  const Case multipliers[] = {
      {" 1.5 ", "1.5"},
      {"0", "0"},
      {"\t2\n", "2"},
      {"-0", "-0"},
      {".5", ".5"},
      {"+3.", "+3."},
      {"-0.1", "无效倍率: -0.1 - 倍率不能为负数 (Invalid multiplier: -0.1 - multiplier cannot be negative)"},
      {" -2 ", "无效倍率:  -2  - 倍率不能为负数 (Invalid multiplier:  -2  - multiplier cannot be negative)"},
      {"abc", "无效倍率: abc - invalid character in decimal (Invalid multiplier: abc - invalid character in decimal)"},
      {"1e3", "无效倍率: 1e3 - invalid character in decimal (Invalid multiplier: 1e3 - invalid character in decimal)"},
      {"1.2.3", "无效倍率: 1.2.3 - invalid character in decimal (Invalid multiplier: 1.2.3 - invalid character in "
                "decimal)"},
      {"-", "无效倍率: - - no digits in decimal (Invalid multiplier: - - no digits in decimal)"},
      {"12345678901234567890123456789",
       "无效倍率: 12345678901234567890123456789 - too many digits in decimal (Invalid multiplier: "
       "12345678901234567890123456789 - too many digits in decimal)"},
      {"   ", "倍率不能为空 (Multiplier cannot be empty)"},
      {"", "倍率不能为空 (Multiplier cannot be empty)"},
  };
  for (const auto& c : multipliers) {
    SCOPED_TRACE(c.value);
    auto got = validate_cost_multiplier(c.value);
    // Compares the value on success and the full message on failure, so a case that changes from
    // accepted to refused fails here too.
    EXPECT_EQ(got ? *got : got.error().to_string(), c.result);
  }
  // The key separates the kinds of error without relying on the bilingual text. Blank input has a
  // key of its own, apart from malformed numbers.
  EXPECT_EQ(validate_cost_multiplier("x").error().key(), "error.invalidMultiplier");
  EXPECT_EQ(validate_cost_multiplier(" ").error().key(), "error.multiplierEmpty");

  // Blanks are trimmed before the comparison, but case counts: " request " passes and "Response"
  // does not. As with multipliers, the message quotes the untrimmed input.
  const Case sources[] = {
      {" request ", "request"},
      {"response", "response"},
      {"Response", "无效计费模式: Response (Invalid pricing mode: Response)"},
      {" model ", "无效计费模式:  model  (Invalid pricing mode:  model )"},
  };
  for (const auto& c : sources) {
    SCOPED_TRACE(c.value);
    auto got = validate_pricing_model_source(c.value);
    EXPECT_EQ(got ? *got : got.error().to_string(), c.result);
  }
  EXPECT_EQ(validate_pricing_model_source("").error().key(), "error.invalidPricingMode");
}

TEST_F(ProxyTest, BillingDefaultsAreStoredTrimmedAfterValidation) {
  // The setters store the validator's result and not the argument, so the blanks and the tab must
  // be gone from the columns.
  ASSERT_TRUE(ProxyConfigStore(*db_).set_default_cost_multiplier("codex", " 2 "));
  ASSERT_TRUE(ProxyConfigStore(*db_).set_pricing_model_source("codex", " request\t"));
  EXPECT_EQ(one("SELECT default_cost_multiplier || '|' || pricing_model_source FROM proxy_config "
                "WHERE app_type = 'codex'"),
            "2|request");
  EXPECT_EQ(ok(ProxyConfigStore(*db_).get_default_cost_multiplier("codex")), "2");
  EXPECT_EQ(ok(ProxyConfigStore(*db_).get_pricing_model_source("codex")), "request");
  // An invalid value changes nothing.
  EXPECT_FALSE(ProxyConfigStore(*db_).set_default_cost_multiplier("codex", "-1"));
  // Lower case is required here as well. Validation has to come before the write, or the stored
  // "request" checked below would be lost.
  EXPECT_FALSE(ProxyConfigStore(*db_).set_pricing_model_source("codex", "REQUEST"));
  EXPECT_EQ(ok(ProxyConfigStore(*db_).get_default_cost_multiplier("codex")), "2");
  EXPECT_EQ(ok(ProxyConfigStore(*db_).get_pricing_model_source("codex")), "request");
  // The setter creates the tool's row first.
  run("DELETE FROM proxy_config WHERE app_type = 'gemini'");
  // With the row gone, the setter first inserts Gemini's defaults and then changes the multiplier.
  // The 5 retries in the check show that the inserted row has the tool's own values and not the
  // generic 3.
  ASSERT_TRUE(ProxyConfigStore(*db_).set_default_cost_multiplier("gemini", "0.75"));
  EXPECT_EQ(one("SELECT max_retries || '|' || default_cost_multiplier FROM proxy_config WHERE app_type = 'gemini'"),
            "5|0.75");
}

// A lock whose holder left by an exception stays poisoned, so later calls on this database object
// fail too. The checks cover the three forms this takes: a plain lock error, a quiet default, and
// a database error that wraps the lock's text.
TEST_F(ProxyTest, APoisonedLockFailsEachOperationItsOwnWay) {
  // The guard is destroyed while the exception unwinds the block, and that is what poisons the
  // lock. Leaving the block normally would only release it.
  EXPECT_THROW(
      {
        auto guard = db_->lock();
        throw std::runtime_error("task failed");
      },
      std::runtime_error);
  EXPECT_EQ(ProxyConfigStore(*db_).ensure_proxy_config_row("claude").error(),
            AppError::lock("poisoned lock: another task failed inside"));
  // These two reads hide the failure. Off flags or a count of 0 can therefore mean that the
  // database could not be used, not just that nothing is enabled.
  EXPECT_EQ(ProxyConfigStore(*db_).get_proxy_flags("claude"), ProxyFlags{});
  EXPECT_EQ(ProxyConfigStore(*db_).count_enabled_proxy_apps(), 0);
  // The remaining stores share this wording, so one expected text serves the proxy, health,
  // provider and skill calls.
  const std::string text = "数据库错误: Mutex lock failed: poisoned lock: another task failed inside";
  EXPECT_EQ(failure(ProxyConfigStore(*db_).get_app_proxy_config("claude")), text);
  EXPECT_EQ(failure(ProxyStateStore(*db_).update_provider_health("p", "claude", true, std::nullopt, 1)), text);
  EXPECT_EQ(failure(ProviderStore(*db_).get_all_providers("claude")), text);
  EXPECT_EQ(failure(ProviderStore(*db_).seed_official_providers()), text);
  EXPECT_EQ(failure(SkillStore(*db_).init_default_skill_repos()), text);
}

// ---------------------------------------------------------------- provider health

TEST_F(ProxyTest, HealthCountsFailuresAgainstTheThresholdAndKeepsUnsetTimes) {
  // Health rows need an existing provider for the tool; without this the first update would break
  // the foreign key.
  add_provider("p", "claude");
  // One update and the state expected after it. The steps share a single row, so their order
  // matters and each builds on the one before.
  struct Step {
    bool success;
    std::optional<std::string> error;
    // The threshold is passed with each update, so the same failure count can be healthy in one
    // step and unhealthy in another.
    std::uint32_t threshold;
    bool healthy;
    std::uint32_t failures;
    bool success_time, failure_time;
    std::optional<std::string> last_error;
  };
  // Failures 1 and 2 stay under the threshold of 3; the third reaches it and turns the provider
  // unhealthy. A success resets the count to 0 and is healthy whatever the threshold, even 0. With
  // threshold 1 or 0 a single failure is enough. The last error is replaced on each update: a
  // failure without text clears "e2", and a success can store "note".
  const Step steps[] = {
      {false, "e1", 3, true, 1, false, true, "e1"},
      {false, "e2", 3, true, 2, false, true, "e2"},
      {false, std::nullopt, 3, false, 3, false, true, std::nullopt},
      {true, std::nullopt, 3, true, 0, true, true, std::nullopt},
      {false, "e4", 1, false, 1, true, true, "e4"},
      {true, "note", 0, true, 0, true, true, "note"},
      {false, std::nullopt, 0, false, 1, true, true, std::nullopt},
  };
  // Failure time read in the step before, kept so that a success step can show it did not touch
  // that column.
  std::optional<std::string> previous_failure_at;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(i);
    ASSERT_TRUE(ProxyStateStore(*db_).update_provider_health("p", "claude", s.success, s.error, s.threshold));
    auto h = ok(ProxyStateStore(*db_).get_provider_health("p", "claude"));
    EXPECT_EQ(h.is_healthy, s.healthy);
    EXPECT_EQ(h.consecutive_failures, s.failures);
    EXPECT_EQ(h.last_success_at.has_value(), s.success_time);
    EXPECT_EQ(h.last_failure_at.has_value(), s.failure_time);
    EXPECT_EQ(h.last_error, s.last_error);
    EXPECT_TRUE(is_utc_rfc3339(h.updated_at)) << h.updated_at;
    if (h.last_failure_at) {
      EXPECT_TRUE(is_utc_rfc3339(*h.last_failure_at)) << *h.last_failure_at;
    }
    // A success keeps the stored failure time.
    if (s.success && previous_failure_at) {
      EXPECT_EQ(h.last_failure_at, previous_failure_at);
    }
    // Updated after failures and successes alike. The first step is a failure, so there is a time
    // to compare from then on.
    previous_failure_at = h.last_failure_at;
  }
}

TEST_F(ProxyTest, HealthOfUnrecordedAndMissingProviders) {
  add_provider("p", "claude");
  // No health row exists yet, so the store makes up a healthy record stamped with a time of its
  // own.
  auto fresh = ok(ProxyStateStore(*db_).get_provider_health("p", "claude"));
  EXPECT_TRUE(is_utc_rfc3339(fresh.updated_at)) << fresh.updated_at;
  // The time changes from run to run. Once its shape is checked, a fixed text takes its place so
  // that the whole record can be compared.
  fresh.updated_at = "T";
  EXPECT_EQ(records::to_compact(fresh),
            R"({"provider_id":"p","app_type":"claude","is_healthy":true,"consecutive_failures":0,)"
            R"("last_success_at":null,"last_failure_at":null,"last_error":null,"updated_at":"T"})");
  // Reading health does not store the made-up record, unlike the proxy_config reads, which put
  // missing rows back.
  EXPECT_EQ(one("SELECT COUNT(*) FROM provider_health"), "0");

  // A provider that does not exist for the tool cannot have a health row.
  EXPECT_EQ(failure(ProxyStateStore(*db_).update_provider_health("p", "codex", false, std::nullopt, 3)),
            "数据库错误: FOREIGN KEY constraint failed");
  // A stored count that cannot be read starts over.
  ASSERT_TRUE(ProxyStateStore(*db_).update_provider_health("p", "claude", false, std::nullopt, 5));
  // Spoils the count left by the first failure. Had it stayed readable, the next failure would
  // have made it 2.
  run("UPDATE provider_health SET consecutive_failures = 'many'");
  ASSERT_TRUE(ProxyStateStore(*db_).update_provider_health("p", "claude", false, std::nullopt, 5));
  // The unreadable count is taken as 0 and the new failure adds 1. The update itself does not
  // fail.
  EXPECT_EQ(one("SELECT consecutive_failures FROM provider_health"), "1");
}

// The same provider id is recorded under two tools, so a clear that ignored the tool would remove
// both rows.
TEST_F(ProxyTest, ClearingHealth) {
  add_provider("p", "claude");
  add_provider("p", "codex");
  ASSERT_TRUE(ProxyStateStore(*db_).update_provider_health("p", "claude", true, std::nullopt, 3));
  ASSERT_TRUE(ProxyStateStore(*db_).update_provider_health("p", "codex", true, std::nullopt, 3));
  // Must be alive before the clear calls, since their messages are looked up in it at the end.
  base::log::Capture capture;
  ASSERT_TRUE(ProxyStateStore(*db_).clear_provider_health_for_app("claude"));
  // Only Codex is left, so the per-tool clear matched on the tool and not on the shared provider
  // id.
  EXPECT_EQ(rows("SELECT app_type FROM provider_health"), std::vector<std::string>{"codex"});
  ASSERT_TRUE(ProxyStateStore(*db_).clear_all_provider_health());
  EXPECT_EQ(one("SELECT COUNT(*) FROM provider_health"), "0");
  EXPECT_TRUE(capture.contains(base::log::Level::Debug, "zembra_lib::database::dao::proxy",
                               "Cleared provider health records for app claude"));
  EXPECT_TRUE(capture.contains(base::log::Level::Debug, "zembra_lib::database::dao::proxy",
                               "Cleared all provider health records"));
}

// ---------------------------------------------------------------- live backups

TEST_F(ProxyTest, LiveBackupsOnePerTool) {
  // Created before the first save, so that the message count at the end covers both Codex saves.
  base::log::Capture capture;
  EXPECT_EQ(ProxyStateStore(*db_).has_live_backups(), false);
  EXPECT_EQ(ok(ProxyStateStore(*db_).get_live_backup("codex")), std::nullopt);
  // "first" is not valid JSON and is still accepted: the backup is kept as plain text. The next
  // save for the same tool replaces it, as the later read of the second text shows.
  ASSERT_TRUE(ProxyStateStore(*db_).save_live_backup("codex", "first"));
  ASSERT_TRUE(ProxyStateStore(*db_).save_live_backup("codex", "{\"second\":true}"));
  ASSERT_TRUE(ProxyStateStore(*db_).save_live_backup("claude", ""));
  auto backup = ok(ProxyStateStore(*db_).get_live_backup("codex"));
  ASSERT_TRUE(backup);
  EXPECT_EQ(backup->app_type, "codex");
  EXPECT_EQ(backup->original_config, "{\"second\":true}");
  EXPECT_TRUE(is_utc_rfc3339(backup->backed_up_at)) << backup->backed_up_at;
  // Three saves leave two rows, one for each tool.
  EXPECT_EQ(one("SELECT COUNT(*) FROM proxy_live_backup"), "2");
  EXPECT_EQ(ProxyStateStore(*db_).has_live_backups(), true);

  ASSERT_TRUE(ProxyStateStore(*db_).delete_live_backup("claude"));
  ASSERT_TRUE(ProxyStateStore(*db_).delete_live_backup("gemini"));  // none there: still fine, still logged
  // Codex still has its backup; the deletes above removed Claude's and found nothing for Gemini.
  EXPECT_EQ(ProxyStateStore(*db_).has_live_backups(), true);
  ASSERT_TRUE(ProxyStateStore(*db_).delete_all_live_backups());
  EXPECT_EQ(ProxyStateStore(*db_).has_live_backups(), false);

  using base::log::Level;
  constexpr std::string_view kTarget = "zembra_lib::database::dao::proxy";
  // Replacing a backup logs again, so two saves give two messages although just one Codex row
  // existed.
  EXPECT_EQ(capture.count(Level::Info, "已备份 codex Live 配置"), 2u);
  EXPECT_TRUE(capture.contains(Level::Info, kTarget, "已删除 gemini Live 配置备份"));
  EXPECT_TRUE(capture.contains(Level::Info, kTarget, "已删除所有 Live 配置备份"));
}

}  // namespace
}  // namespace velmora::database
