/*
 * Binds the provider structs to their JSON keys, one constexpr tuple per specialization of Record.
 * Every entry joins a key text to a member pointer, and modifiers say what happens to a missing or
 * empty value. Records nest through these tables: a universal provider contains provider metadata,
 * which in turn contains usage scripts, bindings and overrides, so an edit to an inner table
 * changes the written form of every record around it. Tuple order fixes the order of the written
 * keys.
 */
#pragma once
// The field tables of the provider records. Included by provider.cpp, which
// instantiates their readers and writers, and by tests.

#include "records/provider.hpp"

namespace velmora::records {

template <>
struct Record<VelmoraProviderBinding> {
  using T = VelmoraProviderBinding;
  // The two optional members, `memberId` and `routeGroupDefaultModel`, are left out when absent;
  // the other four keys are written even when their text is empty.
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
  // The URL is stored inside the record as well as serving as its key in the metadata map, so code
  // that changes one has to change the other.
  static constexpr auto fields = std::tuple{
      field("url", &T::url),
      field("addedAt", &T::added_at),
      field("lastUsed", &T::last_used),
  };
};

template <>
struct Record<ClaudeDesktopModelRoute> {
  using T = ClaudeDesktopModelRoute;
  static constexpr auto fields = std::tuple{
      field("model", &T::model),
      field("labelOverride", &T::label_override),
      field("supports1m", &T::supports_1m),
  };
};

template <>
struct Record<UsageScript> {
  using T = UsageScript;
  // An absent `timeout` or `autoQueryInterval` stays an empty optional rather than becoming 0, so
  // users of the record can tell "not given" from a given zero.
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
  // Has to be declared above `fields`, because the initializer of a static member sees only names
  // declared before it.
  static AuthBindingSource default_source() { return AuthBindingSource::ProviderConfig; }
  // A binding without `source` gets the value returned by default_source. The struct's own
  // initializer names the same value; keep them equal, or a record read from `{}` would differ
  // from a newly constructed one.
  static constexpr auto fields = std::tuple{
      field("source", &T::source).with_default(&default_source),
      field("authProvider", &T::auth_provider),
      field("accountId", &T::account_id),
  };
};

template <>
struct Record<CodexChatReasoningConfig> {
  using T = CodexChatReasoningConfig;
  // All six members are optional, so an empty object is a valid configuration, and a flag given as
  // false stays distinct from one not given.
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
  // Overrides with no headers and no body are written as `{}`. A missing `headers` key reads back
  // as an empty map, which makes the skipped form readable again.
  static constexpr auto fields = std::tuple{
      field("headers", &T::headers).with_default().skip_if_empty(),
      field("body", &T::body),
  };
};

template <>
struct Record<ProviderMeta> {
  using T = ProviderMeta;
  // Key spelling is mixed: `custom_endpoints` and `usage_script` use underscores while the rest
  // follow camelCase. The spellings are the stored format, so making them uniform would leave
  // existing data unmatched. The two maps pair skip_if_empty with with_default, so an empty map
  // disappears on writing and returns as an empty map on reading.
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
  // `inFailoverQueue` may be missing and then reads as false, but it is written in either state.
  // The absent optionals around it are left out instead, so a minimal provider still shows `id`,
  // `name`, `settingsConfig` and this flag.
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
  // `sortIndex` is a plain number here, not optional as in Provider: an update has to say the new
  // position.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("sortIndex", &T::sort_index),
  };
};

template <>
struct Record<UniversalProviderApps> {
  using T = UniversalProviderApps;
  // Each flag defaults on its own, so `{"codex":true}` reads as Codex on and the other two off.
  // Writing gives all three keys.
  static constexpr auto fields = std::tuple{
      field("claude", &T::claude).with_default(),
      field("codex", &T::codex).with_default(),
      field("gemini", &T::gemini).with_default(),
  };
};

template <>
struct Record<ClaudeModelConfig> {
  using T = ClaudeModelConfig;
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
  static constexpr auto fields = std::tuple{
      field("model", &T::model),
      field("reasoningEffort", &T::reasoning_effort),
  };
};

template <>
struct Record<GeminiModelConfig> {
  using T = GeminiModelConfig;
  // One entry still needs the tuple around it, so that this table has the same shape as the
  // others.
  static constexpr auto fields = std::tuple{field("model", &T::model)};
};

template <>
struct Record<UniversalProviderModels> {
  using T = UniversalProviderModels;
  // Two levels of absence exist: a tool's key may be missing altogether, or be present as an
  // object whose model is missing. The optionals keep these apart.
  static constexpr auto fields = std::tuple{
      field("claude", &T::claude),
      field("codex", &T::codex),
      field("gemini", &T::gemini),
  };
};

template <>
struct Record<UniversalProvider> {
  using T = UniversalProvider;
  // A record without `models` reads as one with no tool configured. Since the entry has no skip
  // modifier, that state is written back as `"models":{}`. `apps` has no default at this level,
  // although every flag inside it has one, so `"apps":{}` is accepted and means no tool is served.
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
