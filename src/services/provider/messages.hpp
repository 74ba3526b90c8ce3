#pragma once
// The texts of the provider layer's live configuration and policy: errors,
// localized triples (key, Chinese, English) and log lines, byte for byte;
// "{}" marks a value filled in by base::msg::fill, in order.

#include <initializer_list>
#include <string_view>

#include "base/app_error.hpp"
#include "base/messages.hpp"

namespace velmora::services::provider::msg {

using base::msg::fill;
using Localized = base::msg::Localized;

inline constexpr std::string_view kLiveTarget = "zembra_lib::services::provider::live";

// ---- writer errors
inline constexpr std::string_view kCodexSettingsNotObject = "Codex 供应商配置必须是 JSON 对象";
inline constexpr std::string_view kCodexAuthMissing = "Codex 供应商配置缺少 'auth' 字段";
inline constexpr Localized kGeminiInvalidConfig{"gemini.validation.invalid_config",
                                                "Gemini 配置格式错误: config 必须是对象或 null",
                                                "Gemini config invalid: config must be an object or null"};
inline constexpr Localized kGeminiMissingApiKey{"gemini.validation.missing_api_key",
                                                "Gemini 配置缺少必需字段: GEMINI_API_KEY",
                                                "Gemini config missing required field: GEMINI_API_KEY"};
inline constexpr Localized kGrokSettingsNotObject{"provider.grokbuild.settings.not_object",
                                                  "Grok Build 配置必须是 JSON 对象",
                                                  "Grok Build configuration must be a JSON object"};
inline constexpr Localized kGrokConfigMissing{"provider.grokbuild.config.missing", "Grok Build 配置缺少 config 字段",
                                              "Grok Build configuration is missing the config field"};
inline constexpr std::string_view kOpenCodeInvalidEntry =
    "OpenCode provider '{}' has invalid config structure for live config (must contain 'npm' or 'options')";
inline constexpr std::string_view kOpenClawInvalidEntry =
    "OpenClaw provider '{}' has invalid config structure for live config (must contain 'baseUrl', 'api', or "
    "'models')";
inline constexpr std::string_view kRollbackFailed = "{}; rollback failed: {}";
// Our own: the tool's files belong to an adapter this program was built
// without.
inline constexpr std::string_view kNoToolAdapter = "No configuration adapter for {} in this build";

// ---- writer log lines
inline constexpr std::string_view kRollbackFailedLog = "Failed to rollback Claude Desktop config after error: {}";
inline constexpr std::string_view kDesktopProfileWritten = "Claude Desktop 3P profile '{}' written for provider '{}'";
inline constexpr std::string_view kOpenCodeFullConfig =
    "OpenCode provider '{}' has full config structure in settings_config, attempting to extract fragment";
inline constexpr std::string_view kOpenCodeWritten = "OpenCode provider '{}' written to live config";
inline constexpr std::string_view kOpenCodeParseFailed = "Failed to parse OpenCode provider config for '{}': {}";
inline constexpr std::string_view kOpenCodeWrittenRaw = "OpenCode provider '{}' written as raw JSON to live config";
inline constexpr std::string_view kOpenClawWritten = "OpenClaw provider '{}' written to live config";
inline constexpr std::string_view kOpenClawParseFailed = "Failed to parse OpenClaw provider config for '{}': {}";
inline constexpr std::string_view kOpenClawWrittenRaw = "OpenClaw provider '{}' written as raw JSON to live config";
inline constexpr std::string_view kHermesWritten = "Hermes provider '{}' written to live config";
inline constexpr std::string_view kSyncProviderFailed = "Failed to sync {} provider '{}' to live: {}";
inline constexpr std::string_view kSyncedProviders = "Synced {} {} providers to live config";

// ---- reader errors
inline constexpr Localized kClaudeLiveMissing{"claude.live.missing", "Claude Code 配置文件不存在",
                                              "Claude settings file is missing"};
inline constexpr Localized kClaudeDesktopReadUnsupported{
    "claude_desktop.live.read_unsupported",
    "Claude Desktop 3P 配置不支持作为通用 live 配置导入，请使用“从 Claude 导入兼容供应商”。",
    "Claude Desktop 3P configuration cannot be imported as a generic live config. Use 'Import compatible providers "
    "from Claude' instead."};
inline constexpr Localized kGeminiEnvMissing{"gemini.env.missing", "Gemini .env 文件不存在", "Gemini .env file not found"};
inline constexpr Localized kGrokLiveMissing{"grokbuild.config.missing", "Grok Build 配置文件不存在",
                                            "Grok Build configuration file not found"};
inline constexpr Localized kOpenCodeLiveMissing{"opencode.config.missing", "OpenCode 配置文件不存在",
                                                "OpenCode configuration file not found"};
inline constexpr Localized kOpenClawLiveMissing{"openclaw.config.missing", "OpenClaw 配置文件不存在",
                                                "OpenClaw configuration file not found"};
inline constexpr Localized kHermesLiveMissing{"hermes.config.missing", "Hermes 配置文件不存在",
                                              "Hermes configuration file not found"};

// ---- effective settings and backfill (warnings)
inline constexpr std::string_view kApplyCommonFailed = "Failed to apply common config for {} provider '{}': {}";
inline constexpr std::string_view kOauthEnvNotObject =
    "Cannot apply Codex OAuth Claude context defaults for '{}': env is not an object";
inline constexpr std::string_view kBackfillLoadFailed = "Failed to load common config for {} while backfilling '{}': {}";
inline constexpr std::string_view kBackfillStripFailed = "Failed to strip common config for {} provider '{}': {}";
inline constexpr std::string_view kBackfillGrokMcpFailed = "Failed to strip Grok Build mcp_servers while backfilling '{}': {}";
inline constexpr std::string_view kBackfillCodexRestoreFailed = "Failed to restore Codex settings while backfilling '{}': {}";
inline constexpr std::string_view kBackfillMcpFailed = "Failed to strip mcp_servers while backfilling '{}': {}";
inline constexpr std::string_view kBackfillBucketFailed =
    "Failed to strip unified session bucket while backfilling '{}': {}";
inline constexpr std::string_view kSaveStripFailed = "Failed to normalize common config before saving {} provider '{}': {}";

// ---- common snippets
inline constexpr std::string_view kInvalidClaudeSnippet = "Invalid Claude common config: {}";
inline constexpr std::string_view kInvalidCodexConfigApplying = "Invalid Codex config.toml while applying common config: {}";
inline constexpr std::string_view kInvalidCodexConfigRemoving = "Invalid Codex config.toml while removing common config: {}";
inline constexpr std::string_view kInvalidCodexSnippet = "Invalid Codex common config snippet: {}";
inline constexpr std::string_view kInvalidGeminiSnippet = "Invalid Gemini common config: {}";

// ---- additive live entries (log lines)
inline constexpr std::string_view kOpenCodeDirMissing = "OpenCode config directory doesn't exist, skipping removal of '{}'";
inline constexpr std::string_view kOpenCodeRemoved = "OpenCode provider '{}' removed from live config";
inline constexpr std::string_view kOpenClawDirMissing = "OpenClaw config directory doesn't exist, skipping removal of '{}'";
inline constexpr std::string_view kOpenClawRemoved = "OpenClaw provider '{}' removed from live config";
inline constexpr std::string_view kHermesDirMissing = "Hermes config directory doesn't exist, skipping removal of '{}'";
inline constexpr std::string_view kHermesRemoved = "Hermes provider '{}' removed from live config";

// ---- managed-provider policy
inline constexpr std::string_view kCanOnlySwitchManaged = "Velmora can only switch managed Velmora providers.";
inline constexpr std::string_view kOnlyManaged = "Velmora only accepts managed Velmora providers.";
inline constexpr std::string_view kBindingMissing = "Missing Velmora provider binding.";
inline constexpr std::string_view kBindingInvalid = "Invalid Velmora provider binding.";
inline constexpr std::string_view kIdMismatch = "Velmora provider ID does not match its binding.";
inline constexpr std::string_view kEndpointMissing = "Missing Velmora gateway endpoint.";
inline constexpr std::string_view kEndpointLocked = "Provider endpoint is locked to {} in Velmora.";
inline constexpr std::string_view kOpenClawRefFormat = "OpenClaw model references must use provider/model format.";
inline constexpr std::string_view kOpenClawRefUnmanaged = "OpenClaw models must reference a managed Velmora provider.";

// A localized error with its "{}" filled.
inline base::AppError localized(const Localized& text, std::initializer_list<std::string_view> args = {}) {
  return base::AppError::localized(text.key, fill(text.zh, args), fill(text.en, args));
}

}  // namespace velmora::services::provider::msg
