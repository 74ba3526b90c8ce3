/*
 * Keeps the wording of the provider layer in compile-time constants, so that call sites name a
 * text instead of spelling it. A plain string_view carries one text; a Localized carries a key and
 * two languages and becomes an error through localized() at the end, which fills both languages
 * from one argument list. Plain texts are filled by the caller, as require_other_tools does with
 * kNoToolAdapter and validate_managed_provider with kEndpointLocked. The compiler checks neither
 * the number nor the order of the arguments against the "{}" marks, so a changed mark means
 * changed callers.
 */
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

// Equals kServiceTarget with `::live` appended, but neither is built from the other: a change to
// the common front part has to be made in both.
inline constexpr std::string_view kLiveTarget = "zembra_lib::services::provider::live";

// ---- writer errors
inline constexpr std::string_view kCodexSettingsNotObject = "Codex 供应商配置必须是 JSON 对象";
// Near twin of kCodexServiceAuthMissing. This one is a plain text without a slot for the provider;
// the other is localized and names it, so the two take different arguments.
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
// The key speaks of the `config` field inside a provider's settings. kGrokLiveMissing has almost
// the same key without the `provider.` front and speaks of the file on disk; do not merge them.
inline constexpr Localized kGrokConfigMissing{"provider.grokbuild.config.missing", "Grok Build 配置缺少 config 字段",
                                              "Grok Build configuration is missing the config field"};
// The two field names are alternatives: the text tells the user that one of them is enough. Its
// slot takes the provider.
inline constexpr std::string_view kOpenCodeInvalidEntry =
    "OpenCode provider '{}' has invalid config structure for live config (must contain 'npm' or 'options')";
// Adjacent literals are joined without a separator, so the space after `or` at the end of the
// second piece is what keeps it apart from `'models'`.
inline constexpr std::string_view kOpenClawInvalidEntry =
    "OpenClaw provider '{}' has invalid config structure for live config (must contain 'baseUrl', 'api', or "
    "'models')";
// First slot: the error that started the rollback; second slot: the error of the rollback itself.
// Swapped arguments would still compile and would present the consequence as the cause.
inline constexpr std::string_view kRollbackFailed = "{}; rollback failed: {}";
// Our own: the tool's files belong to an adapter this program was built
// without.
inline constexpr std::string_view kNoToolAdapter = "No configuration adapter for {} in this build";

// ---- writer log lines
inline constexpr std::string_view kRollbackFailedLog = "Failed to rollback Claude Desktop config after error: {}";
// Profile first, provider second, both in quotes, so an exchange of the two would not show in the
// log line.
inline constexpr std::string_view kDesktopProfileWritten = "Claude Desktop 3P profile '{}' written for provider '{}'";
inline constexpr std::string_view kOpenCodeFullConfig =
    "OpenCode provider '{}' has full config structure in settings_config, attempting to extract fragment";
// The plain and the "as raw JSON" wording are separate lines so that the log tells which way an
// entry was written; OpenClaw has the same pair, Hermes a single line.
inline constexpr std::string_view kOpenCodeWritten = "OpenCode provider '{}' written to live config";
inline constexpr std::string_view kOpenCodeParseFailed = "Failed to parse OpenCode provider config for '{}': {}";
inline constexpr std::string_view kOpenCodeWrittenRaw = "OpenCode provider '{}' written as raw JSON to live config";
inline constexpr std::string_view kOpenClawWritten = "OpenClaw provider '{}' written to live config";
inline constexpr std::string_view kOpenClawParseFailed = "Failed to parse OpenClaw provider config for '{}': {}";
inline constexpr std::string_view kOpenClawWrittenRaw = "OpenClaw provider '{}' written as raw JSON to live config";
inline constexpr std::string_view kHermesWritten = "Hermes provider '{}' written to live config";
inline constexpr std::string_view kSyncProviderFailed = "Failed to sync {} provider '{}' to live: {}";
// The count comes before the tool. Arguments are string views, so a number must be turned into
// text first: "3" and a tool name give "Synced 3 <tool> providers to live config".
inline constexpr std::string_view kSyncedProviders = "Synced {} {} providers to live config";

// ---- reader errors
inline constexpr Localized kClaudeLiveMissing{"claude.live.missing", "Claude Code 配置文件不存在",
                                              "Claude settings file is missing"};
