// The provider service and the switch on a scratch home and a real
// database: what reaches the live files and the stored rows, the takeover
// road through a recording proxy, and the texts of every refusal.

#include <gtest/gtest.h>

#include <thread>

#include "core/settings_store.hpp"
#include "services/provider/provider_switch.hpp"
#include "services/service_support.hpp"

namespace velmora::services::provider::testing {
namespace {

using records::AppType;

// Follows providers through the service and the switch, comparing the live file, the stored row
// and the two marks of the current provider (settings and database). A normal switch saves edits
// of the live file into the provider being left, writes the new one and brings the MCP servers in
// again; under a takeover the call goes to the recording proxy instead. Order matters in the
// tests: the first Claude provider added becomes current and live, so later steps build on who
// came first. The two records below differ in address and token, which lets the token in the file
// tell who wrote it.
constexpr std::string_view kClaudeA =
    R"({"id":"a","name":"A","settingsConfig":{"env":{"ANTHROPIC_BASE_URL":"https://a.example","ANTHROPIC_AUTH_TOKEN":"ta"}}})";
constexpr std::string_view kClaudeB =
    R"({"id":"b","name":"B","settingsConfig":{"env":{"ANTHROPIC_BASE_URL":"https://b.example","ANTHROPIC_AUTH_TOKEN":"tb"}}})";

TEST(ProviderChecks, ModelVariablesAndValidationTable) {
  for_each_case("services_provider_checks_service.jsonl", [](const bj::object& c, const std::string& where) {
    if (c.at("op") == "model_env") {
      // A copy is needed because the migration edits its argument in place and the case object is
      // const.
      bj::value settings = c.at("settings");
      EXPECT_EQ(migrate_claude_model_env(settings), c.at("changed").as_bool()) << where;
      // Compact text is compared instead of values, so the order of the keys after the migration
      // is checked as well.
      EXPECT_EQ(json::write_compact(settings), json::write_compact(c.at("after"))) << where;
      return;
    }
    auto done = validate_provider_settings(app_of(c), provider_of(c.at("provider")), nullptr);
    // A case states its outcome in one of three ways: "error" for the full text, "error_key" for
    // the key of a translated message, or neither when the settings must be accepted.
    if (const auto* error = c.if_contains("error")) {
      ASSERT_FALSE(done) << where;
      EXPECT_EQ(done.error().to_string(), error->as_string()) << where;
    } else if (const auto* key = c.if_contains("error_key")) {
      ASSERT_FALSE(done) << where;
      EXPECT_EQ(done.error().key(), key->as_string()) << where;
    } else {
      EXPECT_TRUE(done) << where << ": " << (done ? "" : done.error().to_string());
    }
  });
}

class ProviderServiceTest : public ServiceTest {
 protected:
  // Parses the file anew at each call and returns a copy, so a test can edit the value and put it
  // back without changing the file in between.
  bj::value claude_live() { return parse(text_of(".claude/settings.json")); }
  // at() throws when the file has no env or no token, so a live file without credentials fails the
  // test instead of yielding an empty string.
  std::string live_token() { return std::string(claude_live().at("env").at("ANTHROPIC_AUTH_TOKEN").as_string()); }
  Result<SwitchResult> switch_to(AppType app, std::string_view id) { return switch_current_provider(ctx(), app, id); }
};

TEST_F(ProviderServiceTest, ClaudeEditsFollowTheSwitchBothWays) {
  add(AppType::Claude, kClaudeA);
  add(AppType::Claude, kClaudeB);
  // The first provider becomes current and live; the second is only stored.
  EXPECT_EQ(db_current(AppType::Claude), "a");
  EXPECT_EQ(live_token(), "ta");

  // Plays the part of a user who edits the live file by hand while "a" is current. The permissions
  // are not in a's stored record yet.
  bj::value edited = claude_live();
  edited.as_object()["permissions"] = bj::object{{"allow", bj::array{"Read"}}};
  put(".claude/settings.json", json::write_pretty(edited));

  auto to_b = switch_to(AppType::Claude, "b");
  ASSERT_TRUE(to_b) << to_b.error().to_string();
  EXPECT_TRUE(to_b->warnings.empty());
  EXPECT_EQ(live_token(), "tb");
  // The file is replaced by b's settings, not merged with them, so a's edit must not leak into b.
  EXPECT_FALSE(claude_live().as_object().contains("permissions"));
  // The edit went into a's row before b's settings overwrote the file. In the opposite order it
  // would be lost.
  EXPECT_TRUE(stored(AppType::Claude, "a").settings_config.as_object().contains("permissions"));
  EXPECT_EQ(db_current(AppType::Claude), "b");
  // Settings and database keep separate marks of the current provider; a switch has to move both.
  EXPECT_EQ(core::settings_current_provider(AppType::Claude), "b");
  // One entry after two adds and one switch: the adds did not bring in the MCP servers, the switch
  // did.
  EXPECT_EQ(mcp_syncs(), std::vector<std::string>{"claude"});

  ASSERT_TRUE(switch_to(AppType::Claude, "a"));
  EXPECT_EQ(live_token(), "ta");
  // The edit made before leaving "a" comes back from its row, which completes the round trip.
  EXPECT_EQ(claude_live().at("permissions"), parse(R"({"allow":["Read"]})"));

  // Switching to the current one writes and re-projects again, nothing else.
  put(".claude/settings.json", "{}");
  // The live file was just emptied to {}. Had this switch saved it into a's row first, the token
  // would be gone; "ta" in the file shows that the row was left alone.
  ASSERT_TRUE(switch_to(AppType::Claude, "a"));
  EXPECT_EQ(live_token(), "ta");
  // Three successful switches, three syncs: switching to the current provider counts like any
  // other.
  EXPECT_EQ(mcp_syncs().size(), 3u);

  auto unknown = switch_to(AppType::Claude, "zz");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "供应商 zz 不存在");
  // Four switches were asked for but three locks were taken, so the unknown id is refused before
  // the lock.
  EXPECT_EQ(proxy_.locks_taken.load(), 3);
}

TEST_F(ProviderServiceTest, TheProviderInUseCannotBeDeleted) {
  add(AppType::Claude, kClaudeA);
  add(AppType::Claude, kClaudeB);
  add(AppType::Claude, R"({"id":"c","name":"C","settingsConfig":{}})");
  // The settings name b while the database marks a: both are in use.
  ASSERT_TRUE(core::set_settings_current_provider(AppType::Claude, std::string("b")));
  // After the setup the database mark is on "a" and the settings mark on "b"; either one is enough
  // to refuse the deletion.
  for (std::string_view id : {"a", "b"}) {
    auto refused = service().delete_provider(AppType::Claude, id);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().to_string(), "无法删除当前正在使用的供应商");
  }
  ASSERT_TRUE(service().delete_provider(AppType::Claude, "c"));
  // value() unwraps the query's result and throws if the query failed, so a missing row cannot be
  // confused with a database error.
  EXPECT_FALSE(store().get_provider_by_id("c", "claude").value());
}

