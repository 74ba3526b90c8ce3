#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "services/provider/switch_lock.hpp"

namespace {

using velmora::services::provider::SwitchLockManager;
using namespace std::chrono_literals;

// Waiters on one tool get the lock in the order they asked for it, and
// each runs alone.
TEST(SwitchLock, OneToolRunsWaitersInArrivalOrder) {
  SwitchLockManager locks;
  auto first = locks.acquire_switch_lock("codex");
  std::mutex order_mutex;
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&, i] {
      auto guard = locks.acquire_switch_lock("codex");
      if (inside.fetch_add(1) != 0) overlapped = true;
      {
        std::lock_guard hold(order_mutex);
        order.push_back(i);
      }
      inside.fetch_sub(1);
    });
    // Start the next waiter only once this one has drawn its ticket.
    while (locks.holders_and_waiters("codex") != static_cast<std::uint64_t>(i) + 2) std::this_thread::yield();
  }
  first = SwitchLockManager::Guard{};
  for (auto& t : waiters) t.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A held tool does not hold up another tool.
TEST(SwitchLock, ToolsAreIndependent) {
  SwitchLockManager locks;
  auto claude = locks.acquire_switch_lock("claude");
  auto other = std::async(std::launch::async, [&] { return locks.acquire_switch_lock("gemini").owns_lock(); });
  EXPECT_EQ(other.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(other.get());
}

// Many first callers of a new tool share one lock; moved guards release
// once.
TEST(SwitchLock, FirstCallersShareOneLockAndMovedGuardsReleaseOnce) {
  SwitchLockManager locks;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      auto guard = locks.acquire_switch_lock("hermes");
      SwitchLockManager::Guard moved = std::move(guard);
      if (inside.fetch_add(1) != 0) overlapped = true;
      std::this_thread::yield();
      inside.fetch_sub(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlapped);
  // Free again after everyone left.
  EXPECT_TRUE(locks.acquire_switch_lock("hermes").owns_lock());
}

}  // namespace
