// The common snippets as the service keeps them (extraction, adoption,
// sync from the live files, application to them, start-up seeding) and
// the re-sync of every tool from the database.

#include <gtest/gtest.h>

#include "database/dao/settings.hpp"
#include "services/provider/live_sync.hpp"
#include "services/provider/provider_switch.hpp"
#include "services/provider/snippets.hpp"
#include "services/service_support.hpp"

namespace velmora::services::provider::testing {
namespace {

using records::AppType;

// Each case holds either an expected snippet or an error prefix, never checked together. The
// asserts and the return leave only the lambda, so one bad case does not end the loop over the
// others.
TEST(SnippetExtraction, PerToolTable) {
  for_each_case("services_snippet_extract.jsonl", [](const bj::object& c, const std::string& where) {
    auto text = extract_common_config_from_settings(app_of(c), c.at("settings"));
    // Only the start of the message is compared; the full text is printed on a mismatch.
    if (const auto* prefix = c.if_contains("error_prefix")) {
      ASSERT_FALSE(text) << where;
      EXPECT_TRUE(text.error().to_string().starts_with(prefix->as_string())) << where << ": " << text.error().to_string();
      return;
    }
    ASSERT_TRUE(text) << where << ": " << text.error().to_string();
    EXPECT_EQ(*text, c.at("snippet").as_string()) << where;
  });
}

// Names that must be kept out of a shared snippet. The list mixes whole names, prefixes and
// suffixes, and lower case such as "apikey" counts as well.
TEST(SnippetExtraction, SensitiveNames) {
  for (std::string_view name : {"apikey", "Token", "MY_API_KEY", "X_APIKEY", "GH_AUTH_TOKEN", "A_TOKEN", "AWS_ACCESS_KEY",
                                "AWS_ACCESS_KEY_ID", "SOME_KEY_ID", "SSH_PRIVATE_KEY", "mysecretdir", "DB_PASSWD",
                                "CREDENTIALS", "X_CREDENTIAL_FILE", "BEARER_TOKEN_X"})
    EXPECT_TRUE(is_sensitive_env_name(name)) << name;
  // Near misses: "TOKENS_LIMIT" contains TOKEN and "KEYID" lacks the underscore of "SOME_KEY_ID",
  // yet neither may be treated as a secret.
  for (std::string_view name : {"TOKENS_LIMIT", "KEY", "API", "MODEL", "DISABLE_TELEMETRY", "KEYID"})
    EXPECT_FALSE(is_sensitive_env_name(name)) << name;
}

class SnippetServiceTest : public ServiceTest {
 protected:
  database::SettingsStore settings_store() { return database::SettingsStore{*db_}; }
  // A store error throws from value(), so nullopt here means only that no snippet is stored.
  std::optional<std::string> snippet(AppType app) {
    return settings_store().get_common_config_snippet(records::as_str(app)).value();
  }
};

TEST_F(SnippetServiceTest, CurrentProviderExtractionAndAdoption) {
  auto none = extract_common_config_from_current_provider(ctx(), AppType::Claude);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "No current provider");
  EXPECT_EQ(extract_common_config_from_current_provider(ctx(), AppType::OpenCode).error().to_string(),
            "No current provider");

  // The first provider added becomes the current one, so the extraction below reads A. B holds the
  // opposite value, and C holds the same value but has explicitly opted out.
  add(AppType::Claude, R"({"id":"a","name":"A","settingsConfig":{"env":{"ANTHROPIC_AUTH_TOKEN":"t"},"includeCoAuthoredBy":false}})");
  add(AppType::Claude, R"({"id":"b","name":"B","settingsConfig":{"includeCoAuthoredBy":true}})");
  add(AppType::Claude,
      R"({"id":"c","name":"C","settingsConfig":{"includeCoAuthoredBy":false},"meta":{"commonConfigEnabled":false}})");
  // The token is dropped, and env, which held nothing else, disappears with it instead of staying
  // as an empty object.
  EXPECT_EQ(extract_common_config_from_current_provider(ctx(), AppType::Claude).value(),
            "{\n  \"includeCoAuthoredBy\": false\n}");

