/*
 * Connects the backup commands to the database layer. Listing, renaming and deleting work on
 * backup files by name and need no application state. Creating and restoring take the database
 * from the state, pack the work into a task and await it through run_blocking, which turns the
 * outcome into a text result.
 */
#include "commands/db_backup.hpp"

#include <functional>

#include "base/messages.hpp"
#include "database/backup.hpp"
#include "commands/blocking.hpp"
#include "database/database.hpp"
#include "database/messages_backup.hpp"

namespace velmora::commands::db_backup {

namespace asio = boost::asio;
namespace msg = database::msg;

namespace {

using BlockingTask = std::function<base::Result<std::string>()>;

// A null state gives a null database, which the tasks report as an error when they run.
std::shared_ptr<database::Database> database_of(const std::shared_ptr<core::AppState>& state) {
  return state ? state->db : nullptr;
}

base::AppError no_database() { return base::AppError::database("database is not open"); }

}  // namespace

base::Result<std::vector<database::DbBackupEntry>> list_db_backups() { return database::list_db_backup_files(); }

base::Result<void> delete_db_backup(std::string filename) { return database::delete_db_backup_file(filename); }

base::Result<std::string> rename_db_backup(std::string old_filename, std::string new_name) {
  return database::rename_db_backup_file(old_filename, new_name);
}

asio::awaitable<std::expected<std::string, std::string>> create_db_backup(std::shared_ptr<core::AppState> state) {
  // The captured shared pointer keeps the database alive until the task is done, even if the state
  // lets go of it meanwhile.
  BlockingTask task = [db = database_of(state)]() -> base::Result<std::string> {
    if (!db) return std::unexpected(no_database());
    auto made = database::BackupStore(*db).create_backup();
    if (!made) return std::unexpected(made.error());
    // A call that succeeds without a path means there was no database file to copy; the command
    // reports that as an error.
    if (!*made) return std::unexpected(base::AppError::config(std::string(msg::kDatabaseFileNotFound)));
    // Only the last path component is returned, not the folder.
    return (*made)->has_filename() ? base::path_display((*made)->filename()) : std::string();
  };
  auto outcome = co_await run_blocking(task, msg::kBackupTaskFailed);
  co_return outcome;
}

asio::awaitable<std::expected<std::string, std::string>> restore_db_backup(std::shared_ptr<core::AppState> state,
                                                                           std::string filename) {
  // The file name is moved into the task, so the parameter must not be used after this point.
  BlockingTask task = [db = database_of(state), filename = std::move(filename)]() -> base::Result<std::string> {
    if (!db) return std::unexpected(no_database());
    return database::BackupStore(*db).restore_from_backup(filename);
  };
  auto outcome = co_await run_blocking(task, msg::kRestoreTaskFailed);
  co_return outcome;
}

void register_commands(CommandRegistry& registry, std::vector<std::string>& failures) {
  // Binding goes on after a failure, so the list can hold several texts.
  auto collect = [&](base::Result<void> r) {
    if (!r) failures.push_back(r.error().to_string());
  };
  collect(registry.bind("list_db_backups", &list_db_backups));
  collect(registry.bind("rename_db_backup", &rename_db_backup));
  collect(registry.bind("delete_db_backup", &delete_db_backup));
  collect(registry.bind("create_db_backup", &create_db_backup));
  collect(registry.bind("restore_db_backup", &restore_db_backup));
}

}  // namespace velmora::commands::db_backup
