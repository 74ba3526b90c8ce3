// The real `velmora` killed with SIGKILL at random points while it takes
// the tools over and gives them back: right after the kill every tool's
// files are whole and either the user's own or the taken-over form, and
// after the next start (which takes the still flagged tools over again)
// releasing the tools gives the user's files back.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <random>
#include <thread>

#include "core/paths.hpp"
#include "core/settings_store.hpp"
#include "database/dao/providers.hpp"
#include "database/dao/proxy_config.hpp"
#include "database/dao/settings.hpp"
#include "database/database.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "records/io.hpp"
#include "records/proxy_settings.hpp"
#include "shell/process.hpp"

namespace velmora::proxy {
namespace {

namespace fs = std::filesystem;
using velmora::testing::Child;
using velmora::testing::eventually;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

const std::string kVelmora = std::string(VELMORA_BUILD_DIR) + "/velmora";
// 200 kills in all, in four shards that run side by side.
constexpr int kShards = 4;
#ifdef __SANITIZE_ADDRESS__
// Instrumented, every start and every call of the program takes seconds:
// fewer kills, so that a shard ends within the test's time limit.
constexpr int kRoundsPerShard = 8;
#else
constexpr int kRoundsPerShard = 50;
#endif

std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// The files as the writers print them, so that a restore gives the same
// bytes back.
std::string sorted_json(std::string_view text) { return json::write_sorted_pretty(*json::parse(text)); }

class TakeoverCrash : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "run");
    fs::permissions(tmp_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    env_ = {{"ZEMBRA_TEST_HOME", home().string()},
            {"HOME", (tmp_ / "user").string()},
            {"XDG_RUNTIME_DIR", (tmp_ / "run").string()},
            {"LANG", "C"}};
    originals_ = {
        {".claude/settings.json",
         sorted_json(R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-ant-real","ANTHROPIC_BASE_URL":"https://api.acme.test",)"
                     R"j("ANTHROPIC_MODEL":"glm-4.6"},"permissions":{"allow":["Bash(ls)"]}})j")},
        {".codex/auth.json", sorted_json(R"({"OPENAI_API_KEY":"sk-codex-real"})")},
        {".codex/config.toml",
         "# mine\nmodel_provider = \"acme\"\nmodel = \"gpt-5\"  # pinned\n\n[model_providers.acme]\nname = \"Acme\"\n"
         "base_url = \"https://api.acme.test/v1\"\nwire_api = \"responses\"\n"},
        {".gemini/.env", "GEMINI_API_KEY=AIza-real\nGOOGLE_GEMINI_BASE_URL=https://gemini.acme.test"},
    };
    for (const auto& [path, text] : originals_) write_file(home() / path, text);
    prepare_database();
  }

  fs::path home() const { return tmp_ / "home"; }
  fs::path log_file() const { return home() / ".velmora" / "logs" / "velmora.log"; }

  // The database with one current provider per tool and a free port,
  // written before the program first starts.
  void prepare_database() {
    velmora::testing::ScopedEnv home_env("ZEMBRA_TEST_HOME", home().string());
    core::set_app_config_dir_override(home() / ".velmora");
    {
      auto db = database::Database::init();
      ASSERT_TRUE(db) << db.error().to_string();
      database::ProviderStore providers{**db};
      for (auto [app, json] : {std::pair{"claude", R"({"id":"acme","name":"Acme","settingsConfig":{"env":{"ANTHROPIC_AUTH_TOKEN":"sk-ant-real"}}})"},
                               std::pair{"codex", R"({"id":"acme","name":"Acme","settingsConfig":{"auth":{"OPENAI_API_KEY":"sk-codex-real"},"config":"model = \"gpt-5\"\n"}})"},
                               std::pair{"gemini", R"({"id":"acme","name":"Acme","settingsConfig":{"env":{"GEMINI_API_KEY":"AIza-real"}}})"}}) {
        auto provider = records::from_text<records::Provider>(json);
        ASSERT_TRUE(provider);
        ASSERT_TRUE(providers.save_provider(app, *provider));
        ASSERT_TRUE(providers.set_current_provider(app, "acme"));
      }
      database::ProxyConfigStore proxy_config{**db};
      auto config = proxy_config.get_proxy_config();
      ASSERT_TRUE(config);
      config->listen_address = "127.0.0.1";
      config->listen_port = free_port();
      ASSERT_TRUE(proxy_config.update_proxy_config(*config));
      // The start-up restore says at debug level that it found nothing to
      // restore; restore_finished waits for that line.
      ASSERT_TRUE(database::SettingsStore{**db}.save_log_config({true, "debug"}));
    }
    core::set_app_config_dir_override(std::nullopt);
    core::reload_settings();
  }

  // Each start begins a new log file.
  std::unique_ptr<Child> start_host() {
    fs::remove(log_file());
    auto host = std::make_unique<Child>(std::vector<std::string>{kVelmora}, env_);
    EXPECT_TRUE(eventually([&] {
      return fs::exists(log_file()) && read_file(log_file()).find("serving commands on") != std::string::npos;
    })) << "the program did not start";
    return host;
  }
  std::string sql_value(const std::string& query) {
    sqlite3* db = nullptr;
    sqlite3_open((home() / ".velmora" / "velmora.db").c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }
  bool invoke_takeover(std::string_view app, bool enabled) {
    std::string args = std::string(R"({"appType":")") + std::string(app) + R"(","enabled":)" +
                       (enabled ? "true" : "false") + "}";
    auto r = velmora::testing::run({kVelmora, "invoke", "set_proxy_takeover_for_app", args}, env_,
                                   std::chrono::seconds(10));
    return r.exit_code == 0;
  }
  // Whether the start-up task has taken over again every tool it found
  // flagged (or found none).
  bool restore_finished() const {
    std::string log = fs::exists(log_file()) ? read_file(log_file()) : "";
    if (log.find("启动时无需恢复代理状态") != std::string::npos) return true;
    auto at = log.find("检测到上次代理状态需要恢复，应用列表: ");
    if (at == std::string::npos) return false;
    std::string list = log.substr(at, log.find('\n', at) - at);
    for (std::string_view app : {"claude", "codex", "gemini"}) {
      bool listed = list.find('"' + std::string(app) + '"') != std::string::npos;
      if (listed && log.find("恢复 " + std::string(app) + " 的代理接管状态") == std::string::npos) return false;
    }
    return true;
  }
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& [path, _] : originals_) out[path] = fs::exists(home() / path) ? read_file(home() / path) : "<missing>";
    return out;
  }

  TempDir tmp_;
  std::map<std::string, std::string> env_;
  std::map<std::string, std::string> originals_;
};