  // Only a provider that never chose and contains the snippet adopts it.
  ASSERT_TRUE(adopt_common_config_snippet(ctx(), AppType::Claude, R"({"includeCoAuthoredBy":false})"));
  // Adoption has two halves: the flag is set, and the keys the snippet now supplies are taken out
  // of the provider's own settings. A is left with just its env.
  EXPECT_EQ(stored(AppType::Claude, "a").meta->common_config_enabled, true);
  EXPECT_EQ(json::write_compact(stored(AppType::Claude, "a").settings_config), R"({"env":{"ANTHROPIC_AUTH_TOKEN":"t"}})");
  // B's value is true where the snippet says false, so it does not contain the snippet and its
  // choice stays unset. B may have no meta at all, hence the fallback to an empty one.
  EXPECT_FALSE(stored(AppType::Claude, "b").meta.value_or(records::ProviderMeta{}).common_config_enabled);
  EXPECT_EQ(stored(AppType::Claude, "c").meta->common_config_enabled, false);
  // An explicit false is a choice, so C keeps its own copy of the setting even though the value
  // matches.
  EXPECT_TRUE(stored(AppType::Claude, "c").settings_config.as_object().contains("includeCoAuthoredBy"));
}

TEST_F(SnippetServiceTest, ApplyingASnippetRewritesTheCurrentProvidersFiles) {
  add(AppType::Claude,
      R"({"id":"a","name":"A","settingsConfig":{"env":{"ANTHROPIC_AUTH_TOKEN":"t"}},"meta":{"commonConfigEnabled":true}})");
  // The snippet goes straight into the store, which leaves the live file alone; the permissions
  // checked below can only get there through the apply.
  ASSERT_TRUE(settings_store().set_common_config_snippet("claude", std::string(R"({"permissions":{"deny":["Bash"]}})")));
  ASSERT_TRUE(apply_common_config_to_live(ctx(), AppType::Claude));
  auto live = parse(text_of(".claude/settings.json"));
  EXPECT_EQ(live.at("permissions"), parse(R"({"deny":["Bash"]})"));
  // One MCP sync in total, counting both the add and the apply.
  EXPECT_EQ(mcp_syncs(), std::vector<std::string>{"claude"});

  // Taken over: the proxy's backup follows instead.
  take_over(AppType::Claude);
  ASSERT_TRUE(apply_common_config_to_live(ctx(), AppType::Claude));
  // The single entry also shows that the first apply, made before the takeover, did not go through
  // the proxy.
  EXPECT_EQ(proxy_.calls(), std::vector<std::string>{"refresh claude a"});
  // The proxy's own text is kept and put behind a prefix that says the live backup could not be
  // updated.
  proxy_.fail_refresh = "busy";
  EXPECT_EQ(apply_common_config_to_live(ctx(), AppType::Claude).error().to_string(), "更新 Live 备份失败: busy");
  // No current provider: nothing to do.
  EXPECT_TRUE(apply_common_config_to_live(ctx(), AppType::Gemini));
}

TEST_F(SnippetServiceTest, ASwitchCarriesLiveEditsOfTheSharedPartIntoTheSnippet) {
  // Two providers that differ only in id and key, both with the common snippet enabled, so a
  // difference in the live files after the switch can be traced to one of them.
  auto codex = [&](std::string id, std::string key) {
    return R"({"id":")" + id + R"(","name":"X","settingsConfig":{"auth":{"OPENAI_API_KEY":")" + key +
           R"("},"config":"model = \"m\"\n"},"meta":{"commonConfigEnabled":true}})";
  };
  add(AppType::Codex, codex("a", "ka"));
  add(AppType::Codex, codex("b", "kb"));
  std::string config = text_of(".codex/config.toml");
  // Stands for an edit made by hand in the live file while A is current; neither the database nor
  // the snippet knows about it yet.
  put(".codex/config.toml", config + "\n[features]\nweb = true\n");
  // Before B is written, the switch reads the live file back for A. The [features] table goes into
  // the snippet, is kept out of A's stored config, and is merged into B's file because B uses the
  // snippet too.
  auto switched = switch_current_provider(ctx(), AppType::Codex, "b");
  ASSERT_TRUE(switched) << switched.error().to_string();
  auto shared = snippet(AppType::Codex);
  ASSERT_TRUE(shared);
  EXPECT_NE(shared->find("[features]\nweb = true"), std::string::npos) << *shared;
  // The shared part left A's own settings and reached B's live file.
  EXPECT_EQ(stored(AppType::Codex, "a").settings_config.at("config").as_string().find("features"), std::string::npos);
  EXPECT_NE(text_of(".codex/config.toml").find("[features]"), std::string::npos);
  // The key is not shared: the live auth file now holds B's.
  EXPECT_EQ(parse(text_of(".codex/auth.json")).at("OPENAI_API_KEY"), "kb");

  // Once cleared by the user, live edits no longer become the snippet.
  ASSERT_TRUE(settings_store().set_common_config_snippet("codex", std::nullopt));
  // The flag is needed besides the removal, since a missing snippet alone looks the same as one
  // that was never stored.
  ASSERT_TRUE(settings_store().set_common_config_cleared("codex", true));
  // The file now holds both [features] and [other], either of which would have become the snippet
  // without the flag.
  put(".codex/config.toml", text_of(".codex/config.toml") + "\n[other]\nx = 1\n");
  ASSERT_TRUE(switch_current_provider(ctx(), AppType::Codex, "a"));
  EXPECT_EQ(snippet(AppType::Codex), std::nullopt);
}

