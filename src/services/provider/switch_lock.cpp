#include "services/provider/switch_lock.hpp"

namespace velmora::services::provider {

SwitchLockManager::Guard& SwitchLockManager::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    if (lock_) lock_->unlock();
    lock_ = std::move(other.lock_);
  }
  return *this;
}

SwitchLockManager::Guard::~Guard() {
  if (lock_) lock_->unlock();
}

void SwitchLockManager::ToolLock::lock() {
  std::unique_lock hold(mutex_);
  const auto ticket = next_ticket_++;
  turn_.wait(hold, [&] { return serving_ == ticket; });
}

void SwitchLockManager::ToolLock::unlock() {
  {
    std::lock_guard hold(mutex_);
    ++serving_;
  }
  turn_.notify_all();
}

std::uint64_t SwitchLockManager::ToolLock::queued() {
  std::lock_guard hold(mutex_);
  return next_ticket_ - serving_;
}

std::uint64_t SwitchLockManager::holders_and_waiters(std::string_view app) {
  std::shared_lock read(map_mutex_);
  auto found = locks_.find(app);
  return found == locks_.end() ? 0 : found->second->queued();
}

SwitchLockManager::Guard SwitchLockManager::acquire_switch_lock(std::string_view app) {
  std::shared_ptr<ToolLock> lock;
  {
    std::shared_lock read(map_mutex_);
    if (auto found = locks_.find(app); found != locks_.end()) lock = found->second;
  }
  if (!lock) {
    // Decided under the write lock, so two first callers share one lock.
    std::unique_lock write(map_mutex_);
    auto& slot = locks_[std::string(app)];
    if (!slot) slot = std::make_shared<ToolLock>();
    lock = slot;
  }
  // The map lock is released before waiting: a long operation on one tool
  // does not hold up the lookup for another.
  lock->lock();
  return Guard(std::move(lock));
}

}  // namespace velmora::services::provider
