/*
 * Holds the program's texts as compile-time views and declares the two `fill` overloads that turn
 * a pattern and its values into a new string. A pattern does not carry the number or meaning of
 * its values, and neither the compiler nor `fill` reports a mismatch, so a change to the
 * placeholders has to be matched wherever the pattern is filled. Texts kept in two languages sit
 * together in one structure or in a pair of constants; the others exist in one language. The views
 * refer to string literals, which live as long as the program, so they can be copied and kept
 * freely.
 */
#pragma once
// The catalogue of the Chinese and English texts of the application error,
// of the core layer (paths, data-directory override, settings, start-up
// status, usage-log events) and of the shell (quit path, transport, setup
// sequence, dialogs, crash log, command line). Every such text the program shows or logs is
// taken from here, byte for byte; "{}" marks a value filled in by `fill`,
// in order.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace velmora::base::msg {

// Replaces each "{}" of `pattern`, in order, by the next argument. Surplus
// placeholders stay as they are; surplus arguments are dropped.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args);
// Serves lists whose length is known only at run time. The text of the values is copied into the
// result, so the views need to live only until the call returns.
std::string fill(std::string_view pattern, std::span<const std::string_view> args);

// ---- display texts of the application error
inline constexpr std::string_view kErrConfig = "配置错误: {}";
inline constexpr std::string_view kErrInvalidInput = "无效输入: {}";
// Two values with a colon between them: "a.json" and "denied" end the text with "a.json: denied".
inline constexpr std::string_view kErrIo = "IO 错误: {}: {}";
inline constexpr std::string_view kErrIoContext = "{}: {}";
inline constexpr std::string_view kErrJson = "JSON 解析错误: {}: {}";
// One value, where kErrJson takes two; a second one passed here would be dropped without notice.
inline constexpr std::string_view kErrJsonSerialize = "JSON 序列化失败: {}";
inline constexpr std::string_view kErrToml = "TOML 解析错误: {}: {}";
inline constexpr std::string_view kErrLock = "锁获取失败: {}";
inline constexpr std::string_view kErrMcpValidation = "MCP 校验失败: {}";
inline constexpr std::string_view kErrHttpStatus = "HTTP {}: {}";
// The brackets belong to the pattern and stay even around an empty second value.
inline constexpr std::string_view kErrLocalized = "{} ({})";
inline constexpr std::string_view kErrDatabase = "数据库错误: {}";
inline constexpr std::string_view kErrOmoConfigNotFound = "OMO 配置文件不存在";
inline constexpr std::string_view kErrAllProvidersCircuitOpen = "所有供应商已熔断，无可用渠道";
inline constexpr std::string_view kErrNoProvidersConfigured = "未配置供应商";

// ---- tool identifiers
inline constexpr std::string_view kUnsupportedAppKey = "unsupported_app";
// The second value: the tools' ids, ", " between them, from the tools' table.
inline constexpr std::string_view kUnsupportedAppZh = "不支持的应用标识: '{}'。可选值: {}。";
// Same two values in the same order as the Chinese text, so one argument list serves both. The
// quotation marks are part of the pattern; the id goes in bare.
inline constexpr std::string_view kUnsupportedAppEn = "Unsupported app id: '{}'. Allowed: {}.";

