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

#include "records/enums.hpp"
#include "records/io.hpp"

namespace velmora::records {

// Binding of a provider to a workspace and key of the hosted gateway.
struct VelmoraProviderBinding {
  static constexpr std::string_view record_name = "VelmoraProviderBinding";
  std::string user_id;
  std::string workspace_id;
  std::string workspace_type;
  std::optional<std::string> member_id;
  std::string api_key_id;
  std::optional<std::string> route_group_default_model;
};

// One further endpoint of a provider, keyed by its URL in the metadata.
struct CustomEndpoint {
  static constexpr std::string_view record_name = "CustomEndpoint";
  std::string url;
  std::int64_t added_at = 0;
  std::optional<std::int64_t> last_used;
};

// One model that Claude Desktop is offered through a provider.
struct ClaudeDesktopModelRoute {
  static constexpr std::string_view record_name = "ClaudeDesktopModelRoute";
  std::string model;
  std::optional<std::string> label_override;
  std::optional<bool> supports_1m;
};

// How the usage or balance of a provider is queried.
struct UsageScript {
  static constexpr std::string_view record_name = "UsageScript";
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
  static constexpr std::string_view record_name = "AuthBinding";
  AuthBindingSource source = AuthBindingSource::ProviderConfig;
  std::optional<std::string> auth_provider;
  std::optional<std::string> account_id;
};

// How a Chat Completions upstream takes reasoning settings for Codex
// requests; the texts are interpreted by the request translation.
struct CodexChatReasoningConfig {
  static constexpr std::string_view record_name = "CodexChatReasoningConfig";
  std::optional<bool> supports_thinking;
  std::optional<bool> supports_effort;
  std::optional<std::string> thinking_param;
  std::optional<std::string> effort_param;
  std::optional<std::string> effort_value_mode;
  std::optional<std::string> output_format;
};

// Extra headers and body fields of the requests the local proxy forwards.
struct LocalProxyRequestOverrides {
  static constexpr std::string_view record_name = "LocalProxyRequestOverrides";
  OrderedMap<std::string> headers;
  std::optional<boost::json::value> body;
};

// The metadata of one provider. Money values travel as decimal text.
struct ProviderMeta {
  static constexpr std::string_view record_name = "ProviderMeta";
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
  static constexpr std::string_view record_name = "Provider";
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
  static constexpr std::string_view record_name = "ProviderSortUpdate";
  std::string id;
  Usize sort_index;
};

// The tools a universal provider serves.
struct UniversalProviderApps {
  static constexpr std::string_view record_name = "UniversalProviderApps";
  bool claude = false;
  bool codex = false;
  bool gemini = false;
};

struct ClaudeModelConfig {
  static constexpr std::string_view record_name = "ClaudeModelConfig";
  std::optional<std::string> model;
  std::optional<std::string> haiku_model;
  std::optional<std::string> sonnet_model;
  std::optional<std::string> opus_model;
};

struct CodexModelConfig {
  static constexpr std::string_view record_name = "CodexModelConfig";
  std::optional<std::string> model;
  std::optional<std::string> reasoning_effort;
};

struct GeminiModelConfig {
  static constexpr std::string_view record_name = "GeminiModelConfig";
  std::optional<std::string> model;
};

// The model chosen per tool for a universal provider.
struct UniversalProviderModels {
  static constexpr std::string_view record_name = "UniversalProviderModels";
  std::optional<ClaudeModelConfig> claude;
  std::optional<CodexModelConfig> codex;
  std::optional<GeminiModelConfig> gemini;
};

// One endpoint and key shared by several tools.
struct UniversalProvider {
  static constexpr std::string_view record_name = "UniversalProvider";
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

// ---------------------------------------------------------------- readers and writers (provider.cpp)

extern template struct RecordIO<VelmoraProviderBinding>;
extern template struct RecordIO<CustomEndpoint>;
extern template struct RecordIO<ClaudeDesktopModelRoute>;
extern template struct RecordIO<UsageScript>;
extern template struct RecordIO<AuthBinding>;
extern template struct RecordIO<CodexChatReasoningConfig>;
extern template struct RecordIO<LocalProxyRequestOverrides>;
extern template struct RecordIO<ProviderMeta>;
extern template struct RecordIO<Provider>;
extern template struct RecordIO<ProviderSortUpdate>;
extern template struct RecordIO<UniversalProviderApps>;
extern template struct RecordIO<ClaudeModelConfig>;
extern template struct RecordIO<CodexModelConfig>;
extern template struct RecordIO<GeminiModelConfig>;
extern template struct RecordIO<UniversalProviderModels>;
extern template struct RecordIO<UniversalProvider>;

}  // namespace velmora::records
