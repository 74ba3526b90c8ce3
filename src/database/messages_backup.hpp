#pragma once
// The texts of the backup files, the SQL export and import and the daily
// roll-up of request logs, byte for byte. "{}" marks a value filled in by
// `base::msg::fill`, in order.

#include <string_view>

#include "base/messages.hpp"

namespace velmora::database::msg {

// ---- log targets
inline constexpr std::string_view kBackupTarget = "zembra_lib::database::backup";
inline constexpr std::string_view kRollupTarget = "zembra_lib::database::dao::usage_rollup";

// ---- backup files
inline constexpr std::string_view kInvalidBackupFilename = "Invalid backup filename";
inline constexpr std::string_view kBackupNotFound = "Backup file not found: {}";
inline constexpr std::string_view kNewNameEmpty = "New name cannot be empty";
inline constexpr std::string_view kNameTooLong = "Name too long (max 100 characters)";
inline constexpr std::string_view kInvalidNewName = "Invalid characters in new name";
inline constexpr std::string_view kBackupNameTaken = "A backup named '{}' already exists";
inline constexpr std::string_view kInvalidDatabasePath = "无效的数据库路径";
inline constexpr std::string_view kDatabaseFileNotFound = "Database file not found, backup skipped";
inline constexpr std::string_view kPruneDeleteFailed = "删除旧数据库备份失败 {}: {}";
inline constexpr std::string_view kBackupDeleted = "Deleted backup: {}";
inline constexpr std::string_view kBackupRenamed = "Renamed backup: {} -> {}";
inline constexpr std::string_view kDatabaseRestored = "Database restored from backup: {}, safety backup: {}";
inline constexpr std::string_view kBackupTaskFailed = "Backup failed: {}";
inline constexpr std::string_view kRestoreTaskFailed = "Restore failed: {}";
// Our own: a copy step that stayed busy or locked past the wait is not
// taken for a finished copy.
inline constexpr std::string_view kCopyStillBusy = "database copy did not finish: {}";
// Our own: what a restore checks in the chosen file before anything else.
inline constexpr std::string_view kRestoreCheckFailed = "备份文件未通过完整性检查: {}";

// ---- periodic maintenance
inline constexpr std::string_view kPeriodicBackup =
    "Periodic backup: latest backup is older than {} hours, creating new backup";
inline constexpr std::string_view kPeriodicStreamCheckCleanupFailed = "Periodic stream_check_logs cleanup failed: {}";
inline constexpr std::string_view kPeriodicRollupFailed = "Periodic rollup_and_prune failed: {}";
inline constexpr std::string_view kPeriodicVacuumFailed = "Periodic incremental vacuum failed: {}";
// Our own: the write-ahead log folded back into the file.
inline constexpr std::string_view kPeriodicCheckpointFailed = "Periodic WAL checkpoint failed: {}";
// Our own: a backup keeps the rollback journal so that it is one file.
inline constexpr std::string_view kBackupJournalNotDelete = "backup journal mode stayed {}";

// ---- SQL export and import
inline constexpr std::string_view kExportHeader = "-- Zembra SQLite 导出";
inline constexpr std::string_view kExportTimeLine = "-- 生成时间: {}";
inline constexpr std::string_view kExportVersionLine = "-- user_version: {}";
inline constexpr std::string_view kTextNotUtf8 = "文本字段不是有效的 UTF-8: {}";
inline constexpr std::string_view kSqlFileMissing = "SQL 文件不存在: {}";
inline constexpr std::string_view kInvalidFormatKey = "backup.sql.invalid_format";
inline constexpr std::string_view kInvalidFormatZh = "仅支持导入由 Zembra 导出的 SQL 备份文件。";
inline constexpr std::string_view kInvalidFormatEn = "Only SQL backups exported by Zembra are supported.";
inline constexpr std::string_view kCreateTempDbFailed = "创建临时数据库文件失败";
inline constexpr std::string_view kImportSqlFailed = "执行 SQL 导入失败: {}";
inline constexpr std::string_view kImportHasNoData = "导入的 SQL 未包含有效的供应商或 MCP 数据";
inline constexpr std::string_view kClearTableFailed = "清空表 {} 失败: {}";
inline constexpr std::string_view kReadTableFailed = "读取表 {} 失败: {}";
inline constexpr std::string_view kQueryTableFailed = "查询表 {} 数据失败: {}";
inline constexpr std::string_view kRestoreTableFailed = "恢复表 {} 数据失败: {}";
// Our own: an imported statement that the import does not admit, with the
// beginning of the statement.
inline constexpr std::string_view kStatementNotAllowed =
    "not authorized: an import may only create tables and indexes, insert rows, open and end transactions and set "
    "foreign_keys or user_version: {}";
// Our own: the imported database failed its check before replacing the
// live one.
inline constexpr std::string_view kImportCheckFailed = "导入的数据库未通过完整性检查: {}";
inline constexpr std::string_view kImportHasTriggersOrViews = "the imported SQL created triggers or views";

// ---- daily roll-up
inline constexpr std::string_view kCutoffOverflow = "rollup cutoff overflow";
inline constexpr std::string_view kCutoffNextDayOverflow = "rollup cutoff next-day overflow";
inline constexpr std::string_view kCutoffInGap = "rollup cutoff fell into DST gap";
inline constexpr std::string_view kPrePruneBackfillFailed = "Pre-prune cost backfill failed, pruning anyway: {}";
inline constexpr std::string_view kRollupAggregationFailed = "Rollup aggregation failed: {}";
inline constexpr std::string_view kPruningFailed = "Pruning old logs failed: {}";
inline constexpr std::string_view kRolledUp = "Rolled up and pruned {} proxy_request_logs (retain={}d)";

}  // namespace velmora::database::msg
