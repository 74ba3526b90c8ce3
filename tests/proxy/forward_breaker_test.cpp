// The circuit breaker's state machine and the provider router's chains.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/log.hpp"
#include "database/backup.hpp"
#include "proxy/usage/logger.hpp"
#include "forward_support.hpp"

namespace velmora::proxy {
namespace {

using namespace std::chrono_literals;
using base::log::Capture;
using base::log::Level;
using Clock = std::chrono::steady_clock;

records::CircuitBreakerConfig config(std::uint32_t failures, std::uint32_t successes, std::uint64_t timeout,
                                     double rate, std::uint32_t min_requests) {
  return {failures, successes, timeout, rate, min_requests};
}

struct TestClock {
  Clock::time_point now = Clock::now();
  CircuitBreaker::Clock fn() {
    return [this] { return now; };
  }
};

TEST(CircuitBreakerTest, OpensOnConsecutiveFailuresAndForgetsTheCount) {
  Capture logs;
  for (std::uint32_t threshold : {0u, 1u}) {
    CircuitBreaker breaker(config(threshold, 1, 60, 2.0, 100));
    breaker.on_failure(false);
    EXPECT_EQ(breaker.state(), CircuitState::Open) << threshold;
    EXPECT_EQ(breaker.stats().consecutive_failures, 0u);
    EXPECT_EQ(breaker.stats().failed_requests, 1u);
  }
  EXPECT_EQ(logs.count(Level::Warn, "[CB-004] 熔断器触发: 连续失败 1 次 → Open"), 2u);

  CircuitBreaker three(config(3, 1, 60, 2.0, 100));
  three.on_failure(false);
  three.on_failure(false);
  three.on_success(false);  // a success resets the run
  three.on_failure(false);
  three.on_failure(false);
  EXPECT_EQ(three.state(), CircuitState::Closed);
  three.on_failure(false);
  EXPECT_EQ(three.state(), CircuitState::Open);
}

TEST(CircuitBreakerTest, OpensOnTheErrorRateOnceEnoughResultsAreIn) {
  Capture logs;
  CircuitBreaker breaker(config(100, 1, 60, 0.7, 10));
  // 3 successes, then 7 failures: the 10th result makes 70 %.
  for (int i = 0; i < 3; ++i) breaker.on_success(false);
  for (int i = 0; i < 6; ++i) breaker.on_failure(false);
  EXPECT_EQ(breaker.state(), CircuitState::Closed);
  breaker.on_failure(false);
  EXPECT_EQ(breaker.state(), CircuitState::Open);
  EXPECT_EQ(logs.count(Level::Warn, "[CB-005] 熔断器触发: 错误率 70.0% → Open"), 1u);
  // The totals survive the opening; only a close clears them.
  EXPECT_EQ(breaker.stats().total_requests, 10u);

  CircuitBreaker zero_min(config(100, 1, 60, 0.0, 0));
  zero_min.on_failure(false);
  EXPECT_EQ(zero_min.state(), CircuitState::Open);
  CircuitBreaker never(config(100, 1, 60, 1.5, 0));
  for (int i = 0; i < 5; ++i) never.on_failure(false);
  EXPECT_EQ(never.state(), CircuitState::Closed);
}

TEST(CircuitBreakerTest, TimeOutCountsWholeSeconds) {
  Capture logs;
  TestClock clock;
  CircuitBreaker breaker(config(1, 1, 60, 2.0, 100), clock.fn());
  breaker.on_failure(false);
  clock.now += 59900ms;
  EXPECT_FALSE(breaker.can_select());
  EXPECT_FALSE(breaker.try_acquire_attempt().allowed);
  EXPECT_EQ(breaker.state(), CircuitState::Open);
  clock.now += 100ms;
  EXPECT_TRUE(breaker.can_select());
  EXPECT_EQ(breaker.state(), CircuitState::HalfOpen);
  EXPECT_EQ(logs.count(Level::Info, "[CB-001] 熔断器 Open → HalfOpen (超时恢复)"), 1u);

  // A time-out of 0: the next question turns it HalfOpen and admits a probe.
  CircuitBreaker instant(config(1, 1, 0, 2.0, 100), clock.fn());
  instant.on_failure(false);
  EXPECT_EQ(instant.try_acquire_attempt(), (AttemptAdmission{true, true}));
}

TEST(CircuitBreakerTest, HalfOpenAdmitsOneProbeAtATime) {
  Capture logs;
  CircuitBreaker breaker(config(1, 2, 0, 2.0, 100));
  breaker.on_failure(false);
  auto probe = breaker.try_acquire_attempt();
  EXPECT_EQ(probe, (AttemptAdmission{true, true}));
  EXPECT_EQ(breaker.try_acquire_attempt(), (AttemptAdmission{false, false}));
  EXPECT_TRUE(breaker.can_select());  // still a candidate
  // The first success of two keeps it HalfOpen and frees the permit.
  breaker.on_success(true);
  EXPECT_EQ(breaker.state(), CircuitState::HalfOpen);
  EXPECT_EQ(breaker.half_open_probes(), 0u);
  EXPECT_TRUE(breaker.try_acquire_attempt().used_half_open_permit);
  breaker.on_success(true);
  EXPECT_EQ(breaker.state(), CircuitState::Closed);
  EXPECT_EQ(breaker.stats(), (CircuitBreakerStats{CircuitState::Closed, 0, 0, 0, 0}));
  EXPECT_EQ(logs.count(Level::Info, "[CB-002] 熔断器 HalfOpen → Closed (恢复正常)"), 1u);

  // A failed probe opens it again.
  breaker.on_failure(false);
  ASSERT_TRUE(breaker.try_acquire_attempt().used_half_open_permit);
  breaker.on_failure(true);
  EXPECT_EQ(breaker.state(), CircuitState::Open);
  EXPECT_EQ(logs.count(Level::Warn, "[CB-003] 熔断器 HalfOpen 探测失败 → Open"), 1u);
  // Giving back a permit that nobody holds leaves 0.
  breaker.release_half_open_permit();
  EXPECT_EQ(breaker.half_open_probes(), 0u);
}

TEST(CircuitBreakerTest, ConcurrentProbesGetOnePermit) {
  CircuitBreaker breaker(config(1, 1, 0, 2.0, 100));
  breaker.on_failure(false);
  breaker.try_half_open();
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 200; ++j) {
        if (breaker.try_acquire_attempt().allowed) ++admitted;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 1);
}

TEST(CircuitBreakerTest, OpenIgnoresSuccessesAndKeepsStateOnNewSettings) {
  TestClock clock;
  CircuitBreaker breaker(config(2, 1, 60, 2.0, 100), clock.fn());
  breaker.on_failure(false);
  breaker.open_circuit();
  breaker.on_success(false);
  EXPECT_EQ(breaker.state(), CircuitState::Open);
  EXPECT_EQ(breaker.stats().total_requests, 2u);
  breaker.update_breaker_config(config(2, 1, 5, 2.0, 100));
  EXPECT_EQ(breaker.state(), CircuitState::Open);
  clock.now += 5s;
  EXPECT_TRUE(breaker.can_select());
}

// ---- the router

using testing::ForwardTest;

class RouterTest : public ForwardTest {
 protected:
  std::vector<std::string> ids(const base::Result<std::vector<SharedProvider>>& chain) {
    std::vector<std::string> out;
    if (chain) {
      for (const auto& p : *chain) out.push_back(p->id);
    }
    return out;
  }
  void open_breaker(std::string_view app, std::string_view id) {
    router_->get_or_create_breaker(breaker_key(app, id))->open_circuit();
  }
};

TEST_F(RouterTest, FailoverQueueBehindTheBreakers) {
  set_app_config("claude", true, 3);
  for (auto id : {"a", "b", "c"}) save("claude", claude_provider(id, 1), true);
  EXPECT_EQ(ids(router_->select_providers("claude")), (std::vector<std::string>{"a", "b", "c"}));
  open_breaker("claude", "b");
  EXPECT_EQ(ids(router_->select_providers("claude")), (std::vector<std::string>{"a", "c"}));

  Capture logs;
  open_breaker("claude", "a");
  open_breaker("claude", "c");
  auto none = router_->select_providers("claude");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), base::AppErrorKind::AllProvidersCircuitOpen);
  EXPECT_TRUE(logs.contains(Level::Warn, kProviderRouterTarget, "[claude] [FO-004] 所有供应商均已熔断"));

  // After the time-out the provider is listed again, HalfOpen.
  now_ += 61s;
  EXPECT_EQ(ids(router_->select_providers("claude")), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(router_->find_breaker("claude:a")->state(), CircuitState::HalfOpen);
}

