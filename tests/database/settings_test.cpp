// The settings table and its typed values, profiles and stream-check logs.

#include <gtest/gtest.h>

#include <chrono>

#include "base/log.hpp"
#include "database/db_support.hpp"
#include "records/provider.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::database {
namespace {

using namespace testing;

// Checks the settings, profile, universal provider and stream-check stores against a real database
// reached through the fixture's db_. Stores are built afresh around *db_ for each call, so
// whatever one call leaves for the next has to be in the database. The helpers stored and put work
// on the raw text of a key: a typed save is checked by reading its text, and a typed read is fed
// text that no save would write. Rows that put cannot produce, such as NULL or a blob, are
// inserted with plain SQL through run. Error messages are mostly compared in full, so their
// wording is part of what is tested.
class StoreTest : public OpenDbTest {
 protected:
  // The outer result says whether the read worked, the inner optional whether the key exists. A
  // failed read is recorded as a test failure before it becomes nullopt, so it cannot pass quietly
  // for a missing key. A stored empty string comes back as a value, not as nullopt.
  std::optional<std::string> stored(const std::string& key) {
    auto value = SettingsStore(*db_).get_setting(key);
    EXPECT_TRUE(value);
    return value ? *value : std::nullopt;
  }
  // A failed ASSERT_TRUE leaves only this helper. The calling test goes on with the failure
  // recorded, so later checks may fail as a consequence.
  void put(const std::string& key, const std::string& value) {
    ASSERT_TRUE(SettingsStore(*db_).set_setting(key, value));
  }
};

// ---------------------------------------------------------------- plain values

TEST_F(StoreTest, PlainValuesAndFlags) {
  // Missing and empty are different answers: an absent key gives nullopt, a stored "" gives "".
  // The two writes to "k" show that a second write replaces the first.
  EXPECT_EQ(stored("never"), std::nullopt);
  put("empty", "");
  EXPECT_EQ(stored("empty"), "");
  put("k", "one");
  put("k", "two");
  EXPECT_EQ(stored("k"), "two");

  // Values that are not text are refused rather than converted.
  run("INSERT INTO settings VALUES ('null', NULL), ('blob', X'35')");
  // put takes a string and cannot write these rows. X'35' is the byte of the character 5, so a
  // lenient conversion would have returned "5" instead of failing.
  EXPECT_EQ(failure(SettingsStore(*db_).get_setting("null")),
            "数据库错误: Invalid column type Null at index: 0, name: value");
  EXPECT_EQ(failure(SettingsStore(*db_).get_setting("blob")),
            "数据库错误: Invalid column type Blob at index: 0, name: value");

  // Expected answers of two readers given the same text. The general flag accepts "true" and "1",
  // the markers accept "true" alone, and both are case-sensitive. The "1" row is the one that
  // tells the two readers apart.
  struct Flag {
    std::optional<std::string> value;
    bool as_bool, as_marker;
  };
  const Flag flags[] = {
      {"true", true, true}, {"1", true, false},      {"0", false, false},
      {"TRUE", false, false}, {"yes", false, false}, {std::nullopt, false, false},
  };
  for (const auto& f : flags) {
    SCOPED_TRACE(f.value.value_or("<missing>"));
    // Without this delete the last row, which stores nothing, would read the "yes" left by the row
    // before it. That also gives false, so the missing-key case would pass without being tested.
    run("DELETE FROM settings WHERE key IN ('flag', 'common_config_claude_cleared', "
        "'common_config_legacy_migrated_v1')");
    if (f.value) {
      put("flag", *f.value);
      put("common_config_claude_cleared", *f.value);
      put("common_config_legacy_migrated_v1", *f.value);
    }
    EXPECT_EQ(SettingsStore(*db_).get_bool_setting("flag"), f.as_bool);
    EXPECT_EQ(SettingsStore(*db_).is_common_config_cleared("claude"), f.as_marker);
    EXPECT_EQ(SettingsStore(*db_).is_common_config_legacy_migrated(), f.as_marker);
  }
}

TEST_F(StoreTest, CommonConfigSnippetsAndTheirMarkers) {
  // Seeding is wanted as long as there is neither a stored snippet nor a cleared marker. An empty
  // snippet counts as stored and stops the seeding.
  EXPECT_EQ(SettingsStore(*db_).should_seed_common_config_snippet("codex"), true);
  ASSERT_TRUE(SettingsStore(*db_).set_common_config_snippet("codex", std::string()));
  EXPECT_EQ(stored("common_config_codex"), "");
  EXPECT_EQ(ok(SettingsStore(*db_).get_common_config_snippet("codex")), std::optional<std::string>(""));
  EXPECT_EQ(SettingsStore(*db_).should_seed_common_config_snippet("codex"), false);
  // Passing nullopt deletes the row, whereas the empty string above kept one.
  ASSERT_TRUE(SettingsStore(*db_).set_common_config_snippet("codex", std::nullopt));
  EXPECT_EQ(stored("common_config_codex"), std::nullopt);

  ASSERT_TRUE(SettingsStore(*db_).set_common_config_cleared("gemini", false));  // nothing to delete: no failure
  EXPECT_EQ(stored("common_config_gemini_cleared"), std::nullopt);
  // The marker has one stored form, the text "true". Its false state is the absence of the row,
  // which is why setting false on a missing key must succeed.
  ASSERT_TRUE(SettingsStore(*db_).set_common_config_cleared("gemini", true));
  EXPECT_EQ(stored("common_config_gemini_cleared"), "true");
  EXPECT_EQ(SettingsStore(*db_).should_seed_common_config_snippet("gemini"), false);
  // Written past the setter on purpose: "1" is not accepted as a marker, so hermes still counts as
  // not cleared and may be seeded.
  put("common_config_hermes_cleared", "1");
  EXPECT_EQ(SettingsStore(*db_).should_seed_common_config_snippet("hermes"), true);
  // The key text is used exactly as passed.
  ASSERT_TRUE(SettingsStore(*db_).set_common_config_snippet("claude-desktop", std::string("{\"a\":1}")));
  EXPECT_EQ(stored("common_config_claude-desktop"), "{\"a\":1}");
}

TEST_F(StoreTest, GlobalProxyUrlIsStoredTrimmedOrRemoved) {
  // U+3000 is the ideographic space, three bytes in UTF-8. Trimming therefore has to know Unicode
  // white space, since a trim of ASCII characters alone would stop in front of it.
  ASSERT_TRUE(SettingsStore(*db_).set_global_proxy_url(std::string(" \u3000http://127.0.0.1:7890\n ")));
  EXPECT_EQ(stored("global_proxy_url"), "http://127.0.0.1:7890");
  for (std::optional<std::string> cleared : {std::optional<std::string>("   "), std::optional<std::string>(""),
                                             std::optional<std::string>()}) {
    // Blank, empty and absent all mean that there is no proxy. The row is put back before each
    // pass so that its removal is observed, not the absence left by the previous pass.
    put("global_proxy_url", "x");
    ASSERT_TRUE(SettingsStore(*db_).set_global_proxy_url(cleared));
    EXPECT_EQ(stored("global_proxy_url"), std::nullopt);
  }
}

// ---------------------------------------------------------------- typed values

TEST_F(StoreTest, TypedSettingsDefaultsStoredFormsAndReadFailures) {
  // Missing keys give the defaults and write nothing.
  EXPECT_EQ(records::to_compact(*SettingsStore(*db_).get_log_config()), R"({"enabled":true,"level":"info"})");
  EXPECT_EQ(records::to_compact(*SettingsStore(*db_).get_optimizer_config()),
            R"({"enabled":false,"thinkingOptimizer":true,"cacheInjection":true})");
  EXPECT_EQ(records::to_compact(*SettingsStore(*db_).get_rectifier_config()),
            R"({"enabled":true,"requestThinkingSignature":true,"requestThinkingBudget":true,)"
            R"("requestMediaFallback":true,"requestMediaHeuristic":true})");
  EXPECT_EQ(records::to_compact(*SettingsStore(*db_).get_copilot_optimizer_config()),
            R"({"enabled":true,"requestClassification":true,"toolResultMerging":true,"compactDetection":true,)"
            R"("deterministicRequestId":true,"subagentDetection":true,"warmupDowngrade":true,)"
            R"("warmupModel":"gpt-5-mini","stripThinking":true})");
  // This count also relies on a newly opened database having no settings rows of its own.
  EXPECT_EQ(int_of(db_->lock()->conn(), "SELECT COUNT(*) FROM settings"), 0);

  // Saved as compact JSON in field order.
  records::OptimizerConfig optimizer;
  // Just two fields are changed. The thinkingOptimizer value in the saved text comes from the
  // struct's own default, so a save writes the full object and not only the differences.
  optimizer.enabled = true;
  optimizer.cache_injection = false;
  ASSERT_TRUE(SettingsStore(*db_).save_optimizer_config(optimizer));
  EXPECT_EQ(stored("optimizer_config"), R"({"enabled":true,"thinkingOptimizer":true,"cacheInjection":false})");
  EXPECT_EQ(SettingsStore(*db_).get_optimizer_config()->cache_injection, false);
  // The level is stored in the case it was given; "DEBUG" is not folded to lower case to match the
  // default "info".
  ASSERT_TRUE(SettingsStore(*db_).save_log_config({false, "DEBUG"}));
  EXPECT_EQ(stored("log_config"), R"({"enabled":false,"level":"DEBUG"})");

  // A stored "{}" takes the reader's defaults; text that does not read is an
  // error, not the default.
  put("rectifier_config", "{}");
  EXPECT_EQ(SettingsStore(*db_).get_rectifier_config()->enabled, true);
  // One unreadable text per config. The getters return different types, so each closure turns its
  // failure into a string and all rows fit one table. Building the table reads nothing: read runs
  // in the loop, after put has stored the broken value.
  struct Bad {
    std::string key, value;
    std::function<std::string()> read;
    std::string error;
  };
  const Bad bad[] = {
      {"optimizer_config", "x", [&] { return failure(SettingsStore(*db_).get_optimizer_config()); },
       "数据库错误: 解析优化器配置失败: expected value at line 1 column 1"},
      {"log_config", "{\"enabled\":1}", [&] { return failure(SettingsStore(*db_).get_log_config()); },
       "数据库错误: 解析日志配置失败: invalid type: integer `1`, expected a boolean at line 1 column 12"},
      {"rectifier_config", "{\"enabled\":null}", [&] { return failure(SettingsStore(*db_).get_rectifier_config()); },
       "数据库错误: 解析整流器配置失败: invalid type: null, expected a boolean at line 1 column 15"},
      {"copilot_optimizer_config", "{\"warmupModel\":5}",
       [&] { return failure(SettingsStore(*db_).get_copilot_optimizer_config()); },
       "数据库错误: 解析 Copilot 优化器配置失败: invalid type: integer `5`, expected a string at line 1 column 16"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.key);
    put(b.key, b.value);
    // The column in the message is where the parser stood after reading the offending value. In
    // {"enabled":1} the digit is the 12th character, and in {"enabled":null} the last letter of
    // null is the 15th.
    EXPECT_EQ(b.read(), b.error);
  }
}

TEST_F(StoreTest, UniversalProvidersAreReadOnlyCopies) {
  EXPECT_TRUE(UniversalProviderStore(*db_).get_all_universal_providers()->empty());
  // For this key NULL counts as no providers, unlike get_setting, which refuses a NULL value.
  run("INSERT INTO settings VALUES ('universal_providers', NULL)");
  EXPECT_TRUE(UniversalProviderStore(*db_).get_all_universal_providers()->empty());

  // Valid JSON of the wrong shape: providers are kept in an object keyed by id, so an array is an
  // error and not an empty list. Only the start of the message is compared, up to the kind of
  // value found.
  put("universal_providers", "[]");
  auto refused = UniversalProviderStore(*db_).get_all_universal_providers();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with("数据库错误: 解析统一供应商数据失败: invalid type: sequence"))
      << refused.error().to_string();

