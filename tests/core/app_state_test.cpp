/*
 * Checks the state the application shares while it runs: the objects built around one database,
 * the cache of usage and quota results, the startup results kept for the page, and the notifier
 * that turns bursts of log writes into single UI events. The startup holders are free functions
 * with state outside any object, so the steps of their test depend on their order. The notifier
 * tests run an io_context on a second thread and watch a recording sink, which therefore guards
 * its list with a mutex.
 */
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "core/app_state.hpp"
#include "core/usage_events.hpp"
#include "records/io.hpp"

// Stand-ins for the lower layers' types, complete only in this test.
namespace velmora::database {
class Database {
 public:
  int id = 7;
};
}  // namespace velmora::database
namespace velmora::proxy {
class ProxyService {
 public:
  explicit ProxyService(std::shared_ptr<database::Database> db) : db(std::move(db)) {}
  std::shared_ptr<database::Database> db;
};
}  // namespace velmora::proxy

namespace velmora::core {
namespace {

using namespace std::chrono_literals;
using base::log::Capture;
using base::log::Level;

TEST(AppState, BuiltOnOneDatabase) {
  auto db = std::make_shared<database::Database>();
  // The factory gets its own shared pointer and moves it into the service, so no extra owner is
  // left behind.
  AppState state = AppState::create(db, [](std::shared_ptr<database::Database> d) {
    return std::make_shared<proxy::ProxyService>(std::move(d));
  });
  EXPECT_EQ(state.db, db);
  EXPECT_EQ(state.proxy_service->db, db);
  // The three owners are the local variable, the state and the proxy service. A fourth would mean
  // that something else keeps the database alive.
  EXPECT_EQ(db.use_count(), 3);
  ASSERT_TRUE(state.usage_cache);
  EXPECT_EQ(state.usage_cache->usage(AppType::Claude, "p"), std::nullopt);
}

TEST(UsageCache, KeepsLatestResults) {
  auto cache = new_usage_cache();
  cache->set_usage(AppType::Claude, "p", boost::json::value(1));
  // Usage is keyed by app and provider id together: this replaces the 1 stored above, while the
  // Codex entry with the same id stays separate. A quota is keyed by app alone.
  cache->set_usage(AppType::Claude, "p", boost::json::value(2));
  cache->set_usage(AppType::Codex, "p", boost::json::value(3));
  cache->set_quota(AppType::Gemini, boost::json::value("q"));
  EXPECT_EQ(*cache->usage(AppType::Claude, "p"), boost::json::value(2));
  EXPECT_EQ(*cache->usage(AppType::Codex, "p"), boost::json::value(3));
  EXPECT_EQ(*cache->quota(AppType::Gemini), boost::json::value("q"));
  cache->remove_usage(AppType::Claude, "p");
  EXPECT_EQ(cache->usage(AppType::Claude, "p"), std::nullopt);
  cache->clear();
  EXPECT_EQ(cache->quota(AppType::Gemini), std::nullopt);
}

TEST(StartupStatus, HoldersAnswerOnceOrRepeatedly) {
  // This holds only if nothing in the process has set the error earlier.
  EXPECT_EQ(read_init_error(), std::nullopt);
  set_init_error(db_version_too_new_error("/d/velmora.db", 15));
  auto first = read_init_error();
  ASSERT_TRUE(first);
  // The init error can be read again and again, whereas the take functions below hand their result
  // out once and then are empty.
  EXPECT_EQ(read_init_error(), first);
  EXPECT_EQ(records::to_compact(*first),
            R"({"path":"/d/velmora.db","error":"数据库版本过新（15），当前应用仅支持 14，请升级应用后再尝试。",)"
            R"("kind":"db_version_too_new","db_version":15,"supported_version":14})");
  // Unset optional fields are left out of the JSON and are not written as null.
  EXPECT_EQ(records::to_compact(records::InitErrorPayload{"/p", "e", std::nullopt, std::nullopt, std::nullopt}),
            R"({"path":"/p","error":"e"})");

  EXPECT_FALSE(take_migration_result());
  set_migration_result(true);
  EXPECT_TRUE(take_migration_result());
  EXPECT_FALSE(take_migration_result());

  EXPECT_EQ(take_skills_migration_result(), std::nullopt);
  set_skills_migration_count(3);
  auto counted = take_skills_migration_result();
  ASSERT_TRUE(counted);
  EXPECT_EQ(records::to_compact(*counted), R"({"count":3})");
  EXPECT_EQ(take_skills_migration_result(), std::nullopt);
  set_skills_migration_error("bad zip");
  // An error is reported with a count of 0, while a plain count carries no error field.
  EXPECT_EQ(records::to_compact(*take_skills_migration_result()), R"({"count":0,"error":"bad zip"})");
}

class RecordingSink final : public UiEventSink {
 public:
  // The event is recorded before the failure is returned, so count() also includes failed
  // attempts; the tests use this to see that an emit was tried.
  std::expected<void, std::string> emit(std::string_view event, const boost::json::value& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), payload);
    if (fail) return std::unexpected(std::string("window closed"));
    return {};
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, boost::json::value>> events;
  bool fail = false;
};

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runner = std::thread([this] { runtime.run(); });
  }
  void TearDown() override {
    // The order matters for a clean end: stop() makes run() return even with a timer pending, and
    // join() must finish before the members are destroyed, since destroying a joinable std::thread
    // ends the program.
    guard.reset();
    runtime.stop();
    runner.join();
  }
  boost::asio::io_context runtime;
  // Without this guard run() would return at once for lack of work, and later events would never
  // be handled.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{runtime.get_executor()};
  std::thread runner;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  UsageLogNotifier notifier;

  // Waits (at most two seconds) until the sink has seen `n` events.
  bool wait_for(std::size_t n) {
    // The loop ends early once enough events are there, but the result demands exactly n, so a
    // surplus event fails the test.
    for (int i = 0; i < 200 && sink->count() < n; ++i) std::this_thread::sleep_for(10ms);
    return sink->count() == n;
  }
};

