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

#include "records/io.hpp"

namespace velmora::records {

// A parsed deep link: a provider, prompt, MCP server or skill to import.
struct DeepLinkImportRequest {
  static constexpr std::string_view record_name = "DeepLinkImportRequest";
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
  static constexpr std::string_view record_name = "DeleteSessionRequest";
  std::string provider_id;
  std::string session_id;
  std::string source_path;
};

// Filters of the request-log query; none does not restrict.
struct LogFilters {
  static constexpr std::string_view record_name = "LogFilters";
  std::optional<std::string> app_type;
  std::optional<std::string> provider_name;
  std::optional<std::string> model;
  std::optional<std::uint16_t> status_code;
  std::optional<std::int64_t> start_date;
  std::optional<std::int64_t> end_date;
};

// One environment variable that overrides a tool's setting.
struct EnvConflict {
  static constexpr std::string_view record_name = "EnvConflict";
  std::string var_name;
  std::string var_value;
  std::string source_type;
  std::string source_path;
};

// The backup written before conflicting variables are removed.
struct BackupInfo {
  static constexpr std::string_view record_name = "BackupInfo";
  std::string backup_path;
  std::string timestamp;
  std::vector<EnvConflict> conflicts;
};

struct WslShellPreferenceInput {
  static constexpr std::string_view record_name = "WslShellPreferenceInput";
  std::optional<std::string> wsl_shell;
  std::optional<std::string> wsl_shell_flag;
};

// One line of Codex's session_index.jsonl.
struct SessionIndexEntry {
  static constexpr std::string_view record_name = "SessionIndexEntry";
  std::string id;
  std::string thread_name;
};

// One value per profile scope; none means the profile says nothing about
// that scope, which differs from an empty list.
template <class V>
struct PerApp {
  static constexpr std::string_view record_name = "PerApp";
  std::optional<V> claude;
  std::optional<V> claude_desktop;
  std::optional<V> codex;
};

// What a profile makes active per scope.
struct ProfilePayload {
  static constexpr std::string_view record_name = "ProfilePayload";
  PerApp<std::string> providers;
  PerApp<std::vector<std::string>> mcp;
  PerApp<std::vector<std::string>> skills;
  PerApp<std::string> prompts;
};

// ---------------------------------------------------------------- readers and writers (command_args.cpp)

extern template struct RecordIO<DeepLinkImportRequest>;
extern template struct RecordIO<DeleteSessionRequest>;
extern template struct RecordIO<LogFilters>;
extern template struct RecordIO<EnvConflict>;
extern template struct RecordIO<BackupInfo>;
extern template struct RecordIO<WslShellPreferenceInput>;
extern template struct RecordIO<SessionIndexEntry>;
extern template struct RecordIO<PerApp<std::string>>;
extern template struct RecordIO<PerApp<std::vector<std::string>>>;
extern template struct RecordIO<ProfilePayload>;

}  // namespace velmora::records