  put("universal_providers",
      R"({"u1":{"id":"u1","name":"Shared","providerType":"openai","apps":{"claude":true},"baseUrl":"https://x",)"
      R"("apiKey":"k","websiteUrl":null,"notes":null,"icon":null,"iconColor":null,"meta":null,"createdAt":null,)"
      R"("sortIndex":null}})");
  auto all = UniversalProviderStore(*db_).get_all_universal_providers();
  ASSERT_TRUE(all) << all.error().to_string();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->at("u1").name, "Shared");
  auto one = UniversalProviderStore(*db_).get_universal_provider("u1");
  // Two levels again: the read succeeded and the id was found. For "u2" below the read also
  // succeeds but the optional is empty, so an unknown id is not an error.
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->base_url, "https://x");
  EXPECT_EQ(ok(UniversalProviderStore(*db_).get_universal_provider("u2")).has_value(), false);
}

// ---------------------------------------------------------------- profiles

TEST_F(StoreTest, ProfilesAreListedInTheirOrder) {
  // Saved in an order unlike the expected one, so insertion order cannot pass. Sort order comes
  // first: o1 precedes o2 although its times are later. Rows without one follow, those without
  // times before c100 and c200. The two "no time" rows share a name and were saved b before a, so
  // the id decides between them.
  ASSERT_TRUE(ProfileStore(*db_).save_profile({"c200", "created 200", "{}", std::nullopt, 200, 200}));
  ASSERT_TRUE(ProfileStore(*db_).save_profile({"o2", "order 2", "{}", 2, 50, 50}));
  ASSERT_TRUE(ProfileStore(*db_).save_profile({"c100", "created 100", "{}", std::nullopt, 100, 100}));
  ASSERT_TRUE(ProfileStore(*db_).save_profile({"o1", "order 1", "{}", 1, 300, 300}));
  ASSERT_TRUE(ProfileStore(*db_).save_profile({"b-none", "no time", "{}", std::nullopt, std::nullopt, std::nullopt}));
  ASSERT_TRUE(ProfileStore(*db_).save_profile({"a-none", "no time", "{}", std::nullopt, std::nullopt, std::nullopt}));
  std::vector<std::string> ids;
  for (const auto& p : ok(ProfileStore(*db_).get_all_profiles())) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"o1", "o2", "a-none", "b-none", "c100", "c200"}));
}

