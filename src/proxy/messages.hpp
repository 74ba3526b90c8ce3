/*
 * Holds the proxy's fixed wording as compile-time views: log targets, error texts, log lines and
 * refusals. A text without "{}" can be used as it stands, while one with slots needs as many
 * values as it has slots, in the order they appear. The slots carry no names, so moving, adding or
 * removing one changes what the callers have to pass. Some errors have two wordings, a display
 * text and a user-facing one, and an edit to one leaves the other as it was.
 */
#pragma once
// The texts of the local proxy, byte for byte; "{}" marks a value filled
// in by base::msg::fill, in order.

#include <string_view>

namespace velmora::proxy::msg {

// ---- log targets
inline constexpr std::string_view kServerTarget = "zembra_lib::proxy::server";
inline constexpr std::string_view kHandlersTarget = "zembra_lib::proxy::handlers";
inline constexpr std::string_view kContentEncodingTarget = "zembra_lib::proxy::content_encoding";
inline constexpr std::string_view kBodyFilterTarget = "zembra_lib::proxy::body_filter";
// This target lies under services, so a filter on the prefix "zembra_lib::proxy" matches the four
// targets above but not this one.
inline constexpr std::string_view kServiceTarget = "zembra_lib::services::proxy";

// ---- display texts of the proxy error
inline constexpr std::string_view kErrAlreadyRunning = "服务器已在运行";
inline constexpr std::string_view kErrNotRunning = "服务器未运行";
inline constexpr std::string_view kErrBindFailed = "地址绑定失败: {}";
inline constexpr std::string_view kErrStopTimeout = "停止超时";
inline constexpr std::string_view kErrStopFailed = "停止失败: {}";
inline constexpr std::string_view kErrForwardFailed = "请求转发失败: {}";
inline constexpr std::string_view kErrNoAvailableProvider = "无可用的Provider";
inline constexpr std::string_view kErrAllProvidersCircuitOpen = "所有供应商已熔断，无可用渠道";
inline constexpr std::string_view kErrNoProvidersConfigured = "未配置供应商";
inline constexpr std::string_view kErrProviderUnhealthy = "Provider不健康: {}";
// The status goes first, then the message: 502 and "bad gateway" give "上游错误 (状态码 502): bad
// gateway". Swapped values would still fill both slots and read wrongly.
inline constexpr std::string_view kErrUpstream = "上游错误 (状态码 {}): {}";
inline constexpr std::string_view kErrMaxRetriesExceeded = "超过最大重试次数";
inline constexpr std::string_view kErrDatabase = "数据库错误: {}";
inline constexpr std::string_view kErrConfig = "配置错误: {}";
inline constexpr std::string_view kErrTransform = "格式转换错误: {}";
inline constexpr std::string_view kErrInvalidRequest = "无效的请求: {}";
inline constexpr std::string_view kErrTimeout = "超时: {}";
// The unit stands in the text, so the value has to be a whole count of seconds: 30 gives "30秒无数据".
inline constexpr std::string_view kErrStreamIdleTimeout = "流式响应空闲超时: {}秒无数据";
inline constexpr std::string_view kErrAuth = "认证失败: {}";
inline constexpr std::string_view kErrInternal = "内部错误: {}";

// ---- user-facing texts that differ from the display texts
inline constexpr std::string_view kUserForwardFailed = "转发失败: {}";
inline constexpr std::string_view kUserNoAvailableProvider = "无可用 Provider";
// Differs from kErrProviderUnhealthy only by the space after "Provider", so an exact comparison or
// search for one text does not find the other.
inline constexpr std::string_view kUserProviderUnhealthy = "Provider 不健康: {}";
// One slot, the status. kUserUpstream has a second slot for the message, so exchanging one text
// for the other also changes the values to pass.
inline constexpr std::string_view kUserUpstreamNoBody = "上游错误 ({})";
inline constexpr std::string_view kUserUpstream = "上游错误 ({}): {}";
inline constexpr std::string_view kUserMaxRetriesExceeded = "所有 Provider 都失败，重试耗尽";
inline constexpr std::string_view kUserTransform = "请求/响应转换错误: {}";
inline constexpr std::string_view kUserTimeout = "请求超时: {}";

// ---- error bodies
inline constexpr std::string_view kUpstreamErrorNoBody = "Upstream error (status {})";
inline constexpr std::string_view kUpstreamEmptyErrorResponse = "Upstream returned an empty error response";

// ---- server
inline constexpr std::string_view kInvalidAddress = "无效的地址: {}";
inline constexpr std::string_view kNotLoopback =
    "refusing to listen on {}: only loopback addresses (127.0.0.0/8, ::1) are served";
inline constexpr std::string_view kAccessTokenRequired = "a client off this machine must send its access token";
inline constexpr std::string_view kServerStarted = "[{}] 代理服务器启动于 {}";
inline constexpr std::string_view kServerStopped = "[{}] 代理服务器已完全停止";
// The five seconds are written into the text, not filled in, so they must be changed by hand
// together with the limit they describe. The only slot is the tag in brackets.
inline constexpr std::string_view kStopTimeoutWarn = "[{}] 代理服务器停止超时（5秒），强制继续";
inline constexpr std::string_view kStopTaskFailed = "[{}] 代理服务器任务异常终止: {}";
inline constexpr std::string_view kAcceptFailed = "[{}] accept 失败: {}";
inline constexpr std::string_view kConnectionError = "[{}] connection error: {}";
inline constexpr std::string_view kHeaderCasings = "[ProxyServer] Captured {} header casings";
inline constexpr std::string_view kForeignRequest =
    "request refused: a browser origin or a foreign Host is not served on this route";
inline constexpr std::string_view kBodyTooLarge = "request body exceeds {} bytes";
inline constexpr std::string_view kHandlerNotBuilt = "endpoint {} is not available in this version";

// ---- service endpoints
inline constexpr std::string_view kStaleCatalogGuard =
    "[models] stale guard: catalog not served (model_catalog_json not set to zembra catalog)";

// ---- request bodies
inline constexpr std::string_view kUnsupportedCoding = "不支持的 content-encoding: {}，跳过解压";
// The slot sits in full-width brackets followed by a full-width comma; both belong to the text and
// must survive an edit for it to stay the same byte for byte.
inline constexpr std::string_view kDeflateFallback = "deflate 按 zlib 解压失败（{}），回退 raw deflate";
inline constexpr std::string_view kUnsupportedRequestCoding = "Unsupported request content-encoding: {}";
inline constexpr std::string_view kDecompressingRequest = "[Codex] 解压请求体: content-encoding={}";
// Takes the same number of values as kRequestDecompressFailed, one in the parentheses and one
// after the colon, so one pair can fill both.
inline constexpr std::string_view kRequestDecompressFailedWarn = "[Codex] 请求体解压失败 ({}): {}";
inline constexpr std::string_view kRequestDecompressFailed = "Failed to decompress request body ({}): {}";
inline constexpr std::string_view kDecodedTooLarge = "decoded body exceeds {} bytes";

// ---- private-parameter filter
inline constexpr std::string_view kPrivateParamsFiltered = "[BodyFilter] 过滤私有参数: {}";

// ---- service lifecycle
inline constexpr std::string_view kGetGlobalConfigFailed = "获取全局代理配置失败: {}";
inline constexpr std::string_view kUpdateMasterSwitchFailed = "更新代理总开关失败: {}";
inline constexpr std::string_view kGetConfigFailed = "获取代理配置失败: {}";
inline constexpr std::string_view kStartServerFailed = "启动代理服务器失败: {}";
inline constexpr std::string_view kSaveDynamicPortFailed = "保存动态代理端口失败: {}";
inline constexpr std::string_view kServiceNotRunning = "代理服务器未运行";
inline constexpr std::string_view kStopServerFailed = "停止代理服务器失败: {}";
// Host and port are separate values: "localhost" and 8080 give "代理服务器已启动: localhost:8080". An
// address that already holds its port would fill only the first slot.
inline constexpr std::string_view kServiceStarted = "代理服务器已启动: {}:{}";
inline constexpr std::string_view kServiceStopped = "代理服务器已停止";
inline constexpr std::string_view kStillTakenOver =
    "仍有应用处于代理接管状态，请先在设置中关闭对应应用接管后再停止本地路由。";

}  // namespace velmora::proxy::msg
