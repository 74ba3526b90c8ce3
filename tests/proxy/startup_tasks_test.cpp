// What the program does in the background once it is up: the recovery
// after a crash during a takeover followed by taking the flagged tools over
// again, a failed restore undone, the Claude Desktop route turned off when
// it cannot start, and the usage sync (cost backfill, then the imports at
// once and on every tick).

#include "shell/startup_tasks.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "adapters/claude_desktop_config.hpp"
#include "base/log.hpp"
#include "database/dao/settings.hpp"
#include "database/db_support.hpp"
#include "database/usage_seed.hpp"
#include "proxy/takeover_support.hpp"
#include "support/log_capture.hpp"

namespace velmora::proxy::testing {
namespace {

using records::AppType;

using LogLines = velmora::testing::LogCapture;

class StartupTasksTest : public TakeoverTest {
 protected:
  shell::StartupTasks tasks(std::shared_ptr<ProxyService> service) { return {db_, std::move(service), nullptr, {}}; }
  std::string snippet(AppType app) {
    auto stored = database::SettingsStore(*db_).get_common_config_snippet(records::as_str(app));
    return stored && *stored ? **stored : "";
  }
};

TEST_F(StartupTasksTest, AStartAfterACrashGivesTheFilesBackThenTakesTheFlaggedToolsOverAgain) {
  LogLines log;
  for (auto app : {AppType::Claude, AppType::Codex}) ASSERT_TRUE(service_->set_takeover_for_app(app, true));
  // The process ends without restoring: the files still point at a proxy
  // that is gone and the backups stay. The next run has a service of its own.
  ASSERT_TRUE(service_->stop_proxy_service_blocking());
  auto next_run = std::make_shared<ProxyService>(db_, io_);

  shell::run_takeover_recovery_task(tasks(next_run));

  EXPECT_TRUE(log.has("检测到上次异常退出（存在接管残留），正在恢复 Live 配置..."));
  EXPECT_TRUE(log.has(R"(检测到上次代理状态需要恢复，应用列表: ["claude", "codex"])"));
  EXPECT_TRUE(log.has("✓ 已恢复 claude 的代理接管状态"));
  EXPECT_TRUE(log.has("✓ 已恢复 codex 的代理接管状态"));
  // Taken over again with fresh backups of the real files; Gemini untouched.
  EXPECT_TRUE(next_run->live_config_has_placeholder(AppType::Claude));
  EXPECT_TRUE(next_run->live_config_has_placeholder(AppType::Codex));
  EXPECT_EQ(read_file(gemini_dir() / ".env"), kGeminiEnv);
  auto claude_backup = backup_of(AppType::Claude);
  ASSERT_TRUE(claude_backup);
  EXPECT_EQ(claude_backup->find(kMark), std::string::npos) << *claude_backup;
  // The snippets come from the files given back, never from the taken-over form.
  EXPECT_EQ(snippet(AppType::Claude).find(kMark), std::string::npos) << snippet(AppType::Claude);
  EXPECT_EQ(snippet(AppType::Claude).find("127.0.0.1"), std::string::npos) << snippet(AppType::Claude);
  if (next_run->is_proxy_service_running()) (void)next_run->stop_proxy_service_blocking();
  // The statistics' hourly sums were built by the same pass.
  auto guard = db_->lock();
  ASSERT_TRUE(guard);
  EXPECT_TRUE(guard->conn().query_int64("SELECT COUNT(*) FROM usage_sums.usage_log_sums_state").has_value());
}

TEST_F(StartupTasksTest, ATakeoverThatFailsAtStartIsReleasedAndABlockedRouteTurnedOff) {
  LogLines log;
  // Gemini is flagged but has no provider any more: its takeover fails.
  ASSERT_TRUE(service_->set_takeover_for_app(AppType::Gemini, true));
  ASSERT_TRUE(service_->set_takeover_for_app(AppType::Gemini, false));
  auto config = database::ProxyConfigStore{*db_}.get_app_proxy_config("gemini");
  ASSERT_TRUE(config);
  config->enabled = true;
  ASSERT_TRUE(database::ProxyConfigStore{*db_}.update_app_proxy_config(*config));
  ASSERT_TRUE(database::ProviderStore{*db_}.clear_current_provider("gemini"));
  ASSERT_TRUE(database::ProviderStore{*db_}.delete_provider("gemini", "acme"));
  // The route is wanted but its port is held by someone else.
  boost::asio::io_context holder_io;
  boost::asio::ip::tcp::acceptor holder(holder_io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  auto proxy_config = database::ProxyConfigStore{*db_}.get_proxy_config();
  ASSERT_TRUE(proxy_config);
  proxy_config->listen_port = holder.local_endpoint().port();
  ASSERT_TRUE(database::ProxyConfigStore{*db_}.update_proxy_config(*proxy_config));
  ASSERT_TRUE(database::SettingsStore(*db_).set_setting(adapters::kClaudeDesktopRouteEnabledKey, "true"));

  shell::restore_proxy_state(*service_, *db_);

  EXPECT_TRUE(log.has(R"(检测到上次代理状态需要恢复，应用列表: ["gemini"])"));
  EXPECT_EQ(log.starting_with("✗ 恢复 gemini 的代理接管状态失败: ").size(), 1u);
  EXPECT_FALSE(flag_of(AppType::Gemini));
  EXPECT_EQ(log.starting_with("✗ 恢复 Claude Desktop 本地路由失败: ").size(), 1u);
  auto route = adapters::is_claude_desktop_route_enabled(*db_);
  ASSERT_TRUE(route);
  EXPECT_FALSE(*route);
}

TEST_F(StartupTasksTest, NothingFlaggedNothingDone) {
  LogLines log;
  shell::restore_proxy_state(*service_, *db_);
  EXPECT_TRUE(log.starting_with("检测到上次代理状态").empty());
  EXPECT_FALSE(service_->is_proxy_service_running());
}

TEST_F(StartupTasksTest, TheUsageSyncPricesFirstThenImportsAtOnceAndOnEveryTick) {
  LogLines log;
  database::testing::exec(db_->lock()->conn(),
                          "INSERT INTO model_pricing VALUES ('velmora-test-out', 'T', '0', '15', '0', '0')");
  database::testing::insert_log(db_->lock()->conn(), {.id = "unpriced", .model = "velmora-test-out", .output = 1000});

  std::atomic<int> claude_calls{0};
  std::atomic<int> codex_calls{0};
  std::atomic<bool> priced_before_import{false};
  commands::usage::SessionUsageImporters importers;
  importers.claude = [&](database::Database& db) -> base::Result<records::SessionUsageSyncResult> {
    if (claude_calls++ == 0) {
      priced_before_import = database::testing::one_of(
                                 db.lock()->conn(),
                                 "SELECT total_cost_usd FROM proxy_request_logs WHERE request_id = 'unpriced'") ==
                             "0.015000";
    }
    return records::SessionUsageSyncResult{};
  };
  importers.codex = [&](database::Database&) -> base::Result<records::SessionUsageSyncResult> {
    ++codex_calls;
    return std::unexpected(base::AppError::message("no sessions folder"));
  };
  // Last of a pass: once it has run twice, no pass is under way.
  std::atomic<int> opencode_calls{0};
  importers.opencode = [&](database::Database&) -> base::Result<records::SessionUsageSyncResult> {
    ++opencode_calls;
    return records::SessionUsageSyncResult{};
  };
  auto control = std::make_shared<shell::BackgroundControl>();
  boost::asio::co_spawn(io_, shell::usage_sync_task(db_, importers, std::chrono::seconds(1), control),
                        boost::asio::detached);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (opencode_calls < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(codex_calls.load(), 2);
  EXPECT_TRUE(priced_before_import);
  EXPECT_GE(claude_calls.load(), 2);
  auto failures = log.starting_with("Codex usage");
  ASSERT_GE(failures.size(), 2u);
  EXPECT_EQ(failures[0], "Codex usage initial sync failed: no sessions folder");
  EXPECT_EQ(failures[1], "Codex usage periodic sync failed: no sessions folder");
  // Successes and the imports that are not built say nothing.
  EXPECT_TRUE(log.starting_with("Session usage").empty());
  EXPECT_TRUE(log.starting_with("Gemini usage").empty());
  EXPECT_TRUE(log.starting_with("Usage cost startup backfill").empty());
  // A pass may be on the blocking pool: it ends into the loop before
  // TearDown stops it.
  control->stop();
}

// The shell stops the background work before it takes the runtime down:
// work on the blocking pool ends by resuming on the runtime, and the
// recovery starts the periodic tasks there.
TEST_F(StartupTasksTest, AStopWaitsForThePassUnderWayAndNoPassStartsAfterIt) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  commands::usage::SessionUsageImporters importers;
  importers.claude = [&](database::Database&) -> base::Result<records::SessionUsageSyncResult> {
    if (calls++ == 0) {
      entered.set_value();
      released.wait();
    }
    return records::SessionUsageSyncResult{};
  };
  auto control = std::make_shared<shell::BackgroundControl>();
  boost::asio::co_spawn(io_, shell::usage_sync_task(db_, importers, std::chrono::seconds(1), control),
                        boost::asio::detached);
  entered.get_future().wait();

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    control->stop();
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(stopped) << "the stop did not wait for the pass on the blocking pool";
  release.set_value();
  stopper.join();
  EXPECT_EQ(calls.load(), 1);
  // The ticks go on (one a second) but start no pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_FALSE(control->enter());
}

TEST_F(StartupTasksTest, AStopWaitsForTheRecoveryWhichThenStartsNothingOnTheRuntime) {
  ASSERT_TRUE(service_->set_takeover_for_app(AppType::Claude, true));
  LogLines log;
  // The periodic tasks would land on this one; it is never run, so they
  // would stay there.
  boost::asio::io_context runtime;
  auto started = tasks(service_);
  started.runtime = &runtime;
  auto control = started.control;
  shell::start_takeover_recovery_task(std::move(started));
  control->stop();
  // The recovery ran to its end (its restore goes through the service's
  // own loop) before the stop returned, and started nothing after it.
  EXPECT_TRUE(log.has("✓ 已恢复 claude 的代理接管状态"));
  EXPECT_EQ(runtime.poll(), 0u);
}

}  // namespace
}  // namespace velmora::proxy::testing