TEST_F(StoreTest, SavingAProfileReplacesTheWholeRow) {
  ProfileRow first{"p", "First", R"({"apps":{}})", 3, 10, 20};
  ASSERT_TRUE(ProfileStore(*db_).save_profile(first));
  EXPECT_EQ(ok(ProfileStore(*db_).get_profile("p")), std::optional<ProfileRow>(first));
  // Sort order 3 and the last time 20 become nullopt here. A save that kept old values where the
  // new ones are null would fail the next comparison.
  ProfileRow second{"p", "Second", "{}", std::nullopt, 11, std::nullopt};
  ASSERT_TRUE(ProfileStore(*db_).save_profile(second));
  EXPECT_EQ(ok(ProfileStore(*db_).get_profile("p")), std::optional<ProfileRow>(second));
  EXPECT_EQ(ok(ProfileStore(*db_).get_profile("other")), std::optional<ProfileRow>());
  // The result tells whether a row was removed. Deleting an id that is already gone gives false,
  // not a failure.
  EXPECT_EQ(ProfileStore(*db_).delete_profile("p"), true);
  EXPECT_EQ(ProfileStore(*db_).delete_profile("p"), false);

  // A row holding a value of another type fails the whole list.
  run("INSERT INTO profiles VALUES ('bad', 'Bad', '{}', 'first', NULL, NULL)");
  // SQLite lets the word 'first' stay text in sort_order. Index 3 in the message is that column
  // counted from zero.
  auto all = ProfileStore(*db_).get_all_profiles();
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().to_string(), "数据库错误: Invalid column type Text at index: 3, name: sort_order");
}