constexpr std::string_view kTools[] = {"claude", "codex", "gemini"};

TEST_P(TakeoverCrash, EveryFileIsOriginalOrTakenOverAfterAKillAndOriginalAfterRecovery) {
  ASSERT_TRUE(fs::exists(kVelmora));
  // A whole round without a kill: the taken-over form of each file and how
  // long the round takes.
  auto host = start_host();
  auto began = std::chrono::steady_clock::now();
  for (auto app : kTools) ASSERT_TRUE(invoke_takeover(app, true)) << app;
  auto taken = files();
  for (const auto& [path, text] : taken)
    if (path != ".codex/auth.json") {
      EXPECT_NE(text, originals_.at(path)) << path;
    }
  if (GetParam() == 0) {
    // The switch command answers the service's texts.
    auto refused = velmora::testing::run(
        {kVelmora, "invoke", "switch_proxy_provider", R"({"appType":"claude","providerId":"nope"})"}, env_);
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_NE((refused.out + refused.err).find("供应商不存在: nope"), std::string::npos) << refused.out << refused.err;
  }
  for (auto app : kTools) ASSERT_TRUE(invoke_takeover(app, false)) << app;
  auto round = std::chrono::steady_clock::now() - began;
  ASSERT_EQ(files(), originals_);

  std::mt19937 random(20261217 + GetParam());
  std::uniform_int_distribution<long> pick(0, std::chrono::duration_cast<std::chrono::microseconds>(round).count());
  for (int i = 0; i < kRoundsPerShard; ++i) {
    std::atomic<bool> stop{false};
    std::thread worker([&] {
      for (bool enabled : {true, false})
        for (auto app : kTools)
          if (stop || !invoke_takeover(app, enabled)) return;
    });
    std::this_thread::sleep_for(std::chrono::microseconds(pick(random)));
    host->signal(SIGKILL);
    host->wait();
    stop = true;
    worker.join();

    auto after_kill = files();
    for (const auto& [path, text] : after_kill)
      ASSERT_TRUE(text == originals_.at(path) || text == taken.at(path))
          << "round " << i << ": " << path << " is neither the original nor the taken-over form:\n" << text;

    // The next start gives the files back, then takes the tools whose flag
    // the kill left set over again; releasing them gives the originals.
    host = start_host();
    ASSERT_TRUE(eventually([&] { return restore_finished(); })) << "round " << i << ": the start-up restore did not end";
    for (auto app : kTools) ASSERT_TRUE(invoke_takeover(app, false)) << "round " << i << ": " << app;
    ASSERT_EQ(files(), originals_) << "round " << i << ": the recovery did not give the originals back";
    ASSERT_EQ(sql_value("SELECT COUNT(*) FROM proxy_live_backup"), "0") << "round " << i;
  }
  // The last run quits cleanly (under the sanitizers: without a finding).
  host->signal(SIGTERM);
  auto ended = host->wait(std::chrono::seconds(15));
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
}

INSTANTIATE_TEST_SUITE_P(Shards, TakeoverCrash, ::testing::Range(0, kShards));

}  // namespace
}  // namespace velmora::proxy
