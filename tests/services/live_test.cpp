// The live writer and reader on a scratch home: every refusal from a case
// table, the two writes that are undone when a later file fails, the tools
// served through the other tools' adapters (a stand-in here), and the
// re-sync of a tool from the database.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>

#include "base/log.hpp"
#include "core/app_type.hpp"
#include "services/live_support.hpp"
#include "services/provider/snippet.hpp"

namespace velmora::services::provider::testing {
namespace {

std::optional<std::string> file_or_absent(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  return read_file(path);
}

TEST_F(LiveTest, RefusalsOfTheWriterAndTheReader) {
  for_each_case("services_live_errors.jsonl", [&](const bj::object& c, const std::string& where) {
    // The home is emptied for each case, so a file left by the previous case can neither satisfy
    // nor spoil this one.
    fs::remove_all(home());
    fs::create_directories(home());
    if (const auto* files = c.if_contains("files"))
      for (const auto& [path, spec] : files->as_object()) put(std::string(path), case_file_text(spec));
    // The snapshot is taken after the case's files are in place and before the operation runs. A
    // listed path that does not exist is recorded as nullopt, which makes its later creation a
    // failure too.
    std::map<std::string, std::optional<std::string>> before;
    if (const auto* untouched = c.if_contains("untouched"))
      for (const auto& path : untouched->as_array()) before[std::string(path.as_string())] = file_or_absent(at(std::string(path.as_string())));

    // The presence of the key decides, not its value: "no_tools": false would also pass a null
    // tools pointer.
    bool with_tools = !c.contains("no_tools");
    // The optional lets the limit begin after the seeding above and end before the checks below.
    // Set any earlier, it would also cut short the files that put() writes for the case.
    std::optional<FileSizeLimit> limit;
    if (const auto* bytes = c.if_contains("fsize_limit")) limit.emplace(bytes->to_number<rlim_t>());
    // Both operations end in one result. The reader returns a value on success, so just its error
    // is carried over; a read that succeeds leaves `result` in its success state and fails the
    // assertion below.
    base::Result<void> result;
    if (c.at("op").as_string() == "write") {
      result = write_live_config(context(with_tools), app_of(c), provider_of(c.at("provider")));
    } else {
      auto read = read_live_settings(app_of(c), with_tools ? &tools_ : nullptr);
      if (!read) result = std::unexpected(read.error());
    }
    // Resetting runs the destructor, which restores the old limit and the old SIGXFSZ handler
    // before the test framework reports anything.
    limit.reset();

    // The assertion has to stop the case here, because error() may be read only on a failed
    // result. Inside a lambda it returns from the lambda, not from the test.
    ASSERT_FALSE(result) << where;
    std::string text = result.error().to_string();
    // An exact text may contain "{home}", which is replaced by the scratch path. Without "error"
    // the case must supply "error_match", a regular expression that may match anywhere in the
    // text.
    if (const auto* exact = c.if_contains("error")) {
      EXPECT_EQ(text, with_home(std::string(exact->as_string()), home())) << where;
    } else {
      EXPECT_TRUE(std::regex_search(text, std::regex(std::string(c.at("error_match").as_string())))) << where << ": " << text;
    }
    for (const auto& [path, content] : before) EXPECT_EQ(file_or_absent(at(path)), content) << where << ": " << path;
  });
}

// Codex writes auth.json before config.toml; when the second cannot be
// written, auth.json gets its old bytes back.
TEST_F(LiveTest, CodexPutsAuthBackWhenConfigCannotBeWritten) {
  // The blank after the colon and the extra key would not survive a parse followed by a fresh
  // write in another layout, so equality below means that the original bytes came back.
  const std::string old_auth = "{\"OPENAI_API_KEY\": \"sk-old\", \"note\": \"kept as written\"}";
  put(".codex/auth.json", old_auth);
  // A directory at the target path stops the write even for the superuser, whom permission bits
  // would not hold back.
  fs::create_directories(at(".codex/config.toml"));  // a directory where the file goes
  auto written = write_live_config(
      context(), AppType::Codex,
      provider_of(parse(R"({"id":"p","name":"P","settingsConfig":{"auth":{"OPENAI_API_KEY":"sk-new"},
                            "config":"model_provider = \"p\"\n[model_providers.p]\nbase_url = \"https://api.example.com/v1\"\n"}})")));
  ASSERT_FALSE(written);
  EXPECT_EQ(text_of(".codex/auth.json"), old_auth);
  // The failed write must leave the obstacle in place as well; the second half of the test relies
  // on it.
  EXPECT_TRUE(fs::is_directory(at(".codex/config.toml")));

  // A new auth.json goes away again.
  fs::remove(at(".codex/auth.json"));
  // Now there is no earlier auth.json, so undoing the write means deleting the new file rather
  // than restoring bytes. The directory still blocks config.toml.
  written = write_live_config(context(), AppType::Codex,
                              provider_of(parse(R"({"id":"p","name":"P","settingsConfig":{"auth":{"OPENAI_API_KEY":"sk-new"},"config":""}})")));
  ASSERT_FALSE(written);
  EXPECT_FALSE(fs::exists(at(".codex/auth.json")));
}

// Claude Desktop's four files are written together: when the profile
// cannot be written, both configuration files are back as they were and
// the files that were not there are not there.
TEST_F(LiveTest, ClaudeDesktopRestoresEveryFileWhenTheProfileFails) {
  // The unrelated "keep" key and the compact one-line layout make any rewrite of this file visible
  // in the byte comparison below.
  const std::string claude = "{\"deploymentMode\": \"1p\", \"keep\": [1, 2]}";
  put("AppData/Local/Claude/claude_desktop_config.json", claude);
  // A regular file sits where a folder is needed, so the profile inside it cannot be created and
  // that step fails.
  put("AppData/Local/Claude-3p/configLibrary", "a file where the profile folder goes");
  auto provider = provider_of(parse(
      R"({"id":"cd","name":"CD","settingsConfig":{"env":{"ANTHROPIC_BASE_URL":"https://api.example.com","ANTHROPIC_AUTH_TOKEN":"tok"}}})"));
  // One capture spans both halves of the test. The count of zero has to be taken before the second
  // write, which does log a "3P profile" line.
  base::log::Capture log;
  auto written = write_live_config(context(), AppType::ClaudeDesktop, provider);
  ASSERT_FALSE(written);
  EXPECT_EQ(text_of("AppData/Local/Claude/claude_desktop_config.json"), claude);
  // This file did not exist before the attempt, so restoring it means that it is absent again.
  EXPECT_FALSE(fs::exists(at("AppData/Local/Claude-3p/claude_desktop_config.json")));
  EXPECT_EQ(log.count(base::log::Level::Info, "3P profile"), 0u);

  // With the folder free the same provider is written, and the official
  // provider then takes every gateway trace away again.
  fs::remove(at("AppData/Local/Claude-3p/configLibrary"));
  // The seed mixes two gateway keys with an unrelated orgId. The last write must drop the former
  // and keep the latter.
  put("AppData/Local/Claude-3p/claude_desktop_config.json",
      R"({"enterpriseConfig":{"inferenceProvider":"gateway","inferenceGatewayApiKey":"k","orgId":"o"}})");
  ASSERT_TRUE(write_live_config(context(), AppType::ClaudeDesktop, provider));
  EXPECT_TRUE(log.contains(base::log::Level::Info, msg::kLiveTarget,
                           "Claude Desktop 3P profile '00000000-0000-4000-8000-000000157210' written for provider 'cd'"));
  // The mode is owner read and write, nothing for others: a profile carries an
  // inferenceGatewayApiKey, as the proxy mode test reads back.
  EXPECT_EQ(mode_of(at("AppData/Local/Claude-3p/configLibrary/00000000-0000-4000-8000-000000157210.json")), 0600u);
  ASSERT_TRUE(write_live_config(context(), AppType::ClaudeDesktop,
                                provider_of(parse(R"({"id":"claude-desktop-official","name":"Claude","settingsConfig":{}})"))));
  // Compared as text, so key order and the two-space indentation are pinned too. enterpriseConfig
  // stays because orgId is still in it.
  EXPECT_EQ(text_of("AppData/Local/Claude-3p/claude_desktop_config.json"),
            "{\n  \"deploymentMode\": \"1p\",\n  \"enterpriseConfig\": {\n    \"orgId\": \"o\"\n  }\n}");
  EXPECT_FALSE(fs::exists(at("AppData/Local/Claude-3p/configLibrary/00000000-0000-4000-8000-000000157210.json")));
  // The index of profiles is kept with an empty list instead of being deleted along with the
  // profile.
  EXPECT_EQ(parse(text_of("AppData/Local/Claude-3p/configLibrary/_meta.json")), parse(R"({"entries":[]})"));
}

// In proxy mode Claude Desktop talks to the local proxy with the gateway
// token and sees only the route ids, never the upstream models.
TEST_F(LiveTest, ClaudeDesktopProxyModeProfile) {
  // In the route map the key is the id shown to Claude Desktop and "model" is the upstream name.
  // Here claude-sonnet-4-5 stands in front of glm-4.6.
  auto provider = provider_of(parse(R"({"id":"px","name":"PX","meta":{"claudeDesktopMode":"proxy",
      "claudeDesktopModelRoutes":{"claude-sonnet-4-5":{"model":"glm-4.6","supports1m":true}}},
      "settingsConfig":{"env":{"ANTHROPIC_BASE_URL":"https://glm.example/api","ANTHROPIC_AUTH_TOKEN":"upstream-key"}}})"));
  ASSERT_TRUE(write_live_config(context(), AppType::ClaudeDesktop, provider));
  auto token = database::SettingsStore{*db_}.get_setting("kfnsrm_zamszqw_vyqbvzr_lggtw");
  // Two levels are checked: that the query succeeded and that the row exists. That is why the
  // value is reached with a double dereference below.
  ASSERT_TRUE(token && *token);
  bj::value profile = parse(text_of("AppData/Local/Claude-3p/configLibrary/00000000-0000-4000-8000-000000157210.json"));
  EXPECT_EQ(profile.at("inferenceGatewayBaseUrl"), bj::value("http://127.0.0.1:15721/claude-desktop"));
  EXPECT_EQ(profile.at("inferenceGatewayApiKey"), bj::value(**token));
  // The list must equal this one exactly, so an additional field naming glm-4.6 would fail the
  // test.
  EXPECT_EQ(profile.at("inferenceModels"), parse(R"([{"name":"claude-sonnet-4-5","supports1m":true}])"));
  // Searching the raw text covers the whole file, including fields that the comparisons above do
  // not look at.
  EXPECT_EQ(text_of("AppData/Local/Claude-3p/configLibrary/00000000-0000-4000-8000-000000157210.json").find("upstream-key"),
            std::string::npos);
}

TEST_F(LiveTest, OpenCodeTakesItsOwnEntryOutOfAWholeConfigFile) {
  base::log::Capture log;
  // The settings hold a complete config file instead of one entry. The writer must pick
  // provider.oc by the record's id, leave "other" behind and drop "env", while "timeout" and the
  // model's "tools" flag survive.
  auto provider = provider_of(parse(R"({"id":"oc","name":"OC","settingsConfig":{
      "$schema":"https://opencode.ai/config.json",
      "provider":{"oc":{"npm":"@ai-sdk/openai-compatible","env":["DROPPED"],"options":{"baseURL":"https://x/v1","timeout":5},
                        "models":{"m1":{"name":"M1","tools":true}}},
                  "other":{"npm":"x"}}}})"));
  ASSERT_TRUE(write_live_config(context(), AppType::OpenCode, provider));
  EXPECT_EQ(parse(text_of(".config/opencode/opencode.json")),
            parse(R"({"$schema":"https://opencode.ai/config.json","provider":{"oc":{"npm":"@ai-sdk/openai-compatible",
                     "options":{"baseURL":"https://x/v1","timeout":5},"models":{"m1":{"name":"M1","tools":true}}}}})"));
  // The wrong shape is tolerated: the write succeeds and leaves one warning.
  EXPECT_EQ(log.count(base::log::Level::Warn, "has full config structure in settings_config"), 1u);
  EXPECT_TRUE(log.contains(base::log::Level::Info, msg::kLiveTarget, "OpenCode provider 'oc' written to live config"));