// The Chinese text uses typographic quotes, which need no escaping in a literal, and the English
// one single quotes. Plain double quotes in either would end the literal.
inline constexpr Localized kClaudeDesktopReadUnsupported{
    "claude_desktop.live.read_unsupported",
    "Claude Desktop 3P 配置不支持作为通用 live 配置导入，请使用“从 Claude 导入兼容供应商”。",
    "Claude Desktop 3P configuration cannot be imported as a generic live config. Use 'Import compatible providers "
    "from Claude' instead."};
inline constexpr Localized kGeminiEnvMissing{"gemini.env.missing", "Gemini .env 文件不存在", "Gemini .env file not found"};
// Means the missing file, not the missing settings field of kGrokConfigMissing; the two keys must
// stay distinct for a lookup by key to tell them apart.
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
// Has no slot for an error because the condition is a wrong JSON type, which the text itself
// states in full.
inline constexpr std::string_view kOauthEnvNotObject =
    "Cannot apply Codex OAuth Claude context defaults for '{}': env is not an object";
// Slots run tool, provider, error, as in kBackfillStripFailed and kSaveStripFailed.
inline constexpr std::string_view kBackfillLoadFailed = "Failed to load common config for {} while backfilling '{}': {}";
inline constexpr std::string_view kBackfillStripFailed = "Failed to strip common config for {} provider '{}': {}";
// Here the tool is part of the wording or left out, so the slots shrink to provider and error. The
// same holds for the next three texts; passing a tool first would shift the others by one.
inline constexpr std::string_view kBackfillGrokMcpFailed = "Failed to strip Grok Build mcp_servers while backfilling '{}': {}";
inline constexpr std::string_view kBackfillCodexRestoreFailed = "Failed to restore Codex settings while backfilling '{}': {}";
inline constexpr std::string_view kBackfillMcpFailed = "Failed to strip mcp_servers while backfilling '{}': {}";
inline constexpr std::string_view kBackfillBucketFailed =
    "Failed to strip unified session bucket while backfilling '{}': {}";
inline constexpr std::string_view kSaveStripFailed = "Failed to normalize common config before saving {} provider '{}': {}";

// ---- common snippets
inline constexpr std::string_view kInvalidClaudeSnippet = "Invalid Claude common config: {}";
// Differs from the next text only in "applying" against "removing", which tells the reader in
// which direction the merge of the snippet stopped.
inline constexpr std::string_view kInvalidCodexConfigApplying = "Invalid Codex config.toml while applying common config: {}";
inline constexpr std::string_view kInvalidCodexConfigRemoving = "Invalid Codex config.toml while removing common config: {}";
// Blames the shared snippet, whereas the two texts above blame the provider's own config.toml;
// choosing the wrong one sends the user to the wrong text.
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
// validate_managed_provider gives this for a wrong id prefix, while ensure_managed_provider_id
// answers the same prefix test with kCanOnlySwitchManaged.
inline constexpr std::string_view kOnlyManaged = "Velmora only accepts managed Velmora providers.";
inline constexpr std::string_view kBindingMissing = "Missing Velmora provider binding.";
// One text for several causes: a blank user, workspace or key id, or a workspace type other than
// "organization" and "personal".
inline constexpr std::string_view kBindingInvalid = "Invalid Velmora provider binding.";
inline constexpr std::string_view kIdMismatch = "Velmora provider ID does not match its binding.";
// Also the answer when the URL is there but not a string, and for Grok Build when no adapter was
// passed, since the lookup then yields none.
inline constexpr std::string_view kEndpointMissing = "Missing Velmora gateway endpoint.";
// The slot receives the endpoint for the tool in question, so it includes "/v1" where that tool's
// endpoint has it.
inline constexpr std::string_view kEndpointLocked = "Provider endpoint is locked to {} in Velmora.";
inline constexpr std::string_view kOpenClawRefFormat = "OpenClaw model references must use provider/model format.";
// Covers two cases: a provider part without the managed OpenClaw prefix, and a blank model part. A
// reference ending in "/" therefore gets this text and not kOpenClawRefFormat.
inline constexpr std::string_view kOpenClawRefUnmanaged = "OpenClaw models must reference a managed Velmora provider.";

// ---- provider service
inline constexpr std::string_view kServiceTarget = "zembra_lib::services::provider";
inline constexpr Localized kClaudeSettingsNotObject{"provider.claude.settings.not_object", "Claude 配置必须是 JSON 对象",
                                                    "Claude configuration must be a JSON object"};
