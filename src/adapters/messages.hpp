/*
 * Keeps the adapters' wording in one place as compile-time constants, apart from the code that
 * decides when to use it. Plain texts are passed to `fill` or straight to the log or an error,
 * while localized triples go through `localized`, which builds the error with its key and both
 * languages. Placeholders have no names, so the number and order of the "{}" in a text are a
 * contract with each caller: changing them here means changing the arguments there.
 */
#pragma once
// The texts of the tools' configuration adapters: errors, localized
// triples (key, Chinese, English) and log lines, byte for byte; "{}" marks
// a value filled in by base::msg::fill, in order.

#include <string_view>

#include "base/app_error.hpp"
#include "base/messages.hpp"

namespace velmora::adapters::msg {

using base::msg::fill;
using Localized = base::msg::Localized;

// ---- log targets
inline constexpr std::string_view kCodexTarget = "zembra_lib::codex_config";
// Targets go to the log call as an argument of their own, next to the message, and are not part of
// the text.
inline constexpr std::string_view kGeminiTarget = "zembra_lib::gemini_config";
inline constexpr std::string_view kClaudeMcpTarget = "zembra_lib::claude_mcp";
inline constexpr std::string_view kClaudeDesktopTarget = "zembra_lib::claude_desktop_config";
inline constexpr std::string_view kClaudePluginTarget = "zembra_lib::claude_plugin";

// ---- Codex
inline constexpr Localized kCodexLiveMissing{"codex.live.missing", "Codex 配置文件不存在",
                                             "Codex configuration is missing"};
// Returned by write_codex_bearer_token when there is a key to store but the configuration text is
// blank.
inline constexpr Localized kCodexConfigMissing{
    "provider.codex.config.missing", "Codex 第三方供应商缺少 config.toml 配置，无法写入 bearer token",
    "Codex third-party provider is missing config.toml, cannot write bearer token"};
// Used for texts that do not parse and also for edits that the TOML document refuses.
inline constexpr std::string_view kInvalidCodexConfig = "Invalid Codex config.toml: {}";
// Reaches the caller of set_codex_config_field as a plain string, with the error's position when
// the parse failed.
inline constexpr std::string_view kTomlParseError = "TOML parse error: {}";
// Reported after the parse, so a broken text with an unknown field gives the parse error and not
// this one.
inline constexpr std::string_view kUnsupportedField = "unsupported field: {}";
// Logged as a warning while the call itself succeeds: the text says that the routing was skipped
// because a custom table already exists.
inline constexpr std::string_view kCustomRouteExists =
    "官方 Codex 配置已存在自定义 [model_providers.custom]，跳过统一会话路由注入以避免激活未知路由";
inline constexpr std::string_view kBundledTemplateUnparsable = "Failed to parse bundled gpt-5.5 template: {}";
// The backquotes around "{}" are part of the message; the caller passes the bare template name.
inline constexpr std::string_view kTemplateNotFound =
    "Codex model catalog template `{}` not found. Please start Codex once so models_cache.json is available, or "
    "ensure the `codex` CLI is on PATH.";
// This text and the two after it take two values: the program first, then the reason. Both are
// plain texts, so swapped arguments would compile and just read wrongly.
inline constexpr std::string_view kCandidateStartFailed = "failed to run `{} debug models --bundled`: {}";
inline constexpr std::string_view kCandidateFailed = "`{} debug models --bundled` failed: {}";
inline constexpr std::string_view kCandidateOutputUnparsable = "Failed to parse `{} debug models --bundled` output: {}";

// ---- Gemini
inline constexpr Localized kGeminiInvalidEnv{"gemini.validation.invalid_env", "Gemini 配置格式错误: env 必须是对象",
                                             "Gemini config invalid: env must be an object"};
// Null also passes the check in validate_gemini_settings, so this is reported for arrays, texts,
// numbers and booleans.
inline constexpr Localized kGeminiInvalidConfig{"gemini.validation.invalid_config",
                                                "Gemini 配置格式错误: config 必须是对象",
                                                "Gemini config invalid: config must be an object"};
// Our own: a variable that the `.env` file could not carry as one line.
inline constexpr Localized kGeminiEnvInvalidEntry{
    "gemini.env.invalid_entry", "Gemini 环境变量无法写入 .env: {}",
    "Gemini environment variable cannot be written to .env: {}"};
// Our own: a `settings.json` that does not parse is kept before it is
// replaced.
inline constexpr std::string_view kGeminiSettingsKept = "Gemini settings.json 不是有效的 JSON，已备份到 {}";

// ---- Claude Code user file
inline constexpr std::string_view kClaudeJsonRootNotObject = "~/.claude.json 根必须是对象";
// The texts of this group exist in Chinese only and have no key, so they cannot be shown in
// another language as the localized triples can.
inline constexpr std::string_view kMcpIdEmpty = "MCP 服务器 ID 不能为空";
inline constexpr std::string_view kMcpDefinitionNotObject = "MCP 服务器定义必须为 JSON 对象";
// Names the three accepted types and says that leaving the type out means stdio.
inline constexpr std::string_view kMcpTypeInvalid = "MCP 服务器 type 必须是 'stdio'、'http' 或 'sse'（或省略表示 stdio）";
// The required field depends on the type: `command` for stdio, `url` for http and sse. Each type
// has its own text, so no value needs filling in.
inline constexpr std::string_view kMcpStdioCommandMissing = "stdio 类型的 MCP 服务器缺少 command 字段";
inline constexpr std::string_view kMcpHttpUrlMissing = "http 类型的 MCP 服务器缺少 url 字段";
inline constexpr std::string_view kMcpSseUrlMissing = "sse 类型的 MCP 服务器缺少 url 字段";
// Says that the entry itself is not an object; the next text is for an entry whose inner `server`
// field is not one. Both take the server's id.
inline constexpr std::string_view kMcpServerNotObject = "MCP 服务器 '{}' 不是对象";
inline constexpr std::string_view kMcpServerFieldNotObject = "MCP 服务器 '{}' server 字段不是对象";
// A notice and not a refusal: it says that the `cmd /c` wrapping is skipped for a WSL path, which
// fills the "{}".
inline constexpr std::string_view kWslSkipWrap = "检测到 WSL 路径，跳过 cmd /c 包装: {}";

// ---- Claude plugin file
inline constexpr std::string_view kNoHomeDir = "无法获取用户主目录";

// ---- Claude Desktop
inline constexpr Localized kCdProxySettingsNotObject{"claude_desktop.provider.settings_not_object",
                                                     "Claude Desktop 本地路由供应商配置必须是 JSON 对象",
                                                     "Claude Desktop proxy provider configuration must be a JSON object"};
// Has the same key as the proxy text above, so the key alone does not tell the two modes apart;
// only the wording does.
inline constexpr Localized kCdDirectSettingsNotObject{
    "claude_desktop.provider.settings_not_object", "Claude Desktop 直连供应商配置必须是 JSON 对象",
    "Claude Desktop direct provider configuration must be a JSON object"};
// Takes the format's name, while the direct text below shares the key but has no placeholder. Code
// that switches between them must change its arguments too.
inline constexpr Localized kCdProxyApiFormat{"claude_desktop.provider.api_format_unsupported",
                                             "Claude Desktop 本地路由模式不支持 API 格式: {}",
                                             "Claude Desktop proxy mode does not support API format: {}"};
inline constexpr Localized kCdDirectApiFormat{"claude_desktop.provider.api_format_unsupported",
                                              "Claude Desktop 第一阶段只支持原生 Anthropic Messages API",
                                              "Claude Desktop phase 1 only supports native Anthropic Messages API"};
// One text covers a missing URL and a missing key in proxy mode. Direct mode has separate texts
// for the `env` object, the URL and the token.
inline constexpr Localized kCdCredentialsMissing{"claude_desktop.provider.credentials_missing",
                                                 "Claude Desktop 本地路由供应商缺少 Base URL 或 API Key",
                                                 "Claude Desktop proxy provider is missing Base URL or API key"};
inline constexpr Localized kCdTypeUnsupported{
    "claude_desktop.provider.type_unsupported", "Claude Desktop 直连模式不支持需要本地代理转换的供应商",
    "Claude Desktop direct mode does not support providers that require local proxy conversion"};
inline constexpr Localized kCdFullUrlUnsupported{
    "claude_desktop.provider.full_url_unsupported", "Claude Desktop 直连模式不支持完整 URL 端点配置",
    "Claude Desktop direct mode does not support full URL endpoint configuration"};
inline constexpr Localized kCdRoutesMissing{"claude_desktop.provider.routes_missing",
                                            "Claude Desktop 本地路由模式缺少模型路由映射",
                                            "Claude Desktop proxy mode is missing model route mappings"};
// Shares its key with the text above. That one speaks of a missing mapping, this one of needing at
// least one.
inline constexpr Localized kCdRoutesEmpty{"claude_desktop.provider.routes_missing",
                                          "Claude Desktop 本地路由模式至少需要一个模型路由映射",
                                          "Claude Desktop proxy mode requires at least one model route mapping"};
inline constexpr Localized kCdRouteInvalid{"claude_desktop.provider.route_invalid",
                                           "Claude Desktop 直连模型必须使用 claude-* 或 anthropic/claude-* 名称: {}",
                                           "Claude Desktop direct model must use a claude-* or anthropic/claude-* name: {}"};
// The two values stand on either side of the arrow, so their order carries the meaning of the
// message.
inline constexpr Localized kCdDirectMapping{
    "claude_desktop.provider.direct_mapping_unsupported",
    "Claude Desktop 直连模式不能映射模型: {} -> {}；非 Claude 官方模型请使用本地路由模式",
    "Claude Desktop direct mode cannot map models: {} -> {}; use proxy mode for non-Claude official models"};
inline constexpr Localized kCdEnvMissing{"claude_desktop.provider.env_missing", "Claude Desktop 直连供应商缺少 env 配置",
                                         "Claude Desktop direct provider is missing env configuration"};
// The variable's name is spelled out in both languages and has to match the name looked up in
// `env`.
inline constexpr Localized kCdBaseUrlMissing{"claude_desktop.provider.base_url_missing",
                                             "Claude Desktop 直连供应商缺少 ANTHROPIC_BASE_URL",
                                             "Claude Desktop direct provider is missing ANTHROPIC_BASE_URL"};
inline constexpr Localized kCdAuthTokenMissing{
    "claude_desktop.provider.auth_token_missing", "Claude Desktop 直连供应商缺少 ANTHROPIC_AUTH_TOKEN（Bearer Token）",
    "Claude Desktop direct provider is missing ANTHROPIC_AUTH_TOKEN (Bearer Token)"};
inline constexpr Localized kCdModelMissing{"claude_desktop.provider.model_missing", "Claude Desktop 请求缺少 model 字段",
                                           "Claude Desktop request is missing the model field"};
// Takes the model name that has no route; a request without any model has its own text above.
inline constexpr Localized kCdRouteUnknown{"claude_desktop.provider.route_unknown", "Claude Desktop 模型路由未配置: {}",
                                           "Claude Desktop model route is not configured: {}"};
// A plain text without a key, unlike its neighbours, so it cannot go through `localized`.
inline constexpr std::string_view kCdPortZero =
    "Claude Desktop 代理地址需要真实监听端口；请先启动本地代理或使用固定端口";

// A localized error with its "{}" filled.
inline base::AppError localized(const Localized& text, std::initializer_list<std::string_view> args = {}) {
  // The same arguments fill both languages, so the Chinese and English texts need the same
  // placeholders in the same order. With the argument "A B", kGeminiEnvInvalidEntry ends in ".env:
  // A B" in both. The key is passed on unfilled and stays a fixed identifier.
  return base::AppError::localized(text.key, fill(text.zh, args), fill(text.en, args));
}

}  // namespace velmora::adapters::msg
