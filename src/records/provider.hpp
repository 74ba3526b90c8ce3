#pragma once
// Provider records: a provider of one tool, its metadata with the records
// nested in it, the sort update sent by the interface, and the universal
// provider shared by several tools with its per-tool switches and models.
//
// Written forms: keys in table order; an absent optional is left out, the
// two metadata maps and the override headers are left out when empty.
// Maps keep the order in which their entries were read.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "records/codec.hpp"
#include "records/enums.hpp"

namespace velmora::records {

// Binding of a provider to a workspace and key of the hosted gateway.
struct VelmoraProviderBinding {
  std::string user_id;
  std::string workspace_id;
  std::string workspace_type;
  std::optional<std::string> member_id;
  std::string api_key_id;
  std::optional<std::string> route_group_default_model;
};

// One further endpoint of a provider, keyed by its URL in the metadata.
struct CustomEndpoint {
  std::string url;
  std::int64_t added_at = 0;
  std::optional<std::int64_t> last_used;
};

// One model that Claude Desktop is offered through a provider.
struct ClaudeDesktopModelRoute {
  std::string model;
  std::optional<std::string> label_override;
  std::optional<bool> supports_1m;
};

// How the usage or balance of a provider is queried.
struct UsageScript {
  bool enabled = false;
  std::string language;
  std::string code;
  std::optional<std::uint64_t> timeout;
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
  std::optional<std::string> access_token;
  std::optional<std::string> user_id;
  std::optional<std::string> template_type;
  std::optional<std::uint64_t> auto_query_interval;
  std::optional<std::string> coding_plan_provider;
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  std::optional<std::string> team_organization_id;
  std::optional<std::string> team_project_id;
};

// Binding of a provider to a signed-in account.
struct AuthBinding {
  AuthBindingSource source = AuthBindingSource::ProviderConfig;
  std::optional<std::string> auth_provider;
  std::optional<std::string> account_id;
};

// How a Chat Completions upstream takes reasoning settings for Codex
// requests; the texts are interpreted by the request translation.
struct CodexChatReasoningConfig {
  std::optional<bool> supports_thinking;
  std::optional<bool> supports_effort;
  std::optional<std::string> thinking_param;
  std::optional<std::string> effort_param;
  std::optional<std::string> effort_value_mode;
  std::optional<std::string> output_format;
};

// Extra headers and body fields of the requests the local proxy forwards.
struct LocalProxyRequestOverrides {
  OrderedMap<std::string> headers;
  std::optional<boost::json::value> body;
};

// The metadata of one provider. Money values travel as decimal text.
struct ProviderMeta {
  std::optional<VelmoraProviderBinding> velmora;
  OrderedMap<CustomEndpoint> custom_endpoints;
  std::optional<bool> common_config_enabled;
  std::optional<ClaudeDesktopMode> claude_desktop_mode;
  OrderedMap<ClaudeDesktopModelRoute> claude_desktop_model_routes;
  std::optional<UsageScript> usage_script;
  std::optional<bool> endpoint_auto_select;
  std::optional<bool> is_partner;
  std::optional<std::string> partner_promotion_key;
  std::optional<std::string> cost_multiplier;
  std::optional<std::string> pricing_model_source;
  std::optional<std::string> limit_daily_usd;
  std::optional<std::string> limit_monthly_usd;
  std::optional<std::string> api_format;
  std::optional<AuthBinding> auth_binding;
  std::optional<std::string> api_key_field;
  std::optional<bool> is_full_url;
  std::optional<std::string> prompt_cache_key;
  std::optional<std::string> prompt_cache_routing;
  std::optional<bool> codex_fast_mode;
  std::optional<CodexChatReasoningConfig> codex_chat_reasoning;
  std::optional<bool> impersonate_claude_code;
  std::optional<std::uint64_t> max_output_tokens;
  std::optional<std::string> custom_user_agent;
  std::optional<LocalProxyRequestOverrides> local_proxy_request_overrides;
  std::optional<bool> live_config_managed;
  std::optional<std::string> provider_type;
  std::optional<std::string> github_account_id;
};

// One provider of one tool; `settings_config` is the tool's live
// configuration for it, kept as given (a JSON null included).
struct Provider {
  std::string id;
  std::string name;
  boost::json::value settings_config;
  std::optional<std::string> website_url;
  std::optional<std::string> category;
  std::optional<std::int64_t> created_at;
  std::optional<Usize> sort_index;
  std::optional<std::string> notes;
  std::optional<ProviderMeta> meta;
  std::optional<std::string> icon;
  std::optional<std::string> icon_color;
  bool in_failover_queue = false;
};

// The new place of one provider in its tool's list.
struct ProviderSortUpdate {
  std::string id;
  Usize sort_index;
};

// The tools a universal provider serves.
struct UniversalProviderApps {
  bool claude = false;
  bool codex = false;
  bool gemini = false;
};

struct ClaudeModelConfig {
  std::optional<std::string> model;
  std::optional<std::string> haiku_model;
  std::optional<std::string> sonnet_model;
  std::optional<std::string> opus_model;
};

struct CodexModelConfig {
  std::optional<std::string> model;
  std::optional<std::string> reasoning_effort;
};

struct GeminiModelConfig {
  std::optional<std::string> model;
};

// The model chosen per tool for a universal provider.
struct UniversalProviderModels {
  std::optional<ClaudeModelConfig> claude;
  std::optional<CodexModelConfig> codex;
  std::optional<GeminiModelConfig> gemini;
};

// One endpoint and key shared by several tools.
struct UniversalProvider {
  std::string id;
  std::string name;
  std::string provider_type;
  UniversalProviderApps apps;
  std::string base_url;
  std::string api_key;
  UniversalProviderModels models;
  std::optional<std::string> website_url;
  std::optional<std::string> notes;
  std::optional<std::string> icon;
  std::optional<std::string> icon_color;
  std::optional<ProviderMeta> meta;
  std::optional<std::int64_t> created_at;
  std::optional<Usize> sort_index;
};

// The stored set of universal providers, by id; a repeated id keeps the
// later record.
using UniversalProviderMap = OrderedMap<UniversalProvider>;

// ---------------------------------------------------------------- tables

template <>
struct Record<VelmoraProviderBinding> {
  using T = VelmoraProviderBinding;
  static constexpr std::string_view name = "VelmoraProviderBinding";
  static constexpr auto fields = std::tuple{
      field("userId", &T::user_id),
      field("workspaceId", &T::workspace_id),
      field("workspaceType", &T::workspace_type),
      field("memberId", &T::member_id),
      field("apiKeyId", &T::api_key_id),
      field("routeGroupDefaultModel", &T::route_group_default_model),
  };
};

template <>
struct Record<CustomEndpoint> {
  using T = CustomEndpoint;
  static constexpr std::string_view name = "CustomEndpoint";
  static constexpr auto fields = std::tuple{
      field("url", &T::url),
      field("addedAt", &T::added_at),
      field("lastUsed", &T::last_used),
  };
};

template <>
struct Record<ClaudeDesktopModelRoute> {
  using T = ClaudeDesktopModelRoute;
  static constexpr std::string_view name = "ClaudeDesktopModelRoute";
  static constexpr auto fields = std::tuple{
      field("model", &T::model),
      field("labelOverride", &T::label_override),
      field("supports1m", &T::supports_1m),
  };
};

template <>
struct Record<UsageScript> {
  using T = UsageScript;
  static constexpr std::string_view name = "UsageScript";
  static constexpr auto fields = std::tuple{
      field("enabled", &T::enabled),
      field("language", &T::language),
      field("code", &T::code),
      field("timeout", &T::timeout),
      field("apiKey", &T::api_key),
      field("baseUrl", &T::base_url),
      field("accessToken", &T::access_token),
      field("userId", &T::user_id),
      field("templateType", &T::template_type),
      field("autoQueryInterval", &T::auto_query_interval),
      field("codingPlanProvider", &T::coding_plan_provider),
      field("accessKeyId", &T::access_key_id),
      field("secretAccessKey", &T::secret_access_key),
      field("teamOrganizationId", &T::team_organization_id),
      field("teamProjectId", &T::team_project_id),
  };
};

template <>
struct Record<AuthBinding> {
  using T = AuthBinding;
  static constexpr std::string_view name = "AuthBinding";
  static AuthBindingSource default_source() { return AuthBindingSource::ProviderConfig; }
  static constexpr auto fields = std::tuple{
      field("source", &T::source).with_default(&default_source),
      field("authProvider", &T::auth_provider),
      field("accountId", &T::account_id),
  };
};

template <>
struct Record<CodexChatReasoningConfig> {
  using T = CodexChatReasoningConfig;
  static constexpr std::string_view name = "CodexChatReasoningConfig";
  static constexpr auto fields = std::tuple{
      field("supportsThinking", &T::supports_thinking),
      field("supportsEffort", &T::supports_effort),
      field("thinkingParam", &T::thinking_param),
      field("effortParam", &T::effort_param),
      field("effortValueMode", &T::effort_value_mode),
      field("outputFormat", &T::output_format),
  };
};

template <>
struct Record<LocalProxyRequestOverrides> {
  using T = LocalProxyRequestOverrides;
  static constexpr std::string_view name = "LocalProxyRequestOverrides";
  static constexpr auto fields = std::tuple{
      field("headers", &T::headers).with_default().skip_if_empty(),
      field("body", &T::body),
  };
};

template <>
struct Record<ProviderMeta> {
  using T = ProviderMeta;
  static constexpr std::string_view name = "ProviderMeta";
  static constexpr auto fields = std::tuple{
      field("velmora", &T::velmora),
      field("custom_endpoints", &T::custom_endpoints).with_default().skip_if_empty(),
      field("commonConfigEnabled", &T::common_config_enabled),
      field("claudeDesktopMode", &T::claude_desktop_mode),
      field("claudeDesktopModelRoutes", &T::claude_desktop_model_routes).with_default().skip_if_empty(),
      field("usage_script", &T::usage_script),
      field("endpointAutoSelect", &T::endpoint_auto_select),
      field("isPartner", &T::is_partner),
      field("partnerPromotionKey", &T::partner_promotion_key),
      field("costMultiplier", &T::cost_multiplier),
      field("pricingModelSource", &T::pricing_model_source),
      field("limitDailyUsd", &T::limit_daily_usd),
      field("limitMonthlyUsd", &T::limit_monthly_usd),
      field("apiFormat", &T::api_format),
      field("authBinding", &T::auth_binding),
      field("apiKeyField", &T::api_key_field),
      field("isFullUrl", &T::is_full_url),
      field("promptCacheKey", &T::prompt_cache_key),
      field("promptCacheRouting", &T::prompt_cache_routing),
      field("codexFastMode", &T::codex_fast_mode),
      field("codexChatReasoning", &T::codex_chat_reasoning),
      field("impersonateClaudeCode", &T::impersonate_claude_code),
      field("maxOutputTokens", &T::max_output_tokens),
      field("customUserAgent", &T::custom_user_agent),
      field("localProxyRequestOverrides", &T::local_proxy_request_overrides),
      field("liveConfigManaged", &T::live_config_managed),
      field("providerType", &T::provider_type),
      field("githubAccountId", &T::github_account_id),
  };
};

template <>
struct Record<Provider> {
  using T = Provider;
  static constexpr std::string_view name = "Provider";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("settingsConfig", &T::settings_config),
      field("websiteUrl", &T::website_url),
      field("category", &T::category),
      field("createdAt", &T::created_at),
      field("sortIndex", &T::sort_index),
      field("notes", &T::notes),
      field("meta", &T::meta),
      field("icon", &T::icon),
      field("iconColor", &T::icon_color),
      field("inFailoverQueue", &T::in_failover_queue).with_default(),
  };
};

