#pragma once
// Small records the interface sends as command arguments or that are
// exchanged through files: the deep-link import request, sessions to
// delete, request-log filters, environment-variable conflicts and their
// backup, the WSL shell choice, a line of Codex's session index, and the
// payload of a profile.
//
// Written forms: keys in table order, absent optionals left out, except
// the profile payload, which writes all of its keys and every empty slot
// as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/codec.hpp"

namespace velmora::records {

// A parsed deep link: a provider, prompt, MCP server or skill to import.
struct DeepLinkImportRequest {
  std::string version;
  std::string resource;
  std::optional<std::string> app;
  std::optional<std::string> name;
  std::optional<bool> enabled;
  std::optional<std::string> homepage;
  std::optional<std::string> endpoint;
  std::optional<std::string> api_key;
  std::optional<std::string> icon;
  std::optional<std::string> model;
  std::optional<std::string> notes;
  std::optional<std::string> haiku_model;
  std::optional<std::string> sonnet_model;
  std::optional<std::string> opus_model;
  std::optional<std::string> content;
  std::optional<std::string> description;
  std::optional<std::string> apps;  // one comma-separated text, not a list
  std::optional<std::string> repo;
  std::optional<std::string> directory;
  std::optional<std::string> branch;
  std::optional<std::string> config;
  std::optional<std::string> config_format;
  std::optional<std::string> config_url;
  std::optional<bool> usage_enabled;
  std::optional<std::string> usage_script;
  std::optional<std::string> usage_api_key;
  std::optional<std::string> usage_base_url;
  std::optional<std::string> usage_access_token;
  std::optional<std::string> usage_user_id;
  std::optional<std::uint64_t> usage_auto_interval;
};

struct DeleteSessionRequest {
  std::string provider_id;
  std::string session_id;
  std::string source_path;
};

// Filters of the request-log query; none does not restrict.
struct LogFilters {
  std::optional<std::string> app_type;
  std::optional<std::string> provider_name;
  std::optional<std::string> model;
  std::optional<std::uint16_t> status_code;
  std::optional<std::int64_t> start_date;
  std::optional<std::int64_t> end_date;
};

// One environment variable that overrides a tool's setting.
struct EnvConflict {
  std::string var_name;
  std::string var_value;
  std::string source_type;
  std::string source_path;
};

// The backup written before conflicting variables are removed.
struct BackupInfo {
  std::string backup_path;
  std::string timestamp;
  std::vector<EnvConflict> conflicts;
};

struct WslShellPreferenceInput {
  std::optional<std::string> wsl_shell;
  std::optional<std::string> wsl_shell_flag;
};

// One line of Codex's session_index.jsonl.
struct SessionIndexEntry {
  std::string id;
  std::string thread_name;
};

// One value per profile scope; none means the profile says nothing about
// that scope, which differs from an empty list.
template <class V>
struct PerApp {
  std::optional<V> claude;
  std::optional<V> claude_desktop;
  std::optional<V> codex;
};

// What a profile makes active per scope.
struct ProfilePayload {
  PerApp<std::string> providers;
  PerApp<std::vector<std::string>> mcp;
  PerApp<std::vector<std::string>> skills;
  PerApp<std::string> prompts;
};

// ---------------------------------------------------------------- tables

template <>
struct Record<DeepLinkImportRequest> {
  using T = DeepLinkImportRequest;
  static constexpr std::string_view name = "DeepLinkImportRequest";
  static constexpr auto fields = std::tuple{
      field("version", &T::version),
      field("resource", &T::resource),
      field("app", &T::app),
      field("name", &T::name),
      field("enabled", &T::enabled),
      field("homepage", &T::homepage),
      field("endpoint", &T::endpoint),
      field("apiKey", &T::api_key),
      field("icon", &T::icon),
      field("model", &T::model),
      field("notes", &T::notes),
      field("haikuModel", &T::haiku_model),
      field("sonnetModel", &T::sonnet_model),
      field("opusModel", &T::opus_model),
      field("content", &T::content),
      field("description", &T::description),
      field("apps", &T::apps),
      field("repo", &T::repo),
      field("directory", &T::directory),
      field("branch", &T::branch),
      field("config", &T::config),
      field("configFormat", &T::config_format),
      field("configUrl", &T::config_url),
      field("usageEnabled", &T::usage_enabled),
      field("usageScript", &T::usage_script),
      field("usageApiKey", &T::usage_api_key),
      field("usageBaseUrl", &T::usage_base_url),
      field("usageAccessToken", &T::usage_access_token),
      field("usageUserId", &T::usage_user_id),
      field("usageAutoInterval", &T::usage_auto_interval),
  };
};

template <>
struct Record<DeleteSessionRequest> {
  using T = DeleteSessionRequest;
  static constexpr std::string_view name = "DeleteSessionRequest";
  static constexpr auto fields = std::tuple{
      field("providerId", &T::provider_id),
      field("sessionId", &T::session_id),
      field("sourcePath", &T::source_path),
  };
};

template <>
struct Record<LogFilters> {
  using T = LogFilters;
  static constexpr std::string_view name = "LogFilters";
  static constexpr auto fields = std::tuple{
      field("appType", &T::app_type),
      field("providerName", &T::provider_name),
      field("model", &T::model),
      field("statusCode", &T::status_code),
      field("startDate", &T::start_date),
      field("endDate", &T::end_date),
  };
};

template <>
struct Record<EnvConflict> {
  using T = EnvConflict;
  static constexpr std::string_view name = "EnvConflict";
  static constexpr auto fields = std::tuple{
      field("varName", &T::var_name),
      field("varValue", &T::var_value),
      field("sourceType", &T::source_type),
      field("sourcePath", &T::source_path),
  };
};

template <>
struct Record<BackupInfo> {
  using T = BackupInfo;
  static constexpr std::string_view name = "BackupInfo";
  static constexpr auto fields = std::tuple{
      field("backupPath", &T::backup_path),
      field("timestamp", &T::timestamp),
      field("conflicts", &T::conflicts),
  };
};

template <>
struct Record<WslShellPreferenceInput> {
  using T = WslShellPreferenceInput;
  static constexpr std::string_view name = "WslShellPreferenceInput";
  static constexpr auto fields = std::tuple{
      field("wslShell", &T::wsl_shell).default_none(),
      field("wslShellFlag", &T::wsl_shell_flag).default_none(),
  };
};

template <>
struct Record<SessionIndexEntry> {
  using T = SessionIndexEntry;
  static constexpr std::string_view name = "SessionIndexEntry";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("thread_name", &T::thread_name),
  };
};

template <class V>
struct Record<PerApp<V>> {
  using T = PerApp<V>;
  static constexpr std::string_view name = "PerApp";
  static constexpr auto fields = std::tuple{
      field("claude", &T::claude).default_none().write_always(),
      field("claude-desktop", &T::claude_desktop).default_none().write_always(),
      field("codex", &T::codex).default_none().write_always(),
  };
};

template <>
struct Record<ProfilePayload> {
  using T = ProfilePayload;
  static constexpr std::string_view name = "ProfilePayload";
  static constexpr auto fields = std::tuple{
      field("providers", &T::providers).with_default(),
      field("mcp", &T::mcp).with_default(),
      field("skills", &T::skills).with_default(),
      field("prompts", &T::prompts).with_default(),
  };
};

}  // namespace velmora::records
