#pragma once
// The backup commands: list, rename and delete backup files, take a backup
// and restore one. Taking and restoring run on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

#include "base/app_error.hpp"
#include "commands/registry.hpp"
#include "commands/states.hpp"
#include "database/backup.hpp"

namespace velmora::commands::db_backup {

base::Result<std::vector<database::DbBackupEntry>> list_db_backups();
base::Result<void> delete_db_backup(std::string filename);
base::Result<std::string> rename_db_backup(std::string old_filename, std::string new_name);
// The new backup's file name.
boost::asio::awaitable<std::expected<std::string, std::string>> create_db_backup(std::shared_ptr<core::AppState> state);
// The safety backup's file name ("" when none was taken).
boost::asio::awaitable<std::expected<std::string, std::string>> restore_db_backup(std::shared_ptr<core::AppState> state,
                                                                                  std::string filename);

// Binds the five commands; adds the text of each binding failure.
void register_commands(CommandRegistry& registry, std::vector<std::string>& failures);

}  // namespace velmora::commands::db_backup