// ---- paths and file operations (target zembra_lib::config)
inline constexpr std::string_view kNoHomeDir = "无法获取用户主目录，回退到当前目录";
inline constexpr std::string_view kFileNotFound = "文件不存在: {}";
inline constexpr std::string_view kInvalidPath = "无效的路径";
inline constexpr std::string_view kInvalidFileName = "无效的文件名";
// Source first, then target: the arrow gives the values their meaning, and swapped ones would
// still read well.
inline constexpr std::string_view kAtomicReplaceFailed = "原子替换失败: {} -> {}";
inline constexpr std::string_view kCopyFileFailed = "复制文件失败 ({} -> {})";
// The operating system's text for a file that is not UTF-8.
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// ---- data-directory override store (target zembra_lib::app_store)
inline constexpr std::string_view kStoreOpenFailedWarn = "无法创建 Store: {}";
inline constexpr std::string_view kStoreWrongType = "Store 中的 {} 类型不正确，应为字符串";
inline constexpr std::string_view kStoreInsideDataDir = "Ignoring app_config_dir inside the Zembra data directory: {}";
inline constexpr std::string_view kStoreDirMissing = "Store 中配置的 app_config_dir 不存在: {}\n将使用默认路径。";
inline constexpr std::string_view kStoreDirUsed = "使用 Store 中的 app_config_dir: {}";
inline constexpr std::string_view kStoreOpenFailed = "创建 Store 失败: {}";
inline constexpr std::string_view kStoreDirWritten = "已将 app_config_dir 写入 Store: {}";
inline constexpr std::string_view kStoreDirDeleted = "已从 Store 中删除 app_config_dir 配置";
inline constexpr std::string_view kStoreSaveFailed = "保存 Store 失败: {}";
inline constexpr std::string_view kStoreMigrationRemoved = "app_config_dir 迁移功能已移除，请在设置中重新配置";

// ---- application state and start-up status (target zembra_lib::usage_events)
inline constexpr std::string_view kDbVersionTooNew = "数据库版本过新（{}），当前应用仅支持 {}，请升级应用后再尝试。";
// A fixed identifier, not a sentence for the user; code that compares it depends on the exact
// spelling.
inline constexpr std::string_view kDbVersionTooNewKind = "db_version_too_new";
inline constexpr std::string_view kUsageEventReady = "[usage-event] AppHandle 已注入，事件推送启用";
inline constexpr std::string_view kUsageEventInitTwice = "usage_events::init 重复调用，已忽略";
// The event's name comes first, then the reason, as in "emit usage-log-recorded" followed by the
// failure.
inline constexpr std::string_view kEmitFailed = "emit {} 失败: {}";
// An event name: sender and receiver have to use the same spelling, so it cannot be reworded like
// a message.
inline constexpr std::string_view kUsageLogRecordedEvent = "usage-log-recorded";

// ---- shared closure bodies
inline constexpr std::string_view kSessionNotDeleted = "Session was not deleted";

// ---- settings store (target zembra_lib::settings)
inline constexpr std::string_view kSettingsLockPoisoned = "设置锁已毒化，使用恢复值: {}";
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";
// Path first, then error. Each has its own label in the text, so swapped values would give a
// well-formed but false line.
inline constexpr std::string_view kSettingsParseFailed = "解析设置文件失败，将使用默认设置。路径: {}, 错误: {}";
inline constexpr std::string_view kStaleCurrentProvider =
    "本地 settings 中的供应商 {} ({}) 在数据库中不存在，将清理并 fallback 到数据库";
// Our own: an unusable settings file is kept aside before it is replaced,
// and a secret found in clear in the file is moved to the credential store.
inline constexpr std::string_view kSettingsUnreadable = "读取设置文件失败，将使用默认设置。路径: {}, 错误: {}";
inline constexpr std::string_view kSettingsKeptAside = "无法读取的设置文件已保留为: {}";
// The value is the reason for the failure and must not be the secret itself, as no secret may
// appear in a log message.
inline constexpr std::string_view kSettingsSecretMoveFailed = "设置文件中的明文密钥未能移入系统凭据存储: {}";

// ---- credential store (texts of the platform's secure storage)
inline constexpr std::string_view kSecureStorageUnavailable = "Couldn't access platform secure storage: {}";
inline constexpr std::string_view kSecureStorageFailure = "Platform secure storage failure: {}";

// ---- sync settings validation: key, Chinese text, English text
struct Localized {
  // The same for both languages, so rewording a text leaves it valid. The sync entries build it
  // from the service, the field and the broken rule, as in "s3.region.required".
  std::string_view key;
  // The members share one type and are filled by position: swapping the two texts still compiles
  // and shows the wrong language.
  std::string_view zh;
  std::string_view en;
};
// Neither text has a placeholder, here and in the other "required" entries, so they can be shown
// without `fill`.
inline constexpr Localized kWebdavBaseUrlRequired{"webdav.base_url.required", "WebDAV 地址不能为空",
                                                  "WebDAV URL is required."};
