/*
 * Runs two start-up jobs through a replaceable pair of functions kept in one mutex-guarded static.
 * Each job copies the pair under the lock and calls its copy after the lock is released, so a long
 * job does not hold up an install, and an install affects only later calls.
 */
#include "database/startup_seams.hpp"

#include <mutex>

#include "database/backup.hpp"
#include "database/dao/usage_rollup.hpp"
#include "database/database.hpp"

namespace velmora::database {

namespace {

std::mutex& seams_mutex() {
  static std::mutex m;
  return m;
}

StartupSeams& seams() {
  static StartupSeams s = default_startup_seams();
  return s;
}

StartupSeams current() {
  std::lock_guard lock(seams_mutex());
  return seams();
}

}  // namespace

StartupSeams default_startup_seams() {
  return {[](Database& db) { return BackupStore(db).create_backup(); },
          [](Database& db, std::int64_t retain_days) { return UsageStore(db).rollup_and_prune(retain_days); }};
}

void install_startup_seams(StartupSeams installed) {
  std::lock_guard lock(seams_mutex());
  seams() = std::move(installed);
}

base::Result<std::optional<std::filesystem::path>> startup_create_backup(Database& db) {
  auto s = current();
  // An empty function counts as success without a path, not as an error.
  if (!s.create_backup) return std::optional<std::filesystem::path>{};
  return s.create_backup(db);
}

base::Result<std::uint64_t> startup_rollup_and_prune(Database& db, std::int64_t retain_days) {
  auto s = current();
  if (!s.rollup_and_prune) return std::uint64_t{0};
  return s.rollup_and_prune(db, retain_days);
}

}  // namespace velmora::database