template <>
struct Record<ProviderSortUpdate> {
  using T = ProviderSortUpdate;
  static constexpr std::string_view name = "ProviderSortUpdate";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("sortIndex", &T::sort_index),
  };
};

template <>
struct Record<UniversalProviderApps> {
  using T = UniversalProviderApps;
  static constexpr std::string_view name = "UniversalProviderApps";
  static constexpr auto fields = std::tuple{
      field("claude", &T::claude).with_default(),
      field("codex", &T::codex).with_default(),
      field("gemini", &T::gemini).with_default(),
  };
};

template <>
struct Record<ClaudeModelConfig> {
  using T = ClaudeModelConfig;
  static constexpr std::string_view name = "ClaudeModelConfig";
  static constexpr auto fields = std::tuple{
      field("model", &T::model),
      field("haikuModel", &T::haiku_model),
      field("sonnetModel", &T::sonnet_model),
      field("opusModel", &T::opus_model),
  };
};

template <>
struct Record<CodexModelConfig> {
  using T = CodexModelConfig;
  static constexpr std::string_view name = "CodexModelConfig";
  static constexpr auto fields = std::tuple{
      field("model", &T::model),
      field("reasoningEffort", &T::reasoning_effort),
  };
};

template <>
struct Record<GeminiModelConfig> {
  using T = GeminiModelConfig;
  static constexpr std::string_view name = "GeminiModelConfig";
  static constexpr auto fields = std::tuple{field("model", &T::model)};
};

template <>
struct Record<UniversalProviderModels> {
  using T = UniversalProviderModels;
  static constexpr std::string_view name = "UniversalProviderModels";
  static constexpr auto fields = std::tuple{
      field("claude", &T::claude),
      field("codex", &T::codex),
      field("gemini", &T::gemini),
  };
};

template <>
struct Record<UniversalProvider> {
  using T = UniversalProvider;
  static constexpr std::string_view name = "UniversalProvider";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("providerType", &T::provider_type),
      field("apps", &T::apps),
      field("baseUrl", &T::base_url),
      field("apiKey", &T::api_key),
      field("models", &T::models).with_default(),
      field("websiteUrl", &T::website_url),
      field("notes", &T::notes),
      field("icon", &T::icon),
      field("iconColor", &T::icon_color),
      field("meta", &T::meta),
      field("createdAt", &T::created_at),
      field("sortIndex", &T::sort_index),
  };
};

}  // namespace velmora::records
