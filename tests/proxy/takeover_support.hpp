#pragma once
// A scratch home with realistic Claude Code, Codex and Gemini CLI files, the
// application's database holding one current provider per tool, and a
// proxy service whose servers run on an I/O thread of the test's own.

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "adapters/temp_home.hpp"
#include "database/dao/providers.hpp"
#include "database/dao/proxy_config.hpp"
#include "database/dao/proxy_state.hpp"
#include "database/database.hpp"
#include "json/reader.hpp"
#include "proxy/server.hpp"
#include "proxy/service.hpp"
#include "records/io.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::proxy::testing {

namespace fs = std::filesystem;
namespace bj = boost::json;
using velmora::testing::read_file;
using velmora::testing::write_file;

// The placeholder credential a taken-over file carries.
inline constexpr std::string_view kMark = "LPDAW_BWBUQZN";

inline constexpr std::string_view kClaudeSettings =
    R"j({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-ant-real","ANTHROPIC_BASE_URL":"https://api.acme.test","ANTHROPIC_MODEL":"glm-4.6"},"model":"sonnet","permissions":{"allow":["Bash(ls)"]}})j";
inline constexpr std::string_view kCodexAuth = R"({"OPENAI_API_KEY":"sk-codex-real","auth_mode":"apikey"})";
inline constexpr std::string_view kCodexConfig = R"(# my Codex settings
model_provider = "acme"
model = "gpt-5"  # the model I use

[model_providers.acme]
name = "Acme"   # shown in the picker
base_url = "https://api.acme.test/v1"
wire_api = "responses"

# servers
[mcp_servers.files]
command = "files-mcp"
)";
inline constexpr std::string_view kGeminiEnv =
    "GEMINI_API_KEY=AIza-real\nGEMINI_MODEL=gemini-2.5-pro\nGOOGLE_GEMINI_BASE_URL=https://gemini.acme.test";

// The current providers: what the tools' files hold.
inline constexpr std::string_view kClaudeProvider =
    R"({"id":"acme","name":"Acme","settingsConfig":{"env":{"ANTHROPIC_AUTH_TOKEN":"sk-ant-real","ANTHROPIC_BASE_URL":"https://api.acme.test","ANTHROPIC_MODEL":"glm-4.6"}}})";
inline constexpr std::string_view kCodexProvider =
    R"({"id":"acme","name":"Acme","settingsConfig":{"auth":{"OPENAI_API_KEY":"sk-codex-real"},"config":"model_provider = \"acme\"\nmodel = \"gpt-5\"\n\n[model_providers.acme]\nname = \"Acme\"\nbase_url = \"https://api.acme.test/v1\"\nwire_api = \"responses\"\n"}})";
inline constexpr std::string_view kGeminiProvider =
    R"({"id":"acme","name":"Acme","settingsConfig":{"env":{"GEMINI_API_KEY":"AIza-real","GOOGLE_GEMINI_BASE_URL":"https://gemini.acme.test"}}})";

class TakeoverTest : public adapters::testing::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    auto opened = database::Database::init();
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_ = *opened;
    // A port of the system's choosing: parallel tests never collide.
    database::ProxyConfigStore proxy_config{*db_};
    auto config = proxy_config.get_proxy_config();
    ASSERT_TRUE(config);
    config->listen_address = "127.0.0.1";
    config->listen_port = 0;
    ASSERT_TRUE(proxy_config.update_proxy_config(*config));
    io_thread_ = std::thread([this] { io_.run(); });
    service_ = std::make_shared<ProxyService>(db_, io_);
    write_originals();
    add_provider(records::AppType::Claude, kClaudeProvider, true);
    add_provider(records::AppType::Codex, kCodexProvider, true);
    add_provider(records::AppType::Gemini, kGeminiProvider, true);
  }
  void TearDown() override {
    if (service_->is_proxy_service_running()) (void)service_->stop_proxy_service_blocking();
    service_.reset();
    work_.reset();
    io_.stop();
    io_thread_.join();
    TempHomeTest::TearDown();
  }

  void write_originals() {
    write_file(claude_path(), std::string(kClaudeSettings));
    write_file(codex_dir() / "auth.json", std::string(kCodexAuth));
    write_file(codex_dir() / "config.toml", std::string(kCodexConfig));
    write_file(gemini_dir() / ".env", std::string(kGeminiEnv));
  }
  void add_provider(records::AppType app, std::string_view json, bool current) {
    auto provider = records::from_text<records::Provider>(json);
    ASSERT_TRUE(provider) << provider.error().to_string();
    database::ProviderStore providers{*db_};
    ASSERT_TRUE(providers.save_provider(records::as_str(app), *provider));
    if (current) {
      ASSERT_TRUE(providers.set_current_provider(records::as_str(app), provider->id));
    }
  }

  fs::path claude_path() const { return home() / ".claude" / "settings.json"; }
  fs::path codex_dir() const { return home() / ".codex"; }
  fs::path gemini_dir() const { return home() / ".gemini"; }
  static bj::value json_of(const fs::path& path) { return parse(read_file(path)); }

  std::optional<std::string> backup_of(records::AppType app) {
    auto row = database::ProxyStateStore{*db_}.get_live_backup(records::as_str(app));
    EXPECT_TRUE(row);
    if (!row || !*row) return std::nullopt;
    return (*row)->original_config;
  }
  bool flag_of(records::AppType app) {
    auto row = database::ProxyConfigStore{*db_}.get_app_proxy_config(records::as_str(app));
    return row && row->enabled;
  }
  std::string proxy_base() {
    auto server = service_->running_server();
    EXPECT_TRUE(server);
    return server ? "http://127.0.0.1:" + std::to_string(get_proxy_server_status(*server).port) : "";
  }
  // Every file under the home folder with its bytes.
  std::map<std::string, std::string> home_files() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(home()))
      if (entry.is_regular_file()) out[fs::relative(entry.path(), home()).string()] = read_file(entry.path());
    return out;
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread io_thread_;
  std::shared_ptr<database::Database> db_;
  std::shared_ptr<ProxyService> service_;
};

}  // namespace velmora::proxy::testing
