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
      {m::kUnsupportedAppZh,
       "不支持的应用标识: '{}'。可选值: claude, claude-desktop, codex, gemini, grokbuild, opencode, openclaw, hermes。"},
      {m::kUnsupportedAppEn,
       "Unsupported app id: '{}'. Allowed: claude, claude-desktop, codex, gemini, grokbuild, opencode, openclaw, "
       "hermes."},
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
  };
  for (const auto& [catalogue, expected] : table) EXPECT_EQ(catalogue, expected);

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
  };
  for (const auto& [text, key, zh, en] : localized) {
    EXPECT_EQ(text.key, key);
    EXPECT_EQ(text.zh, zh);
    EXPECT_EQ(text.en, en);
  }
}

TEST(MessageCatalogue, FillReplacesPlaceholdersInOrder) {
  EXPECT_EQ(m::fill("a {} b {} c", {"1", "2"}), "a 1 b 2 c");
  // A value that itself holds "{}" is not filled again.
  EXPECT_EQ(m::fill("{}: {}", {"x{}", "y"}), "x{}: y");
  EXPECT_EQ(m::fill("{} {}", {"only"}), "only {}");
  EXPECT_EQ(m::fill("none", {"extra"}), "none");
  EXPECT_EQ(m::fill(m::kStoreDirMissing, {"/x"}), "Store 中配置的 app_config_dir 不存在: /x\n将使用默认路径。");
}

}  // namespace
}  // namespace velmora::base
