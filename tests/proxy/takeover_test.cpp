// Taking the tools over and giving them back on a scratch home with
// realistic files: the proxy form written, the originals restored, the
// provider switch while taken over, the recovery after a crash, and every
// failure in a case table.

#include "proxy/takeover.hpp"

#include <gtest/gtest.h>

#include "adapters/case_lines.hpp"
#include "adapters/gemini_config.hpp"
#include "core/app_type.hpp"
#include "database/dao/proxy_state.hpp"
#include "proxy/takeover_messages.hpp"
#include "proxy/takeover_support.hpp"

namespace velmora::proxy::testing {
namespace {

using adapters::testing::for_each_case;
using records::AppType;
constexpr AppType kTools[] = {AppType::Claude, AppType::Codex, AppType::Gemini};

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }
std::string str(const bj::value& v) { return v.is_string() ? std::string(v.get_string()) : "<not text>"; }

TEST_F(TakeoverTest, TakesOverAndRestoresEveryTool) {
  for (auto app : kTools) {
    auto done = service_->set_takeover_for_app(app, true);
    ASSERT_TRUE(done) << records::as_str(app) << ": " << done.error();
  }
  std::string base = proxy_base();

  auto claude = json_of(claude_path());
  const auto& env = claude.at("env").as_object();
  EXPECT_EQ(str(env.at("ANTHROPIC_BASE_URL")), base);
  EXPECT_EQ(str(env.at("ANTHROPIC_AUTH_TOKEN")), kMark);
  EXPECT_FALSE(env.contains("ANTHROPIC_MODEL"));
  EXPECT_EQ(env.at("ANTHROPIC_DEFAULT_SONNET_MODEL"), "claude-sonnet-4-6");
  EXPECT_EQ(env.at("ANTHROPIC_DEFAULT_SONNET_MODEL_NAME"), "glm-4.6");
  EXPECT_EQ(claude.at("permissions"), parse(std::string(kClaudeSettings)).at("permissions"));

  std::string config = read_file(codex_dir() / "config.toml");
  for (auto comment : {"# my Codex settings", "# the model I use", "# shown in the picker", "# servers"})
    EXPECT_TRUE(contains(config, comment)) << comment << "\n" << config;
  EXPECT_TRUE(contains(config, "base_url = \"" + base + "/v1\"")) << config;
  EXPECT_TRUE(contains(config, "experimental_bearer_token = \"LPDAW_BWBUQZN\"")) << config;
  EXPECT_EQ(read_file(codex_dir() / "auth.json"), kCodexAuth) << "the takeover leaves auth.json alone";

  auto gemini = adapters::parse_gemini_env(read_file(gemini_dir() / ".env"));
  EXPECT_EQ(gemini["GEMINI_API_KEY"], kMark);
  EXPECT_EQ(gemini["GOOGLE_GEMINI_BASE_URL"], base);
  EXPECT_EQ(gemini["GEMINI_MODEL"], "gemini-2.5-pro");

  for (auto app : kTools) {
    EXPECT_TRUE(flag_of(app));
    EXPECT_TRUE(service_->live_config_has_placeholder(app));
    auto backup = backup_of(app);
    ASSERT_TRUE(backup);
    EXPECT_FALSE(contains(*backup, kMark)) << *backup;
  }
  EXPECT_EQ(parse(*backup_of(AppType::Claude)), parse(std::string(kClaudeSettings)));
  EXPECT_TRUE(any_live_takeover_residue());

  for (auto app : kTools) {
    auto done = service_->set_takeover_for_app(app, false);
    ASSERT_TRUE(done) << records::as_str(app) << ": " << done.error();
    EXPECT_FALSE(flag_of(app));
    EXPECT_FALSE(backup_of(app));
  }
  EXPECT_EQ(read_file(codex_dir() / "config.toml"), kCodexConfig);
  EXPECT_EQ(json_of(claude_path()), parse(std::string(kClaudeSettings)));
  EXPECT_EQ(json_of(codex_dir() / "auth.json"), parse(std::string(kCodexAuth)));
  EXPECT_EQ(read_file(gemini_dir() / ".env"), kGeminiEnv);
  EXPECT_FALSE(any_live_takeover_residue());
  EXPECT_FALSE(service_->is_proxy_service_running()) << "the last release stops the server";
}

TEST_F(TakeoverTest, EnablingAnIntactTakeoverWritesNothingAndARestartTakesOverAgain) {
  ASSERT_TRUE(service_->set_takeover_for_app(AppType::Codex, true));
  auto files = home_files();
  auto backup = backup_of(AppType::Codex);
  ASSERT_TRUE(service_->set_takeover_for_app(AppType::Codex, true));
  EXPECT_EQ(home_files(), files);
  EXPECT_EQ(backup_of(AppType::Codex), backup);

  // A normal exit restores the files and keeps the flag; the next start
  // takes the tool over again from a fresh backup.
  ASSERT_TRUE(recover_from_crash(*service_));
  EXPECT_EQ(read_file(codex_dir() / "config.toml"), kCodexConfig);
  EXPECT_TRUE(flag_of(AppType::Codex));
  EXPECT_FALSE(backup_of(AppType::Codex));
  ASSERT_TRUE(service_->set_takeover_for_app(AppType::Codex, true));
  EXPECT_TRUE(service_->live_config_has_placeholder(AppType::Codex));
  ASSERT_TRUE(service_->set_takeover_for_app(AppType::Codex, false));
  EXPECT_EQ(read_file(codex_dir() / "config.toml"), kCodexConfig);
}

TEST_F(TakeoverTest, RecoveryAfterACrashRestoresEveryToolAndKeepsTheFlags) {
  for (auto app : kTools) ASSERT_TRUE(service_->set_takeover_for_app(app, true));
  run_takeover_recovery(*service_);
  EXPECT_EQ(read_file(codex_dir() / "config.toml"), kCodexConfig);
  EXPECT_EQ(json_of(claude_path()), parse(std::string(kClaudeSettings)));
  EXPECT_EQ(read_file(gemini_dir() / ".env"), kGeminiEnv);
  for (auto app : kTools) {
    EXPECT_FALSE(backup_of(app));
    EXPECT_TRUE(flag_of(app));
  }
}

TEST_F(TakeoverTest, AMarkWithoutBackupIsRebuiltFromTheProviderOrCleaned) {
  // Claude: rebuilt from the current provider.
  write_file(claude_path(), R"({"env":{"ANTHROPIC_AUTH_TOKEN":"LPDAW_BWBUQZN","ANTHROPIC_BASE_URL":"http://127.0.0.1:9"}})");
  // Gemini: its provider carries the mark itself, so only the marks go.
  write_file(gemini_dir() / ".env", "GEMINI_API_KEY=LPDAW_BWBUQZN\nGEMINI_MODEL=x\nGOOGLE_GEMINI_BASE_URL=http://localhost:9");
  add_provider(AppType::Gemini, R"({"id":"acme","name":"Acme","settingsConfig":{"env":{"GEMINI_API_KEY":"LPDAW_BWBUQZN"}}})",
               true);
  // Codex: the official route of a takeover, no provider to rebuild from.
  write_file(codex_dir() / "config.toml",
             "# keep me\nmodel_provider = \"zembra-official\"\n\n[model_providers.other]\nname = \"Other\"\n\n"
             "[model_providers.zembra-official]\nname = \"OpenAI\"\nbase_url = \"http://127.0.0.1:9/v1\"\n");
  ASSERT_TRUE(database::ProviderStore{*db_}.clear_current_provider("codex"));
  ASSERT_TRUE(database::ProviderStore{*db_}.delete_provider("codex", "acme"));

  run_takeover_recovery(*service_);
  auto claude = json_of(claude_path());
  EXPECT_EQ(claude.at("env").at("ANTHROPIC_AUTH_TOKEN"), "sk-ant-real");
  EXPECT_EQ(read_file(gemini_dir() / ".env"), "GEMINI_MODEL=x");
  std::string config = read_file(codex_dir() / "config.toml");
  EXPECT_FALSE(contains(config, "zembra-official")) << config;
  EXPECT_FALSE(contains(config, "127.0.0.1")) << config;
  EXPECT_TRUE(contains(config, "[model_providers.other]\nname = \"Other\"")) << config;
  EXPECT_FALSE(any_live_takeover_residue());
}

TEST_F(TakeoverTest, SwitchingTheProviderKeepsTheFilesPointedAtTheProxy) {
  for (auto app : kTools) ASSERT_TRUE(service_->set_takeover_for_app(app, true));
  std::string base = proxy_base();
  add_provider(AppType::Claude,
               R"({"id":"beta","name":"Beta","settingsConfig":{"env":{"ANTHROPIC_AUTH_TOKEN":"sk-beta","ANTHROPIC_BASE_URL":"https://beta.test","ANTHROPIC_MODEL":"kimi-k2"}}})",
               false);
  add_provider(AppType::Codex,
               R"({"id":"beta","name":"Beta","settingsConfig":{"auth":{"OPENAI_API_KEY":"sk-beta"},"config":"model_provider = \"beta\"\nmodel = \"beta-1\"\n\n[model_providers.beta]\nname = \"Beta\"\nbase_url = \"https://beta.test/v1\"\nwire_api = \"responses\"\n"}})",
               false);
  add_provider(AppType::Gemini, R"({"id":"beta","name":"Beta","settingsConfig":{"env":{"GEMINI_API_KEY":"AIza-beta"}}})",
               false);
  add_provider(AppType::Claude, R"({"id":"official","name":"Claude Official","category":"official","settingsConfig":{}})",
               false);
  auto gemini_before = read_file(gemini_dir() / ".env");

  for (auto app : kTools) {
    auto changed = switch_proxy_target(*service_, records::as_str(app), "beta");
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_TRUE(*changed);
    EXPECT_TRUE(service_->live_config_has_placeholder(app));
  }
  auto again = switch_proxy_target(*service_, "claude", "beta");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);

  auto claude = json_of(claude_path());
  EXPECT_EQ(str(claude.at("env").at("ANTHROPIC_BASE_URL")), base);
  EXPECT_EQ(str(claude.at("env").at("ANTHROPIC_AUTH_TOKEN")), kMark);
  EXPECT_EQ(claude.at("env").at("ANTHROPIC_DEFAULT_SONNET_MODEL_NAME"), "kimi-k2");
  std::string config = read_file(codex_dir() / "config.toml");
  EXPECT_TRUE(contains(config, "base_url = \"" + base + "/v1\"")) << config;
  EXPECT_TRUE(contains(config, "model = \"beta-1\"")) << config;
  EXPECT_EQ(read_file(gemini_dir() / ".env"), gemini_before);
  EXPECT_EQ(parse(*backup_of(AppType::Gemini)), parse(R"({"env":{"GEMINI_API_KEY":"AIza-beta"}})"));
  // The old backup's MCP server is kept in the new one.
  EXPECT_TRUE(contains(parse(*backup_of(AppType::Codex)).at("config").as_string().c_str(), "[mcp_servers.files]"));

  auto refused = switch_proxy_target(*service_, "claude", "official");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), msg::kOfficialRefused);

  auto status = service_->proxy_status();
  ASSERT_EQ(status.active_targets.size(), 3u);
  EXPECT_EQ(status.active_targets[0].provider_id, "beta");

  for (auto app : kTools) ASSERT_TRUE(service_->set_takeover_for_app(app, false));
  EXPECT_EQ(json_of(claude_path()).at("env").at("ANTHROPIC_AUTH_TOKEN"), "sk-beta");
  EXPECT_TRUE(contains(read_file(codex_dir() / "config.toml"), "model = \"beta-1\""));
  EXPECT_EQ(adapters::parse_gemini_env(read_file(gemini_dir() / ".env"))["GEMINI_API_KEY"], "AIza-beta");
}