inline constexpr Localized kWebdavUsernameRequired{"webdav.username.required", "WebDAV 用户名不能为空",
                                                   "WebDAV username is required."};
inline constexpr Localized kS3BucketRequired{"s3.bucket.required", "S3 存储桶不能为空", "S3 bucket is required."};
inline constexpr Localized kS3RegionRequired{"s3.region.required", "S3 区域不能为空", "S3 region is required."};
inline constexpr Localized kS3AccessKeyIdRequired{"s3.access_key_id.required", "S3 Access Key ID 不能为空",
                                                  "S3 Access Key ID is required."};
inline constexpr Localized kS3SecretAccessKeyRequired{"s3.secret_access_key.required", "S3 Secret Access Key 不能为空",
                                                      "S3 Secret Access Key is required."};


// ---- legacy configuration file (target zembra_lib::app_config)
inline constexpr Localized kConfigUnsupportedV1{
    "config.unsupported_v1",
    "检测到旧版 v1 配置格式。当前版本已不再支持运行时自动迁移。\n\n"
    "解决方案：\n"
    "1. 安装 v3.2.x 版本进行一次性自动迁移\n"
    "2. 或手动编辑 ~/.velmora/config.json，将顶层结构调整为：\n"
    "   {\"version\": 2, \"claude\": {...}, \"codex\": {...}, \"mcp\": {...}}\n\n",
    "Detected legacy v1 config. Runtime auto-migration is no longer supported.\n\n"
    "Solutions:\n"
    "1. Install v3.2.x for one-time auto-migration\n"
    "2. Or manually edit ~/.velmora/config.json to adjust the top-level structure:\n"
    "   {\"version\": 2, \"claude\": {...}, \"codex\": {...}, \"mcp\": {...}}\n\n"};
inline constexpr std::string_view kConfigMissingCreate = "配置文件不存在，创建新的多应用配置并自动导入提示词";
inline constexpr std::string_view kConfigFirstLaunch = "首次启动，创建默认配置并检测提示词文件";
inline constexpr std::string_view kSkillsJsonReadFailed = "读取旧版 skills.json 失败: {}";
inline constexpr std::string_view kSkillsJsonParseFailed = "解析旧版 skills.json 失败: {}";
inline constexpr std::string_view kSkillsJsonImported = "已从旧版 skills.json 导入 Claude Skills 配置";
// The version is written into this text and into kMcpLegacyDetected; the two have to change
// together.
inline constexpr std::string_view kMcpMigratedSaving = "MCP 配置已迁移到 v3.7.0 统一结构，保存配置...";
inline constexpr std::string_view kPromptsEmptyImporting =
    "检测到已存在配置文件且 Prompt 列表为空，将尝试从现有提示词文件自动导入";
inline constexpr std::string_view kSnippetMoved =
    "迁移通用配置：claude_common_config_snippet → common_config_snippets.claude";