inline constexpr Localized kCodexServiceSettingsNotObject{"provider.codex.settings.not_object",
                                                          "Codex 配置必须是 JSON 对象",
                                                          "Codex configuration must be a JSON object"};
// Both languages have one slot for the provider. They must keep the same slots in the same order,
// because localized() passes one list to both.
inline constexpr Localized kCodexServiceAuthMissing{"provider.codex.auth.missing", "供应商 {} 缺少 auth 配置",
                                                    "Provider {} is missing auth configuration"};
inline constexpr Localized kCodexAuthNotObject{"provider.codex.auth.not_object", "供应商 {} 的 auth 配置必须是 JSON 对象",
                                               "Provider {} auth configuration must be a JSON object"};
inline constexpr Localized kCodexConfigInvalidType{"provider.codex.config.invalid_type", "Codex config 字段必须是字符串",
                                                   "Codex config field must be a string"};
inline constexpr Localized kOpenCodeSettingsNotObject{"provider.opencode.settings.not_object",
                                                      "OpenCode 配置必须是 JSON 对象",
                                                      "OpenCode configuration must be a JSON object"};
inline constexpr Localized kOpenClawSettingsNotObject{"provider.openclaw.settings.not_object",
                                                      "OpenClaw 配置必须是 JSON 对象",
                                                      "OpenClaw configuration must be a JSON object"};
inline constexpr Localized kHermesSettingsNotObject{"provider.hermes.settings.not_object", "Hermes 配置必须是 JSON 对象",
                                                    "Hermes configuration must be a JSON object"};
// The limit is 24 × 60 = 1440 minutes and is spelled out in each language, so a new limit means
// editing both texts along with the test that leads here. The slot takes the rejected value as
// text, for example "1500".
inline constexpr Localized kIntervalTooLarge{"usage_script.interval_too_large",
                                             "自动查询间隔不能超过 1440 分钟（24小时），当前值: {}",
                                             "Auto query interval cannot exceed 1440 minutes (24 hours), current: {}"};
inline constexpr std::string_view kOnlyAdditiveRename = "Only additive-mode providers support changing provider key";
// Provider first, then app: the reverse of the tool-first order of most texts above.
// kProviderExists follows the same order.
inline constexpr std::string_view kOriginalMissing = "Original provider '{}' does not exist in app '{}'";
inline constexpr std::string_view kOmoKeyFixed = "Provider key cannot be changed for OMO/OMO Slim providers";
inline constexpr std::string_view kKeyFixedInLive =
    "Provider key cannot be changed after the provider has been added to the app config";
inline constexpr std::string_view kProviderExists = "Provider '{}' already exists in app '{}'";
// A plain Chinese text without key or English version: the provider in use cannot be deleted.
// Showing it in English would need a Localized and a change of its callers.
inline constexpr std::string_view kCannotDeleteCurrent = "无法删除当前正在使用的供应商";
inline constexpr std::string_view kNoRemoveFromLive = "App {} does not support remove from live config";
inline constexpr std::string_view kBackupRefreshFailed = "更新 Live 备份失败: {}";
inline constexpr std::string_view kClaudeTakeoverSyncFailed = "同步 Claude Live 配置失败: {}";
inline constexpr std::string_view kCodexTakeoverSyncFailed = "同步 Codex Live 配置失败: {}";
// Slots are tool, then error. The text says that the provider was saved and that only the renewed
// MCP projection failed, to be made good at the next sync, so it fits only after a successful
// save.
inline constexpr std::string_view kMcpAfterSaveFailed = "保存供应商后重投影 {} MCP 失败（将在下次同步时自愈）: {}";
inline constexpr std::string_view kOmoRollbackFailed = "Failed to roll back {} config after DB save error: {}";

// ---- provider switch
inline constexpr std::string_view kProviderNotFound = "供应商 {} 不存在";
// Takes no arguments. The explanation matters to the user as much as the refusal: both languages
// give the risk of an account ban as the reason.
inline constexpr Localized kOfficialBlockedByProxy{
    "switch.official_blocked_by_proxy",
    "代理接管模式下不能切换到官方供应商，使用代理访问官方 API 可能导致账号被封禁。请先关闭代理接管，或选择第三方供应商。",
    "Cannot switch to official provider while proxy takeover is active. Using proxy with official APIs may cause "
    "account bans."};
