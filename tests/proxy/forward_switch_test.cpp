// The failover switch: hot switch behind the takeover interface, tray and
// event, and the cases that switch nothing.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "core/usage_events.hpp"
#include "forward_support.hpp"
#include "json/writer.hpp"
#include "proxy/blocking.hpp"
#include "services/provider/proxy_takeover.hpp"

namespace velmora::proxy {
namespace {

using base::log::Capture;
using base::log::Level;
using testing::ForwardTest;

// What the host saw, in order: "tray", "event NAME PAYLOAD", "switch ID".
struct Journal {
  // Entries may come from an async thread or the blocking pool while the test reads, so both sides
  // lock, and read() hands out a copy.
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
  std::vector<std::string> read() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

// Stands in for the takeover service: it notes each switch and stores the new current provider in
// the test database, so later calls to the manager see the change. The members that return an
// empty Outcome merely report success.
class FakeTakeover final : public services::provider::ProxyTakeover {
 public:
  FakeTakeover(database::Database& db, Journal& journal) : db_(db), journal_(journal) {}
  bool is_proxy_service_running() const override { return true; }
  services::provider::SwitchLockManager::Guard acquire_switch_lock(records::AppType app) override {
    return locks_.acquire_switch_lock(records::as_str(app));
  }
  Outcome switch_provider_in_takeover(records::AppType app, std::string_view id) override {
    // Waits before anything is noted or stored, which lets a test keep a switch in progress for as
    // long as it likes.
    if (hold) hold->wait();
    // Noted before the refusal below, so the journal also shows attempts that were turned down.
    journal_.add("switch " + std::string(id));
    if (id == "official") return std::unexpected(std::string("代理接管模式下不能切换到官方供应商 (Cannot switch to official provider during proxy takeover)"));
    auto set = database::ProviderStore(db_).set_current_provider(records::as_str(app), id);
    if (!set) return std::unexpected(set.error().to_string());
    return {};
  }
  bool live_config_has_placeholder(records::AppType) override { return true; }
  Outcome refresh_takeover_backup(records::AppType, const records::Provider&) override { return {}; }
  Outcome sync_claude_live_in_takeover(const records::Provider&) override { return {}; }
  Outcome sync_codex_live_in_takeover(const records::Provider&) override { return {}; }
  Outcome set_takeover_for_app(records::AppType, bool) override { return {}; }

  // Not owned. The future it points to must outlive the switch, so a test sets it before the
  // switch starts and clears it once the switch has finished.
  std::shared_future<void>* hold = nullptr;

 private:
  database::Database& db_;
  Journal& journal_;
  services::provider::SwitchLockManager locks_;
};

class RecordingSink final : public core::UiEventSink {
 public:
  explicit RecordingSink(Journal& journal) : journal_(journal) {}
  std::expected<void, std::string> emit(std::string_view event, const boost::json::value& payload) override {
    // The payload is written out as compact JSON, so the comparisons cover its member order as
    // well as its values.
    journal_.add("event " + std::string(event) + " " + json::write_compact(payload));
    return {};
  }

 private:
  Journal& journal_;
};

class SwitchTest : public ForwardTest {
 protected:
  void SetUp() override {
    // The base fixture must go first, since the fake takeover below keeps a reference to the
    // database that it opens.
    ForwardTest::SetUp();
    takeover_ = std::make_shared<FakeTakeover>(*db_, journal_);
    host_ = std::make_shared<FailoverHost>();
    host_->takeover = [t = takeover_] { return t; };
    host_->events = std::make_shared<RecordingSink>(journal_);
    host_->refresh_tray = [this]() -> std::expected<void, std::string> {
      journal_.add("tray");
      return {};
    };
    // Port 1 is enough because switching opens no connection; the test that forwards a request
    // builds providers with real ports.
    for (auto id : {"a", "b", "official"}) save("claude", claude_provider(id, 1), true);
    // Every test starts with a as the current provider, which makes a switch to b a real change.
    ASSERT_TRUE(database::ProviderStore(*db_).set_current_provider("claude", "a"));
  }