inline constexpr std::string_view kConfigUpdatedSaving = "配置结构已更新（包括 MCP 迁移或 Prompt 自动导入），保存配置...";
inline constexpr std::string_view kConfigBackupFailed = "备份 config.json 到 .bak 失败: {}";
// MCP unification
inline constexpr std::string_view kMcpAlreadyUnified = "MCP 配置已是统一结构，跳过迁移";
inline constexpr std::string_view kMcpLegacyDetected = "检测到旧版 MCP 配置格式，开始迁移到 v3.7.0 统一结构...";
// Server first, then application. The text promises that the configuration met first wins, so it
// holds only while the migration keeps the earlier entry.
inline constexpr std::string_view kMcpConflict = "MCP '{}' 在 {} 和之前的应用中配置不同，将使用首次遇到的配置";
inline constexpr std::string_view kMcpConflictsFound = "MCP 迁移过程中检测到配置冲突：";
// Two blanks of indent set each conflict under the heading kMcpConflictsFound. A filled
// kMcpConflict can be the value.
inline constexpr std::string_view kMcpConflictLine = "  - {}";
// The second place touches the word before it and suits an optional addition: kMcpConflictCount
// filled with the number, or an empty string if there was no conflict. Leaving the argument out
// would print the "{}" itself.
inline constexpr std::string_view kMcpMigrated = "MCP 迁移完成，共迁移 {} 个服务器{}";
inline constexpr std::string_view kMcpConflictCount = "（存在 {} 个冲突）";
// prompt import
inline constexpr std::string_view kPromptFileMissing = "提示词文件不存在，跳过自动导入: {}";
inline constexpr std::string_view kPromptFileReadFailed = "读取提示词文件失败: {}, 错误: {}";
inline constexpr std::string_view kPromptFileBlank = "提示词文件内容为空，跳过导入: {}";
inline constexpr std::string_view kPromptFileFound = "发现提示词文件，自动导入: {}";
// The text states the fallback, so the code that logs it has to go on with 0.
inline constexpr std::string_view kSystemTimeFailed = "Failed to get system time, using 0 as timestamp";
inline constexpr std::string_view kPromptImported = "自动导入完成: {}";
// The value alone makes ids differ: two imports with the same value get the same id. 0 gives
// "auto-imported-0".
inline constexpr std::string_view kAutoPromptId = "auto-imported-{}";
inline constexpr std::string_view kAutoPromptName = "Auto-imported Prompt {}";
inline constexpr std::string_view kAutoPromptDescription = "Automatically imported on first launch";

// ---- live prompt file paths
inline constexpr Localized kClaudeDesktopPromptsUnsupported{"claude_desktop.prompts_unsupported",
                                                            "Claude Desktop 暂不支持提示词管理",
                                                            "Claude Desktop does not support prompt management"};
inline constexpr std::string_view kToolHomeNotFound = "Cannot determine {}: user home directory not found";

// ---- shell: the quit path (target zembra_lib)
inline constexpr std::string_view kExitWithoutWindowKept = "运行时触发退出请求（无存活窗口），阻止退出以保持托盘后台运行";
inline constexpr std::string_view kExitConfirmationEmitFailed = "发送本地路由退出确认事件失败: {}";
// The pattern already has the wrapping, so the value is the bare code: 0 gives "(code=Some(0))".
inline constexpr std::string_view kExitRequested = "收到用户主动退出请求 (code=Some({}))，开始清理...";
inline constexpr std::string_view kProxyExitConfirmationEvent = "proxy-exit-confirmation-requested";
// Our own.
inline constexpr std::string_view kRestartRequested = "restart requested (code={}): left to the default restart";
inline constexpr std::string_view kExitStepFailed = "exit step failed: {}";
inline constexpr std::string_view kSignalAgain = "signal {} again: ending at once";
inline constexpr std::string_view kSignalReceived = "signal {} received: quitting";

// ---- shell: the transport (target zembra_lib::ipc)
inline constexpr std::string_view kAcceptLoopEnded = "accept loop ended: {}";
// Our own.
inline constexpr std::string_view kNotAStdException = "an exception that is not a std::exception";
// The address is part of the text and only the port after it is a value, so this line and
// kCannotListen would be wrong if the server were bound elsewhere.
inline constexpr std::string_view kServingCommands = "serving commands on 127.0.0.1:{} and {}";
inline constexpr std::string_view kCannotListen = "cannot listen on 127.0.0.1:{}: {}";
// Command, then reason. For a thrown object that is no std::exception, `exception_message` yields
// nothing, and kNotAStdException can serve as the reason.
inline constexpr std::string_view kCommandEndedAbnormally = "command {} ended abnormally: {}";
inline constexpr std::string_view kAppStopping = "the application is stopping";
// `fill` takes views, so a count has to be turned into text before it is passed.
inline constexpr std::string_view kSecondLaunchArguments = "second launch handed over {} argument(s)";
// Answers of the transport to requests it refuses.
inline constexpr std::string_view kIpcPayloadTooLarge = "payload too large";
inline constexpr std::string_view kIpcForbidden = "forbidden";
// One text for both cases, so the answer does not tell the caller whether a token was absent or
// wrong.
inline constexpr std::string_view kIpcUnauthorized = "missing or wrong token";
inline constexpr std::string_view kIpcUseGet = "use GET";
inline constexpr std::string_view kIpcUsePost = "use POST";
inline constexpr std::string_view kIpcMalformedCommandName = "malformed command name";
inline constexpr std::string_view kIpcNotFound = "not found";
// A raw string, so the JSON quotes need no backslashes. No "{" is followed directly by "}", so
// `fill` would find no placeholder in it.
inline constexpr std::string_view kIpcInstanceArgsExpected = R"(expected {"args":[...],"cwd":"..."})";
inline constexpr std::string_view kIpcUnsupportedPayload =
    "payload must be application/json or application/octet-stream";