TEST_F(TakeoverTest, ANewListenPortIsWrittenIntoTheTakenOverFiles) {
  for (auto app : kTools) ASSERT_TRUE(service_->set_takeover_for_app(app, true));
  ASSERT_TRUE(service_->stop_proxy_service_blocking());
  database::ProxyConfigStore proxy_config{*db_};
  auto config = proxy_config.get_proxy_config();
  ASSERT_TRUE(config);
  config->listen_port = 1;
  ASSERT_TRUE(proxy_config.update_proxy_config(*config));
  for (auto app : kTools) {
    auto applied = apply_proxy_config_to_live(*service_, app);
    ASSERT_TRUE(applied) << applied.error();
  }
  EXPECT_EQ(str(json_of(claude_path()).at("env").at("ANTHROPIC_BASE_URL")), "http://127.0.0.1:1");
  EXPECT_EQ(str(json_of(claude_path()).at("env").at("ANTHROPIC_DEFAULT_SONNET_MODEL_NAME")), "glm-4.6");
  EXPECT_TRUE(contains(read_file(codex_dir() / "config.toml"), "base_url = \"http://127.0.0.1:1/v1\""));
  EXPECT_EQ(adapters::parse_gemini_env(read_file(gemini_dir() / ".env"))["GOOGLE_GEMINI_BASE_URL"], "http://127.0.0.1:1");
  for (auto app : kTools) ASSERT_TRUE(service_->set_takeover_for_app(app, false));
  EXPECT_EQ(read_file(codex_dir() / "config.toml"), kCodexConfig);
  EXPECT_EQ(json_of(claude_path()), parse(std::string(kClaudeSettings)));
}