TEST_F(RouterTest, NothingLeftWithoutBreakersIsNoProvidersConfigured) {
  Capture logs;
  set_app_config("codex", true, 3);
  auto empty = router_->select_providers("codex");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), base::AppErrorKind::NoProvidersConfigured);
  EXPECT_TRUE(logs.contains(Level::Warn, kProviderRouterTarget, "[codex] [FO-005] 未配置供应商"));
}

TEST_F(RouterTest, WithoutFailoverTheCurrentProviderAloneEvenWhenOpen) {
  set_app_config("claude", false, 3);
  save("claude", claude_provider("a", 1), true);
  save("claude", claude_provider("b", 1), true);
  auto none = router_->select_providers("claude");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), base::AppErrorKind::NoProvidersConfigured);
  ASSERT_TRUE(database::ProviderStore(*db_).set_current_provider("claude", "b"));
  open_breaker("claude", "b");
  EXPECT_EQ(ids(router_->select_providers("claude")), (std::vector<std::string>{"b"}));
}

TEST_F(RouterTest, BreakerSettingsComeFromTheToolAndCommandsUpdateThem) {
  set_app_config("claude", true, 3, 7);
  auto claude = router_->get_or_create_breaker("claude:p");
  EXPECT_EQ(claude->config().failure_threshold, 7u);
  auto codex = router_->get_or_create_breaker("codex:p");
  router_->update_app_breaker_configs("claude", config(9, 9, 9, 0.9, 9));
  EXPECT_EQ(claude->config().failure_threshold, 9u);
  EXPECT_NE(codex->config().failure_threshold, 9u);
  router_->update_all_breaker_configs(config(11, 1, 1, 0.5, 1));
  EXPECT_EQ(codex->config().failure_threshold, 11u);

  Capture logs;
  router_->reset_breaker("nobody", "claude");
  EXPECT_EQ(router_->find_breaker("claude:nobody"), nullptr);
  EXPECT_TRUE(logs.lines().empty());
  claude->open_circuit();
  router_->reset_breaker("p", "claude");
  EXPECT_EQ(claude->state(), CircuitState::Closed);
  EXPECT_EQ(logs.count(Level::Info, "[CB-006] 熔断器手动重置 → Closed"), 1u);
}