inline constexpr std::string_view kIpcMalformedJson = "malformed JSON payload: {}";
// The runtime directory and the endpoint file.
inline constexpr std::string_view kRuntimeDirNotADirectory = "runtime directory is not a directory: {}";
inline constexpr std::string_view kRuntimeDirForeign = "runtime directory belongs to another user: {}";
inline constexpr std::string_view kRuntimeDirOpen = "runtime directory is open to other users: {}";
inline constexpr std::string_view kEndpointIncomplete = "endpoint file is incomplete: {}";

// ---- shell: the command line (our own)
inline constexpr std::string_view kCliUsage =
    "usage: velmora [ARGS...]\n"
    "       velmora invoke COMMAND [JSON] [--bytes FILE] [--http]\n"
    "       velmora events [--count N] [--http]\n";
// A frame for a complete message: filled with "no running instance: x" it gives "velmora: no
// running instance: x".
inline constexpr std::string_view kCliUnreachable = "velmora: {}";
inline constexpr std::string_view kCliCannotRead = "cannot read {}";
inline constexpr std::string_view kCliNoRunningInstance = "no running instance: {}";
inline constexpr std::string_view kCliCannotReachInstance = "cannot reach the running instance: {}";
inline constexpr std::string_view kCliNoAnswer = "the running instance did not answer: {}";
// For an answer that has a body: 403 and "forbidden" give "refused with HTTP 403: forbidden". With
// an empty body this would end in a bare colon, which kCliRefused avoids.
inline constexpr std::string_view kCliRefusedWithBody = "refused with HTTP {}: {}";
inline constexpr std::string_view kCliRefused = "refused with HTTP {}";
inline constexpr std::string_view kCliUnexpectedAnswer = "the running instance answered something unexpected";
// Begins with the program's name, so putting it into kCliUnreachable would print the name twice.
inline constexpr std::string_view kArgumentsNotTaken = "velmora is already running, but did not take the arguments: {}";
inline constexpr std::string_view kRunningInstanceUnreachable = "velmora is already running, but cannot be reached: {}";
inline constexpr std::string_view kRuntimeDirFailed = "velmora cannot prepare its runtime directory: {}";
inline constexpr std::string_view kInstanceLockFailed = "velmora cannot take its instance lock: {}";
inline constexpr std::string_view kRegistrationFailed = "command registration failed: {}";
inline constexpr std::string_view kTransportFailed = "velmora cannot open its command transport: {}";
inline constexpr std::string_view kRunFailed = "error while running the application: {}";
inline constexpr std::string_view kRestartFailed = "velmora could not restart itself: {}";
inline constexpr std::string_view kContextFailed = "the application context failed while it was being created";

