/*
 * Assembles the shared application state, builds the error for a database that is too new, and
 * keeps three start-up results until they are asked for. The holders sit in an unnamed namespace
 * and are separate from the similar ones in velmora::commands, so a value set through one group of
 * functions is not seen by the other. Reading the start-up error leaves it in place; the two
 * migration results are cleared when taken.
 */
#include "core/app_state.hpp"

#include <mutex>
#include <shared_mutex>

#include "base/messages.hpp"

namespace velmora::core {

AppState AppState::create(std::shared_ptr<database::Database> db, const ProxyServiceFactory& new_proxy_service) {
  AppState state;
  // The factory needs the database pointer, so this must come before the move below, which leaves
  // db null.
  state.proxy_service = new_proxy_service(db);
  state.db = std::move(db);
  state.usage_cache = new_usage_cache();
  return state;
}

records::InitErrorPayload db_version_too_new_error(const std::string& db_path, std::uint32_t db_version) {
  records::InitErrorPayload payload;
  payload.path = db_path;
  // The version found fills the first placeholder and the supported one the second; both are also
  // stored as numbers further down.
  payload.error = base::msg::fill(base::msg::kDbVersionTooNew,
                                  {std::to_string(db_version), std::to_string(kSupportedDbVersion)});
  payload.kind = std::string(base::msg::kDbVersionTooNewKind);
  payload.db_version = db_version;
  payload.supported_version = kSupportedDbVersion;
  return payload;
}

namespace {

// One process-wide value behind its own read-write lock. Only copies and
// moves run under the lock.
template <class T>
struct Holder {
  std::shared_mutex mutex;
  T value{};
};

Holder<std::optional<records::InitErrorPayload>>& init_error() {
  static Holder<std::optional<records::InitErrorPayload>> h;
  return h;
}
Holder<bool>& migrated() {
  static Holder<bool> h;
  return h;
}
Holder<std::optional<records::SkillsMigrationResult>>& skills_result() {
  static Holder<std::optional<records::SkillsMigrationResult>> h;
  return h;
}

}  // namespace

void set_init_error(records::InitErrorPayload payload) {
  // Both calls to init_error() return the same static object, so this lock does guard the value
  // written next.
  std::unique_lock lock(init_error().mutex);
  init_error().value = std::move(payload);
}

std::optional<records::InitErrorPayload> read_init_error() {
  std::shared_lock lock(init_error().mutex);
  return init_error().value;
}

void set_migration_result(bool value) {
  std::unique_lock lock(migrated().mutex);
  migrated().value = value;
}

bool take_migration_result() {
  std::unique_lock lock(migrated().mutex);
  return std::exchange(migrated().value, false);
}

void set_skills_migration_error(std::string error) {
  std::unique_lock lock(skills_result().mutex);
  // Replaces any recorded count: a result holds either an error with count 0 or a count with no
  // error.
  skills_result().value = records::SkillsMigrationResult{0, std::move(error)};
}

void set_skills_migration_count(std::uint64_t count) {
  std::unique_lock lock(skills_result().mutex);
  skills_result().value = records::SkillsMigrationResult{count, std::nullopt};
}

std::optional<records::SkillsMigrationResult> take_skills_migration_result() {
  std::unique_lock lock(skills_result().mutex);
  return std::exchange(skills_result().value, std::nullopt);
}

void reset_startup_status() {
  {
    std::unique_lock lock(init_error().mutex);
    init_error().value.reset();
  }
  {
    std::unique_lock lock(migrated().mutex);
    migrated().value = false;
  }
  std::unique_lock lock(skills_result().mutex);
  skills_result().value.reset();
}

}  // namespace velmora::core