TEST_F(ProviderServiceTest, UnreadableLiveSettingsAreWarnedAboutAndLeftOut) {
  WarningLog log;
  add(AppType::Claude, kClaudeA);
  add(AppType::Claude, kClaudeB);
  // Broken JSON cannot be saved into the provider being left. The switch must go on without that
  // step instead of failing.
  put(".claude/settings.json", "{ not json");
  auto switched = switch_to(AppType::Claude, "b");
  ASSERT_TRUE(switched) << switched.error().to_string();
  // The problem goes to the log and not into the warnings returned to the caller.
  EXPECT_TRUE(switched->warnings.empty());
  // a's row still equals the record built from the original text, so nothing from the broken file
  // reached it.
  EXPECT_EQ(stored(AppType::Claude, "a").settings_config, make(kClaudeA).settings_config);
  EXPECT_EQ(live_token(), "tb");
  auto lines = log.lines();
  // This stops the test if there is no line, since the next check indexes the first one.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Live settings of claude could not be read before switching away from 'a'")) << lines[0];

  // A missing file holds no edit: nothing to warn about.
  std::filesystem::remove(at(".claude/settings.json"));
  ASSERT_TRUE(switch_to(AppType::Claude, "a"));
  // Still the one line from the broken file; the missing file added none.
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(ProviderServiceTest, TakenOverToolsSwitchThroughTheProxy) {
  // With false as the last argument the provider is stored without going live or becoming current,
  // which the checks on auth.json and the database mark below depend on.
  add(AppType::Codex, R"({"id":"codex-official","name":"O","category":"official","settingsConfig":{"auth":{},"config":""}})",
      false);
  add(AppType::Codex, R"({"id":"other-official","name":"X","category":"official","settingsConfig":{"auth":{}}})", false);
  add(AppType::Codex, R"({"id":"c1","name":"C","settingsConfig":{"auth":{"OPENAI_API_KEY":"k"}}})", false);
  take_over(AppType::Codex);

  ASSERT_TRUE(switch_to(AppType::Codex, "c1"));
  // This one shares the "official" category with other-official, which is refused next, so the
  // category alone does not decide.
  ASSERT_TRUE(switch_to(AppType::Codex, "codex-official"));
  auto blocked = switch_to(AppType::Codex, "other-official");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().key(), "switch.official_blocked_by_proxy");
  EXPECT_EQ(blocked.error().to_string(),
            "代理接管模式下不能切换到官方供应商，使用代理访问官方 API 可能导致账号被封禁。请先关闭代理接管，或选择第三方供应商"
            "。 (Cannot switch to official provider while proxy takeover is active. Using proxy with official APIs "
            "may cause account bans.)");
  // From here the recording proxy answers a hot switch with this text, which the service must
  // return behind its own prefix.
  proxy_.fail_hot = "upstream gone";
  auto failed = switch_to(AppType::Codex, "c1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "热切换失败: upstream gone");
  // The blocked switch is missing from the list because it was stopped before reaching the proxy.
  // The failed one is there, since the proxy was asked and refused.
  EXPECT_EQ(proxy_.calls(), (std::vector<std::string>{"hot codex c1", "hot codex codex-official", "hot codex c1"}));
  // Nothing of the tool's own files or marks moved on this road.
  EXPECT_FALSE(std::filesystem::exists(at(".codex/auth.json")));
  EXPECT_EQ(db_current(AppType::Codex), std::nullopt);
  EXPECT_TRUE(mcp_syncs().empty());
  // Four switches, four locks: unlike an unknown id, a blocked official provider is refused while
  // the lock is already held.
  EXPECT_EQ(proxy_.locks_taken.load(), 4);

  // The placeholder alone marks a takeover too.
  proxy_.fail_hot.reset();
  // Gemini has not been taken over through take_over(); the placeholder flag is the sole sign. The
  // injected failure had to be cleared first, or this switch would fail as well.
  proxy_.placeholder = true;
  add(AppType::Gemini, R"({"id":"g","name":"G","settingsConfig":{"env":{"GEMINI_API_KEY":"k"}}})", false);
  ASSERT_TRUE(switch_to(AppType::Gemini, "g"));
  EXPECT_EQ(proxy_.calls().back(), "hot gemini g");
}

TEST_F(ProviderServiceTest, UpdatingTheCurrentProviderFollowsTheTakeoverState) {
  add(AppType::Claude, kClaudeA);
  add(AppType::Claude, kClaudeB);
  // The nullopt is the place of the original id and means that the provider keeps its key.
  auto update = [&](std::string_view json_text) { return service().update(AppType::Claude, std::nullopt, make(json_text)); };
  ASSERT_TRUE(update(R"({"id":"a","name":"A","settingsConfig":{"env":{"ANTHROPIC_AUTH_TOKEN":"t2"}}})"));
  EXPECT_EQ(live_token(), "t2");
  // The update of the current provider brought the MCP servers in once; the two adds before it did
  // not.
  EXPECT_EQ(mcp_syncs(), std::vector<std::string>{"claude"});
  // Not the current one: stored only.
  ASSERT_TRUE(update(R"({"id":"b","name":"B","settingsConfig":{"env":{"ANTHROPIC_AUTH_TOKEN":"t3"}}})"));
  EXPECT_EQ(live_token(), "t2");

  // Taken over: the proxy's backup is rebuilt, the live file is left alone.
  take_over(AppType::Claude);
  proxy_.running = true;
  ASSERT_TRUE(update(R"({"id":"a","name":"A","settingsConfig":{"env":{"ANTHROPIC_AUTH_TOKEN":"t4"}}})"));
  // The file keeps t2, the token from before the takeover, although the row now holds t4.
  EXPECT_EQ(live_token(), "t2");
  // The order is part of the check: the backup is refreshed first and the Claude side is synced
  // after it.
  EXPECT_EQ(proxy_.calls(), (std::vector<std::string>{"refresh claude a", "sync_claude a"}));
  proxy_.fail_refresh = "disk full";
  auto failed = update(R"({"id":"a","name":"A","settingsConfig":{"env":{"ANTHROPIC_AUTH_TOKEN":"t5"}}})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "更新 Live 备份失败: disk full");
  // The row is saved before the backup is rebuilt, so a failed update still leaves the new token
  // t5 in the database. Callers cannot take an error to mean that nothing changed.
  EXPECT_EQ(stored(AppType::Claude, "a").settings_config.at("env").at("ANTHROPIC_AUTH_TOKEN"), "t5");

  // Codex files are rewritten in the takeover only while they hold the
  // placeholder.
  proxy_.fail_refresh.reset();
  add(AppType::Codex, R"({"id":"c1","name":"C","settingsConfig":{"auth":{"OPENAI_API_KEY":"k"},"config":""}})");
  take_over(AppType::Codex);
  // Saving the unchanged record is enough here, as the test looks at which proxy calls the update
  // triggers and not at the content.
  ASSERT_TRUE(service().update(AppType::Codex, std::nullopt, stored(AppType::Codex, "c1")));
  // Without the placeholder the backup refresh is the last call; with it, the next update ends in
  // sync_codex.
  EXPECT_EQ(proxy_.calls().back(), "refresh codex c1");
  proxy_.placeholder = true;
  ASSERT_TRUE(service().update(AppType::Codex, std::nullopt, stored(AppType::Codex, "c1")));
  EXPECT_EQ(proxy_.calls().back(), "sync_codex c1");
}

TEST_F(ProviderServiceTest, UsageScriptDropsCopiesOfTheProvidersOwnAddressAndKey) {
  add(AppType::Claude,
      R"({"id":"a","name":"A","settingsConfig":{"env":{"ANTHROPIC_BASE_URL":"https://a.example/","ANTHROPIC_AUTH_TOKEN":"ta"}},
          "meta":{"usage_script":{"enabled":true,"language":"js","code":"","apiKey":" ta ","baseUrl":"https://a.example//"}}})");
  // The key and address are exact copies here, yet both are kept because the script has the
  // "token_plan" template type.
  add(AppType::Claude,
      R"({"id":"b","name":"B","settingsConfig":{"env":{"ANTHROPIC_BASE_URL":"https://a.example","ANTHROPIC_AUTH_TOKEN":"ta"}},
          "meta":{"usage_script":{"enabled":true,"language":"js","code":"","apiKey":"ta","baseUrl":"https://a.example","templateType":"token_plan"}}})");
  // The key "other" differs from the provider's and stays, while the blank address is dropped. The
  // two model names serve the last check of this record: "m" also fills the opus and sonnet
  // defaults, "s" moves to the haiku default and its old key goes.
  add(AppType::Claude,
      R"({"id":"c","name":"C","settingsConfig":{"env":{"ANTHROPIC_MODEL":"m","ANTHROPIC_SMALL_FAST_MODEL":"s"}},
          "meta":{"usage_script":{"enabled":true,"language":"js","code":"","apiKey":"other","baseUrl":"  "}}})");
  auto script = [&](std::string_view id) { return *stored(AppType::Claude, id).meta->usage_script; };
  EXPECT_FALSE(script("a").api_key);
  EXPECT_FALSE(script("a").base_url);
  EXPECT_EQ(script("b").api_key, "ta");
  EXPECT_EQ(script("b").base_url, "https://a.example");
  EXPECT_EQ(script("c").api_key, "other");
  EXPECT_FALSE(script("c").base_url);
  // Claude's older model variables were upgraded on the way in.
  EXPECT_EQ(json::write_compact(stored(AppType::Claude, "c").settings_config),
            R"({"env":{"ANTHROPIC_MODEL":"m","ANTHROPIC_DEFAULT_OPUS_MODEL":"m","ANTHROPIC_DEFAULT_HAIKU_MODEL":"s","ANTHROPIC_DEFAULT_SONNET_MODEL":"m"}})");

  auto bad = service().add(AppType::Claude, make(R"({"id":"d","name":"D","settingsConfig":[]})"), true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().key(), "provider.claude.settings.not_object");
  // Settings that are an array are refused before anything is saved, so no row "d" exists.
  EXPECT_FALSE(store().get_provider_by_id("d", "claude").value());
}

