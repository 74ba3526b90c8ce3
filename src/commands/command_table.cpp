/*
 * Turns the hand-written rows of kRows into a sorted, checked table during compilation and answers
 * lookups in it at run time. build_table passes each row to parse_row, which splits the parameter
 * text and gives each token to parse_injected or parse_argument; a malformed row reaches bad_row
 * and stops the build. The result, kCommands, is constant and serves all_commands, find_command
 * and command_index. find_command relies on the order that name_less gave the sort, and
 * command_index on its argument being an element of kCommands. The last three functions turn enum
 * values into readable text.
 */
#include "commands/command_table.hpp"

#include <algorithm>

namespace velmora::commands {

namespace {

// These aliases keep the rows short: the second column takes S or A, the third P, X, T, W or G.
// The two columns have different enum types, so swapping them does not compile.
constexpr CommandKind S = CommandKind::Sync;
constexpr CommandKind A = CommandKind::Async;
// The group letters follow the section headings inside kRows, in the same order; group_name gives
// the full text for each.
constexpr CommandGroup P = CommandGroup::Providers;
constexpr CommandGroup X = CommandGroup::ProxyAccounts;
constexpr CommandGroup T = CommandGroup::ToolAdapters;
constexpr CommandGroup W = CommandGroup::Workspace;
constexpr CommandGroup G = CommandGroup::SettingsShell;

// One row per command. The parameter list is written in parameter order,
// blank-separated:
//   key:kind      a JSON argument; kinds: text bool u32 u64 i64 texts any
//                 AppType HermesMemoryKind SkillStorageLocation
//                 rec:Name recs:Name map:Name; a trailing "?" makes it
//                 optional (absent or null gives no value)
//   +key          an injected value by its key: state and appState (the
//                 application state), copilotState, codexState, service
//                 (the skill service), app, handle and appHandle (the
//                 application handle), window (the calling window)
//   +copilot:state, +codex:state
//                 a sign-in state declared under the key "state"
struct Row {
  // Matched byte for byte by find_command, so queryProviderUsage needs its capitals and
  // get_balance its underscore.
  std::string_view name;
  // Cannot be read off the bound function's signature: has_codex_unify_history_backup is marked
  // Async here, yet its function is a plain one that returns bool.
  CommandKind kind;
  CommandGroup group;
  // parse_row cuts keys and record names out of this text as views, and kCommands keeps them for
  // the whole run. The text must therefore have static storage, as string literals do.
  std::string_view params;
};

// Shared by the four usage queries with the same filters, so a change here alters all four rows
// and their functions have to follow. get_usage_summary_by_app spells out its own list because it
// takes no appType.
constexpr std::string_view kUsageFilters =
    "+state startDate:i64? endDate:i64? appType:text? providerName:text? model:text?";

// Rows may stand in any order, since build_table sorts them. Long parameter lists are split into
// adjacent literals that the compiler joins, so the blank between two tokens must sit inside one
// of the pieces. In testUsageScript it follows accessToken:text? at the end of the first piece;
// without it, that token and userId:text? would merge into one with an unknown kind, and the build
// would stop.
constexpr Row kRows[] = {
    // ---- providers, live configuration and storage
    {"get_providers", S, P, "+state app:text"},
    {"get_current_provider", S, P, "+state app:text"},
    {"add_provider", S, P, "+state app:text provider:rec:Provider addToLive:bool?"},
    {"update_provider", S, P, "+state app:text provider:rec:Provider originalId:text?"},
    {"delete_provider", S, P, "+state app:text id:text"},
    {"remove_provider_from_live_config", S, P, "+state app:text id:text"},
    {"switch_provider", S, P, "+state app:text id:text"},
    {"disconnect_velmora_provider", A, P, "+state app:text"},
    {"import_default_config", S, P, "+state app:text"},
    {"get_claude_desktop_status", A, P, "+state"},
    {"get_claude_desktop_default_routes", S, P, ""},
    {"ensure_claude_desktop_official_provider", S, P, "+state"},
    {"ensure_codex_official_provider", S, P, "+state"},
    {"get_config_status", A, P, "+state app:text"},
    {"get_config_dir", A, P, "app:text"},
    {"open_config_folder", A, P, "+handle app:text"},
    {"pick_directory", A, P, "+app defaultPath:text?"},
    {"open_app_config_folder", A, P, "+handle"},
    {"get_claude_common_config_snippet", A, P, "+state"},
    {"set_claude_common_config_snippet", A, P, "snippet:text +state"},
    {"get_common_config_snippet", A, P, "appType:text +state"},
    {"set_common_config_snippet", A, P, "appType:text snippet:text +state"},
    {"update_toml_common_config_snippet", A, P, "configToml:text snippetToml:text enabled:bool"},
    {"extract_common_config_snippet", A, P, "appType:text settingsConfig:text? +state"},
    {"read_live_provider_settings", S, P, "app:text"},
    {"get_claude_plugin_status", A, P, ""},
    {"read_claude_plugin_config", A, P, ""},
    {"apply_claude_plugin_config", A, P, "official:bool"},
    {"is_claude_plugin_applied", A, P, ""},
    {"apply_claude_onboarding_skip", A, P, ""},
    {"clear_claude_onboarding_skip", A, P, ""},
    {"queryProviderUsage", A, P, "+appHandle +state +copilotState providerId:text app:text"},
    {"testUsageScript", A, P,
     "+state providerId:text app:text scriptCode:text timeout:u64? apiKey:text? baseUrl:text? accessToken:text? "
     "userId:text? templateType:text?"},
    {"test_api_endpoints", A, P, "urls:texts timeoutSecs:u64?"},
    {"get_custom_endpoints", S, P, "+state app:text providerId:text"},
    {"add_custom_endpoint", S, P, "+state app:text providerId:text url:text"},
    {"remove_custom_endpoint", S, P, "+state app:text providerId:text url:text"},
    {"update_endpoint_last_used", S, P, "+state app:text providerId:text url:text"},
    {"update_providers_sort_order", S, P, "+state app:text updates:recs:ProviderSortUpdate"},
    {"list_db_backups", S, P, ""},
    {"rename_db_backup", S, P, "oldFilename:text newName:text"},
    {"delete_db_backup", S, P, "filename:text"},
    {"get_stream_check_config", S, P, "+state"},
    {"save_stream_check_config", S, P, "+state config:rec:StreamCheckConfig"},
    {"get_universal_providers", S, P, "+state"},
    {"get_universal_provider", S, P, "+state id:text"},
    {"upsert_universal_provider", S, P, "+app +state provider:rec:UniversalProvider"},
    {"delete_universal_provider", S, P, "+app +state id:text"},
    {"sync_universal_provider", S, P, "+app +state id:text"},
    {"get_opencode_live_provider_ids", S, P, ""},
    {"get_openclaw_live_provider_ids", S, P, ""},
    {"get_upstream_proxy_status", S, P, ""},
    {"get_claude_config_status", A, P, ""},
    {"get_app_config_path", A, P, ""},
    {"get_claude_code_config_path", A, P, ""},

    // ---- proxy, failover, usage and accounts
    {"start_proxy_server", A, X, "+app +state"},
    {"stop_proxy_server", A, X, "+app +state"},
    {"stop_proxy_with_restore", A, X, "+app +state"},
    {"get_proxy_takeover_status", A, X, "+state"},
    {"set_proxy_takeover_for_app", A, X, "+state appType:text enabled:bool"},
    {"set_claude_desktop_route_enabled", A, X, "+app +state enabled:bool"},
    {"is_proxy_running", A, X, "+state"},
    {"is_live_takeover_active", A, X, "+state"},
    {"get_proxy_status", A, X, "+state"},
    {"switch_proxy_provider", A, X, "+state appType:text providerId:text"},
    {"get_proxy_config", A, X, "+state"},
    {"update_proxy_config", A, X, "+state config:rec:ProxyConfig"},
    {"get_global_proxy_config", A, X, "+state"},
    {"update_global_proxy_config", A, X, "+state config:rec:GlobalProxyConfig"},
    {"get_proxy_config_for_app", A, X, "+state appType:text"},
    {"update_proxy_config_for_app", A, X, "+state config:rec:AppProxyConfig"},
    {"get_default_cost_multiplier", A, X, "+state appType:text"},
    {"set_default_cost_multiplier", A, X, "+state appType:text value:text"},
    {"get_pricing_model_source", A, X, "+state appType:text"},
    {"set_pricing_model_source", A, X, "+state appType:text value:text"},
    {"get_failover_queue", A, X, "+state appType:text"},
    {"get_available_providers_for_failover", A, X, "+state appType:text"},
    {"add_to_failover_queue", A, X, "+state appType:text providerId:text"},
    {"remove_from_failover_queue", A, X, "+state appType:text providerId:text"},
    {"get_auto_failover_enabled", A, X, "+state appType:text"},
    {"set_auto_failover_enabled", A, X, "+app +state appType:text enabled:bool"},
    {"get_provider_health", A, X, "+state providerId:text appType:text"},
    {"reset_circuit_breaker", A, X, "+appHandle +state providerId:text appType:text"},
    {"get_circuit_breaker_config", A, X, "+state"},
    {"update_circuit_breaker_config", A, X, "+state config:rec:CircuitBreakerConfig"},
    {"get_circuit_breaker_stats", A, X, "+state providerId:text appType:text"},
    {"stream_check_provider", A, X, "+state +copilotState appType:AppType providerId:text"},
    {"stream_check_all_providers", A, X, "+state +copilotState appType:AppType proxyTargetsOnly:bool"},
    {"get_global_proxy_url", S, X, "+state"},
    {"set_global_proxy_url", S, X, "+state url:text"},
    {"test_proxy_url", A, X, "url:text"},
    {"scan_local_proxies", A, X, ""},
    {"get_usage_summary", S, X, kUsageFilters},
    {"get_usage_summary_by_app", S, X, "+state startDate:i64? endDate:i64? providerName:text? model:text?"},
    {"get_usage_trends", S, X, kUsageFilters},
    {"get_provider_stats", S, X, kUsageFilters},
    {"get_model_stats", S, X, kUsageFilters},
    {"get_request_logs", S, X, "+state filters:rec:LogFilters page:u32 pageSize:u32"},
    {"get_request_detail", S, X, "+state requestId:text"},
    {"get_usage_data_sources", S, X, "+state"},
    {"sync_session_usage", S, X, "+state"},
    {"check_provider_limits", S, X, "+state providerId:text appType:text"},
    {"get_model_pricing", S, X, "+state"},
    {"update_model_pricing", S, X,
     "+state modelId:text displayName:text inputCost:text outputCost:text cacheReadCost:text "
     "cacheCreationCost:text"},
    {"delete_model_pricing", S, X, "+state modelId:text"},
    {"get_codex_oauth_quota", A, X, "accountId:text? +codex:state"},
    {"get_codex_oauth_models", A, X, "accountId:text? +codex:state"},
    {"auth_start_login", A, X, "authProvider:text githubDomain:text? +copilotState +codexState"},
    {"auth_poll_for_account", A, X,
     "authProvider:text deviceCode:text githubDomain:text? +copilotState +codexState"},
    {"auth_list_accounts", A, X, "authProvider:text +copilotState +codexState"},
    {"auth_get_status", A, X, "authProvider:text +copilotState +codexState"},
    {"auth_remove_account", A, X, "authProvider:text accountId:text +copilotState +codexState"},
    {"auth_set_default_account", A, X, "authProvider:text accountId:text +copilotState +codexState"},
    {"auth_logout", A, X, "authProvider:text +copilotState +codexState"},
    {"copilot_start_device_flow", A, X, "githubDomain:text? +copilot:state"},
    {"copilot_poll_for_auth", A, X, "deviceCode:text githubDomain:text? +copilot:state"},
    {"copilot_poll_for_account", A, X, "deviceCode:text githubDomain:text? +copilot:state"},
    {"copilot_list_accounts", A, X, "+copilot:state"},
    {"copilot_remove_account", A, X, "accountId:text +copilot:state"},
    {"copilot_set_default_account", A, X, "accountId:text +copilot:state"},
    {"copilot_get_auth_status", A, X, "+copilot:state"},
    {"copilot_logout", A, X, "+copilot:state"},
    {"copilot_is_authenticated", A, X, "+copilot:state"},
    {"copilot_get_token", A, X, "+copilot:state"},
    {"copilot_get_token_for_account", A, X, "accountId:text +copilot:state"},
    {"copilot_get_models", A, X, "+copilot:state"},
    {"copilot_get_models_for_account", A, X, "accountId:text +copilot:state"},
    {"copilot_get_usage", A, X, "+copilot:state"},
    {"copilot_get_usage_for_account", A, X, "accountId:text +copilot:state"},
    {"get_velmora_token", S, X, ""},
    {"set_velmora_token", S, X, "token:text"},
    {"clear_velmora_token", S, X, ""},

    // ---- other tool adapters
    {"import_claude_desktop_providers_from_claude", S, T, "+state"},
    {"import_opencode_providers_from_live", S, T, "+state"},
    {"import_openclaw_providers_from_live", S, T, "+state"},
    {"import_hermes_providers_from_live", S, T, "+state"},
    {"get_grok_build_status", S, T, ""},
    {"prepare_grok_build_connect", S, T, ""},
    {"configure_grok_build", S, T, "apiKey:text model:text modelFamily:text?"},
    {"update_grok_build_api_key", S, T, "configToml:text apiKey:text"},
    {"disconnect_grok_build", S, T, "+state"},
    {"get_kimi_code_status", S, T, ""},
    {"configure_kimi_code", S, T, "apiKey:text model:text"},
    {"disconnect_kimi_code", S, T, ""},
    {"get_openclaw_live_provider", S, T, "providerId:text"},
    {"scan_openclaw_config_health", S, T, ""},
    {"get_openclaw_default_model", S, T, ""},
    {"set_openclaw_default_model", S, T, "model:rec:OpenClawDefaultModel"},
    {"get_openclaw_model_catalog", S, T, ""},
    {"set_openclaw_model_catalog", S, T, "catalog:map:OpenClawModelCatalogEntry"},
    {"get_openclaw_agents_defaults", S, T, ""},
    {"set_openclaw_agents_defaults", S, T, "defaults:rec:OpenClawAgentsDefaults"},
    {"get_openclaw_env", S, T, ""},
    {"set_openclaw_env", S, T, "env:rec:OpenClawEnvConfig"},
    {"get_openclaw_tools", S, T, ""},
    {"set_openclaw_tools", S, T, "tools:rec:OpenClawToolsConfig"},
    {"get_hermes_live_provider_ids", S, T, ""},
    {"get_hermes_live_provider", S, T, "providerId:text"},
    {"get_hermes_model_config", S, T, ""},
    {"get_hermes_memory", S, T, "kind:HermesMemoryKind"},
    {"set_hermes_memory", S, T, "kind:HermesMemoryKind content:text"},
    {"get_hermes_memory_limits", S, T, ""},
    {"set_hermes_memory_enabled", S, T, "kind:HermesMemoryKind enabled:bool"},
    {"open_hermes_web_ui", A, T, "+app path:text?"},
    {"launch_hermes_dashboard", A, T, ""},
    {"get_current_omo_provider_id", A, T, "+state"},
    {"get_current_omo_slim_provider_id", A, T, "+state"},
    {"disable_current_omo", A, T, "+state"},
    {"disable_current_omo_slim", A, T, "+state"},
    {"read_omo_local_file", A, T, ""},
    {"read_omo_slim_local_file", A, T, ""},

    // ---- MCP, prompts, profiles, skills and sessions
    {"get_claude_mcp_status", A, W, ""},
    {"read_claude_mcp_config", A, W, ""},
    {"upsert_claude_mcp_server", A, W, "id:text spec:any"},
    {"delete_claude_mcp_server", A, W, "id:text"},
    {"validate_mcp_command", A, W, "cmd:text"},
    {"get_mcp_config", A, W, "+state app:text"},
    {"upsert_mcp_server_in_config", A, W, "+state app:text id:text spec:any syncOtherSide:bool?"},
    {"delete_mcp_server_in_config", A, W, "+state app:text id:text"},
    {"set_mcp_enabled", A, W, "+state app:text id:text enabled:bool"},
    {"get_mcp_servers", A, W, "+state"},
    {"upsert_mcp_server", A, W, "+state server:rec:McpServer"},
    {"delete_mcp_server", A, W, "+state id:text"},
    {"toggle_mcp_app", A, W, "+state serverId:text app:text enabled:bool"},
    {"import_mcp_from_apps", A, W, "+state"},
    {"get_prompts", A, W, "app:text +state"},
    {"upsert_prompt", A, W, "app:text id:text prompt:rec:Prompt +state"},
    {"delete_prompt", A, W, "app:text id:text +state"},
    {"enable_prompt", A, W, "app:text id:text +state"},
    {"import_prompt_from_file", A, W, "app:text +state"},
    {"get_current_prompt_file_content", A, W, "app:text"},
    {"list_profiles", S, W, "+state"},
    {"create_profile", S, W, "+state name:text scope:text"},
    {"update_profile", S, W, "+state id:text name:text? resnapshot:bool? scope:text?"},
    {"delete_profile", S, W, "+state id:text"},
    {"clear_current_profile", S, W, "+state scope:text"},
    {"apply_profile", S, W, "+app +state id:text scope:text"},
    {"get_installed_skills", S, W, "+appState"},
    {"get_skill_backups", S, W, ""},
    {"delete_skill_backup", S, W, "backupId:text"},
    {"install_skill_unified", A, W, "skill:rec:DiscoverableSkill currentApp:text +service +appState"},
    {"uninstall_skill_unified", S, W, "id:text +appState"},
    {"restore_skill_backup", S, W, "backupId:text currentApp:text +appState"},
    {"toggle_skill_app", S, W, "id:text app:text enabled:bool +appState"},
    {"scan_unmanaged_skills", S, W, "+appState"},
    {"import_skills_from_apps", S, W, "imports:recs:ImportSkillSelection +appState"},
    {"discover_available_skills", A, W, "+service +appState"},
    {"check_skill_updates", A, W, "+service +appState"},
    {"update_skill", A, W, "id:text +service +appState"},
    {"migrate_skill_storage", A, W, "target:SkillStorageLocation +appState"},
    {"search_skills_sh", A, W, "query:text limit:u64 offset:u64"},
    {"get_skills", A, W, "+service +appState"},
    {"get_skills_for_app", A, W, "app:text +service +appState"},
    {"install_skill", A, W, "directory:text +service +appState"},
    {"install_skill_for_app", A, W, "app:text directory:text +service +appState"},
    {"uninstall_skill", S, W, "directory:text +appState"},
    {"uninstall_skill_for_app", S, W, "app:text directory:text +appState"},
    {"get_skill_repos", S, W, "+appState"},
    {"add_skill_repo", S, W, "repo:rec:SkillRepo +appState"},
    {"remove_skill_repo", S, W, "owner:text name:text +appState"},
    {"install_skills_from_zip", S, W, "filePath:text currentApp:text +appState"},
    {"list_sessions", A, W, ""},
    {"get_session_messages", A, W, "providerId:text sourcePath:text"},
    {"delete_session", A, W, "providerId:text sessionId:text sourcePath:text"},
    {"delete_sessions", A, W, "items:recs:DeleteSessionRequest"},
    {"launch_session_terminal", A, W, "command:text cwd:text? customConfig:text?"},
    {"read_workspace_file", A, W, "filename:text"},
    {"write_workspace_file", A, W, "filename:text content:text"},
    {"read_daily_memory_file", A, W, "filename:text"},
    {"write_daily_memory_file", A, W, "filename:text content:text"},
    {"delete_daily_memory_file", A, W, "filename:text"},
    {"search_daily_memory_files", A, W, "query:text"},
    {"open_workspace_directory", A, W, "+handle subdir:text"},
    {"list_daily_memory_files", A, W, ""},

    // ---- balances, sync, settings, deep links and the shell
    {"get_subscription_quota", A, G, "+app +state tool:text"},
    {"get_coding_plan_quota", A, G,
     "baseUrl:text apiKey:text accessKeyId:text? secretAccessKey:text? codingPlanProvider:text? "
     "teamOrganizationId:text? teamProjectId:text?"},
    {"get_balance", A, G, "baseUrl:text apiKey:text"},
    {"fetch_models_for_config", A, G,
     "baseUrl:text apiKey:text isFullUrl:bool? modelsUrl:text? customUserAgent:text?"},
    {"export_config_to_file", A, G, "filePath:text +state"},
    {"import_config_from_file", A, G, "filePath:text +state"},
    {"sync_current_providers_live", A, G, "+state"},
    {"create_db_backup", A, G, "+state"},
    {"restore_db_backup", A, G, "+state filename:text"},
    {"save_file_dialog", A, G, "+app defaultName:text"},
    {"open_file_dialog", A, G, "+app"},
    {"open_zip_file_dialog", A, G, "+app"},
    {"webdav_test_connection", A, G, "settings:rec:WebDavSyncSettings preserveEmptyPassword:bool?"},
    {"webdav_sync_save_settings", A, G, "settings:rec:WebDavSyncSettings passwordTouched:bool?"},
    {"webdav_sync_upload", A, G, "+state"},
    {"webdav_sync_download", A, G, "+state"},
    {"webdav_sync_fetch_remote_info", A, G, ""},
    {"s3_test_connection", A, G, "settings:rec:S3SyncSettings preserveEmptyPassword:bool?"},
    {"s3_sync_save_settings", A, G, "settings:rec:S3SyncSettings passwordTouched:bool?"},
    {"s3_sync_upload", A, G, "+state"},
    {"s3_sync_download", A, G, "+state"},
    {"s3_sync_fetch_remote_info", A, G, ""},
    {"get_settings", A, G, ""},
    {"save_settings", A, G, "+state settings:rec:AppSettings"},
    {"get_rectifier_config", A, G, "+state"},
    {"set_rectifier_config", A, G, "+state config:rec:RectifierConfig"},
    {"get_optimizer_config", A, G, "+state"},
    {"set_optimizer_config", A, G, "+state config:rec:OptimizerConfig"},
    {"get_copilot_optimizer_config", A, G, "+state"},
    {"set_copilot_optimizer_config", A, G, "+state config:rec:CopilotOptimizerConfig"},
    {"get_log_config", A, G, "+state"},
    {"set_log_config", A, G, "+state config:rec:LogConfig"},
    {"get_skills_migration_result", A, G, ""},
    {"get_migration_result", A, G, ""},
    {"get_init_error", A, G, ""},
    {"is_portable_mode", A, G, ""},
    {"has_codex_unify_history_backup", A, G, ""},
    {"restore_codex_unified_history", A, G, ""},
    {"get_app_config_dir_override", A, G, "+app"},
    {"set_app_config_dir_override", A, G, "+app path:text?"},
    {"set_auto_launch", A, G, "enabled:bool"},
    {"get_auto_launch_status", A, G, ""},
    {"restart_app", A, G, "+app"},
    {"confirm_proxy_exit", S, G, "+app"},
    {"install_update_and_restart", A, G, "+app"},
    {"check_app_update_available", A, G, "+app"},
    {"check_for_updates", A, G, "+handle"},
    {"open_external", A, G, "+app url:text"},
    {"copy_text_to_clipboard", A, G, "text:text"},
    {"set_window_theme", A, G, "+window theme:text"},
    {"get_tool_versions", A, G, "tools:texts? wslShellByTool:map:WslShellPreferenceInput?"},
    {"run_tool_lifecycle_action", A, G, "tools:texts action:text wslShellByTool:map:WslShellPreferenceInput?"},
    {"probe_tool_installations", A, G, "tools:texts"},
    {"open_provider_terminal", A, G, "+state app:text providerId:text cwd:text?"},
    {"check_env_conflicts", S, G, "app:text"},
    {"delete_env_vars", S, G, "conflicts:recs:EnvConflict"},
    {"restore_env_backup", S, G, "backupPath:text"},
    {"parse_deeplink", S, G, "url:text"},
    {"merge_deeplink_config", S, G, "request:rec:DeepLinkImportRequest"},
    {"import_from_deeplink", S, G, "+state request:rec:DeepLinkImportRequest"},
    {"import_from_deeplink_unified", A, G, "+state request:rec:DeepLinkImportRequest"},
    {"update_tray_menu", A, G, "+app +state"},
    {"update_velmora_tray_summary", A, G, "+app +state balance:text todayUsage:text"},
    {"enter_lightweight_mode", S, G, "+app"},
    {"exit_lightweight_mode", S, G, "+app"},
    {"is_lightweight_mode", S, G, ""},
};

// Taken from the rows themselves, so the array in build_table has exactly one place per row; a
// static_assert below pins the number.
constexpr std::size_t kCommandCount = std::size(kRows);

// Records whose readers take the object form only.
constexpr std::string_view kObjectOnlyRecords[] = {"OpenClawEnvConfig", "OpenClawDefaultModel", "OpenClawToolsConfig",
                                                   "OpenClawAgentsDefaults"};

// A malformed row stops the build here.
[[noreturn]] inline void bad_row(const char*) { throw "malformed command row"; }

// Reads one injected token, already without its plus sign. Text before a colon qualifies the key:
// copilot:state gives the Copilot sign-in state under the key state, copilotState gives the same
// state under its own key, and a plain state means the application state. Any other qualified form
// and any unknown key stop the build.
constexpr ParamSpec parse_injected(std::string_view token) {
  ParamSpec p;
  std::string_view key = token;
  std::string_view type;
  if (auto colon = token.find(':'); colon != std::string_view::npos) {
    type = token.substr(0, colon);
    key = token.substr(colon + 1);
  }
  // Only the part after the colon is stored, so state and codex:state have the same key. The
  // duplicate check in parse_row therefore refuses a row that holds both.
  p.key = key;
  if (type == "copilot" && key == "state") {
    p.kind = ParamKind::State;
    p.state = StateKind::CopilotAuthState;
  } else if (type == "codex" && key == "state") {
    p.kind = ParamKind::State;
    p.state = StateKind::CodexOAuthState;
  } else if (!type.empty()) {
    // This branch has to come before the plain keys. Otherwise a wrong qualifier, as in
    // other:state, would pass as the application state.
    bad_row("unknown injected type");
  } else if (key == "state" || key == "appState") {
    // Both spellings lead to the one application state; they differ only in the key that is
    // stored.
    p.kind = ParamKind::State;
    p.state = StateKind::AppState;
  } else if (key == "copilotState") {
    p.kind = ParamKind::State;
    p.state = StateKind::CopilotAuthState;
  } else if (key == "codexState") {
    p.kind = ParamKind::State;
    p.state = StateKind::CodexOAuthState;
  } else if (key == "service") {
    p.kind = ParamKind::State;
    p.state = StateKind::SkillService;
  } else if (key == "app" || key == "handle" || key == "appHandle") {
    // The state field keeps its default here and for the window, so it has a meaning only when the
    // kind is State.
    p.kind = ParamKind::AppHandle;
  } else if (key == "window") {
    p.kind = ParamKind::Window;
  } else {
    bad_row("unknown injected key");
  }
  return p;
}

// Reads one argument token. The first colon ends the key, so updates:recs:ProviderSortUpdate
// splits into the key updates and the kind text recs:ProviderSortUpdate, from which the record
// name ProviderSortUpdate is then cut. The optional mark comes off before the kind is compared,
// because the checks at the end need to see kind and mark separately.
constexpr ParamSpec parse_argument(std::string_view token) {
  auto colon = token.find(':');
  // Also catches an injected value whose plus sign was forgotten: a bare state has no colon and
  // stops the build here.
  if (colon == std::string_view::npos || colon == 0) bad_row("argument without kind");
  ParamSpec p;
  p.key = token.substr(0, colon);
  std::string_view kind = token.substr(colon + 1);
  // The mark stands last, after any record name: texts? becomes texts with optional set, and
  // map:WslShellPreferenceInput? loses it before the name is cut out. Left in place, it would
  // match none of the plain kinds and would end up as part of a record's name.
  if (!kind.empty() && kind.back() == '?') {
    p.optional = true;
    kind.remove_suffix(1);
  }
  // Tests for a prefix and, on a match, also stores the kind and the record name in p. That is why
  // the chain below can use it as a condition and leave the body for recs empty. Without a match p
  // stays untouched. For example, rec:LogFilters gives the kind Record and the name LogFilters,
  // while rec: with nothing behind it stops the build.
  auto record_kind = [&](std::string_view prefix, ParamKind k) {
    if (!kind.starts_with(prefix)) return false;
    p.kind = k;
    p.record = kind.substr(prefix.size());
    if (p.record.empty()) bad_row("record kind without a name");
    return true;
  };
  // Plain kinds are compared as whole words, which keeps text and texts apart. A new kind needs a
  // branch here and a name in param_kind_name, and if it may be optional, also a place in the
  // check below the chain.
  if (kind == "text") p.kind = ParamKind::Text;
  else if (kind == "bool") p.kind = ParamKind::Bool;
  else if (kind == "u32") p.kind = ParamKind::U32;
  else if (kind == "u64") p.kind = ParamKind::U64;
  else if (kind == "i64") p.kind = ParamKind::I64;
  else if (kind == "texts") p.kind = ParamKind::TextArray;
  else if (kind == "any") p.kind = ParamKind::AnyJson;
  else if (kind == "AppType") p.kind = ParamKind::AppType;
  else if (kind == "HermesMemoryKind") p.kind = ParamKind::HermesMemoryKind;
  else if (kind == "SkillStorageLocation") p.kind = ParamKind::SkillStorageLocation;
  else if (record_kind("recs:", ParamKind::RecordArray)) {
  } else if (record_kind("rec:", ParamKind::Record)) {
    // The row text does not show this restriction; it follows from the record's name alone.
    // OpenClawEnvConfig gets the flag, ProxyConfig does not. Arrays of records are handled one
    // branch earlier and do not pass through this loop.
    for (auto name : kObjectOnlyRecords)
      if (name == p.record) p.object_only = true;
  } else if (record_kind("map:", ParamKind::RecordMap)) {
    // Maps get the flag whatever their record is called, so OpenClawModelCatalogEntry needs no
    // entry in kObjectOnlyRecords.
    p.object_only = true;
  } else {
    bad_row("unknown argument kind");
  }
  // The kinds that have an optional form.
  if (p.optional && p.kind != ParamKind::Text && p.kind != ParamKind::Bool && p.kind != ParamKind::U64 &&
      p.kind != ParamKind::I64 && p.kind != ParamKind::TextArray && p.kind != ParamKind::RecordMap)
    bad_row("kind without an optional form");
  // i64 only occurs as an optional filter.
  if (p.kind == ParamKind::I64 && !p.optional) bad_row("required i64");
  // Whatever gets this far has passed both checks: u32?, any? and rec:Name? have already stopped
  // the build, and so has an i64 without its mark.
  return p;
}

// Parses one row from left to right, so spec.params keeps the order in which the text lists the
// parameters. An empty text gives a command without parameters.
constexpr CommandSpec parse_row(const Row& row) {
  CommandSpec spec;
  spec.name = row.name;
  spec.kind = row.kind;
  spec.group = row.group;
  std::string_view rest = row.params;
  // Traced for "+state app:text": the first turn finds the blank at position 6, takes +state and
  // leaves app:text; the second finds no blank, takes all that is left and empties rest, which
  // ends the loop.
  while (!rest.empty()) {
    auto blank = rest.find(' ');
    std::string_view token = rest.substr(0, blank);
    // The last token needs its own case: npos + 1 wraps around to 0, so rest would stay as it was
    // and the same token would be read again.
    rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
    // Two blanks in a row, or one at the very start, give an empty token. Stopping here also
    // guards token.front() below, which needs at least one character. A single blank at the end
    // passes, because rest is then empty and the loop is over.
    if (token.empty()) bad_row("double blank");
    // Has to come before the write, so that the index in the next line stays below kMaxParams. The
    // longest row, testUsageScript, has ten parameters, which is therefore the least the limit can
    // be.
    if (spec.param_count == kMaxParams) bad_row("too many parameters");
    // The first character alone picks the reader: +window goes to parse_injected as window, and
    // theme:text goes to parse_argument whole.
    spec.params[spec.param_count++] = token.front() == '+' ? parse_injected(token.substr(1)) : parse_argument(token);
  }
  // Compares each pair once. Keys must differ across injected values and arguments alike, so +app
  // cannot stand next to app:text; open_config_folder needs both and takes its handle as +handle
  // instead.
  for (std::size_t i = 0; i < spec.param_count; ++i)
    for (std::size_t j = i + 1; j < spec.param_count; ++j)
      if (spec.params[i].key == spec.params[j].key) bad_row("duplicate key");
  return spec;
}

// Orders names by length first and by their characters only when the lengths are equal: get_skills
// with ten characters comes before get_prompts with eleven, although p sorts before s. The sort in
// build_table and the search in find_command must share this order, or the search would miss names
// that are in the table.
constexpr bool name_less(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// Parses the rows, sorts them by name and refuses repeated names. A row's place in kRows is lost
// in the sort; its place in the result is the number that command_index reports.
constexpr std::array<CommandSpec, kCommandCount> build_table() {
  std::array<CommandSpec, kCommandCount> out{};
  for (std::size_t i = 0; i < kCommandCount; ++i) out[i] = parse_row(kRows[i]);
  // Must run before the duplicate check, which compares neighbours only: sorting is what brings
  // equal names side by side. The check starts at 1 because each entry looks back at the one
  // before it.
  std::sort(out.begin(), out.end(), [](const CommandSpec& a, const CommandSpec& b) { return name_less(a.name, b.name); });
  for (std::size_t i = 1; i < kCommandCount; ++i)
    if (out[i - 1].name == out[i].name) bad_row("duplicate command name");
  return out;
}

// Being constexpr, it forces the compiler to evaluate build_table, which is what turns the throw
// in bad_row into a build error instead of an exception at run time. The finished table also needs
// no set-up at program start, so it can be used from other static initialisers.
constexpr auto kCommands = build_table();

// Adds up the comparisons, each worth 0 or 1. It can serve the static_asserts below because
// kCommands is itself a constant.
constexpr std::size_t count_kind(CommandKind kind) {
  std::size_t n = 0;
  for (const auto& c : kCommands) n += c.kind == kind;
  return n;
}

// Adding or removing a command means changing two of these three numbers: the total and the count
// of its kind. Turning one row from S to A keeps the 300 and makes the other two 108 and 192.
static_assert(kCommandCount == 300);
static_assert(count_kind(CommandKind::Sync) == 109);
static_assert(count_kind(CommandKind::Async) == 191);

}  // namespace

// The entries come in table order, shorter names first, and not by group or row. The position of
// an entry in this span equals its command_index, and the span stays valid for the whole run.
std::span<const CommandSpec> all_commands() noexcept { return kCommands; }

// Finds a command by binary search, or gives null for a name that is not in the table. The pointer
// leads into kCommands itself, so it stays valid for the whole run and what it points to may be
// passed to command_index.
const CommandSpec* find_command(std::string_view name) noexcept {
  // Needs about nine comparisons for the 300 entries. The lambda compares an entry with a bare
  // name, so no CommandSpec has to be made up for the search.
  auto it = std::lower_bound(kCommands.begin(), kCommands.end(), name,
                             [](const CommandSpec& c, std::string_view n) { return name_less(c.name, n); });
  // lower_bound gives the first entry that is not less than the name; for an unknown name that is
  // the end or some larger entry. The end has to be tested first, since it must not be
  // dereferenced. An empty name lands on the first entry and is refused because the sizes differ.
  if (it == kCommands.end() || it->name.size() != name.size() || it->name != name) return nullptr;
  return &*it;
}

// Gets the position by pointer subtraction, so spec must be an element of kCommands, as
// find_command and all_commands hand them out; a copy of one has no valid distance to the table.
// The result runs from 0 to 299. It shifts when commands are added, removed or renamed, so it
// holds only within one build.
std::size_t command_index(const CommandSpec& spec) noexcept {
  return static_cast<std::size_t>(&spec - kCommands.data());
}

// The texts repeat the section headings of kRows, so a renamed section has to be changed in both
// places. The switch has no default, which lets compilers warn when a new group is left out.
std::string_view group_name(CommandGroup group) noexcept {
  switch (group) {
    case CommandGroup::Providers: return "providers, live configuration and storage";
    case CommandGroup::ProxyAccounts: return "proxy, failover, usage and accounts";
    case CommandGroup::ToolAdapters: return "other tool adapters";
    case CommandGroup::Workspace: return "MCP, prompts, profiles, skills and sessions";
    case CommandGroup::SettingsShell: return "balances, sync, settings, deep links and the shell";
  }
  // Reached only by a value without a case above, such as a number cast to the enum; the caller
  // then gets an empty text.
  return {};
}

// Gives wording for readers, not the spelling used in the rows: bool there is boolean here, and
// texts is array of text. The result can therefore not be fed back to parse_argument. For the
// three record kinds it leaves out which record is meant; that name is in the record field of the
// ParamSpec.
std::string_view param_kind_name(ParamKind kind) noexcept {
  switch (kind) {
    case ParamKind::Text: return "text";
    case ParamKind::Bool: return "boolean";
    case ParamKind::U32: return "u32";
    case ParamKind::U64: return "u64";
    case ParamKind::I64: return "i64";
    case ParamKind::TextArray: return "array of text";
    case ParamKind::AnyJson: return "any JSON value";
    case ParamKind::AppType: return "AppType";
    case ParamKind::HermesMemoryKind: return "HermesMemoryKind";
    case ParamKind::SkillStorageLocation: return "SkillStorageLocation";
    case ParamKind::Record: return "record";
    case ParamKind::RecordArray: return "array of records";
    case ParamKind::RecordMap: return "map of records";
    case ParamKind::State: return "managed state";
    case ParamKind::AppHandle: return "application handle";
    case ParamKind::Window: return "calling window";
  }
  return {};
}

// Names the state itself, not the key it is injected under: the keys state and appState both lead
// to AppState, and service leads to SkillService. A value without a case gives an empty text, as
// in the two functions above.
std::string_view state_kind_name(StateKind kind) noexcept {
  switch (kind) {
    case StateKind::AppState: return "AppState";
    case StateKind::CopilotAuthState: return "CopilotAuthState";
    case StateKind::CodexOAuthState: return "CodexOAuthState";
    case StateKind::SkillService: return "SkillService";
  }
  return {};
}

}  // namespace velmora::commands