TEST_F(StoreTest, CurrentProfilePerScope) {
  // The current profile lives in the settings table, under a key made of a fixed prefix and the
  // scope as passed, hyphen included. Scopes are independent, so codex still has none, and
  // clearing one removes its row.
  ASSERT_TRUE(ProfileStore(*db_).set_current_profile_id("claude-desktop", std::string("p1")));
  EXPECT_EQ(stored("current_profile_id_claude-desktop"), "p1");
  EXPECT_EQ(ok(ProfileStore(*db_).get_current_profile_id("claude-desktop")), std::optional<std::string>("p1"));
  EXPECT_EQ(ok(ProfileStore(*db_).get_current_profile_id("codex")), std::optional<std::string>());
  ASSERT_TRUE(ProfileStore(*db_).set_current_profile_id("codex", std::nullopt));  // none to clear
  ASSERT_TRUE(ProfileStore(*db_).set_current_profile_id("claude-desktop", std::nullopt));
  EXPECT_EQ(stored("current_profile_id_claude-desktop"), std::nullopt);
}

// ---------------------------------------------------------------- stream checks

TEST_F(StoreTest, StreamCheckConfig) {
  auto defaults = StreamCheckStore(*db_).get_stream_check_config();
  ASSERT_TRUE(defaults);
  EXPECT_EQ(records::to_compact(*defaults), R"({"timeoutSecs":8,"maxRetries":1,"degradedThresholdMs":6000})");
  EXPECT_EQ(stored("stream_check_config"), std::nullopt);

  // Zero retries is a real setting. It must be stored as 0 and not be replaced by the default of
  // 1.
  ASSERT_TRUE(StreamCheckStore(*db_).save_stream_check_config({20, 0, 15000}));
  EXPECT_EQ(stored("stream_check_config"), R"({"timeoutSecs":20,"maxRetries":0,"degradedThresholdMs":15000})");
  EXPECT_EQ(StreamCheckStore(*db_).get_stream_check_config()->degraded_threshold_ms, 15000u);

  // Every key is required; the failure is a plain message.
  put("stream_check_config", R"({"timeoutSecs":20,"degradedThresholdMs":1})");
  // The missing key is noticed when the object ends, so column 42 is the closing brace. Unlike the
  // configs in the settings store, this one does not fill gaps with defaults, and its message has
  // no database prefix.
  auto missing = StreamCheckStore(*db_).get_stream_check_config();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), base::AppErrorKind::Message);
  EXPECT_EQ(missing.error().to_string(), "解析配置失败: missing field `maxRetries` at line 1 column 42");
}

