/*
 * Compares the message catalogue with literals written out a second time, so an accidental edit of
 * a shown or logged text fails here. Plain texts go through one table, texts with a key and two
 * languages through another, and the quit dialog and the long notice about the old configuration
 * layout are checked piece by piece. The last test covers fill(), which puts values into the {}
 * placeholders of such texts. An intended change of wording has to be made both in the catalogue
 * and here.
 */
#include <gtest/gtest.h>

#include "base/app_error.hpp"
#include "base/messages.hpp"

namespace velmora::base {
namespace {

namespace m = msg;

// Every text of the catalogue next to the text the system must show or log,
// written out independently, byte for byte.
TEST(MessageCatalogue, TextsAreExact) {
  const std::pair<std::string_view, std::string_view> table[] = {
      {m::kErrConfig, "配置错误: {}"},
      {m::kErrInvalidInput, "无效输入: {}"},
      {m::kErrIo, "IO 错误: {}: {}"},
      {m::kErrIoContext, "{}: {}"},
      {m::kErrJson, "JSON 解析错误: {}: {}"},
      {m::kErrJsonSerialize, "JSON 序列化失败: {}"},
      {m::kErrToml, "TOML 解析错误: {}: {}"},
      {m::kErrLock, "锁获取失败: {}"},
      {m::kErrMcpValidation, "MCP 校验失败: {}"},
      {m::kErrHttpStatus, "HTTP {}: {}"},
      {m::kErrLocalized, "{} ({})"},
      {m::kErrDatabase, "数据库错误: {}"},
      {m::kErrOmoConfigNotFound, "OMO 配置文件不存在"},
      {m::kErrAllProvidersCircuitOpen, "所有供应商已熔断，无可用渠道"},
      {m::kErrNoProvidersConfigured, "未配置供应商"},
      {m::kUnsupportedAppKey, "unsupported_app"},
      {m::kUnsupportedAppZh, "不支持的应用标识: '{}'。可选值: {}。"},
      {m::kUnsupportedAppEn, "Unsupported app id: '{}'. Allowed: {}."},
      {m::kNoHomeDir, "无法获取用户主目录，回退到当前目录"},
      {m::kFileNotFound, "文件不存在: {}"},
      {m::kInvalidPath, "无效的路径"},
      {m::kInvalidFileName, "无效的文件名"},
      {m::kAtomicReplaceFailed, "原子替换失败: {} -> {}"},
      {m::kCopyFileFailed, "复制文件失败 ({} -> {})"},
      {m::kStoreOpenFailedWarn, "无法创建 Store: {}"},
      {m::kStoreWrongType, "Store 中的 {} 类型不正确，应为字符串"},
      {m::kStoreInsideDataDir, "Ignoring app_config_dir inside the Zembra data directory: {}"},
      {m::kStoreDirMissing, "Store 中配置的 app_config_dir 不存在: {}\n将使用默认路径。"},
      {m::kStoreDirUsed, "使用 Store 中的 app_config_dir: {}"},
      {m::kStoreOpenFailed, "创建 Store 失败: {}"},
      {m::kStoreDirWritten, "已将 app_config_dir 写入 Store: {}"},
      {m::kStoreDirDeleted, "已从 Store 中删除 app_config_dir 配置"},
      {m::kStoreSaveFailed, "保存 Store 失败: {}"},
      {m::kStoreMigrationRemoved, "app_config_dir 迁移功能已移除，请在设置中重新配置"},
      {m::kDbVersionTooNew, "数据库版本过新（{}），当前应用仅支持 {}，请升级应用后再尝试。"},
      {m::kDbVersionTooNewKind, "db_version_too_new"},
      {m::kUsageEventReady, "[usage-event] AppHandle 已注入，事件推送启用"},
      {m::kUsageEventInitTwice, "usage_events::init 重复调用，已忽略"},
      {m::kEmitFailed, "emit {} 失败: {}"},
      {m::kUsageLogRecordedEvent, "usage-log-recorded"},
      {m::kSessionNotDeleted, "Session was not deleted"},
      {m::kSettingsLockPoisoned, "设置锁已毒化，使用恢复值: {}"},
      {m::kPoisonedLockText, "poisoned lock: another task failed inside"},
      {m::kSettingsParseFailed, "解析设置文件失败，将使用默认设置。路径: {}, 错误: {}"},
      {m::kStaleCurrentProvider, "本地 settings 中的供应商 {} ({}) 在数据库中不存在，将清理并 fallback 到数据库"},
      {m::kSecureStorageUnavailable, "Couldn't access platform secure storage: {}"},
      {m::kSecureStorageFailure, "Platform secure storage failure: {}"},
      {m::kConfigMissingCreate, "配置文件不存在，创建新的多应用配置并自动导入提示词"},
      {m::kConfigFirstLaunch, "首次启动，创建默认配置并检测提示词文件"},
      {m::kSkillsJsonReadFailed, "读取旧版 skills.json 失败: {}"},
      {m::kSkillsJsonParseFailed, "解析旧版 skills.json 失败: {}"},
      {m::kSkillsJsonImported, "已从旧版 skills.json 导入 Claude Skills 配置"},
      {m::kMcpMigratedSaving, "MCP 配置已迁移到 v3.7.0 统一结构，保存配置..."},
      {m::kPromptsEmptyImporting, "检测到已存在配置文件且 Prompt 列表为空，将尝试从现有提示词文件自动导入"},
      {m::kSnippetMoved, "迁移通用配置：claude_common_config_snippet \u2192 common_config_snippets.claude"},
      {m::kConfigUpdatedSaving, "配置结构已更新（包括 MCP 迁移或 Prompt 自动导入），保存配置..."},
      {m::kConfigBackupFailed, "备份 config.json 到 .bak 失败: {}"},
      {m::kMcpAlreadyUnified, "MCP 配置已是统一结构，跳过迁移"},
      {m::kMcpLegacyDetected, "检测到旧版 MCP 配置格式，开始迁移到 v3.7.0 统一结构..."},
      {m::kMcpConflict, "MCP '{}' 在 {} 和之前的应用中配置不同，将使用首次遇到的配置"},
      {m::kMcpConflictsFound, "MCP 迁移过程中检测到配置冲突\uFF1A"},
      {m::kMcpConflictLine, "  - {}"},
      {m::kMcpMigrated, "MCP 迁移完成，共迁移 {} 个服务器{}"},
      {m::kMcpConflictCount, "\uFF08存在 {} 个冲突\uFF09"},
      {m::kPromptFileMissing, "提示词文件不存在，跳过自动导入: {}"},
      {m::kPromptFileReadFailed, "读取提示词文件失败: {}, 错误: {}"},
      {m::kPromptFileBlank, "提示词文件内容为空，跳过导入: {}"},
      {m::kPromptFileFound, "发现提示词文件，自动导入: {}"},
      {m::kSystemTimeFailed, "Failed to get system time, using 0 as timestamp"},
      {m::kPromptImported, "自动导入完成: {}"},
      {m::kAutoPromptId, "auto-imported-{}"},
      {m::kAutoPromptName, "Auto-imported Prompt {}"},
      {m::kAutoPromptDescription, "Automatically imported on first launch"},
      {m::kToolHomeNotFound, "Cannot determine {}: user home directory not found"},
      {m::kExitWithoutWindowKept, "运行时触发退出请求（无存活窗口），阻止退出以保持托盘后台运行"},
      {m::kExitConfirmationEmitFailed, "发送本地路由退出确认事件失败: {}"},
      {m::kAcceptLoopEnded, "accept loop ended: {}"},
      {m::kLegacyArchiveFailed, "归档旧配置文件失败: {}"},
      {m::kContextThreadFailed, "unable to create thread with 8MiB stack"},
      {m::kCrashSystemInfoFailed, "Failed to get system info"},
      {m::kCrashNoBacktrace, "unsupported backtrace"},
  };
  // Both sides are string views, so contents are compared, not addresses. EXPECT_EQ does not stop
  // at a mismatch, and one run therefore reports every row that differs.
  for (const auto& [catalogue, expected] : table) EXPECT_EQ(catalogue, expected);

  // Each row holds the catalogue entry, then its key, Chinese and English text. The three parts
  // are compared one by one, so a failure tells which of them is off, and an entry with its
  // languages swapped fails even though its key is right.
  const std::tuple<m::Localized, std::string_view, std::string_view, std::string_view> localized[] = {
      {m::kWebdavBaseUrlRequired, "webdav.base_url.required", "WebDAV 地址不能为空", "WebDAV URL is required."},
      {m::kWebdavUsernameRequired, "webdav.username.required", "WebDAV 用户名不能为空",
       "WebDAV username is required."},
      {m::kS3BucketRequired, "s3.bucket.required", "S3 存储桶不能为空", "S3 bucket is required."},
      {m::kS3RegionRequired, "s3.region.required", "S3 区域不能为空", "S3 region is required."},
      {m::kS3AccessKeyIdRequired, "s3.access_key_id.required", "S3 Access Key ID 不能为空",
       "S3 Access Key ID is required."},
      {m::kS3SecretAccessKeyRequired, "s3.secret_access_key.required", "S3 Secret Access Key 不能为空",
       "S3 Secret Access Key is required."},
      {m::kClaudeDesktopPromptsUnsupported, "claude_desktop.prompts_unsupported", "Claude Desktop 暂不支持提示词管理",
       "Claude Desktop does not support prompt management"},
  };
  for (const auto& [text, key, zh, en] : localized) {
    EXPECT_EQ(text.key, key);
    EXPECT_EQ(text.zh, zh);
    EXPECT_EQ(text.en, en);
  }

  // The dialog carries the same four parts in both languages. Title, message and the two button
  // labels are checked separately, so exchanged confirm and cancel labels, which would reverse
  // what the user agrees to, do not go unnoticed.
  const auto& quit = m::kQuitWhileProxyRunsDialog;
  EXPECT_EQ(quit.zh.title, "本地路由正在运行");
  EXPECT_EQ(quit.zh.message, "退出 Velmora 将停止本地路由，正在通过本地路由使用的 AI 工具请求会立即中断。确定仍要退出吗？");
  EXPECT_EQ(quit.zh.confirm, "仍要退出");
  EXPECT_EQ(quit.zh.cancel, "继续运行");
  EXPECT_EQ(quit.en.title, "Local routing is running");
  // The two adjacent literals form one string. The space that ends the first one belongs to the
  // text; without it the sentences would run together as "it.Quit anyway?".
  EXPECT_EQ(quit.en.message,
            "Quitting Velmora will stop local routing and immediately interrupt AI tool requests that depend on it. "
            "Quit anyway?");
  EXPECT_EQ(quit.en.confirm, "Quit anyway");
  EXPECT_EQ(quit.en.cancel, "Keep running");
}

// Each text is its lines joined by line feeds, with an empty line after
// the first and two line feeds after the last.
TEST(MessageCatalogue, UnsupportedV1Layout) {
  // As a raw string this keeps its quotes and its three leading spaces, which are part of the
  // expected text. The sample is the same in both languages, so the helper below appends it
  // instead of taking it as a line.
  const std::string_view example = R"(   {"version": 2, "claude": {...}, "codex": {...}, "mcp": {...}})";
  auto text = [&](std::initializer_list<std::string_view> lines) {
    std::string out;
    bool first = true;
    // Only the first line is followed by an empty one. The lines "a", "b", "c" become
    // "a\n\nb\nc\n", and the sample then follows directly on the next line.
    for (std::string_view line : lines) {
      out.append(line);
      out.append(first ? "\n\n" : "\n");
      first = false;
    }
    out.append(example);
    out.append("\n\n");
    return out;
  };
  // The lines are passed without line feeds of their own, since the helper adds them; one written
  // here as well would show up as an extra empty line.
  const std::string zh = text({"检测到旧版 v1 配置格式。当前版本已不再支持运行时自动迁移。", "解决方案：",
                               "1. 安装 v3.2.x 版本进行一次性自动迁移",
                               "2. 或手动编辑 ~/.velmora/config.json，将顶层结构调整为："});
  const std::string en = text({"Detected legacy v1 config. Runtime auto-migration is no longer supported.", "Solutions:",
                               "1. Install v3.2.x for one-time auto-migration",
                               "2. Or manually edit ~/.velmora/config.json to adjust the top-level structure:"});
  EXPECT_EQ(m::kConfigUnsupportedV1.key, "config.unsupported_v1");
  EXPECT_EQ(m::kConfigUnsupportedV1.zh, zh);
  EXPECT_EQ(m::kConfigUnsupportedV1.en, en);
  // The error joins the languages as they are and trims nothing. Since the Chinese text ends in
  // two line feeds, the bracket that opens the English part starts on a new line, and the closing
  // bracket does too.
  auto error = AppError::localized(m::kConfigUnsupportedV1.key, zh, en);
  EXPECT_EQ(error.to_string(), zh + " (" + en + ")");
}

TEST(MessageCatalogue, FillReplacesPlaceholdersInOrder) {
  // Each value goes into the next open mark from the left: "1" replaces the first {} and "2" the
  // second.
  EXPECT_EQ(m::fill("a {} b {} c", {"1", "2"}), "a 1 b 2 c");
  // A value that itself holds "{}" is not filled again.
  EXPECT_EQ(m::fill("{}: {}", {"x{}", "y"}), "x{}: y");
  // With too few values the remaining marks stay in the text as they are, so a forgotten value is
  // visible in the message and is not an error.
  EXPECT_EQ(m::fill("{} {}", {"only"}), "only {}");
  // Surplus values are ignored, even when the text has no mark at all.
  EXPECT_EQ(m::fill("none", {"extra"}), "none");
  // The same with a real catalogue text: the line feed after the mark survives the filling.
  EXPECT_EQ(m::fill(m::kStoreDirMissing, {"/x"}), "Store 中配置的 app_config_dir 不存在: /x\n将使用默认路径。");
}

}  // namespace
}  // namespace velmora::base