TEST_F(NotifierTest, NothingBeforeInit) {
  notifier.notify();
  // The pause outlasts the 200 ms window, so an event that was merely delayed would show up.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sink->count(), 0u);
}

TEST_F(NotifierTest, BurstGivesOneEvent) {
  Capture capture;
  notifier.init(sink, runtime);
  EXPECT_TRUE(capture.contains(Level::Info, "zembra_lib::usage_events", "[usage-event] AppHandle 已注入，事件推送启用"));
  // Fifty writes well inside the 200 ms window.
  for (int i = 0; i < 50; ++i) notifier.notify();
  ASSERT_TRUE(wait_for(1));
  // A second event from the same burst would arrive during this pause.
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(sink->count(), 1u);
  EXPECT_EQ(sink->events[0].first, "usage-log-recorded");
  EXPECT_TRUE(sink->events[0].second.is_null());

  // A write after the event was sent starts the next one.
  notifier.notify();
  ASSERT_TRUE(wait_for(2));
  notifier.notify();
  ASSERT_TRUE(wait_for(3));
}

TEST_F(NotifierTest, SecondInitIsIgnoredAndFailedEmitIsLogged) {
  Capture capture;
  notifier.init(sink, runtime);
  auto other = std::make_shared<RecordingSink>();
  notifier.init(other, runtime);
  EXPECT_TRUE(capture.contains(Level::Debug, "zembra_lib::usage_events", "usage_events::init 重复调用，已忽略"));
  // Set before notify(), so the runtime thread sees it when it emits.
  sink->fail = true;
  notifier.notify();
  ASSERT_TRUE(wait_for(1));
  EXPECT_EQ(other->count(), 0u);
  const std::string_view warning = "emit usage-log-recorded 失败: window closed";
  // The warning is logged after emit has returned, so it can lag behind the recorded event; this
  // waits up to one second for it.
  for (int i = 0; i < 100 && !capture.contains(Level::Warn, "zembra_lib::usage_events", warning); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(capture.contains(Level::Warn, "zembra_lib::usage_events", warning));
  // Not retried.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sink->count(), 1u);
}

}  // namespace
}  // namespace velmora::core