// Tool first, then the new target provider; no error slot, as this line reports a switch and
// kHotSwitchFailed the failure of one.
inline constexpr std::string_view kHotSwitchLog = "代理接管模式：热切换 {} 的目标供应商为 {}";
inline constexpr std::string_view kHotSwitchFailed = "热切换失败: {}";
inline constexpr std::string_view kBackfillFailed = "Backfill failed: {}";
// Slots are tool, the provider being left, error. The middle sentence warns that edits made in the
// live file will be missing from the stored provider.
inline constexpr std::string_view kBackfillLiveUnreadable =
    "Live settings of {} could not be read before switching away from '{}'; its live edits are not saved back: {}";
inline constexpr std::string_view kHermesDefaultsFailed =
    "Failed to update Hermes model defaults after switching to '{}': {}";
// Slots are provider and error. Use it only once the rollback has succeeded, because it tells the
// user that the live file is back to its former state.
inline constexpr std::string_view kPersistManagedRolledBack =
    "Failed to persist live_config_managed for '{}' after writing live config; live changes were rolled back: {}";
// Counterpart for a rollback that failed too. It takes three arguments: provider, the error of
// persisting, the error of the rollback.
inline constexpr std::string_view kPersistManagedNotRolledBack =
    "Failed to persist live_config_managed for '{}' after writing live config: {}; additionally failed to roll back "
    "live config: {}";
// Same slots as kMcpAfterSaveFailed; the wording differs in saying that a switch, not a save, came
// before.
inline constexpr std::string_view kMcpAfterSwitchFailed = "切换供应商后重投影 {} MCP 失败（将在下次同步时自愈）: {}";

// ---- common snippets
inline constexpr std::string_view kSerializationFailed = "Serialization failed: {}";
inline constexpr std::string_view kTomlParseError = "TOML parse error: {}";
inline constexpr std::string_view kNoCurrentProvider = "No current provider";
// English and about a provider that is recorded as current; kProviderNotFound is the Chinese text
// for an unknown provider in a switch.
inline constexpr std::string_view kCurrentProviderMissing = "Provider {} not found";
inline constexpr std::string_view kNormalizeLegacyFailed = "Failed to normalize legacy common config for {} provider '{}': {}";
inline constexpr std::string_view kClearedFlagReadFailed = "Failed to read common config cleared flag for {}: {}";
inline constexpr std::string_view kExtractFromLiveFailed = "Failed to extract common config from live for {} provider '{}': {}";
inline constexpr std::string_view kPersistSyncedFailed = "Failed to persist synced common config for {} provider '{}': {}";
// The marks in this group show the outcome at a glance: ✓ done, ○ nothing to do, ✗ failed. They
// are not ASCII, so the file has to stay in UTF-8.
inline constexpr std::string_view kSeededSnippet = "✓ Auto-extracted common config snippet for {}";
inline constexpr std::string_view kNothingToSeed = "○ Live config for {} has no extractable common fields";
inline constexpr std::string_view kSeedExtractFailed = "✗ Failed to extract config snippet for {}: {}";
inline constexpr std::string_view kSeedSaveFailed = "✗ Failed to save config snippet for {}: {}";
inline constexpr std::string_view kLegacyMigrateFailed = "✗ Failed to migrate legacy common-config usage for {}: {}";
// Has only an error slot: the wording speaks of one flag for the migration, while the text before
// it reports on a single tool.
inline constexpr std::string_view kLegacyFlagFailed = "✗ Failed to persist legacy common-config migration flag: {}";

// ---- re-sync of every tool
inline constexpr std::string_view kSkillSyncFailed = "同步 Skill 到 {} 失败: {}";
// Codex is fixed in the wording, so the single slot is the error, unlike kMcpAfterSaveFailed,
// which takes the tool first.
inline constexpr std::string_view kUnifyMcpFailed = "统一会话开关重写 live 后重投影 Codex MCP 失败（将在下次同步时自愈）: {}";

// A localized error with its "{}" filled.
inline base::AppError localized(const Localized& text, std::initializer_list<std::string_view> args = {}) {
  // Both languages are filled here, so the error carries two finished texts and the views in
  // `args` need to live only until this call ends. A text without "{}" is passed with the default
  // empty list.
  return base::AppError::localized(text.key, fill(text.zh, args), fill(text.en, args));
}

}  // namespace velmora::services::provider::msg