TEST_F(RouterTest, ConcurrentFirstUsesShareOneBreaker) {
  std::vector<std::shared_ptr<CircuitBreaker>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = router_->get_or_create_breaker("gemini:x"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& b : seen) EXPECT_EQ(b, seen.front());
}

TEST_F(RouterTest, OutcomesReachTheBreakerAndTheHealthRow) {
  set_app_config("claude", true, 3, 2);
  save("claude", claude_provider("p", 1), false);
  ASSERT_TRUE(router_->record_provider_result("p", "claude", false, false, std::string("boom")));
  auto row = health("claude", "p");
  EXPECT_EQ(row.consecutive_failures, 1u);
  EXPECT_TRUE(row.is_healthy);
  EXPECT_EQ(row.last_error, std::optional<std::string>("boom"));
  ASSERT_TRUE(router_->record_provider_result("p", "claude", false, false, std::string("boom")));
  EXPECT_FALSE(health("claude", "p").is_healthy);
  EXPECT_EQ(router_->find_breaker("claude:p")->state(), CircuitState::Open);
  ASSERT_TRUE(router_->record_provider_result("p", "claude", false, true, std::nullopt));
  row = health("claude", "p");
  EXPECT_TRUE(row.is_healthy);
  EXPECT_EQ(row.consecutive_failures, 0u);
}

