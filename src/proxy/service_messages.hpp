/*
 * Holds the texts that the proxy service and its commands log, return as errors or put into
 * results, each as a compile-time `std::string_view`. A text with `{}` slots is a pattern:
 * `base::msg::fill` takes it with a list of arguments, and nothing in the type ties the two
 * together, so a change to the slots of a pattern has to be matched where it is filled. Some texts
 * are also read by code, as the stream check searches its own failure messages to decide on
 * another attempt.
 */
#pragma once
// The texts of the proxy service's settings, breaker, failover, upstream
// proxy and stream-check operations and of their commands, byte for byte.

#include <string_view>

#include "proxy/takeover_messages.hpp"

namespace velmora::proxy::msg {

inline constexpr std::string_view kFailoverTarget = "zembra_lib::commands::failover";
inline constexpr std::string_view kProxyCommandsTarget = "zembra_lib::commands::proxy";
inline constexpr std::string_view kGlobalProxyTarget = "zembra_lib::commands::global_proxy";
inline constexpr std::string_view kStreamCheckTarget = "zembra_lib::services::stream_check";

// ---- settings update of a running proxy
inline constexpr std::string_view kSaveConfigFailed = "保存代理配置失败: {}";
inline constexpr std::string_view kAppliedInPlace = "代理配置已实时应用，无需重启代理服务器";
inline constexpr std::string_view kStopBeforeRestartFailed = "重启前停止代理服务器失败: {}";
inline constexpr std::string_view kRestartFailed = "重启代理服务器失败: {}";
inline constexpr std::string_view kRestarted = "代理配置已更新，服务器已自动重启应用最新配置";
inline constexpr std::string_view kLiveAddressesUpdated = "已同步更新 Live 配置中的代理地址";

inline constexpr std::string_view kAccessTokenUnavailable = "代理访问令牌无法保存在凭据存储中: {}";

// ---- breakers
inline constexpr std::string_view kBreakerReset = "已重置 Provider {} (app: {}) 的熔断器";
inline constexpr std::string_view kBreakersUpdated = "已热更新运行中的熔断器配置";
inline constexpr std::string_view kBreakersNextStart = "代理服务器未运行，熔断器配置将在下次启动时生效";
inline constexpr std::string_view kAppBreakersUpdated = "已热更新 {} 运行中的熔断器配置";
inline constexpr std::string_view kAppBreakersNextStart = "{} 熔断器配置将在下次代理启动时生效";
inline constexpr std::string_view kReadProxyConfigDefaulting = "[{}] Failed to read proxy_config: {}, defaulting to disabled";
// Three slots in this order: the recovered provider, its priority, and the priority it is compared
// with.
inline constexpr std::string_view kRecoverySwitch = "[Recovery] 供应商 {} 已恢复且优先级更高 (P{} vs P{})，自动切换";
inline constexpr std::string_view kRecoverySwitchFailed = "[Recovery] 自动切换失败: {}";

// ---- full stop and the local route
inline constexpr std::string_view kStopContinuing = "停止代理服务器失败（将继续恢复 Live 配置）: {}";
inline constexpr std::string_view kClearRouteFailed = "清除 Claude Desktop 路由状态失败: {}";
inline constexpr std::string_view kResetHealthFailed = "重置健康状态失败: {}";
inline constexpr std::string_view kStoppedRestored = "代理已停止，Live 配置已恢复";
// Differs from `kStoppedRestored` in promising that the takeover comes back at the next start,
// which holds when the stored flags were left as they are.
inline constexpr std::string_view kStoppedKeepingState = "代理已停止，Live 配置已恢复（保留代理状态，下次启动将自动恢复）";
inline constexpr std::string_view kRouteSetting = "claude_desktop_route_enabled";


// ---- failover queue
inline constexpr std::string_view kSettingAutoFailover = "[Failover] Setting auto_failover_enabled: app_type='{}', enabled={}";
inline constexpr std::string_view kNeedTakeover = "需要先启用该应用的代理接管，再开启故障转移";
inline constexpr std::string_view kQueueEmptyNoCurrent = "故障转移队列为空，且未设置当前供应商，无法开启故障转移";
inline constexpr std::string_view kQueueEmpty = "故障转移队列为空，无法开启故障转移";

// ---- global upstream proxy
inline constexpr std::string_view kGlobalProxyKey = "global_proxy_url";
inline constexpr std::string_view kGlobalProxyRead = "[GlobalProxy] [GP-010] Read from database: {}";
// Takes the length of the URL and whether it has credentials instead of the URL itself, which
// keeps a password in it out of the log.
inline constexpr std::string_view kGlobalProxyReceived = "[GlobalProxy] [GP-011] Received URL: length={}, has_auth={}";
inline constexpr std::string_view kGlobalProxyUpdated = "[GlobalProxy] [GP-009] Configuration updated: {}";
inline constexpr std::string_view kDirectConnection = "direct connection";
inline constexpr std::string_view kProxyUrlEmpty = "Proxy URL is empty";
inline constexpr std::string_view kInvalidProxyUrl = "Invalid proxy URL: {}";
inline constexpr std::string_view kBuildClientFailed = "Failed to build client: {}";
// Four slots, while `kTestFailed` has three; their argument lists are not interchangeable.
inline constexpr std::string_view kTestSucceeded = "[GlobalProxy] Test successful: {} -> {} via {} ({}ms)";
inline constexpr std::string_view kTestTargetFailed = "[GlobalProxy] Test to {} failed: {}";
inline constexpr std::string_view kTestFailed = "[GlobalProxy] Test failed: {} -> {} ({}ms)";
// The password of the upstream proxy stays out of the synchronised
// settings table.
inline constexpr std::string_view kGlobalProxyPasswordAccount = "global-proxy-password";
inline constexpr std::string_view kCredentialStoreFailed = "无法在凭据存储中保存代理密码: {}";

// ---- stream check
inline constexpr std::string_view kOfficialNoTarget = "Official providers do not expose a reachability-check target";
inline constexpr std::string_view kExtractBaseUrlFailed = "Failed to extract base_url: {}";
// Put into a failed result, not returned as an error; it has none of the words `is_timeout_like`
// looks for, so it is not retried.
inline constexpr std::string_view kEmptyBaseUrl = "base_url 为空";
inline constexpr std::string_view kReachable = "Reachable";
// Must keep the word "timeout": `is_timeout_like` finds it in the lower-cased message, and without
// it timed-out checks would no longer be repeated.
inline constexpr std::string_view kRequestTimeout = "Request timeout";
inline constexpr std::string_view kConnectionFailed = "Connection failed: {}";
inline constexpr std::string_view kProviderNotFound = "供应商 {} 不存在";

}  // namespace velmora::proxy::msg
