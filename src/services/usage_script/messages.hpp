/*
 * Supplies the wording for what can go wrong with a usage script: URL checks, the engine's work,
 * the shape of the result, the HTTP exchange and the query around them. It holds constants and no
 * logic; callers choose a text and fill it. Filling goes by position, so a caller's values must
 * follow the order of the marks, and the Chinese and English of a triple must keep the same marks
 * in the same order. Texts ending in a mark usually wrap a description from a lower layer, such as
 * JsFailure::message.
 */
#pragma once
// The texts of the usage scripts and the usage query: localized triples
// (key, Chinese, English) and plain texts, byte for byte; "{}" marks a value
// filled in by base::msg::fill, in order.

#include <string_view>

#include "services/provider/messages.hpp"

namespace velmora::services::usage_script::msg {

using Localized = base::msg::Localized;
using provider::msg::localized;

// ---- checks of the script and its URLs
inline constexpr Localized kBaseUrlEmpty{"usage_script.base_url_empty", "base_url 不能为空", "base_url cannot be empty"};
inline constexpr Localized kBaseUrlInvalid{"usage_script.base_url_invalid", "无效的 base_url: {}", "Invalid base_url: {}"};
// "localhost" in the text is wider than the name: is_localhost_url also accepts 127.x.x.x and ::1,
// and "127.1" counts because parsing turns it into 127.0.0.1.
inline constexpr Localized kBaseUrlHttpsRequired{"usage_script.base_url_https_required",
                                                 "base_url 必须使用 HTTPS 协议（localhost 除外）",
                                                 "base_url must use HTTPS (localhost allowed)"};
// ScriptUrl::host is optional, so having no host and having a host of length zero are separate
// cases, each with its own key and text.
inline constexpr Localized kBaseUrlHostnameMissing{"usage_script.base_url_hostname_missing",
                                                   "base_url 必须包含有效的主机名",
                                                   "base_url must include a valid hostname"};
inline constexpr Localized kBaseUrlHostnameEmpty{"usage_script.base_url_hostname_empty", "base_url 主机名不能为空",
                                                 "base_url hostname cannot be empty"};
inline constexpr Localized kRequestUrlInvalid{"usage_script.request_url_invalid", "无效的请求 URL: {}",
                                              "Invalid request URL: {}"};
inline constexpr Localized kRequestHttpsRequired{"usage_script.request_https_required",
                                                 "请求 URL 必须使用 HTTPS 协议（localhost 除外）",
                                                 "Request URL must use HTTPS (localhost allowed)"};
// Takes the request's host first and the base_url host second; swapping them would still read well
// but blame the wrong URL.
inline constexpr Localized kRequestHostMismatch{"usage_script.request_host_mismatch",
                                                "请求域名 {} 与 base_url 域名 {} 不匹配（必须是同源请求）",
                                                "Request host {} must match base_url host {} (same-origin required)"};
inline constexpr Localized kRequestPortMismatch{"usage_script.request_port_mismatch", "请求端口 {} 必须与 base_url 端口 {} 匹配",
                                                "Request port {} must match base_url port {}"};
// ScriptUrl drops a port that is the scheme's default, so https with 443 written out holds no port
// and the number has to come from the scheme. A scheme without a known default leaves no number to
// compare.
inline constexpr Localized kRequestPortUnknown{"usage_script.request_port_unknown", "无法确定端口号",
                                               "Unable to determine port number"};
// ---- the two engine steps
inline constexpr Localized kConfigParseFailed{"usage_script.config_parse_failed", "解析配置失败: {}",
                                              "Failed to parse config: {}"};
// JsStep::MemberMissing is shared by request_json and extract_json, so the step alone does not
// tell this text from kExtractorMissing; the operation that ran does. An absent `request` reads as
// undefined and gives "Missing request config: `request` is not an object".
inline constexpr Localized kRequestMissing{"usage_script.request_missing", "缺少 request 配置: {}",
                                           "Missing request config: {}"};
inline constexpr Localized kRequestSerializeFailed{"usage_script.request_serialize_failed", "序列化 request 失败: {}",
                                                   "Failed to serialize request: {}"};
// Has no mark because a JsStep::SerializeNone failure carries an empty message. A `request` that
// is itself a function gets this far: it passes the object check, but JSON.stringify yields no
// text for it.
inline constexpr Localized kSerializeNone{"usage_script.serialize_none", "序列化返回 None", "Serialization returned None"};
inline constexpr Localized kGetStringFailed{"usage_script.get_string_failed", "获取字符串失败: {}",
                                            "Failed to get string: {}"};
// request_json and extract_json each evaluate the whole script, so the second evaluation can fail,
// by a time limit for example, after the first succeeded. With the default deadline of 10000 ms
// the filled text ends in "its time limit of 10 s".
inline constexpr Localized kConfigReparseFailed{"usage_script.config_reparse_failed", "重新解析配置失败: {}",
                                                "Failed to re-parse config: {}"};
inline constexpr Localized kExtractorMissing{"usage_script.extractor_missing", "缺少 extractor 函数: {}",
                                             "Missing extractor function: {}"};
inline constexpr Localized kResponseParseFailed{"usage_script.response_parse_failed", "解析响应 JSON 失败: {}",
                                                "Failed to parse response JSON: {}"};
inline constexpr Localized kExtractorExecFailed{"usage_script.extractor_exec_failed", "执行 extractor 失败: {}",
                                                "Failed to execute extractor: {}"};
inline constexpr Localized kResultSerializeFailed{"usage_script.result_serialize_failed", "序列化结果失败: {}",
                                                  "Failed to serialize result: {}"};
// Worded apart from kResponseParseFailed, which concerns the response body given to the extractor.
// An extractor's result leaves the engine as JSON text and must be parsed again to become a
// boost::json::value.
inline constexpr Localized kJsonParseFailed{"usage_script.json_parse_failed", "JSON 解析失败: {}", "JSON parse failed: {}"};
// ---- checks of the result
inline constexpr Localized kMustReturnObject{"usage_script.must_return_object", "脚本必须返回对象或对象数组",
                                             "Script must return object or array of objects"};
inline constexpr Localized kEmptyArray{"usage_script.empty_array", "脚本返回的数组不能为空", "Script returned empty array"};
// The square brackets are literal and only the marks are replaced: index 2 with a bad isValid
// reads "Validation failed at index [2]: isValid must be boolean or null".
inline constexpr Localized kArrayValidationFailed{"usage_script.array_validation_failed", "数组索引[{}]验证失败: {}",
                                                  "Validation failed at index [{}]: {}"};
// The member name is lower case in the key but keeps its own case in the text, as with
// invalidMessage and planName; a key built from the member name would not match.
inline constexpr Localized kIsValidTypeError{"usage_script.isvalid_type_error", "isValid 必须是布尔值或 null",
                                             "isValid must be boolean or null"};
inline constexpr Localized kInvalidMessageTypeError{"usage_script.invalidmessage_type_error",
                                                    "invalidMessage 必须是字符串或 null",
                                                    "invalidMessage must be string or null"};
// The result is checked after JSON.stringify, which writes NaN and Infinity as null, so such a
// number arrives as an accepted null.
inline constexpr Localized kRemainingTypeError{"usage_script.remaining_type_error", "remaining 必须是数字或 null",
                                               "remaining must be number or null"};
inline constexpr Localized kUnitTypeError{"usage_script.unit_type_error", "unit 必须是字符串或 null",
                                          "unit must be string or null"};
inline constexpr Localized kTotalTypeError{"usage_script.total_type_error", "total 必须是数字或 null",
                                           "total must be number or null"};
inline constexpr Localized kUsedTypeError{"usage_script.used_type_error", "used 必须是数字或 null",
                                          "used must be number or null"};
inline constexpr Localized kPlanNameTypeError{"usage_script.planname_type_error", "planName 必须是字符串或 null",
                                              "planName must be string or null"};
inline constexpr Localized kExtraTypeError{"usage_script.extra_type_error", "extra 必须是字符串或 null",
                                           "extra must be string or null"};
// ---- the run
inline constexpr Localized kRuntimeCreateFailed{"usage_script.runtime_create_failed", "创建 JS 运行时失败: {}",
                                                "Failed to create JS runtime: {}"};
inline constexpr Localized kContextCreateFailed{"usage_script.context_create_failed", "创建 JS 上下文失败: {}",
                                                "Failed to create JS context: {}"};
inline constexpr Localized kRequestFormatInvalid{"usage_script.request_format_invalid", "request 配置格式错误: {}",
                                                 "Invalid request config format: {}"};
inline constexpr Localized kInvalidHttpMethod{"usage_script.invalid_http_method", "不支持的 HTTP 方法: {}",
                                              "Unsupported HTTP method: {}"};
inline constexpr Localized kRequestFailed{"usage_script.request_failed", "请求失败: {}", "Request failed: {}"};
inline constexpr Localized kReadResponseFailed{"usage_script.read_response_failed", "读取响应失败: {}",
                                               "Failed to read response: {}"};
// Both languages share one wording, and the space before the colon belongs to it.
inline constexpr Localized kHttpError{"usage_script.http_error", "HTTP {} : {}", "HTTP {} : {}"};
inline constexpr Localized kDataFormatError{"usage_script.data_format_error", "数据格式错误: {}", "Data format error: {}"};

// ---- the usage query and the script test
inline constexpr Localized kProviderNotFound{"provider.not_found", "供应商不存在: {}", "Provider not found: {}"};
// The triples of this group have keys under "provider.", so matching on the "usage_script." prefix
// does not catch them.
inline constexpr Localized kUsageScriptMissing{"provider.usage.script.missing", "未配置用量查询脚本",
                                               "Usage script is not configured"};
inline constexpr Localized kUsageDisabled{"provider.usage.disabled", "用量查询未启用", "Usage query is disabled"};
inline constexpr std::string_view kGetProvidersFailed = "Failed to get providers: {}";
inline constexpr std::string_view kCopilotUsageFailed = "Failed to fetch Copilot usage: {}";
inline constexpr std::string_view kBalanceFailed = "Failed to query balance: {}";
inline constexpr std::string_view kCodingPlanFailed = "Failed to query coding plan: {}";
inline constexpr std::string_view kSubscriptionFailed = "Failed to query subscription quota: {}";
// Same English as kUsageDisabled, but a plain text with no key or Chinese; a change of wording has
// to be made in both.
inline constexpr std::string_view kQueryDisabled = "Usage query is disabled";
inline constexpr std::string_view kCopilotReset = "Reset: {}";
// The middle dot is not ASCII and takes two bytes in UTF-8, so the prefix is longer in bytes than
// in characters.
inline constexpr std::string_view kZenMuxPlanLabel = "ZenMux·{}";
// The target of the command's one log line.
inline constexpr std::string_view kProviderCommandsTarget = "zembra_lib::commands::provider";
// A single text that mixes English and Chinese, with no variant per language.
inline constexpr std::string_view kEmitUsageFailed = "emit usage-cache-updated (script) 失败: {}";

}  // namespace velmora::services::usage_script::msg