// Successes that arrive while one is being written are folded into the
// next write; a failure still lands after every success taken before it,
// so the count it starts is never reset by a success written late.
TEST_F(RouterTest, ConcurrentSuccessesAreFoldedAndAFailureStaysLast) {
  set_app_config("claude", true, 3, 5);
  save("claude", claude_provider("a", 1), false);
  save("claude", claude_provider("b", 2), false);
  ASSERT_TRUE(router_->record_provider_result("a", "claude", false, false, std::string("early")));
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(router_->record_provider_result(t % 2 ? "a" : "b", "claude", false, true, std::nullopt));
      }
    });
  }
  for (auto& t : threads) t.join();
  for (auto id : {"a", "b"}) {
    auto row = health("claude", id);
    EXPECT_TRUE(row.is_healthy) << id;
    EXPECT_EQ(row.consecutive_failures, 0u) << id;
    EXPECT_TRUE(row.last_success_at.has_value()) << id;
    EXPECT_EQ(row.last_error, std::nullopt) << id;
  }
  // Every folded success is written before the call that wrote it returns:
  // a failure after them is the row's state.
  ASSERT_TRUE(router_->record_provider_result("a", "claude", false, false, std::string("late")));
  auto row = health("claude", "a");
  EXPECT_EQ(row.consecutive_failures, 1u);
  EXPECT_EQ(row.last_error, std::optional<std::string>("late"));
}

// The settings a request reads come from memory, and every way a setting
// changes reaches the next selection: each step changes one thing through
// the stores the commands use (or plain SQL on the program's connection)
// and the selection right after it shows the change.
TEST_F(RouterTest, EveryChangeOfSettingsReachesTheNextSelection) {
  set_app_config("claude", true, 3);
  save("claude", claude_provider("a", 1), true);
  save("claude", claude_provider("b", 2), true);
  auto names = [&] {
    std::vector<std::string> out;
    if (auto chain = router_->select_providers("claude")) {
      for (const auto& p : *chain) out.push_back(p->id + "=" + p->name);
    }
    return out;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(names(), (Names{"a=Provider a", "b=Provider b"}));

  auto renamed = claude_provider("b", 2);
  renamed.name = "Renamed";
  save("claude", renamed, false);
  EXPECT_EQ(names(), (Names{"a=Provider a", "b=Renamed"}));

  ASSERT_TRUE(database::FailoverStore(*db_).remove_from_failover_queue("claude", "a"));
  EXPECT_EQ(names(), (Names{"b=Renamed"}));

  ASSERT_TRUE(db_->with_lock([](database::Connection& conn) {
    return database::to_result(conn.exec("UPDATE providers SET name = 'By SQL' WHERE id = 'b' AND app_type = 'claude'"));
  }));
  EXPECT_EQ(names(), (Names{"b=By SQL"}));

  // Failover off: the current provider alone, then another current one.
  set_app_config("claude", false, 3);
  ASSERT_TRUE(database::ProviderStore(*db_).set_current_provider("claude", "a"));
  EXPECT_EQ(names(), (Names{"a=Provider a"}));
  ASSERT_TRUE(database::ProviderStore(*db_).set_current_provider("claude", "b"));
  EXPECT_EQ(names(), (Names{"b=By SQL"}));
  ASSERT_TRUE(database::ProviderStore(*db_).delete_provider("claude", "b"));
  EXPECT_EQ(router_->select_providers("claude").error().kind(), base::AppErrorKind::NoProvidersConfigured);

  // The breakers made after a change take the changed thresholds.
  set_app_config("claude", true, 3, 9);
  EXPECT_EQ(router_->get_or_create_breaker("claude:fresh")->config().failure_threshold, 9u);
}

// Requests share the kept providers instead of copying them, in both
// selections (failover queue and current provider); a chain already handed
// out keeps what it was given when the settings change under it.
TEST_F(RouterTest, SelectionsShareTheKeptProvidersAndKeepThemThroughAChange) {
  for (bool failover : {true, false}) {
    SCOPED_TRACE(failover ? "failover queue" : "current provider");
    set_app_config("claude", failover, 3);
    save("claude", claude_provider("a", 1), true);
    ASSERT_TRUE(database::ProviderStore(*db_).set_current_provider("claude", "a"));
    auto first = router_->select_providers("claude");
    auto second = router_->select_providers("claude");
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(first->front().get(), second->front().get());

    auto renamed = claude_provider("a", 1);
    renamed.name = "Renamed";
    save("claude", renamed, false);
    auto third = router_->select_providers("claude");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->front()->name, "Renamed");
    EXPECT_EQ(first->front()->name, "Provider a");
    save("claude", claude_provider("a", 1), false);
  }
}

