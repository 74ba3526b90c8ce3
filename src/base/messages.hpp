#pragma once
// The catalogue of the Chinese and English texts of the application error
// and of the core layer (paths, data-directory override, settings, start-up
// status, usage-log events). Every such text the program shows or logs is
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
std::string fill(std::string_view pattern, std::span<const std::string_view> args);

// ---- display texts of the application error
inline constexpr std::string_view kErrConfig = "配置错误: {}";
inline constexpr std::string_view kErrInvalidInput = "无效输入: {}";
inline constexpr std::string_view kErrIo = "IO 错误: {}: {}";
inline constexpr std::string_view kErrIoContext = "{}: {}";
inline constexpr std::string_view kErrJson = "JSON 解析错误: {}: {}";
inline constexpr std::string_view kErrJsonSerialize = "JSON 序列化失败: {}";
inline constexpr std::string_view kErrToml = "TOML 解析错误: {}: {}";
inline constexpr std::string_view kErrLock = "锁获取失败: {}";
inline constexpr std::string_view kErrMcpValidation = "MCP 校验失败: {}";
inline constexpr std::string_view kErrHttpStatus = "HTTP {}: {}";
inline constexpr std::string_view kErrLocalized = "{} ({})";
inline constexpr std::string_view kErrDatabase = "数据库错误: {}";
inline constexpr std::string_view kErrOmoConfigNotFound = "OMO 配置文件不存在";
inline constexpr std::string_view kErrAllProvidersCircuitOpen = "所有供应商已熔断，无可用渠道";
inline constexpr std::string_view kErrNoProvidersConfigured = "未配置供应商";

// ---- tool identifiers
inline constexpr std::string_view kUnsupportedAppKey = "unsupported_app";
inline constexpr std::string_view kUnsupportedAppZh =
    "不支持的应用标识: '{}'。可选值: claude, claude-desktop, codex, gemini, grokbuild, opencode, openclaw, hermes。";
inline constexpr std::string_view kUnsupportedAppEn =
    "Unsupported app id: '{}'. Allowed: claude, claude-desktop, codex, gemini, grokbuild, opencode, openclaw, hermes.";

// ---- paths and file operations (target zembra_lib::config)
inline constexpr std::string_view kNoHomeDir = "无法获取用户主目录，回退到当前目录";
inline constexpr std::string_view kFileNotFound = "文件不存在: {}";
inline constexpr std::string_view kInvalidPath = "无效的路径";
inline constexpr std::string_view kInvalidFileName = "无效的文件名";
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
inline constexpr std::string_view kDbVersionTooNewKind = "db_version_too_new";
inline constexpr std::string_view kUsageEventReady = "[usage-event] AppHandle 已注入，事件推送启用";
inline constexpr std::string_view kUsageEventInitTwice = "usage_events::init 重复调用，已忽略";
inline constexpr std::string_view kEmitFailed = "emit {} 失败: {}";
inline constexpr std::string_view kUsageLogRecordedEvent = "usage-log-recorded";

// ---- shared closure bodies
inline constexpr std::string_view kSessionNotDeleted = "Session was not deleted";

// ---- settings store (target zembra_lib::settings)
inline constexpr std::string_view kSettingsLockPoisoned = "设置锁已毒化，使用恢复值: {}";
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";
inline constexpr std::string_view kSettingsParseFailed = "解析设置文件失败，将使用默认设置。路径: {}, 错误: {}";
inline constexpr std::string_view kStaleCurrentProvider =
    "本地 settings 中的供应商 {} ({}) 在数据库中不存在，将清理并 fallback 到数据库";
// Our own: an unusable settings file is kept aside before it is replaced,
// and a secret found in clear in the file is moved to the credential store.
inline constexpr std::string_view kSettingsUnreadable = "读取设置文件失败，将使用默认设置。路径: {}, 错误: {}";
inline constexpr std::string_view kSettingsKeptAside = "无法读取的设置文件已保留为: {}";
inline constexpr std::string_view kSettingsSecretMoveFailed = "设置文件中的明文密钥未能移入系统凭据存储: {}";

// ---- credential store (texts of the platform's secure storage)
inline constexpr std::string_view kSecureStorageUnavailable = "Couldn't access platform secure storage: {}";
inline constexpr std::string_view kSecureStorageFailure = "Platform secure storage failure: {}";

// ---- sync settings validation: key, Chinese text, English text
struct Localized {
  std::string_view key;
  std::string_view zh;
  std::string_view en;
};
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
inline constexpr std::string_view kMcpConflict = "MCP '{}' 在 {} 和之前的应用中配置不同，将使用首次遇到的配置";
inline constexpr std::string_view kMcpConflictsFound = "MCP 迁移过程中检测到配置冲突：";
inline constexpr std::string_view kMcpConflictLine = "  - {}";
inline constexpr std::string_view kMcpMigrated = "MCP 迁移完成，共迁移 {} 个服务器{}";
inline constexpr std::string_view kMcpConflictCount = "（存在 {} 个冲突）";
// prompt import
inline constexpr std::string_view kPromptFileMissing = "提示词文件不存在，跳过自动导入: {}";
inline constexpr std::string_view kPromptFileReadFailed = "读取提示词文件失败: {}, 错误: {}";
inline constexpr std::string_view kPromptFileBlank = "提示词文件内容为空，跳过导入: {}";
inline constexpr std::string_view kPromptFileFound = "发现提示词文件，自动导入: {}";
inline constexpr std::string_view kSystemTimeFailed = "Failed to get system time, using 0 as timestamp";
inline constexpr std::string_view kPromptImported = "自动导入完成: {}";
inline constexpr std::string_view kAutoPromptId = "auto-imported-{}";
inline constexpr std::string_view kAutoPromptName = "Auto-imported Prompt {}";
inline constexpr std::string_view kAutoPromptDescription = "Automatically imported on first launch";

// ---- live prompt file paths
inline constexpr Localized kClaudeDesktopPromptsUnsupported{"claude_desktop.prompts_unsupported",
                                                            "Claude Desktop 暂不支持提示词管理",
                                                            "Claude Desktop does not support prompt management"};
inline constexpr std::string_view kToolHomeNotFound = "Cannot determine {}: user home directory not found";

}  // namespace velmora::base::msg
