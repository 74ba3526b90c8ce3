/*
 * Keeps three start-up results in process-wide holders, each a function-local static built on
 * first use, so callers don't depend on static initialisation order. Writers lock a holder
 * exclusively and replace its value whole. The start-up error is read by copy and stays, while the
 * migrated flag and the skills result are handed out once.
 */
#include "commands/startup_status.hpp"

#include <mutex>
#include <shared_mutex>

namespace velmora::commands {

namespace {

template <class T>
struct Holder {
  std::shared_mutex mutex;
  T value{};
};

Holder<std::optional<InitErrorPayload>>& init_error() {
  static Holder<std::optional<InitErrorPayload>> h;
  return h;
}
Holder<bool>& migrated() {
  static Holder<bool> h;
  return h;
}
Holder<std::optional<SkillsMigrationResult>>& skills() {
  static Holder<std::optional<SkillsMigrationResult>> h;
  return h;
}

}  // namespace

void record_init_error(InitErrorPayload payload) {
  auto& h = init_error();
  std::unique_lock lock(h.mutex);
  h.value = std::move(payload);
}

std::optional<InitErrorPayload> read_init_error() {
  auto& h = init_error();
  std::shared_lock lock(h.mutex);
  return h.value;
}

void set_migration_result() {
  auto& h = migrated();
  std::unique_lock lock(h.mutex);
  h.value = true;
}

bool take_migration_result() {
  auto& h = migrated();
  std::unique_lock lock(h.mutex);
  // Reading and clearing share one exclusive lock, so of two concurrent callers only one gets
  // true.
  return std::exchange(h.value, false);
}

void set_skills_migration_count(std::uint64_t count) {
  auto& h = skills();
  std::unique_lock lock(h.mutex);
  h.value = SkillsMigrationResult{count, std::nullopt};
}

void set_skills_migration_error(std::string text) {
  auto& h = skills();
  std::unique_lock lock(h.mutex);
  h.value = SkillsMigrationResult{0, std::move(text)};
}

std::optional<SkillsMigrationResult> take_skills_migration_result() {
  auto& h = skills();
  std::unique_lock lock(h.mutex);
  return std::exchange(h.value, std::nullopt);
}

void reset_startup_status() {
  {
    // Each lock is released before the next is taken, so a concurrent reader can see some holders
    // emptied and others not yet.
    auto& h = init_error();
    std::unique_lock lock(h.mutex);
    h.value.reset();
  }
  {
    auto& h = migrated();
    std::unique_lock lock(h.mutex);
    h.value = false;
  }
  auto& h = skills();
  std::unique_lock lock(h.mutex);
  h.value.reset();
}

}  // namespace velmora::commands