TEST_F(TakeoverTest, TheLiveCredentialIsCopiedIntoTheProvider) {
  add_provider(AppType::Claude,
               R"({"id":"acme","name":"Acme","settingsConfig":{"env":{"ANTHROPIC_AUTH_TOKEN":"old","ANTHROPIC_API_KEY":"old"}}})",
               true);
  add_provider(AppType::Codex, R"({"id":"acme","name":"Acme","settingsConfig":null})", true);
  ASSERT_TRUE(service_->set_takeover_for_app(AppType::Claude, true));
  ASSERT_TRUE(service_->set_takeover_for_app(AppType::Codex, true));
  database::ProviderStore providers{*db_};
  auto claude = providers.get_provider_by_id("acme", "claude");
  ASSERT_TRUE(claude && *claude);
  EXPECT_EQ((*claude)->settings_config, parse(R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-ant-real","ANTHROPIC_API_KEY":"sk-ant-real"}})"));
  auto codex = providers.get_provider_by_id("acme", "codex");
  ASSERT_TRUE(codex && *codex);
  EXPECT_EQ((*codex)->settings_config, parse(R"({"auth":{"OPENAI_API_KEY":"sk-codex-real"}})"));
}

TEST(TakeoverMarks, Cases) {
  for_each_case("proxy_takeover_marks.jsonl", [](const bj::object& c, const std::string& where) {
    std::string fn(c.at("fn").as_string());
    if (fn == "mark") {
      auto app = core::app_type_from_str(c.at("app").as_string());
      ASSERT_TRUE(app) << where;
      EXPECT_EQ(config_has_placeholder(*app, c.at("value")), c.at("expect").as_bool()) << where;
    } else if (fn == "local") {
      EXPECT_EQ(is_local_proxy_url(c.at("text").as_string()), c.at("expect").as_bool()) << where;
    } else if (fn == "match") {
      EXPECT_EQ(base_urls_match(c.at("a").as_string(), c.at("b").as_string()), c.at("expect").as_bool()) << where;
    } else if (fn == "uses") {
      EXPECT_EQ(codex_config_uses_base_url(c.at("config").as_string(), c.at("url").as_string()),
                c.at("expect").as_bool())
          << where;
    } else {
      bj::array got;
      for (const auto& [key, value] : claude_model_env_mapping(c.at("settings"))) got.push_back(bj::array{key, value});
      EXPECT_EQ(bj::value(got), c.at("expect")) << where;
    }
  });
}

