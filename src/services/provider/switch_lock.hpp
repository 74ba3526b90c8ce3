#pragma once
// One lock per tool for the operations that rewrite the same files and
// rows of that tool: taking it over, restoring it, and switching its
// provider (by hand or by failover). Operations on one tool run one after
// another, in the order they asked; different tools run side by side.
//
// The callers are synchronous (commands, and the proxy's work on its
// blocking pool), so the lock blocks the calling thread; it must never be
// taken on an I/O thread. It is not re-entrant: a holder must not ask for
// the same tool again.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora::services::provider {

class SwitchLockManager {
  class ToolLock;

 public:
  // Holds one tool's lock until it is dropped; may be moved between threads.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(std::shared_ptr<ToolLock> lock) : lock_(std::move(lock)) {}
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

    bool owns_lock() const { return lock_ != nullptr; }

   private:
    std::shared_ptr<ToolLock> lock_;
  };

  // Waits until the tool's lock is free and hands it out. `app` is the
  // tool's text form ("claude", "codex", ...).
  Guard acquire_switch_lock(std::string_view app);
  // How many callers hold or wait for a tool's lock (shown in diagnostics).
  std::uint64_t holders_and_waiters(std::string_view app);

 private:
  // First come, first served: each waiter draws a ticket.
  class ToolLock {
   public:
    void lock();
    void unlock();
    std::uint64_t queued();

   private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
  };

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  std::shared_mutex map_mutex_;
  // Entries are never removed.
  std::unordered_map<std::string, std::shared_ptr<ToolLock>, TextHash, std::equal_to<>> locks_;
};

}  // namespace velmora::services::provider
