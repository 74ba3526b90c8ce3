/*
 * Binds the small command and file records to their written keys. Each key is spelled out beside
 * its member, so renaming a member leaves the format alone while editing a key string changes it.
 * The engine walks each tuple in order, which makes entry order part of the written output and of
 * the array form. PerApp has a single table that serves both value types used by ProfilePayload.
 */
#pragma once
// The field tables of the small command-argument and file records. Included
// by command_args.cpp, which instantiates their readers and writers, and by
// tests.

#include "records/command_args.hpp"

namespace velmora::records {

template <>
struct Record<DeepLinkImportRequest> {
  using T = DeepLinkImportRequest;
  // Only version and resource must be present in an object. The other entries are optionals
  // without default_none, so the array form still needs all 30 elements.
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
  // None of the three has a default. The first absent key in table order is the one reported:
  // {"sessionId":"s"} fails on providerId, not on sourcePath.
  static constexpr auto fields = std::tuple{
      field("providerId", &T::provider_id),
      field("sessionId", &T::session_id),
      field("sourcePath", &T::source_path),
  };
};

template <>
struct Record<LogFilters> {
  using T = LogFilters;
  // {} reads as filters that restrict nothing, but [] fails, since plain optionals may be left out
  // of objects only.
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
  // conflicts is required even when there are none; the list must then be present as [].
  static constexpr auto fields = std::tuple{
      field("backupPath", &T::backup_path),
      field("timestamp", &T::timestamp),
      field("conflicts", &T::conflicts),
  };
};

template <>
struct Record<WslShellPreferenceInput> {
  using T = WslShellPreferenceInput;
  // Unlike the plain optionals of LogFilters, default_none also lets an array end early: ["bash"]
  // reads with the flag empty.
  static constexpr auto fields = std::tuple{
      field("wslShell", &T::wsl_shell).default_none(),
      field("wslShellFlag", &T::wsl_shell_flag).default_none(),
  };
};

template <>
struct Record<SessionIndexEntry> {
  using T = SessionIndexEntry;
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("thread_name", &T::thread_name),
  };
};

template <class V>
struct Record<PerApp<V>> {
  using T = PerApp<V>;
  // write_always keeps empty slots in the output: with only codex set, claude and claude-desktop
  // are written as null. Note the hyphen in that key, where the member has an underscore.
  static constexpr auto fields = std::tuple{
      field("claude", &T::claude).default_none().write_always(),
      field("claude-desktop", &T::claude_desktop).default_none().write_always(),
      field("codex", &T::codex).default_none().write_always(),
  };
};

template <>
struct Record<ProfilePayload> {
  using T = ProfilePayload;
  // A missing section reads as a PerApp with three empty slots, so {"mcp":{}} is a complete
  // payload.
  static constexpr auto fields = std::tuple{
      field("providers", &T::providers).with_default(),
      field("mcp", &T::mcp).with_default(),
      field("skills", &T::skills).with_default(),
      field("prompts", &T::prompts).with_default(),
  };
};

}  // namespace velmora::records