TEST_F(StoreTest, StreamCheckResultsAreLogged) {
  // The two results cover both sides of the optional columns: this one leaves response time, HTTP
  // status and model unset, the other one fills them and leaves the retry count at its default.
  records::StreamCheckResult failed;
  failed.status = records::StreamCheckStatus::Failed;
  failed.success = false;
  failed.message = "timed out";
  failed.tested_at = 1700000000;
  failed.retry_count = 1;
  failed.error_category = "timeout";
  records::StreamCheckResult degraded;
  degraded.status = records::StreamCheckStatus::Degraded;
  degraded.success = true;
  degraded.message = "Reachable";
  degraded.response_time_ms = 7000;
  degraded.http_status = 200;
  degraded.model_used = "m";
  degraded.tested_at = 1700000001;

  auto first = StreamCheckStore(*db_).insert_stream_check_log("p1", "Provider", "claude", failed);
  auto second = StreamCheckStore(*db_).insert_stream_check_log("p1", "Provider", "claude", degraded);
  ASSERT_TRUE(first && second);
  // The insert returns the new row's id. Rising ids let the query below sort by id to get the rows
  // in insertion order.
  EXPECT_LT(*first, *second);
  // An unset response time or HTTP status is stored as NULL, but an unset model is stored as empty
  // text, hence "NULL|NULL||1". Statuses are lower-case words and success is 0 or 1.
  EXPECT_EQ(rows_of(db_->lock()->conn(),
                    "SELECT id, provider_id, provider_name, app_type, status, success, message, response_time_ms, "
                    "http_status, model_used, retry_count, tested_at FROM stream_check_logs ORDER BY id"),
            (std::vector<std::string>{
                std::to_string(*first) + "|p1|Provider|claude|failed|0|timed out|NULL|NULL||1|1700000000",
                std::to_string(*second) + "|p1|Provider|claude|degraded|1|Reachable|7000|200|m|0|1700000001",
            }));
}

TEST_F(StoreTest, StreamCheckLogsOlderThanTheRetentionArePruned) {
  // The capture has to exist before the first cleanup to see its log lines. A cleanup that removes
  // nothing logs nothing about the table.
  base::log::Capture log;
  EXPECT_EQ(StreamCheckStore(*db_).cleanup_stream_check_logs(7), 0u);
  EXPECT_EQ(log.count(base::log::Level::Info, "stream_check_logs"), 0u);

  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // A margin of a minute on both sides of the cutoff keeps the test
  // independent of when the second turns.
  std::int64_t cutoff = now - 7 * 86400;
  // Two rows fall before the cutoff, by an hour and by a minute, and two after it. The cleanup
  // must therefore report 2 and leave 2.
  for (std::int64_t at : {cutoff - 3600, cutoff - 60, cutoff + 60, now}) {
    records::StreamCheckResult r;
    r.tested_at = at;
    ASSERT_TRUE(StreamCheckStore(*db_).insert_stream_check_log("p", "P", "codex", r));
  }
  EXPECT_EQ(StreamCheckStore(*db_).cleanup_stream_check_logs(7), 2u);
  EXPECT_EQ(log.count(base::log::Level::Info, "Cleaned up 2 stream_check_logs older than 7 days"), 1u);
  EXPECT_EQ(int_of(db_->lock()->conn(), "SELECT COUNT(*) FROM stream_check_logs"), 2);
  // Out-of-range retentions neither fail nor wrap around.
  EXPECT_EQ(StreamCheckStore(*db_).cleanup_stream_check_logs(INT64_MAX), 0u);
}

}  // namespace
}  // namespace velmora::database