  Journal journal_;
  std::shared_ptr<FakeTakeover> takeover_;
  std::shared_ptr<FailoverHost> host_;
};

TEST_F(SwitchTest, TakenOverToolSwitchesRefreshesTheTrayAndTellsOnce) {
  set_app_config("claude", true, 1);
  FailoverSwitchManager manager(db_);
  Capture logs;
  auto switched = manager.switch_provider_on_failover(host_.get(), "claude", "b", "Provider b");
  ASSERT_TRUE(switched);
  EXPECT_TRUE(*switched);
  // The order matters: the switch is done before the tray is refreshed and the event is sent, so
  // whoever reacts finds b already current.
  EXPECT_EQ(journal_.read(), (std::vector<std::string>{
                                 "switch b", "tray",
                                 R"(event provider-switched {"appType":"claude","providerId":"b","source":"failover"})"}));
  EXPECT_TRUE(logs.contains(Level::Info, kFailoverSwitchTarget, "[FO-001] 切换: claude → Provider b"));
  EXPECT_EQ(database::ProviderStore(*db_).get_current_provider_id("claude").value(), std::optional<std::string>("b"));
  // The in-progress mark must be gone afterwards, or later failovers to b would be skipped.
  EXPECT_FALSE(manager.in_progress("claude", "b"));

  // Already current: no tray, no event.
  auto again = manager.switch_provider_on_failover(host_.get(), "claude", "b", "Provider b");
  ASSERT_TRUE(again);
  // A switch that was not needed is reported as false and not as an error, and the journal keeps
  // its three entries.
  EXPECT_FALSE(*again);
  EXPECT_EQ(journal_.read().size(), 3u);

  // The takeover road's refusal comes back as a message.
  auto refused = manager.switch_provider_on_failover(host_.get(), "claude", "official", "Official");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), base::AppErrorKind::Message);
  // The refusal ends the sequence: no tray or event entry follows the attempt.
  EXPECT_EQ(journal_.read().back(), "switch official");
}

TEST_F(SwitchTest, NothingSwitchesWithoutTakeoverOrHost) {
  FailoverSwitchManager manager(db_);
  set_app_config("claude", true, 1, 4, /*enabled=*/false);
  Capture logs;
  auto off = manager.switch_provider_on_failover(host_.get(), "claude", "b", "Provider b");
  ASSERT_TRUE(off);
  // A tool whose proxy is not enabled is skipped with a debug line; the result is a plain false.
  EXPECT_FALSE(*off);
  EXPECT_TRUE(logs.contains(Level::Debug, kFailoverSwitchTarget, "[Failover] claude 未启用代理，跳过切换"));

  set_app_config("claude", true, 1);
  // The proxy is enabled again, so the null host is the only reason left for not switching, and a
  // stays current in the database.
  auto no_host = manager.switch_provider_on_failover(nullptr, "claude", "b", "Provider b");
  ASSERT_TRUE(no_host);
  EXPECT_FALSE(*no_host);
  EXPECT_TRUE(journal_.read().empty());
  EXPECT_EQ(database::ProviderStore(*db_).get_current_provider_id("claude").value(), std::optional<std::string>("a"));
}

TEST_F(SwitchTest, ConcurrentFailoversToOneProviderMakeOneSwitch) {
  set_app_config("claude", true, 1);
  FailoverSwitchManager manager(db_);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // Set before the thread starts, so the first switch is sure to stop at the gate.
  takeover_->hold = &gate;
  auto first = std::async(std::launch::async, [&] {
    return manager.switch_provider_on_failover(host_.get(), "claude", "b", "Provider b");
  });
  while (!manager.in_progress("claude", "b")) std::this_thread::yield();
  Capture logs;
  // Runs while the first call is held. It must return at once without waiting for that call,
  // otherwise the test would hang, since the gate opens only further down.
  auto second = manager.switch_provider_on_failover(host_.get(), "claude", "b", "Provider b");
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_TRUE(logs.contains(Level::Debug, kFailoverSwitchTarget, "[Failover] 切换已在进行中，跳过: claude -> b"));
  // Has to come before first.get(), which would otherwise wait for a switch that is still held.
  release.set_value();
  auto done = first.get();
  ASSERT_TRUE(done);
  EXPECT_TRUE(*done);
  takeover_->hold = nullptr;
  auto events = 0;
  // Each event entry adds 1, so a second switch would make the sum 2.
  for (const auto& e : journal_.read()) events += e.starts_with("event ");
  EXPECT_EQ(events, 1);
}

TEST_F(SwitchTest, TheLoopSwitchesToTheProviderThatServed) {
  set_app_config("claude", true, 1);
  testing::ServerLoop loop;
  testing::FakeUpstream down(loop, [](const std::string&) { return testing::json_reply(503, "{}"); });
  testing::FakeUpstream up(loop, [](const std::string&) { return testing::json_reply(200, "{}"); });
  // Two attempts are allowed: the 503 from a uses the first and b answers the second.
  auto f = forwarder(2, "a");
  f.app_handle = host_;
  // Bookkeeping and the switch run detached on the blocking pool.
  f.blocking = std::make_shared<BlockingPool>();
  ForwardRequestItems items;
  items.endpoint = "/v1/messages";
  auto outcome = run(
      forward_request(f, records::AppType::Claude, items, boost::json::object{{"model", "m"}},
                      testing::shared_chain({claude_provider("a", down.port()), claude_provider("b", up.port())})));
  ASSERT_TRUE(outcome);
  // Nothing waits for the detached work: joining the pool does.
  f.blocking.reset();
  // Read only after the pool is joined, because the count may still be missing when run() returns.
  EXPECT_EQ(status_->read().failover_count, 1u);
  ASSERT_FALSE(journal_.read().empty());
  // The event is the final step of a switch, so finding it last shows that the whole sequence ran
  // for the provider that answered.
  EXPECT_EQ(journal_.read().back(),
            R"(event provider-switched {"appType":"claude","providerId":"b","source":"failover"})");
}

}  // namespace
}  // namespace velmora::proxy