// ---- shell: the setup sequence (target zembra_lib)
inline constexpr std::string_view kContextThreadFailed = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kLogDirFailed = "创建日志目录失败: {}";
inline constexpr std::string_view kLegacyConfigFound = "检测到旧版配置文件，验证配置文件...";
inline constexpr std::string_view kLegacyConfigLoaded = "✓ 配置文件加载成功";
inline constexpr std::string_view kLegacyConfigLoadFailed = "加载旧配置文件失败: {}";
inline constexpr std::string_view kUserRetriesLegacyConfig = "用户选择重试加载配置文件";
inline constexpr std::string_view kUserExits = "用户选择退出程序";
inline constexpr std::string_view kDbPrecheckFailed = "预检数据库版本失败，继续正常初始化流程: {}";
// The "v" is in the pattern, so the value is the bare number: 12 gives "v12".
inline constexpr std::string_view kDbTooNewGuide = "数据库版本过新（v{}），引导用户在应用内升级应用";
inline constexpr std::string_view kDbInitFailed = "Failed to init database: {}";
inline constexpr std::string_view kUserRetriesDatabase = "用户选择重试初始化数据库";
inline constexpr std::string_view kMigrationStarting = "开始执行数据迁移...";
inline constexpr std::string_view kMigrationFailedImporting = "配置迁移失败: {}，将从现有配置导入";
inline constexpr std::string_view kMigrationSucceeded = "✓ 配置迁移成功";
inline constexpr std::string_view kLegacyArchiveFailed = "归档旧配置文件失败: {}";
// Contains the archive's file name as fixed text, which has to match the name the archiving step
// really uses.
inline constexpr std::string_view kLegacyArchived = "✓ 旧配置已归档为 config.json.migrated";
inline constexpr std::string_view kSkillsFlagReadFailed = "✗ Failed to read skills migration flag: {}";
inline constexpr std::string_view kSkillsTableNotEmpty =
    "Detected skills_ssot_migration_pending but skills table not empty; skipping auto import.";
inline constexpr std::string_view kSkillsImportFailed = "✗ Failed to auto import legacy skills to SSOT: {}";
inline constexpr std::string_view kSkillsImported = "✓ Auto imported {} skill(s) into SSOT";
inline constexpr std::string_view kSkillReposFailed = "✗ Failed to initialize default skill repos: {}";
inline constexpr std::string_view kSkillReposInitialized = "✓ Initialized {} default skill repositories";
// The switch first, then the level, both already as text: "true" and "info" end the line with
// "enabled=true, level=info".
inline constexpr std::string_view kLogConfigLoaded = "已加载日志配置: enabled={}, level={}";
// The settings command that stores the log record (target zembra_lib::commands::settings).
inline constexpr std::string_view kLogConfigUpdated = "日志配置已更新: enabled={}, level={}";
// The start-up background tasks.
inline constexpr std::string_view kNoProxyStateToRestore = "启动时无需恢复代理状态";
// The whole list goes in as one value, so the caller joins the names beforehand.
inline constexpr std::string_view kProxyStateToRestore = "检测到上次代理状态需要恢复，应用列表: {}";
inline constexpr std::string_view kTakeoverRestored = "✓ 已恢复 {} 的代理接管状态";
inline constexpr std::string_view kTakeoverRestoreFailed = "✗ 恢复 {} 的代理接管状态失败: {}";
inline constexpr std::string_view kTakeoverClearFailed = "清除 {} 代理状态失败: {}";
inline constexpr std::string_view kDesktopRouteRestored = "✓ 已恢复 Claude Desktop 本地路由";
inline constexpr std::string_view kDesktopRouteRestoreFailed = "✗ 恢复 Claude Desktop 本地路由失败: {}";
inline constexpr std::string_view kDesktopRouteClearFailed = "清除 Claude Desktop 路由状态失败: {}";
inline constexpr std::string_view kStartupMaintenanceFailed = "Periodic backup failed on startup: {}";
inline constexpr std::string_view kStartupUsageSumsFailed = "Usage sums not built on startup: {}";
inline constexpr std::string_view kMaintenanceTimerFailed = "Periodic maintenance timer failed: {}";
// The first value is the name of a step, such as the labels that follow: kCodexInitialSync and
// "timeout" give "Codex usage initial sync failed: timeout".
inline constexpr std::string_view kSyncStepFailed = "{} failed: {}";
inline constexpr std::string_view kStartupBackfillLabel = "Usage cost startup backfill";
inline constexpr std::string_view kClaudeInitialSync = "Session usage initial sync";
inline constexpr std::string_view kCodexInitialSync = "Codex usage initial sync";
inline constexpr std::string_view kGeminiInitialSync = "Gemini usage initial sync";
inline constexpr std::string_view kOpenCodeInitialSync = "OpenCode usage initial sync";
// The periodic labels mirror the initial ones tool by tool, so a failure shows which of the two
// runs it came from.
inline constexpr std::string_view kClaudePeriodicSync = "Session usage periodic sync";
inline constexpr std::string_view kCodexPeriodicSync = "Codex usage periodic sync";
inline constexpr std::string_view kGeminiPeriodicSync = "Gemini usage periodic sync";
inline constexpr std::string_view kOpenCodePeriodicSync = "OpenCode usage periodic sync";
// Our own.
inline constexpr std::string_view kSetupNoLegacyConfig = "setup: no legacy configuration to check";
// Found version first, then the highest supported one; swapped numbers would turn the meaning
// round.
inline constexpr std::string_view kSetupSchemaVersion = "setup: database schema version {} (supported up to {})";
inline constexpr std::string_view kSetupDataDir = "setup: data directory {}";
inline constexpr std::string_view kDatabaseNotOpen = "the database is not open";
inline constexpr std::string_view kLegacyConfigNotLoaded = "the legacy configuration was not loaded";
inline constexpr std::string_view kSkillsMigrationUnavailable = "skills migration is not available in this version";
// Stand-ins of the start-up storage used without the lower layers.
inline constexpr std::string_view kInterimNoNotifier = "usage-log notifier not built yet; no handle injected";
inline constexpr std::string_view kInterimNoLegacyReader =
    "legacy configuration reader not built yet; config.json is left in place";
