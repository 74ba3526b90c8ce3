/*
 * Gives the database layer its wording as compile-time string views, which other code fills in and
 * then logs or returns as an error. Values go in by position, so the number and order of the "{}"
 * marks are a contract with each call site, and the constants' type does not check it: a reordered
 * text needs its callers changed too. Texts that end in a single "{}" for an error suit helpers
 * that add just the SQLite text, as the legacy import does. The using-declaration for `fill` lets
 * code in `velmora::database` write `msg::fill` next to `msg::kSomething`.
 */
#pragma once
// The texts of the database layer: error templates and log lines, byte for
// byte. "{}" marks a value filled in by `base::msg::fill`, in order.

#include <string_view>

#include "base/messages.hpp"

namespace velmora::database::msg {

using base::msg::fill;

// ---- log targets
inline constexpr std::string_view kTarget = "zembra_lib::database";
// The narrower targets extend `kTarget`, so a filter that matches by prefix on `kTarget` covers
// them too. Filters must use these strings and not the C++ namespace, which has another root.
inline constexpr std::string_view kSchemaTarget = "zembra_lib::database::schema";
inline constexpr std::string_view kSettingsTarget = "zembra_lib::database::dao::settings";
inline constexpr std::string_view kProfilesTarget = "zembra_lib::database::dao::profiles";
inline constexpr std::string_view kStreamCheckTarget = "zembra_lib::database::dao::stream_check";

// ---- handle and opening
inline constexpr std::string_view kMutexLockFailed = "Mutex lock failed: {}";
// The text tells the reader that normal initialisation continues, so it suits only a failure that
// does not stop the opening.
inline constexpr std::string_view kPrecheckFailed = "预检数据库版本失败，继续正常初始化流程: {}";
// The old version comes first: 12 and 14 give "(v12 → v14)".
inline constexpr std::string_view kPreMigrationBackup = "Creating pre-migration database backup (v{} → v{})";
// Says that the migration goes on without a backup, so it does not fit a path that gives up at
// this point.
inline constexpr std::string_view kPreMigrationBackupFailed = "Pre-migration backup failed, continuing migration: {}";
inline constexpr std::string_view kEnsureAutoVacuumFailed = "Failed to ensure incremental auto-vacuum: {}";
inline constexpr std::string_view kStartupStreamCheckCleanupFailed = "Startup stream_check_logs cleanup failed: {}";
inline constexpr std::string_view kStartupRollupFailed = "Startup rollup_and_prune failed: {}";
inline constexpr std::string_view kStartupVacuumFailed = "Startup incremental vacuum failed: {}";
// The value is the mode found in the file, not the one wanted. SQLite uses 0 for none, 1 for full
// and 2 for incremental, so a file without auto-vacuum reads "Detected auto_vacuum=0".
inline constexpr std::string_view kRebuildingForAutoVacuum =
    "Detected auto_vacuum={}, rebuilding database to enable incremental vacuum";
inline constexpr std::string_view kAutoVacuumRebuilt = "Incremental auto-vacuum enabled after database rebuild";
inline constexpr std::string_view kAutoVacuumConfigured = "Incremental auto-vacuum configured for new database";
inline constexpr std::string_view kSetAutoVacuumFailed = "设置 auto_vacuum 失败: {}";
inline constexpr std::string_view kVacuumFailed = "执行 VACUUM 失败: {}";
inline constexpr std::string_view kRestoreForeignKeysFailed = "恢复 foreign_keys 失败: {}";
inline constexpr std::string_view kReadAutoVacuumFailed = "读取 auto_vacuum 失败: {}";
inline constexpr std::string_view kCountTablesFailed = "读取表数量失败: {}";
// Our own: the file system does not give the live file a write-ahead log.
inline constexpr std::string_view kWalUnavailable = "WAL journal mode unavailable ({}), keeping the rollback journal";

// ---- schema
inline constexpr std::string_view kKindTable = "表名";
// Like `kKindTable`, a value for the first mark of the two identifier texts that follow, not a
// message by itself.
inline constexpr std::string_view kKindColumn = "列名";
inline constexpr std::string_view kIdentifierEmpty = "{} 不能为空";
// Takes the kind and then the rejected name: `kKindColumn` and "a-b" give "非法列名: a-b，…". SQL
// cannot bind table or column names as parameters, so they become part of the statement text and
// are limited to letters, digits and underscores.
inline constexpr std::string_view kIdentifierInvalid = "非法{}: {}，仅允许字母、数字和下划线";
// Preparing, querying and reading a row have separate texts, so a report shows at which stage the
// listing of tables failed. Reading the columns of a table is split in the same way.
inline constexpr std::string_view kPrepareTableNamesFailed = "读取表名失败: {}";
inline constexpr std::string_view kQueryTableNamesFailed = "查询表名失败: {}";
inline constexpr std::string_view kReadTableNameFailed = "解析表名失败: {}";
inline constexpr std::string_view kPrepareTableInfoFailed = "读取表结构失败: {}";
inline constexpr std::string_view kQueryTableInfoFailed = "查询表结构失败: {}";
inline constexpr std::string_view kReadColumnNameFailed = "读取列名失败: {}";
// Table first, then column; `kAddColumnFailed` keeps that order and puts the error last.
inline constexpr std::string_view kTableMissingForColumn = "表 {} 不存在，无法添加列 {}";
inline constexpr std::string_view kAddColumnFailed = "为表 {} 添加列 {} 失败: {}";
inline constexpr std::string_view kColumnAdded = "已为表 {} 添加缺失列 {}";
inline constexpr std::string_view kReadUserVersionFailed = "读取 user_version 失败: {}";
// SQLite keeps `user_version` as a signed 32-bit number, so a file can hold a negative one, which
// matches no schema version.
inline constexpr std::string_view kNegativeUserVersion = "user_version 不能为负数";
inline constexpr std::string_view kWriteUserVersionFailed = "写入 user_version 失败: {}";

// ---- migrations
inline constexpr std::string_view kOpenSavepointFailed = "开启迁移 savepoint 失败: {}";
// An alias and not a copy, so that the wording stays the same wherever the base constant is used.
// Change it in base/messages.hpp.
inline constexpr std::string_view kVersionTooNew = base::msg::kDbVersionTooNew;
// The version found comes first and the target second.
inline constexpr std::string_view kUnknownVersion = "未知的数据库版本 {}，无法迁移到 {}";
// The text speaks of committing because releasing the outermost savepoint commits in SQLite when
// no transaction was opened before it.
inline constexpr std::string_view kReleaseSavepointFailed = "提交迁移 savepoint 失败: {}";

// A step's number is the version it starts from: `kStep0` goes from 0 to 1 and `kStep13` from 13
// to 14, which is `SCHEMA_VERSION`. Raising the schema to 15 would thus call for `kStep14`. Only
// steps 3 to 10 have a separate completion text.
inline constexpr std::string_view kStep0 = "检测到 user_version=0，迁移到 1（补齐缺失列并设置版本）";
inline constexpr std::string_view kStep1 = "迁移数据库从 v1 到 v2（添加使用统计表和完整字段，重构 skills 表）";
inline constexpr std::string_view kStep2 = "迁移数据库从 v2 到 v3（Skills 统一管理架构）";
inline constexpr std::string_view kStep3 = "迁移数据库从 v3 到 v4（OpenCode 支持）";
inline constexpr std::string_view kStep3Done = "v3 -> v4 迁移完成：已添加 OpenCode 支持";
inline constexpr std::string_view kStep4 = "迁移数据库从 v4 到 v5（计费模式支持）";
inline constexpr std::string_view kStep4Done = "v4 -> v5 迁移完成：已添加计费模式与请求模型字段";
inline constexpr std::string_view kStep5 = "迁移数据库从 v5 到 v6（使用量聚合表 + Copilot 模板类型统一）";
inline constexpr std::string_view kStep5Done = "v5 -> v6 迁移完成：已添加使用量日聚合表，统一 copilot 模板类型";
inline constexpr std::string_view kStep6 = "迁移数据库从 v6 到 v7（Skills 更新检测支持）";
inline constexpr std::string_view kStep6Done = "v6 -> v7 迁移完成：已添加 content_hash 和 updated_at 列";
inline constexpr std::string_view kStep7 = "迁移数据库从 v7 到 v8（会话日志使用追踪 + 修正模型定价）";
// The count 13 is part of the text and not a filled value, so it does not follow a change to the
// list of corrected prices.
inline constexpr std::string_view kStep7Done = "v7 -> v8 迁移完成：data_source 列、session_log_sync 表、修正 13 个模型定价";
inline constexpr std::string_view kStep8 = "迁移数据库从 v8 到 v9（全面补充模型定价）";
inline constexpr std::string_view kStep8Done = "v8 -> v9 迁移完成：已刷新全部模型定价数据";
inline constexpr std::string_view kStep9 = "迁移数据库从 v9 到 v10（添加 Hermes Agent 支持）";
inline constexpr std::string_view kStep9Done = "v9 -> v10 迁移完成：已添加 Hermes Agent 支持";
inline constexpr std::string_view kStep10 = "迁移数据库从 v10 到 v11（usage_daily_rollups 保留 request_model 维度）";
inline constexpr std::string_view kStep10Done =
    "v10 -> v11 迁移完成：usage_daily_rollups 已保留 request_model/pricing_model 维度";
// Takes the place of the completion text when the file has no such table and there is nothing to
// rebuild.
inline constexpr std::string_view kStep10Skipped = "v10 -> v11：usage_daily_rollups 不存在，跳过重建";
inline constexpr std::string_view kStep11 = "迁移数据库从 v11 到 v12（添加项目 Profiles 表）";
inline constexpr std::string_view kStep12 = "迁移数据库从 v12 到 v13（记录输入 token 缓存语义）";
inline constexpr std::string_view kStep13 = "迁移数据库从 v13 到 v14（MCP 与 Skills 添加 Grok Build 支持）";

inline constexpr std::string_view kDropFailoverIndexFailed = "删除 failover_queue 索引失败: {}";
inline constexpr std::string_view kDropFailoverTableFailed = "删除 failover_queue 表失败: {}";
inline constexpr std::string_view kCreateFailoverIndexFailed = "创建 failover 索引失败: {}";
inline constexpr std::string_view kClearPricingFailed = "清空模型定价失败: {}";

// Names the step from v1 to v2, while `kSkillsAlreadyV3` reports the same finding without naming a
// step. Keeping both shows which migration was skipped.
inline constexpr std::string_view kSkillsAlreadyV3SkipV1 = "skills 表已经是 v3 结构，跳过 v1 -> v2 迁移";
inline constexpr std::string_view kSkillsHaveAppType = "skills 表已经包含 app_type 字段，跳过迁移";
inline constexpr std::string_view kSkillsMigrationStart = "开始迁移 skills 表...";
// This group describes a rebuild under a new name: the old table is set aside, a new one created,
// the rows copied and the old table dropped. Each stage has its own failure text.
inline constexpr std::string_view kRenameOldSkillsFailed = "重命名旧 skills 表失败: {}";
inline constexpr std::string_view kCreateNewSkillsFailed = "创建新 skills 表失败: {}";
inline constexpr std::string_view kQueryOldSkillsFailed = "查询旧 skills 数据失败: {}";
inline constexpr std::string_view kReadOldSkillsFailed = "读取旧 skills 数据失败: {}";
inline constexpr std::string_view kParseOldSkillsFailed = "解析旧 skills 数据失败: {}";
// The skill comes first and the error second, unlike the neighbouring texts, which take the error
// alone.
inline constexpr std::string_view kMigrateSkillFailed = "迁移 skill {} 到新表失败: {}";
inline constexpr std::string_view kDropOldSkillsFailed = "删除旧 skills 表失败: {}";
inline constexpr std::string_view kSkillsMigrated = "skills 表迁移完成，共迁移 {} 条记录";
// Our own: a second legacy key for the same (directory, tool) is skipped
// instead of failing every start.
inline constexpr std::string_view kDuplicateLegacySkill = "迁移 skill {} 时发现重复的 ({}, {})，保留先出现的记录";

inline constexpr std::string_view kSkillsAlreadyV3 = "skills 表已经是 v3 结构，跳过迁移";
inline constexpr std::string_view kSkillsV3Start = "开始迁移 skills 表到 v3 结构（统一管理架构）...";
inline constexpr std::string_view kOldSkillsCount = "旧 skills 表有 {} 条记录";
inline constexpr std::string_view kQuerySnapshotFailed = "查询旧 skills 快照失败: {}";
inline constexpr std::string_view kReadSnapshotFailed = "读取旧 skills 快照失败: {}";
inline constexpr std::string_view kParseSnapshotFailed = "解析旧 skills 快照失败: {}";
inline constexpr std::string_view kSerializeSnapshotFailed = "序列化旧 skills 快照失败: {}";
// Contains a line break, so one log entry spans two lines. It tells the user that the old
// installation records are gone and that a scan of the file system at first start rebuilds them.
inline constexpr std::string_view kSkillsV3Done =
    "skills 表已迁移到 v3 结构。\n注意：旧的安装记录已清除，首次启动时将自动扫描文件系统重建数据。";

// Takes the row's application and then the error. The two texts after it speak of one
// `proxy_config` row for each of three applications.
inline constexpr std::string_view kInsertProxyRowFailed = "插入 {} 配置失败: {}";
inline constexpr std::string_view kProxyAlreadyPerApp = "proxy_config 已经是三行结构，跳过迁移";
inline constexpr std::string_view kProxyMigrated = "proxy_config 已迁移为三行结构";

inline constexpr std::string_view kCreateRollupsFailed = "创建 usage_daily_rollups 表失败: {}";
inline constexpr std::string_view kCreateSessionLogSyncFailed = "创建 session_log_sync 表失败: {}";
// Takes the model and then the error, as `kFixPricingFailed` does, which belongs to the default
// prices and not to a migration.
inline constexpr std::string_view kUpdatePricingFailed = "更新模型 {} 定价失败: {}";
inline constexpr std::string_view kCreatePricingFailed = "创建 model_pricing 表失败: {}";
inline constexpr std::string_view kRebuildRollupsFailed = "v10 -> v11 重建 usage_daily_rollups 失败: {}";
inline constexpr std::string_view kCreateProfilesFailed = "v11 -> v12 创建 profiles 表失败: {}";

inline constexpr std::string_view kCreateAppTimeIndexFailed = "创建使用量应用时间索引失败: {}";
inline constexpr std::string_view kDropOldDedupIndexFailed = "删除旧使用量去重索引失败: {}";
inline constexpr std::string_view kCreateDedupIndexFailed = "创建使用量去重表达式索引失败: {}";

// ---- model pricing
inline constexpr std::string_view kPreparePricingFailed = "准备模型定价语句失败: {}";
inline constexpr std::string_view kInsertPricingFailed = "插入模型定价失败: {}";
// The value is a number of rows, whereas the two texts before it take an error.
inline constexpr std::string_view kPricingSeeded = "已插入 {} 条默认模型定价数据";
inline constexpr std::string_view kFixPricingFailed = "修复模型 {} 定价失败: {}";

// ---- settings
inline constexpr std::string_view kParseLogConfigFailed = "解析日志配置失败: {}";
inline constexpr std::string_view kParseOptimizerConfigFailed = "解析优化器配置失败: {}";
inline constexpr std::string_view kParseRectifierConfigFailed = "解析整流器配置失败: {}";
inline constexpr std::string_view kParseCopilotOptimizerConfigFailed = "解析 Copilot 优化器配置失败: {}";
inline constexpr std::string_view kParseUniversalProvidersFailed = "解析统一供应商数据失败: {}";

// ---- stream-check logs
inline constexpr std::string_view kParseConfigFailed = "解析配置失败: {}";
// Rows removed, then the retention in days: 20 and 7 give "Cleaned up 20 stream_check_logs older
// than 7 days".
inline constexpr std::string_view kStreamCheckCleaned = "Cleaned up {} stream_check_logs older than {} days";

// ---- the one-value query
inline constexpr std::string_view kQueryNoRows = "Query returned no rows";
// The number passed comes before the number needed: 2 and 3 read "Got 2, needed 3".
inline constexpr std::string_view kWrongParameterCount = "Wrong number of parameters passed to query. Got {}, needed {}";

// ---- stores of providers, failover, proxy rows, health, MCP, prompts,
// skills, and the legacy import. Writing a record or JSON value as text
// cannot fail with our writers: no serialisation failure texts are needed.
inline constexpr std::string_view kProvidersTarget = "zembra_lib::database::dao::providers";
inline constexpr std::string_view kFailoverTarget = "zembra_lib::database::dao::failover";
inline constexpr std::string_view kProxyTarget = "zembra_lib::database::dao::proxy";
inline constexpr std::string_view kSkillsTarget = "zembra_lib::database::dao::skills";

// The order is category, provider id, application. The quotes are part of the text, so the values
// go in bare.
inline constexpr std::string_view kSetCategoryCurrentFailed =
    "Failed to set {} provider current: provider '{}' not found in app '{}'";
// The category comes first, then the provider id, then the parser's error;
// `kParseCategoryMetaFailed` uses the same order, so a caller can treat the two alike.
inline constexpr std::string_view kParseCategorySettingsFailed =
    "Failed to parse {} provider settings_config (provider_id={}): {}";
inline constexpr std::string_view kParseCategoryMetaFailed = "Failed to parse {} provider meta (provider_id={}): {}";

inline constexpr std::string_view kUnknownOfficialSeed = "unknown official seed: id={}, app_type={}";
inline constexpr std::string_view kSeedJsonParseFailed = "Seed JSON parse failed for {}: {}";
inline constexpr std::string_view kSeededOfficialProvider = "✓ Seeded official provider: {} ({})";

inline constexpr std::string_view kRemovedFromFailoverQueue = "已从故障转移队列移除供应商 {} ({}), 并清除其健康状态";

// From here to the multiplier texts, a key goes with a Chinese and an English wording. Both
// languages take the same values in the same order, so one set of arguments serves both; keep them
// in step.
inline constexpr std::string_view kInvalidPricingModeKey = "error.invalidPricingMode";
inline constexpr std::string_view kInvalidPricingModeZh = "无效计费模式: {}";
inline constexpr std::string_view kInvalidPricingModeEn = "Invalid pricing mode: {}";
inline constexpr std::string_view kMultiplierEmptyKey = "error.multiplierEmpty";
// An empty input leaves nothing to quote, so this pair has no mark to fill.
inline constexpr std::string_view kMultiplierEmptyZh = "倍率不能为空";
inline constexpr std::string_view kMultiplierEmptyEn = "Multiplier cannot be empty";
inline constexpr std::string_view kInvalidMultiplierKey = "error.invalidMultiplier";
// Takes the input as given and then the reason it was refused.
inline constexpr std::string_view kInvalidMultiplierZh = "无效倍率: {} - {}";
inline constexpr std::string_view kInvalidMultiplierEn = "Invalid multiplier: {} - {}";
// The reason is written into the text, so only the input is filled in: "-1" gives "-1 - 倍率不能为负数".
// No key is defined for this pair alone; its opening words are those of the `kInvalidMultiplier`
// texts.
inline constexpr std::string_view kNegativeMultiplierZh = "无效倍率: {} - 倍率不能为负数";
inline constexpr std::string_view kNegativeMultiplierEn = "Invalid multiplier: {} - multiplier cannot be negative";

inline constexpr std::string_view kLiveBackupSaved = "已备份 {} Live 配置";
inline constexpr std::string_view kLiveBackupDeleted = "已删除 {} Live 配置备份";
inline constexpr std::string_view kAllLiveBackupsDeleted = "已删除所有 Live 配置备份";
inline constexpr std::string_view kHealthClearedForApp = "Cleared provider health records for app {}";
inline constexpr std::string_view kAllHealthCleared = "Cleared all provider health records";


inline constexpr std::string_view kDefaultSkillRepoAdded = "补充默认 Skill 仓库: {}/{}";
// Takes the number of repositories added, while the text before it names a single one.
inline constexpr std::string_view kDefaultSkillReposAdded = "补充默认 Skill 仓库完成，新增 {} 个";

// The legacy import's helper passes these patterns on with one error each, so they must keep
// exactly one mark. This one also reports a sort index that cannot be converted for storage.
inline constexpr std::string_view kMigrateProviderFailed = "Migrate provider failed: {}";
inline constexpr std::string_view kMigrateEndpointFailed = "Migrate endpoint failed: {}";
inline constexpr std::string_view kMigrateMcpServerFailed = "Migrate mcp server failed: {}";
inline constexpr std::string_view kMigratePromptFailed = "Migrate prompt failed: {}";
inline constexpr std::string_view kMigrateSkillRepoFailed = "Migrate skill repo failed: {}";
// Covers the common configuration snippets, which the import stores as rows of `settings`.
inline constexpr std::string_view kMigrateSettingsFailed = "Migrate settings failed: {}";
// Handed to `in_transaction` and not to a single insert, so it concerns the transaction as a
// whole; a failed row has its own text from this group.
inline constexpr std::string_view kCommitMigrationFailed = "Commit migration failed: {}";

}  // namespace velmora::database::msg