  // An entry the record cannot read still goes in as it is when it looks
  // like one.
  ASSERT_TRUE(write_live_config(context(), AppType::OpenCode,
                                provider_of(parse(R"({"id":"raw","name":"R","settingsConfig":{"npm":7,"options":{}}})"))));
  // A number for "npm" does not fit the typed record, so the entry is stored unchanged, number
  // included. The fallback counts as success but leaves both an info line and a warning.
  EXPECT_EQ(parse(text_of(".config/opencode/opencode.json")).at("provider").at("raw"), parse(R"({"npm":7,"options":{}})"));
  EXPECT_TRUE(log.contains(base::log::Level::Info, msg::kLiveTarget, "OpenCode provider 'raw' written as raw JSON to live config"));
  EXPECT_EQ(log.count(base::log::Level::Warn, "Failed to parse OpenCode provider config for 'raw'"), 1u);
}

TEST_F(LiveTest, OpenClawAndHermesEntriesGoInUnderTheProviderId) {
  base::log::Capture log;
  // `models` that is not a list: written raw because it has a base URL.
  ASSERT_TRUE(write_live_config(context(), AppType::OpenClaw,
                                provider_of(parse(R"({"id":"claw","name":"C","settingsConfig":{"baseUrl":"https://c/v1","models":"x"}})"))));
  EXPECT_EQ(parse(text_of(".openclaw/openclaw.json")), parse(R"({"models":{"providers":{"claw":{"baseUrl":"https://c/v1","models":"x"}}}})"));
  EXPECT_TRUE(log.contains(base::log::Level::Info, msg::kLiveTarget, "OpenClaw provider 'claw' written as raw JSON to live config"));

  ASSERT_TRUE(write_live_config(context(), AppType::OpenClaw,
                                provider_of(parse(R"({"id":"typed","name":"T","settingsConfig":{"api":"openai-completions","models":[{"id":"m","extra":1}]}})"))));
  // This entry has a proper model list and takes the typed road, yet the unknown "extra" field
  // inside the model must come through.
  EXPECT_EQ(parse(text_of(".openclaw/openclaw.json")).at("models").at("providers").at("typed"),
            parse(R"({"api":"openai-completions","models":[{"id":"m","extra":1}]})"));

  ASSERT_TRUE(write_live_config(context(), AppType::Hermes,
                                provider_of(parse(R"({"id":"h","name":"H","settingsConfig":{"base_url":"https://h/v1","api_key":"k"}})"))));
  EXPECT_EQ(parse(text_of(".hermes/config.yaml")), parse(R"({"custom_providers":{"h":{"base_url":"https://h/v1","api_key":"k"}}})"));
}

TEST_F(LiveTest, GrokBuildIsWrittenVerbatimAndOwnerOnly) {
  // The comment and the blank line would be lost if the TOML were parsed and written out again, so
  // the equality below proves a verbatim copy.
  const std::string config = "# mine\n[models]\ndefault = \"g\"\n\n[model.g]\napi_key = \"k\"\n";
  // The record is built from values rather than from JSON text, so the quotes and newlines of
  // `config` need no escaping.
  ASSERT_TRUE(write_live_config(context(), AppType::GrokBuild,
                                provider_of(bj::value{{"id", "g"}, {"name", "G"}, {"settingsConfig", {{"config", config}}}})));
  EXPECT_EQ(text_of(".grok/config.toml"), config);
  EXPECT_EQ(mode_of(at(".grok/config.toml")), 0600u);

  // The official provider skips the check of its models, not the parse.
  ASSERT_TRUE(write_live_config(context(), AppType::GrokBuild,
                                provider_of(parse(R"({"id":"o","name":"O","category":"official","settingsConfig":{"config":"x = 1\n"}})"))));
  EXPECT_EQ(text_of(".grok/config.toml"), "x = 1\n");
  // "x = " lacks its value and is not valid TOML, so even the official category is refused.
  EXPECT_FALSE(write_live_config(context(), AppType::GrokBuild,
                                 provider_of(parse(R"({"id":"o","name":"O","category":"official","settingsConfig":{"config":"x = "}})"))));
  // The same text was accepted above for the official provider. Without that category the missing
  // model tables are an error.
  EXPECT_FALSE(write_live_config(context(), AppType::GrokBuild,
                                 provider_of(parse(R"({"id":"g","name":"G","settingsConfig":{"config":"x = 1\n"}})"))));
  // Both refusals came before the file was touched: it still holds the last accepted text.
  EXPECT_EQ(text_of(".grok/config.toml"), "x = 1\n");
}

TEST_F(LiveTest, ManagedEntriesOfAnAdditiveToolAreSyncedFromTheDatabase) {
  // Rows go straight into the database, past the service, so no live file exists until the sync
  // writes it.
  auto save = [&](const char* json) {
    ASSERT_TRUE(database::ProviderStore{*db_}.save_provider("opencode", provider_of(parse(json))));
  };
  // The four rows cover the cases of the managed flag: a has none and counts as managed, b is
  // switched off, c is managed but unusable, and d is switched on.
  save(R"({"id":"a","name":"A","settingsConfig":{"npm":"x"},"sortIndex":1})");
  save(R"({"id":"b","name":"B","settingsConfig":{"npm":"y"},"sortIndex":2,"meta":{"liveConfigManaged":false}})");
  save(R"({"id":"c","name":"C","settingsConfig":{"name":"nothing usable"},"sortIndex":3})");
  save(R"({"id":"d","name":"D","settingsConfig":{"npm":"z"},"sortIndex":4,"meta":{"liveConfigManaged":true}})");
  base::log::Capture log;
  // One unusable entry does not fail the whole sync; c ends as a warning while the rows after it
  // are still written.
  ASSERT_TRUE(sync_managed_providers_to_live(context(), AppType::OpenCode));
  auto providers = parse(text_of(".config/opencode/opencode.json")).at("provider").as_object();
  EXPECT_TRUE(providers.contains("a"));
  EXPECT_FALSE(providers.contains("b"));
  EXPECT_FALSE(providers.contains("c"));
  EXPECT_TRUE(providers.contains("d"));
  EXPECT_EQ(log.count(base::log::Level::Warn, "Failed to sync opencode provider 'c' to live: OpenCode provider 'c' has invalid"), 1u);
  // The total counts entries written: a and d make 2, while b was skipped and c failed.
  EXPECT_TRUE(log.contains(base::log::Level::Info, msg::kLiveTarget, "Synced 2 opencode providers to live config"));
}

TEST_F(LiveTest, ReapplyWritesTheCurrentProviderWithTheNewSnippetThenTheMcpServers) {
  std::vector<AppType> mcp_calls;
  // The third member is the callback that brings the MCP servers into the live files. Here it
  // records the tool it was called for, so the test can see whether and how often it ran.
  LiveContext ctx{*db_, &tools_, [&](AppType app) -> base::Result<void> {
                    mcp_calls.push_back(app);
                    return {};
                  }};
  // No current provider: nothing is touched, not even the MCP servers.
  ASSERT_TRUE(reapply_app_live_config(ctx, AppType::Claude));
  EXPECT_FALSE(fs::exists(at(".claude/settings.json")));
  EXPECT_TRUE(mcp_calls.empty());

  ASSERT_TRUE(database::ProviderStore{*db_}.save_provider("claude", provider_of(parse(
      R"({"id":"p","name":"P","meta":{"commonConfigEnabled":true},"settingsConfig":{"env":{"ANTHROPIC_AUTH_TOKEN":"t"}}})"))));
  ASSERT_TRUE(database::ProviderStore{*db_}.set_current_provider("claude", "p"));
  set_snippet(AppType::Claude, R"({"env":{"DISABLE_TELEMETRY":"1"},"includeCoAuthoredBy":false})");
  ASSERT_TRUE(reapply_app_live_config(ctx, AppType::Claude));
  // The snippet's env is merged key by key beside the provider's token instead of replacing the
  // object. The exact text also pins key order and indentation.
  EXPECT_EQ(text_of(".claude/settings.json"),
            "{\n  \"env\": {\n    \"ANTHROPIC_AUTH_TOKEN\": \"t\",\n    \"DISABLE_TELEMETRY\": \"1\"\n  },\n"
            "  \"includeCoAuthoredBy\": false\n}");
  // The vector holds a single call, so the first reapply, which had no current provider, added
  // none.
  EXPECT_EQ(mcp_calls, std::vector<AppType>{AppType::Claude});

  // Additive tools: every managed entry, then the MCP servers.
  ASSERT_TRUE(database::ProviderStore{*db_}.save_provider("hermes", provider_of(parse(R"({"id":"h","name":"H","settingsConfig":{"base_url":"u"}})"))));
  // No Hermes provider was marked as current, and "h" is written all the same: additive tools do
  // not depend on that mark.
  ASSERT_TRUE(reapply_app_live_config(ctx, AppType::Hermes));
  EXPECT_TRUE(parse(text_of(".hermes/config.yaml")).at("custom_providers").as_object().contains("h"));
  EXPECT_EQ(mcp_calls.back(), AppType::Hermes);
}

TEST_F(LiveTest, EntriesLeaveTheAdditiveFilesOnlyWhereThereAreFiles) {
  base::log::Capture log;
  // No folder: nothing to do, a debug line.
  ASSERT_TRUE(remove_openclaw_provider_from_live(tools_, "gone"));
  EXPECT_TRUE(log.contains(base::log::Level::Debug, msg::kLiveTarget,
                           "OpenClaw config directory doesn't exist, skipping removal of 'gone'"));
  ASSERT_TRUE(remove_opencode_provider_from_live(tools_, "gone"));
  ASSERT_TRUE(remove_hermes_provider_from_live(tools_, "gone"));
  EXPECT_TRUE(tools_.writes.empty());

  for (const char* id : {"a", "b"}) {
    bj::value provider{{"id", id}, {"name", id}, {"settingsConfig", {{"baseUrl", "u"}}}};
    ASSERT_TRUE(write_live_config(context(), AppType::OpenClaw, provider_of(provider)));
    ASSERT_TRUE(write_live_config(context(), AppType::OpenCode,
                                  provider_of(bj::value{{"id", id}, {"name", id}, {"settingsConfig", {{"npm", "n"}}}})));
  }
  // Comparing with a whole Result makes an error count as a mismatch, not just the opposite
  // answer.
  EXPECT_EQ(live_file_has_provider(&tools_, AppType::OpenClaw, "a"), base::Result<bool>(true));
  // The count is copied before the removal, so a needless rewrite of an unchanged file would show
  // as a difference.
  int openclaw_writes = tools_.writes["openclaw.json"];
  // An id that is not in the file: nothing written, the line logged all the same.
  ASSERT_TRUE(remove_openclaw_provider_from_live(tools_, "zzz"));
  EXPECT_EQ(tools_.writes["openclaw.json"], openclaw_writes);
  EXPECT_TRUE(log.contains(base::log::Level::Info, msg::kLiveTarget, "OpenClaw provider 'zzz' removed from live config"));
  ASSERT_TRUE(remove_openclaw_provider_from_live(tools_, "a"));
  EXPECT_EQ(live_file_has_provider(&tools_, AppType::OpenClaw, "a"), base::Result<bool>(false));
  EXPECT_EQ(live_file_has_provider(&tools_, AppType::OpenClaw, "b"), base::Result<bool>(true));
  // OpenCode writes its file back whether or not the id was there.
  int opencode_writes = tools_.writes["opencode.json"];
  ASSERT_TRUE(remove_opencode_provider_from_live(tools_, "zzz"));
  // One more than before, although "zzz" was not in the file. This differs from OpenClaw, whose
  // count stayed the same.
  EXPECT_EQ(tools_.writes["opencode.json"], opencode_writes + 1);
  ASSERT_TRUE(remove_opencode_provider_from_live(tools_, "a"));
  EXPECT_EQ(live_file_has_provider(&tools_, AppType::OpenCode, "a"), base::Result<bool>(false));
  // Switch-mode tools have no entries.
  EXPECT_EQ(live_file_has_provider(nullptr, AppType::Claude, "a"), base::Result<bool>(false));
}

}  // namespace
}  // namespace velmora::services::provider::testing