inline constexpr std::string_view kInterimNoDatabaseLayer = "the database layer is not built yet";
inline constexpr std::string_view kInterimNoDatabase =
    "database layer not built yet: running without a database ({} is not opened)";
inline constexpr std::string_view kInterimNoAppState = "application state not registered: it needs the database";

// ---- shell: dialogs (target zembra_lib::dialog), Chinese and English
struct DialogTexts {
  // Four members of one type, filled by position: a lost comma joins two literals into one text,
  // moves the rest up and leaves `cancel` empty, and it still compiles.
  std::string_view title;
  std::string_view message;  // "{}": filled in order
  // What this choice does depends on the dialog: it tries again in the two failure dialogs but
  // ends the program in kQuitWhileProxyRunsDialog.
  std::string_view confirm;
  // The opposite of `confirm`, and not always the choice that changes nothing: in the failure
  // dialogs it exits, in the quit dialog it keeps the program running.
  std::string_view cancel;
};
struct LocalizedDialog {
  // Both languages hold the same placeholders in the same order, so one argument list fills
  // either.
  DialogTexts zh;
  DialogTexts en;
};
// One value, the error, set off by blank lines. The pieces of a text join without a separator, so
// a blank or line break at a seam has to be inside one of them.
inline constexpr LocalizedDialog kMigrationFailedDialog{
    {"配置迁移失败",
     "从旧版本迁移配置时发生错误：\n\n{}\n\n您的数据尚未丢失，旧配置文件仍然保留。\n建议回退到旧版本 Velmora "
     "以保护数据。\n\n点击「重试」重新尝试迁移\n点击「退出」关闭程序（可回退版本后重新打开）",
     "重试", "退出"},
    {"Migration Failed",
     "An error occurred while migrating configuration:\n\n{}\n\nYour data is NOT lost - the old config file is "
     "still preserved.\nConsider rolling back to an older Velmora version.\n\nClick 'Retry' to attempt migration "
     "again\nClick 'Exit' to close the program",
     "Retry", "Exit"}};