TEST_F(ProviderServiceTest, AdditiveEntriesAddRenameDeleteAndLeaveTheLiveFile) {
  // The % stands for the id; entry() replaces it in a fresh copy, so all these records differ in
  // the id alone.
  constexpr std::string_view kEntry = R"({"id":"%","name":"N","settingsConfig":{"npm":"x","options":{"baseURL":"u"}}})";
  auto entry = [&](std::string id) {
    std::string text(kEntry);
    return text.replace(text.find('%'), 1, id);
  };
  // With false the entry is stored without being written to the live file and its managed flag is
  // false, which is what allows the rename further down.
  add(AppType::OpenCode, entry("kept"), false);
  add(AppType::OpenCode, entry("live"));
  add(AppType::OpenCode, R"({"id":"omo1","name":"O","category":"omo","settingsConfig":{}})");
  EXPECT_EQ(stored(AppType::OpenCode, "kept").meta->live_config_managed, false);
  // The omo record is flagged as managed although it adds no entry to the provider list of the
  // file, as the next check shows.
  EXPECT_EQ(stored(AppType::OpenCode, "omo1").meta->live_config_managed, true);
  auto live_ids = [&] {
    std::vector<std::string> ids;
    auto providers = tools_.read_opencode_providers();
    for (const auto& m : providers.value()) ids.emplace_back(m.key());
    return ids;
  };
  EXPECT_EQ(live_ids(), std::vector<std::string>{"live"});

  // The old id goes in as a separate argument while the new one is inside the record; update()
  // treats a difference between them as a rename.
  auto rename = [&](AppType app, std::string old_id, std::string json_text) {
    return service().update(app, old_id, make(json_text));
  };
  // "live" has been written to the tool's file, so its key is fixed. The refusals after it cover a
  // taken id, an unknown original, an omo provider and a tool that is not additive.
  auto refused = rename(AppType::OpenCode, "live", entry("renamed"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Provider key cannot be changed after the provider has been added to the app config");
  EXPECT_EQ(rename(AppType::OpenCode, "kept", entry("live")).error().to_string(),
            "Provider 'live' already exists in app 'opencode'");
  EXPECT_EQ(rename(AppType::OpenCode, "ghost", entry("x")).error().to_string(),
            "Original provider 'ghost' does not exist in app 'opencode'");
  EXPECT_EQ(rename(AppType::OpenCode, "omo1", R"({"id":"omo2","name":"O","settingsConfig":{}})").error().to_string(),
            "Provider key cannot be changed for OMO/OMO Slim providers");
  // Codex has no stored provider "c1" in this test, yet the message is about the mode: the kind of
  // tool is checked before the row is looked up.
  EXPECT_EQ(rename(AppType::Codex, "c1", R"({"id":"c2","name":"C","settingsConfig":{"auth":{}}})").error().to_string(),
            "Only additive-mode providers support changing provider key");
  ASSERT_TRUE(rename(AppType::OpenCode, "kept", entry("moved")));
  EXPECT_FALSE(store().get_provider_by_id("kept", "opencode").value());
  // The rename moves the row and keeps its flag, so the entry still counts as absent from the live
  // file.
  EXPECT_EQ(stored(AppType::OpenCode, "moved").meta->live_config_managed, false);

  // Out of the live file, kept in the database.
  ASSERT_TRUE(service().remove_provider_from_live(AppType::OpenCode, "live"));
  EXPECT_TRUE(live_ids().empty());
  // The flag has to go false together with the removal; a later sync would otherwise write the
  // entry back.
  EXPECT_EQ(stored(AppType::OpenCode, "live").meta->live_config_managed, false);
  EXPECT_EQ(service().remove_provider_from_live(AppType::Codex, "x").error().to_string(),
            "App codex does not support remove from live config");

  // Deleting one the file does not hold deletes only the row.
  ASSERT_TRUE(service().delete_provider(AppType::OpenCode, "moved"));
  EXPECT_FALSE(store().get_provider_by_id("moved", "opencode").value());
  // The two writes are the add of "live" and its removal. The renames and the deletion of "moved"
  // did not touch the file.
  EXPECT_EQ(tools_.writes["opencode.json"], 2);
}

TEST_F(ProviderServiceTest, AdditiveAndPluginSwitches) {
  add(AppType::Hermes, R"({"id":"h","name":"H","settingsConfig":{"base_url":"u"}})", false);
  // Makes the step that sets the Hermes default model fail after the entry itself has been
  // written.
  tools_.fail_hermes_model = "yaml locked";
  auto hermes = switch_current_provider(ctx(), AppType::Hermes, "h");
  ASSERT_TRUE(hermes) << hermes.error().to_string();
  // That failure does not undo the switch. It comes back as a warning made of a code and the
  // provider id, so a caller can show it.
  EXPECT_EQ(hermes->warnings, std::vector<std::string>{"hermes_model_defaults_failed:h"});
  // The provider was stored with false, so the switch itself wrote the entry and turned the flag
  // on.
  EXPECT_EQ(stored(AppType::Hermes, "h").meta->live_config_managed, true);
  EXPECT_TRUE(tools_.read_hermes_providers().value().contains("h"));

  add(AppType::OpenCode, R"({"id":"slim","name":"S","category":"omo-slim","settingsConfig":{}})");
  // Cleared so that the comparison below sees the calls of the switch alone and none from the add.
  tools_.calls.clear();
  auto slim = switch_current_provider(ctx(), AppType::OpenCode, "slim");
  ASSERT_TRUE(slim);
  // Its own variant is synced first and the rival one disabled afterwards; the vector comparison
  // pins that order.
  EXPECT_EQ(tools_.calls, (std::vector<std::string>{"omo_sync OMO Slim", "omo_disable OMO"}));
  // Plug-ins have a current mark within their category, apart from the provider entries of the
  // tool.
  EXPECT_TRUE(store().is_current_in_category("opencode", "slim", "omo-slim").value());
  EXPECT_FALSE(std::filesystem::exists(tools_.get_opencode_config_path()));
  // The one sync belongs to the Hermes switch; switching the plug-in adds none.
  EXPECT_EQ(mcp_syncs(), std::vector<std::string>{"hermes"});
  // Additive tools and plug-ins take no switch lock.
  EXPECT_EQ(proxy_.locks_taken.load(), 0);
}

TEST_F(ProviderServiceTest, SortOrderAndEndpoints) {
  add(AppType::Claude, kClaudeA);
  add(AppType::Claude,
      R"({"id":"b","name":"B","settingsConfig":{},"meta":{"custom_endpoints":{
          "https://old":{"url":"https://old","addedAt":1},"https://new":{"url":"https://new","addedAt":9}}}})");
  // The unknown id "ghost" is passed over without an error. "b" gets 0 and "a" gets 5, so "b" is
  // listed first although it was added second.
  ASSERT_TRUE(service().update_sort_order(AppType::Claude, {{"ghost", 0}, {"b", 0}, {"a", 5}}));
  auto listed = service().list_providers(AppType::Claude);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->begin()->first, "b");
  auto endpoints = service().get_custom_endpoints(AppType::Claude, "b");
  ASSERT_TRUE(endpoints);
  ASSERT_EQ(endpoints->size(), 2u);
  // Endpoints come newest first: addedAt 9 stands before addedAt 1, the reverse of their order in
  // the record.
  EXPECT_EQ((*endpoints)[0].url, "https://new");
  EXPECT_TRUE(service().get_custom_endpoints(AppType::Claude, "ghost")->empty());
  EXPECT_EQ(service().get_current_provider_id(AppType::Claude).value(), "a");
  // An additive tool has no single current provider; the answer is an empty id, not an error.
  EXPECT_EQ(service().get_current_provider_id(AppType::OpenCode).value(), "");
}

