/*
 * Keeps the wording of the takeover, restore, recovery and switch paths in one place, as
 * compile-time string views over literals, so using one allocates nothing and the views never
 * dangle. Values go in by position, so the number and order of the "{}" marks form a contract with
 * the code that fills them: swapping two marks in a text swaps the values shown, and the compiler
 * sees only a string_view either way. A few entries are not sentences but fixed names or a
 * separator, and rewording those changes a value rather than a message.
 */
#pragma once
// The texts of the takeover, its restore and the provider switch while a
// tool is taken over, byte for byte; "{}" marks a value filled in by
// base::msg::fill, in order.

#include <string_view>

namespace velmora::proxy::msg {

// An identifier, not a text for the user, so it must not be translated or reworded along with the
// messages around it.
inline constexpr std::string_view kOfficialRouteProvider = "zembra-official";
inline constexpr std::string_view kUnsupportedApp = "该应用不支持代理功能";
inline constexpr std::string_view kInvalidAppType = "无效的应用类型: {}";
inline constexpr std::string_view kUnknownAppType = "未知的应用类型: {}";

// ---- takeover addresses and current provider
inline constexpr std::string_view kGetProxyConfigFailed = "获取代理配置失败: {}";
// A configured port of 0 asks the operating system to pick a free port at bind time. Until the
// proxy listens there is no real port number to put into a takeover address, hence an error
// instead of a URL ending in ":0".
inline constexpr std::string_view kPortZeroNotRunning = "代理监听端口为 0，但代理服务器尚未运行，无法生成接管地址";
inline constexpr std::string_view kGetCurrentProviderFailed = "获取 {} 当前供应商失败: {}";
inline constexpr std::string_view kReadCurrentProviderFailed = "读取 {} 当前供应商失败: {}";
inline constexpr std::string_view kNoCurrentProvider = "{} 当前供应商不存在，无法接管 Live 配置";

// ---- live readers and writers
inline constexpr std::string_view kClaudeFileMissing = "Claude 配置文件不存在";
inline constexpr std::string_view kClaudeReadFailed = "读取 Claude 配置失败: {}";
// The first value is the kind of JSON found at the root, the second the file's path. Unlike most
// read errors here, this one covers a file that parsed but has the wrong shape.
inline constexpr std::string_view kClaudeRootNotObject =
    "Claude 配置文件格式错误：根节点必须是 JSON 对象（当前为 {}），路径: {}";
inline constexpr std::string_view kCodexReadFailed = "读取 Codex Live 配置失败: {}";
inline constexpr std::string_view kGeminiEnvMissing = "Gemini .env 文件不存在";
inline constexpr std::string_view kGeminiReadFailed = "读取 Gemini env 失败: {}";
inline constexpr std::string_view kClaudeWriteFailed = "写入 Claude 配置失败: {}";
inline constexpr std::string_view kGeminiConvertFailed = "转换 Gemini 配置失败: {}";
inline constexpr std::string_view kGeminiWriteFailed = "写入 Gemini env 失败: {}";
inline constexpr std::string_view kCodexWriteFailed = "写入 Codex 配置失败: {}";
inline constexpr std::string_view kCodexConfigWriteFailed = "写入 Codex config 失败: {}";
inline constexpr std::string_view kCodexAuthWriteFailed = "写入 Codex auth 失败: {}";
// The tool name is fixed in lower case here and in the Codex text below, while other messages
// write "Claude" and "Codex"; unifying the case would change the text.
inline constexpr std::string_view kClaudeEffectiveFailed = "构建 claude 有效配置失败: {}";
inline constexpr std::string_view kCodexEffectiveFailed = "构建 codex 有效配置失败: {}";
inline constexpr std::string_view kCodexOfficialTakeoverFailed = "生成 Codex 官方接管配置失败: {}";
inline constexpr std::string_view kInvalidCodexToml = "Invalid Codex config.toml: {}";
// Repeats the prefix of kInvalidCodexToml but is already complete: it has no "{}" and takes no
// value.
inline constexpr std::string_view kModelProvidersNotTable = "Invalid Codex config.toml: model_providers must be a table";
inline constexpr std::string_view kCodexBaseUrlFailed = "更新 Codex 代理地址失败: {}";
inline constexpr std::string_view kCodexWireApiFailed = "更新 Codex wire_api 失败: {}";
inline constexpr std::string_view kCodexModelFailed = "更新 Codex 上游模型失败: {}";
inline constexpr std::string_view kCodexAuthMissing = "Codex 配置缺少 auth 字段";

// ---- takeover of one tool
inline constexpr std::string_view kGetAppConfigFailed = "获取 {} 配置失败: {}";
inline constexpr std::string_view kSetEnabledFailed = "设置 {} enabled 状态失败: {}";
inline constexpr std::string_view kClearEnabledFailed = "清除 {} enabled 状态失败: {}";
inline constexpr std::string_view kDeleteBackupFailed = "删除 {} Live 备份失败: {}";
inline constexpr std::string_view kClearHealthFailed = "清除 {} 健康状态失败: {}";
inline constexpr std::string_view kCountTakeoversFailed = "检查接管状态失败: {}";
inline constexpr std::string_view kDesktopRouteFailed = "检查 Claude Desktop 路由状态失败: {}";
// A warning, not a failure: the text says the takeover is rebuilt even though the backup could not
// be read. kReadBackupFailed has the same opening without that promise, so the two are not
// interchangeable.
inline constexpr std::string_view kBackupReadWarn = "读取 {} 备份失败（将继续重建接管）: {}";
inline constexpr std::string_view kLiveCheckWarn = "检测 {} 接管配置失败（将继续重建接管）: {}";
// Takes three values: the tool, whether a backup exists, and whether the live files match the
// current proxy. With "Codex", "false" and "true" it reads "Codex 标记为已接管，但 backup=false
// live_matches_current_proxy=true，…".
inline constexpr std::string_view kRetakeWarn =
    "{} 标记为已接管，但 backup={} live_matches_current_proxy={}，正在重新接管并补齐 Live";
// Saving live files that are already in proxy form would make the proxy's address and placeholder
// the copy to restore later. The text therefore promises that the next stop rebuilds them from the
// SSOT.
inline constexpr std::string_view kSkipBackupWarn =
    "{} Live 已被代理接管，不备份（避免把代理配置固化进备份槽）；下次 stop 会从 SSOT 重建 Live";
inline constexpr std::string_view kSerializeFailed = "序列化 {} 配置失败: {}";
inline constexpr std::string_view kBackupFailed = "备份 {} 配置失败: {}";
// Same text as kGetCurrentProviderFailed, kept as a separate constant for the token step; editing
// one does not change the other.
inline constexpr std::string_view kTokenCurrentFailed = "获取 {} 当前供应商失败: {}";  // Claude, Codex, Gemini
// The tool comes first and the provider second, as in kTokenSynced; kTokenSyncFailed has the error
// in second place instead.
inline constexpr std::string_view kTokenSettingsNotObject =
    "{} provider settings_config 格式异常（非对象），跳过写入 Token (provider: {})";
inline constexpr std::string_view kTokenSynced = "已同步 {} Token 到数据库 (provider: {})";
inline constexpr std::string_view kTokenSyncFailed = "同步 {} Token 到数据库失败: {}";
inline constexpr std::string_view kLiveTakenOver = "{} Live 配置已接管，代理地址: {}";
inline constexpr std::string_view kRewriteFailedRecovering = "{} 接管 Live 配置失败，尝试恢复: {}";
// Reports a second failure, after the recovery announced by kRewriteFailedRecovering. The backup
// has to survive here, since the text tells the user that the next start will restore from it.
inline constexpr std::string_view kRecoveryFailedKeepBackup =
    "{} 恢复 Live 配置失败，将保留备份以便下次启动恢复: {}";
// An event name rather than a message; it takes no values.
inline constexpr std::string_view kOfficialWarningEvent = "proxy-official-warning";

// ---- restore
inline constexpr std::string_view kGetBackupFailed = "获取 {} Live 备份失败: {}";
inline constexpr std::string_view kParseBackupFailed = "解析 {} 备份失败: {}";
// Restoring such a backup would only put the proxy form back into the live files, so the text
// announces a rebuild from the SSOT instead.
inline constexpr std::string_view kBackupHasPlaceholder =
    "{} 备份本身已是代理占位符（异常历史状态），跳过备份，改走 SSOT 重建 Live";
inline constexpr std::string_view kRestoredFromBackup = "{} Live 配置已从备份恢复";
inline constexpr std::string_view kRestoredFromSsot = "{} Live 配置已从 SSOT 恢复（无备份兜底）";
// No error value here: this covers an SSOT that cannot supply a configuration, while kSsotFailed
// covers an attempt that failed and adds its error. Both announce the same last resort, removing
// the placeholders.
inline constexpr std::string_view kNoSsotWarn = "{} Live 备份缺失，且无法从 SSOT 恢复，将尝试清理接管占位符";
inline constexpr std::string_view kSsotFailed = "{} Live 备份缺失，SSOT 恢复失败，将尝试清理接管占位符: {}";
inline constexpr std::string_view kPlaceholdersCleaned = "{} Live 接管占位符已清理（无备份兜底）";
inline constexpr std::string_view kReadProvidersFailed = "读取 {} 供应商列表失败: {}";
// The same trap as a marked backup, but in the stored provider: writing it back would put the
// placeholder into the live files again, so cleaning is announced instead.
inline constexpr std::string_view kProviderHasPlaceholder =
    "{} 当前供应商配置含代理接管占位符（疑似接管期间被导入的残留），跳过 SSOT 写回，改走占位符清理";
inline constexpr std::string_view kWriteLiveFailed = "写入 {} Live 配置失败: {}";
inline constexpr std::string_view kCleanBearerFailed = "清理 Codex 接管占位符失败: {}";
inline constexpr std::string_view kCleanOfficialRouteFailed = "清理 Codex 官方接管路由失败: {}";
inline constexpr std::string_view kParseToolBackupFailed = "解析 {} 备份失败: {}";  // Claude, Codex, Gemini
inline constexpr std::string_view kToolLiveRestored = "{} Live 配置已恢复";       // Claude, Codex, Gemini
inline constexpr std::string_view kRestoreFailed = "恢复 {} Live 配置失败: {}";
// The full-width semicolon is a separator for joining several texts into one, not a template.
inline constexpr std::string_view kRestoreJoin = "；";
inline constexpr std::string_view kDeleteBackupsFailed = "删除备份失败: {}";
inline constexpr std::string_view kRecoveredFromCrash = "已从异常退出中恢复 Live 配置";

// ---- start-up recovery (log target zembra_lib)
inline constexpr std::string_view kStartupTarget = "zembra_lib";
inline constexpr std::string_view kCheckBackupsFailed = "检查 Live 备份失败: {}";
inline constexpr std::string_view kResidueFound = "检测到上次异常退出（存在接管残留），正在恢复 Live 配置...";
inline constexpr std::string_view kLiveRestored = "Live 配置已恢复";
inline constexpr std::string_view kLiveRestoreFailed = "恢复 Live 配置失败: {}";

// ---- provider switch while taken over
inline constexpr std::string_view kReadProviderFailed = "读取供应商失败: {}";
inline constexpr std::string_view kProviderMissing = "供应商不存在: {}";
// Carries both languages in one string and takes no value, so the refused provider is not named.
inline constexpr std::string_view kOfficialRefused =
    "代理接管模式下不能切换到官方供应商 (Cannot switch to official provider during proxy takeover)";
inline constexpr std::string_view kReadCurrentFailed = "读取当前供应商失败: {}";
inline constexpr std::string_view kReadBackupFailed = "读取 {} 备份失败: {}";
inline constexpr std::string_view kUpdateCurrentFailed = "更新当前供应商失败: {}";
inline constexpr std::string_view kUpdateLocalCurrentFailed = "更新本地当前供应商失败: {}";
inline constexpr std::string_view kBuildCodexEffectiveFailed = "构建 Codex 有效配置失败: {}";
inline constexpr std::string_view kCodexProviderNoAuth = "Codex 供应商缺少 auth 配置";
inline constexpr std::string_view kBuildEffectiveFailed = "构建 {} 有效配置失败: {}";
inline constexpr std::string_view kReadExistingBackupFailed = "读取 {} 现有备份失败: {}";
inline constexpr std::string_view kParseExistingBackupFailed = "解析 {} 现有备份失败: {}";
inline constexpr std::string_view kUnifiedRoutingFailed = "注入统一会话路由失败: {}";
inline constexpr std::string_view kUpdateBackupFailed = "更新 {} 备份失败: {}";
inline constexpr std::string_view kBackupRefreshed = "已更新 {} Live 备份（热切换）";
// A Codex snapshot holds "auth" and "config" as members, so a backup with any other root has
// nowhere to keep them.
inline constexpr std::string_view kBackupNotObject = "Codex 备份必须是 JSON 对象";
inline constexpr std::string_view kParseNewCodexFailed = "解析新的 Codex config.toml 失败: {}";
inline constexpr std::string_view kParseExistingCodexFailed = "解析现有 Codex 备份失败: {}";
inline constexpr std::string_view kMcpNotTable =
    "Codex config contains a non-table mcp_servers section; skipping MCP merge";
inline constexpr std::string_view kUpdateCodexBackupFailed = "更新 Codex 备份配置失败: {}";
// The tool fills the first mark and the target provider the second, as in kAligned; reversed
// values would still produce a plausible but wrong sentence.
inline constexpr std::string_view kSwitched = "代理模式：已切换 {} 的目标供应商为 {}";
inline constexpr std::string_view kAligned = "代理模式：{} 已对齐到目标供应商 {}";

}  // namespace velmora::proxy::msg