TEST_F(TakeoverTest, FailuresFromTheCaseTable) {
  add_provider(AppType::Claude, R"({"id":"official","name":"Claude Official","category":"official","settingsConfig":{}})",
               false);
  for_each_case("proxy_takeover_errors.jsonl", [&](const bj::object& c, const std::string& where) {
    write_originals();
    for (auto app : kTools) {
      (void)database::ProxyStateStore{*db_}.delete_live_backup(records::as_str(app));
      (void)database::ProxyConfigStore{*db_}.set_proxy_flags(records::as_str(app), false, false);
    }
    add_provider(AppType::Claude, kClaudeProvider, true);
    add_provider(AppType::Codex, kCodexProvider, true);
    if (const auto* files = c.if_contains("files"))
      for (const auto& [path, text] : files->as_object()) {
        if (text.is_null()) fs::remove(home() / std::string(path));
        else write_file(home() / std::string(path), std::string(text.as_string()));
      }
    if (c.at("op") == "prepare") {
      auto provider = records::from_value<records::Provider>(
          c.contains("provider") ? c.at("provider") : parse(std::string(kCodexProvider)));
      ASSERT_TRUE(provider) << where;
      bj::value snapshot = bj::object{{"auth", bj::object()}, {"config", c.at("config")}};
      auto prepared = prepare_codex_takeover(snapshot, "http://127.0.0.1:1/v1", *provider);
      ASSERT_FALSE(prepared) << where;
      EXPECT_TRUE(prepared.error().starts_with(c.at("error_prefix").as_string())) << where << ": " << prepared.error();
      return;
    }
    if (service_->is_proxy_service_running()) {
      ASSERT_TRUE(service_->stop_proxy_service_blocking()) << where;
    }
    std::string app_text(c.at("app").as_string());
    auto app = core::app_type_from_str(app_text);
    if (const auto* provider = c.if_contains("provider")) add_provider(*app, json::write_compact(*provider), true);
    if (c.contains("no_current")) {
      ASSERT_TRUE(database::ProviderStore{*db_}.clear_current_provider(app_text)) << where;
    }
    if (const auto* backup = c.if_contains("backup")) {
      ASSERT_TRUE(database::ProxyStateStore{*db_}.save_live_backup(app_text, backup->as_string())) << where;
      ASSERT_TRUE(database::ProxyConfigStore{*db_}.set_proxy_flags(app_text, true, false)) << where;
    }
    auto files_before = home_files();
    auto backup_before = app ? backup_of(*app) : std::nullopt;
    bool flag_before = app && flag_of(*app);

    std::string op(c.at("op").as_string());
    std::expected<void, std::string> outcome;
    if (op == "enable") outcome = service_->set_takeover_for_app(*app, true);
    else if (op == "disable") outcome = service_->set_takeover_for_app(*app, false);
    else if (op == "clean") outcome = clean_takeover_placeholders(*app);
    else if (auto switched = hot_switch_provider(*service_, app_text, c.at("provider_id").as_string()); !switched)
      outcome = std::unexpected(switched.error());
    ASSERT_FALSE(outcome) << where;
    if (const auto* exact = c.if_contains("error")) {
      std::string expected(exact->as_string());
      if (auto at = expected.find("{home}"); at != std::string::npos) expected.replace(at, 6, home().string());
      EXPECT_EQ(outcome.error(), expected) << where;
    } else {
      EXPECT_TRUE(outcome.error().starts_with(c.at("error_prefix").as_string())) << where << ": " << outcome.error();
    }
    if (c.contains("unchanged")) {
      EXPECT_EQ(home_files(), files_before) << where;
      if (app) {
        EXPECT_EQ(backup_of(*app), backup_before) << where;
        EXPECT_EQ(flag_of(*app), flag_before) << where;
      }
    }
    if (const auto* running = c.if_contains("running")) {
      EXPECT_EQ(service_->is_proxy_service_running(), running->as_bool()) << where;
    }
  });
}

}  // namespace
}  // namespace velmora::proxy::testing