// Seeding and migration are separate steps. Seeding turns live files into snippets; migration then
// marks the stored providers that already carry a copy of the snippet.
TEST_F(SnippetServiceTest, StartUpSeedsFromLiveFilesOnceAndAdoptsLegacyCopies) {
  put(".claude/settings.json", R"({"env":{"ANTHROPIC_AUTH_TOKEN":"t"},"alwaysThinkingEnabled":true})");
  // Holds nothing but a key, so no shared part is left to store for Gemini.
  put(".gemini/.env", "GEMINI_API_KEY=k");
  ASSERT_TRUE(settings_store().set_common_config_cleared("codex", true));
  // Codex does have a shareable table here, so only the cleared flag set above can keep its
  // snippet empty.
  put(".codex/config.toml", "[features]\nx = 1\n");
  seed_common_config_snippets(ctx());
  EXPECT_EQ(snippet(AppType::Claude), "{\n  \"alwaysThinkingEnabled\": true\n}");
  EXPECT_EQ(snippet(AppType::Gemini), std::nullopt);  // "{}" is not stored
  EXPECT_EQ(snippet(AppType::Codex), std::nullopt);   // cleared by the user

  add(AppType::Claude, R"({"id":"a","name":"A","settingsConfig":{"alwaysThinkingEnabled":true,"env":{}}})", false);
  migrate_legacy_common_config(ctx());
  // A never chose and contains the seeded setting, so the migration adopts it just as an explicit
  // adoption would.
  EXPECT_EQ(stored(AppType::Claude, "a").meta->common_config_enabled, true);
  // This stored marker is what turns the second run below into a no-op.
  EXPECT_EQ(settings_store().get_setting("common_config_legacy_migrated_v1").value(), "true");
  // Runs once: a provider added later is left as it is.
  add(AppType::Claude, R"({"id":"b","name":"B","settingsConfig":{"alwaysThinkingEnabled":true}})", false);
  migrate_legacy_common_config(ctx());
  EXPECT_FALSE(stored(AppType::Claude, "b").meta.value_or(records::ProviderMeta{}).common_config_enabled);
}

class LiveSyncTest : public ServiceTest {};