// Two clients switching one tool at once: the lock keeps each switch whole,
// so the file always ends as the database's current provider wrote it.
TEST_F(ProviderServiceTest, ConcurrentSwitchesEndConsistent) {
  add(AppType::Claude, kClaudeA);
  add(AppType::Claude, kClaudeB);
  // Both threads count into this, hence the atomic. Assertions are left to the main thread after
  // the joins.
  std::atomic<int> failures{0};
  auto client = [&](std::string_view first, std::string_view second) {
    // Even rounds pick `first` and odd rounds `second`. With 15 rounds the last index is 14, so
    // each client ends on its own first choice: one on "a", the other on "b".
    for (int i = 0; i < 15; ++i) {
      if (!switch_current_provider(ctx(), AppType::Claude, i % 2 ? second : first)) ++failures;
    }
  };
  // The clients run in opposite order to make them collide. They capture locals by reference, so
  // both must be joined before this scope ends.
  std::thread one(client, "a", "b"), two(client, "b", "a");
  one.join();
  two.join();
  EXPECT_EQ(failures.load(), 0);
  // Which client comes last is up to the scheduler, so the test asks the database for the winner
  // and checks the other places against it.
  auto current = db_current(AppType::Claude);
  ASSERT_TRUE(current);
  EXPECT_EQ(core::settings_current_provider(AppType::Claude), current);
  EXPECT_EQ(live_token(), *current == "a" ? "ta" : "tb");
  // Neither provider absorbed the other's token through a backfill.
  EXPECT_EQ(stored(AppType::Claude, "a").settings_config.at("env").at("ANTHROPIC_AUTH_TOKEN"), "ta");
  EXPECT_EQ(stored(AppType::Claude, "b").settings_config.at("env").at("ANTHROPIC_AUTH_TOKEN"), "tb");
}

}  // namespace
}  // namespace velmora::services::provider::testing
