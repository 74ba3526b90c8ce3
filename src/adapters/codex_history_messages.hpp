/*
 * Fixed wording for the history migrations, kept as compile-time patterns for errors, log targets
 * and outcome lines. The migration code hands a pattern and its values to fill, so the number and
 * order of the marks in a pattern form a contract with each call that uses it. In the state
 * database group each pattern has one mark, which the migration code fills with SQLite's own
 * message, so the wording before the mark is what tells which step failed.
 */
#pragma once
// The texts of the Codex history migrations: errors and log lines, byte for
// byte; "{}" marks a value filled in by base::msg::fill, in order.

#include <string_view>

namespace velmora::adapters::msg {

// ---- log targets
inline constexpr std::string_view kHistoryTarget = "zembra_lib::codex_history_migration";
inline constexpr std::string_view kStartupTarget = "zembra_lib";
inline constexpr std::string_view kSettingsCommandsTarget = "zembra_lib::commands::settings";

// ---- session files
inline constexpr std::string_view kSessionDirUnreadable = "Failed to read Codex session directory {}: {}";
inline constexpr std::string_view kSessionFileChanged = "Codex session file changed during migration: {}";
// One mark, for the file; this text has no place for the cause, unlike the database pattern below,
// which takes two values.
inline constexpr std::string_view kUnifyBackupFileUnreadable = "Failed to read unify backup file {}";
inline constexpr std::string_view kUnifyBackupDbUnopenable = "Failed to open unify backup state DB {}: {}";

// ---- state databases
inline constexpr std::string_view kStateBackupCreateFailed = "创建 Codex state DB 备份失败: {}";
inline constexpr std::string_view kStateBackupInitFailed = "初始化 Codex state DB 备份失败: {}";
inline constexpr std::string_view kStateBackupWriteFailed = "写入 Codex state DB 备份失败: {}";
// Opening and setting the busy timeout are separate steps in open_codex_state_db, and each reports
// with its own text.
inline constexpr std::string_view kStateOpenFailed = "打开 Codex state DB 失败: {}";
inline constexpr std::string_view kStateBusyTimeoutFailed = "设置 Codex state DB busy_timeout 失败: {}";
inline constexpr std::string_view kStateCountFailed = "统计 Codex state DB 待迁移行失败: {}";
// Used by the trial lock in ensure_codex_state_dbs_writable and by the real update in
// migrate_codex_state_threads, so the text alone does not tell whether session files were already
// rewritten.
inline constexpr std::string_view kStateBeginFailed = "开启 Codex state DB 迁移事务失败: {}";
// Covers both preparing and running the UPDATE.
inline constexpr std::string_view kStateUpdateFailed = "迁移 Codex state DB provider 失败: {}";
inline constexpr std::string_view kStateCommitFailed = "提交 Codex state DB 迁移事务失败: {}";
inline constexpr std::string_view kRestoreCountFailed = "统计 Codex state DB 待还原行失败: {}";
inline constexpr std::string_view kRestoreBeginFailed = "开启 Codex state DB 还原事务失败: {}";
inline constexpr std::string_view kRestoreUpdateFailed = "还原 Codex state DB provider 失败: {}";
inline constexpr std::string_view kRestoreCommitFailed = "提交 Codex state DB 还原事务失败: {}";

// ---- outcomes
inline constexpr std::string_view kUnifyCompleted =
    "✓ Codex official history unify migration completed: jsonl_files={}, state_rows={}";
inline constexpr std::string_view kUnifySkipped = "○ Codex official history unify migration skipped: {}";
inline constexpr std::string_view kUnifyFailed = "✗ Codex official history unify migration failed: {}";
inline constexpr std::string_view kRestoreCompleted =
    "✓ Codex official history restored from backups: jsonl_files={}, state_rows={}";
inline constexpr std::string_view kRestoreSkipped = "○ Codex official history restore skipped: {}";
// Takes three values where the unify line takes two: the sources come first, then the file and row
// counts.
inline constexpr std::string_view kBucketCompleted =
    "✓ Codex history provider bucket migration completed: sources={}, jsonl_files={}, state_rows={}";
inline constexpr std::string_view kBucketSkipped = "○ Codex history provider bucket migration skipped: {}";
inline constexpr std::string_view kBucketFailed = "✗ Codex history provider bucket migration failed: {}";
inline constexpr std::string_view kTemplateCompleted = "✓ Codex provider template bucket migration completed: providers={}";
inline constexpr std::string_view kTemplateSkipped = "○ Codex provider template bucket migration skipped: {}";
inline constexpr std::string_view kTemplateFailed = "✗ Codex provider template bucket migration failed: {}";
inline constexpr std::string_view kRestoreTaskFailed = "Codex history restore task failed: {}";

}  // namespace velmora::adapters::msg