TEST_F(LiveSyncTest, RewritesEveryToolFromTheDatabase) {
  add(AppType::Claude, R"({"id":"a","name":"A","settingsConfig":{"env":{"ANTHROPIC_AUTH_TOKEN":"ta"}}})");
  add(AppType::Gemini, R"({"id":"g","name":"G","settingsConfig":{"env":{"GEMINI_API_KEY":"kg"},"config":{}}})");
  add(AppType::OpenClaw, R"({"id":"oc","name":"O","settingsConfig":{"baseUrl":"u","api":"x"}})");
  // The adds already wrote live files. Removing or spoiling them first makes sure that what is
  // checked later was written by the sync itself.
  std::filesystem::remove(at(".claude/settings.json"));
  put(".gemini/.env", "GEMINI_API_KEY=stale");
  std::filesystem::remove(tools_.get_openclaw_config_path());
  int mcp_all = 0;
  std::vector<std::string> skills;
  ServiceContext context = ctx();
  // Fails on purpose but counts its calls, so the test can tell a failure that is held back from
  // one that ends the sync early.
  context.sync_mcp_to_all_apps = [&]() -> Result<void> {
    ++mcp_all;
    return std::unexpected(base::AppError::message("mcp: codex failed"));
  };
  context.sync_skills_to_app = [&](AppType app) -> Result<void> {
    skills.emplace_back(records::as_str(app));
    return {};
  };
  auto synced = sync_current_providers_to_live(context);
  ASSERT_FALSE(synced);
  // The MCP failure is the result, after the skills of every tool.
  EXPECT_EQ(synced.error().to_string(), "mcp: codex failed");
  EXPECT_EQ(mcp_all, 1);
  // Only three tools have a provider here, so the skills step does not depend on a tool having
  // one.
  EXPECT_EQ(skills.size(), 8u);
  EXPECT_EQ(parse(text_of(".claude/settings.json")).at("env").at("ANTHROPIC_AUTH_TOKEN"), "ta");
  EXPECT_EQ(text_of(".gemini/.env"), "GEMINI_API_KEY=kg");
  EXPECT_TRUE(tools_.read_openclaw_providers().value().contains("oc"));

  // A taken-over tool gets its backup rebuilt, its files stay.
  take_over(AppType::Gemini);
  put(".gemini/.env", "GEMINI_API_KEY=proxy");
  // A new context does not carry the failing callback set above, so this sync can succeed.
  ASSERT_TRUE(sync_current_providers_to_live(ctx()));
  EXPECT_EQ(text_of(".gemini/.env"), "GEMINI_API_KEY=proxy");
  // Claude and OpenClaw are not taken over, so no backup refresh is asked for them.
  EXPECT_EQ(proxy_.calls(), std::vector<std::string>{"refresh gemini g"});
}

TEST_F(LiveSyncTest, TheFirstFailingToolStopsTheRest) {
  add(AppType::Codex, R"({"id":"c","name":"C","settingsConfig":{"auth":{"OPENAI_API_KEY":"k"},"config":""}})");
  add(AppType::Gemini, R"({"id":"g","name":"G","settingsConfig":{"env":{"GEMINI_API_KEY":"kg"}}})");
  // The add wrote the new key; putting an old one back makes a later write to Gemini visible.
  put(".gemini/.env", "GEMINI_API_KEY=old");
  // Codex's folder is a file: its live files cannot be written.
  std::filesystem::remove_all(at(".codex"));
  // With a plain file at this path, nothing can be created beneath it, so Codex's write fails.
  // Gemini comes after Codex in the sync and must keep its old key.
  put(".codex", "not a folder");
  bool mcp = false;
  ServiceContext context = ctx();
  context.sync_mcp_to_all_apps = [&]() -> Result<void> {
    mcp = true;
    return {};
  };
  EXPECT_FALSE(sync_current_providers_to_live(context));
  EXPECT_EQ(text_of(".gemini/.env"), "GEMINI_API_KEY=old");
  // A failed live write ends the sync before the MCP step, unlike an MCP failure, which is
  // returned only after the skills have run.
  EXPECT_FALSE(mcp);
}

// The result tells whether a rewrite took place: false with no current provider and false for one
// with its own key, neither of which is an error.
TEST_F(LiveSyncTest, UnifyToggleRewritesOnlyAnOfficialCodexProvider) {
  EXPECT_EQ(rewrite_codex_live_for_unify_toggle(ctx()).value(), false);
  add(AppType::Codex, R"({"id":"c","name":"C","settingsConfig":{"auth":{"OPENAI_API_KEY":"k"},"config":""}})");
  EXPECT_EQ(rewrite_codex_live_for_unify_toggle(ctx()).value(), false);
  add(AppType::Codex, R"({"id":"codex-official","name":"O","category":"official","settingsConfig":{"auth":{},"config":""}})",
      false);
  // Adding the official provider does not make it current, as C already is; the switch does.
  ASSERT_TRUE(switch_current_provider(ctx(), AppType::Codex, "codex-official"));
  EXPECT_EQ(rewrite_codex_live_for_unify_toggle(ctx()).value(), true);
  take_over(AppType::Codex);
  // Still true under takeover, but the rewrite then goes to the proxy's backup.
  EXPECT_EQ(rewrite_codex_live_for_unify_toggle(ctx()).value(), true);
  EXPECT_EQ(proxy_.calls().back(), "refresh codex codex-official");
}

}  // namespace
}  // namespace velmora::services::provider::testing