// Once read, a selection does not touch the database: it is served while
// another thread holds the connection's lock.
TEST_F(RouterTest, AWarmSelectionDoesNotWaitForTheDatabase) {
  set_app_config("claude", true, 3);
  save("claude", claude_provider("a", 1), true);
  ASSERT_TRUE(router_->select_providers("claude"));
  auto held = db_->lock();
  ASSERT_TRUE(held);
  auto selected = std::async(std::launch::async, [&] { return router_->select_providers("claude"); });
  ASSERT_EQ(selected.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(ids(selected.get()), (std::vector<std::string>{"a"}));
}

// Writes SQLite reports no row of: a commit of another connection (seen at
// the writer's poll) and a restore copied over the live file.
TEST_F(RouterTest, ChangesFromOutsideTheConnectionAreSeen) {
  set_app_config("claude", true, 3);
  save("claude", claude_provider("a", 1), true);
  auto first_name = [&] {
    auto chain = router_->select_providers("claude");
    return chain && !chain->empty() ? chain->front()->name : std::string("<none>");
  };
  EXPECT_EQ(first_name(), "Provider a");
  db_->poll_foreign_changes();  // the first poll takes the baseline
  EXPECT_EQ(first_name(), "Provider a");

  {
    auto other = database::Connection::open(core::get_database_path().string());
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("UPDATE providers SET name = 'Elsewhere' WHERE id = 'a'"));
  }
  db_->poll_foreign_changes();
  EXPECT_EQ(first_name(), "Elsewhere");

  auto backup = database::BackupStore(*db_).create_backup();
  ASSERT_TRUE(backup && *backup);
  {
    auto file = database::Connection::open((**backup).string());
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->exec("UPDATE providers SET name = 'Restored' WHERE id = 'a'"));
  }
  ASSERT_TRUE(database::BackupStore(*db_).restore_from_backup((**backup).filename().string()));
  EXPECT_EQ(first_name(), "Restored");
}

// With the writer attached an outcome reaches the breaker at once and its
// health row once the writer has written it.
TEST_F(RouterTest, WithTheWriterHealthRowsAreQueued) {
  set_app_config("claude", true, 3, 2);
  save("claude", claude_provider("p", 1), false);
  auto writer = usage::RequestLogWriter::start(db_);
  router_->attach_writer(writer);
  ASSERT_TRUE(router_->record_provider_result("p", "claude", false, false, std::string("boom")));
  ASSERT_TRUE(router_->record_provider_result("p", "claude", false, false, std::string("boom")));
  EXPECT_EQ(router_->find_breaker("claude:p")->state(), CircuitState::Open);
  writer->flush();
  auto row = health("claude", "p");
  EXPECT_EQ(row.consecutive_failures, 2u);
  EXPECT_FALSE(row.is_healthy);
  EXPECT_EQ(row.last_error, std::optional<std::string>("boom"));
}

}  // namespace
}  // namespace velmora::proxy