// Two values: the error, then the path of the database file. The text promises that the file is
// not deleted, which the code that handles the failure has to keep.
inline constexpr LocalizedDialog kDatabaseInitFailedDialog{
    {"数据库初始化失败",
     "初始化数据库或迁移数据库结构时发生错误：\n\n{}\n\n数据库文件路径：\n{}\n\n您的数据尚未丢失，应用不会自动删除数据库"
     "文件。\n常见原因包括：数据库版本过新、文件损坏、权限不足、磁盘空间不足等。\n\n建议：\n1) 先备份整个配置目录（包含 "
     "velmora.db）\n2) 如果提示“数据库版本过新”，请升级到更新版本\n3) "
     "如果刚升级出现异常，可回退旧版本导出/备份后再升级\n\n点击「重试」重新尝试初始化\n点击「退出」关闭程序",
     "重试", "退出"},
    {"Database Initialization Failed",
     "An error occurred while initializing or migrating the database:\n\n{}\n\nDatabase file path:\n{}\n\nYour "
     "data is NOT lost - the app will not delete the database automatically.\nCommon causes include: newer "
     "database version, corrupted file, permission issues, or low disk space.\n\nSuggestions:\n1) Back up the "
     "entire config directory (including velmora.db)\n2) If you see “database version is newer”, please upgrade "
     "Velmora\n3) If this happened right after upgrading, consider rolling back to export/backup then upgrade "
     "again\n\nClick 'Retry' to attempt initialization again\nClick 'Exit' to close the program",
     "Retry", "Exit"}};
// No value to fill in. Confirming breaks off requests that run through the local route, which is
// why the text asks again.
inline constexpr LocalizedDialog kQuitWhileProxyRunsDialog{
    {"本地路由正在运行",
     "退出 Velmora 将停止本地路由，正在通过本地路由使用的 AI 工具请求会立即中断。确定仍要退出吗？", "仍要退出",
     "继续运行"},
    {"Local routing is running",
     "Quitting Velmora will stop local routing and immediately interrupt AI tool requests that depend on it. Quit "
     "anyway?",
     "Quit anyway", "Keep running"}};
// Our own: how the headless policy records a dialog it answered.
inline constexpr std::string_view kDialogAnsweredHeadless = "{}\n{}\n(no desktop front end: answered \"{}\")";

// ---- shell: the crash log
inline constexpr std::string_view kCrashLogSaved = "\n[Zembra] Crash log saved to: {}\n";
inline constexpr std::string_view kCrashReportTitle = "[CRASH REPORT] {}";
inline constexpr std::string_view kCrashSystemHeading = "System Information";
inline constexpr std::string_view kCrashErrorHeading = "Error Details";
inline constexpr std::string_view kCrashMessage = "Message: {}";
inline constexpr std::string_view kCrashLocation = "Location: {}";
inline constexpr std::string_view kCrashBacktraceHeading = "Stack Trace (Backtrace)";
// Five values: architecture, application version, working directory, thread and thread id. The
// system line is fixed, and the last two share a line: "main" and "1" give "Thread: main (ID:
// ThreadId(1))".
inline constexpr std::string_view kCrashSystemInfo =
    "OS: linux (unix)\nArch: {}\nApp Version: {}\nWorking Dir: {}\nThread: {} (ID: ThreadId({}))";
inline constexpr std::string_view kCrashSystemInfoFailed = "Failed to get system info";
// File, line and column in that order: "a.cpp", "7" and "3" give "panicked at a.cpp:7:3".
inline constexpr std::string_view kCrashPanickedAt = "panicked at {}:{}:{}";
// The same three values as kCrashPanickedAt, one to a line; the later lines bring their own indent
// of nine blanks.
inline constexpr std::string_view kCrashPlace = "File: {}\n         Line: {}\n         Column: {}";
inline constexpr std::string_view kCrashNoBacktrace = "unsupported backtrace";
// Our own.
inline constexpr std::string_view kCrashFatalSignal = "fatal signal {} ({})";
// For a terminate with no exception in flight, where `exception_message` would yield nothing for
// the null pointer.
inline constexpr std::string_view kCrashTerminateWithoutException = "terminate called without an active exception";

}  // namespace velmora::base::msg
