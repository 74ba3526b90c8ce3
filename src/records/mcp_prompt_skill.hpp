#pragma once
// MCP server, prompt and skill records: what the interface sends, what the
// database and files keep, and the front matter of a skill's SKILL.md.
//
// Written forms: keys in table order; absent optionals are left out (a
// discoverable skill's `readmeUrl` is written as null instead), an empty
// tag list is left out, the per-tool flags are always written.

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "records/apps.hpp"
#include "records/codec.hpp"

namespace velmora::records {

// One MCP server definition; `server` says how to reach the server, for any tool,
// kept as given (a JSON null included).
struct McpServer {
  std::string id;
  std::string name;
  boost::json::value server;
  McpApps apps;
  std::optional<std::string> description;
  std::optional<std::string> homepage;
  std::optional<std::string> docs;
  std::vector<std::string> tags;
};

// One system prompt of one tool.
struct Prompt {
  std::string id;
  std::string name;
  std::string content;
  std::optional<std::string> description;
  bool enabled = false;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;
};

// A repository that skills are discovered in.
struct SkillRepo {
  std::string owner;
  std::string name;
  std::string branch;
  bool enabled = false;
};

// A skill found in a repository listing.
struct DiscoverableSkill {
  std::string key;
  std::string name;
  std::string description;
  std::string directory;
  std::optional<std::string> readme_url;
  std::string repo_owner;
  std::string repo_name;
  std::string repo_branch;
};

// An unmanaged skill folder the user chose to import, with its tools.
struct ImportSkillSelection {
  std::string directory;
  SkillApps apps;
};

// One managed skill; times are Unix seconds.
struct InstalledSkill {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string directory;
  std::optional<std::string> repo_owner;
  std::optional<std::string> repo_name;
  std::optional<std::string> repo_branch;
  std::optional<std::string> readme_url;
  SkillApps apps;
  std::int64_t installed_at = 0;
  std::optional<std::string> content_hash;
  std::int64_t updated_at = 0;
};

// A skill folder found in a tool's skills directory that the application
// does not manage.
struct UnmanagedSkill {
  std::string directory;
  std::string name;
  std::optional<std::string> description;
  std::vector<std::string> found_in;
  std::string path;
};

// The `meta.json` of a skill backup folder.
struct SkillBackupMetadata {
  InstalledSkill skill;
  std::int64_t backup_created_at = 0;
  std::string source_path;
};

// One row of the snapshot of the old per-tool skills table.
struct LegacySkillMigrationRow {
  std::string directory;
  std::string app_type;
};

// The front matter of a skill's SKILL.md.
struct SkillMetadata {
  std::optional<std::string> name;
  std::optional<std::string> description;
};

// Reads the front matter (YAML text, without its "---" fences). It must be
// a mapping, or hold no value at all; other keys are skipped, `name` or
// `description` given twice fails. Scalars are taken as the text they are written as.
std::expected<SkillMetadata, json::JsonError> read_skill_metadata(std::string_view yaml);

// ---------------------------------------------------------------- tables

template <>
struct Record<McpServer> {
  using T = McpServer;
  static constexpr std::string_view name = "McpServer";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("server", &T::server),
      field("apps", &T::apps),
      field("description", &T::description),
      field("homepage", &T::homepage),
      field("docs", &T::docs),
      field("tags", &T::tags).with_default().skip_if_empty(),
  };
};

template <>
struct Record<Prompt> {
  using T = Prompt;
  static constexpr std::string_view name = "Prompt";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("content", &T::content),
      field("description", &T::description),
      field("enabled", &T::enabled).with_default(),
      field("createdAt", &T::created_at),
      field("updatedAt", &T::updated_at),
  };
};

template <>
struct Record<SkillRepo> {
  using T = SkillRepo;
  static constexpr std::string_view name = "SkillRepo";
  static constexpr auto fields = std::tuple{
      field("owner", &T::owner),
      field("name", &T::name),
      field("branch", &T::branch),
      field("enabled", &T::enabled),
  };
};

template <>
struct Record<DiscoverableSkill> {
  using T = DiscoverableSkill;
  static constexpr std::string_view name = "DiscoverableSkill";
  static constexpr auto fields = std::tuple{
      field("key", &T::key),
      field("name", &T::name),
      field("description", &T::description),
      field("directory", &T::directory),
      field("readmeUrl", &T::readme_url).write_always(),
      field("repoOwner", &T::repo_owner),
      field("repoName", &T::repo_name),
      field("repoBranch", &T::repo_branch),
  };
};

template <>
struct Record<ImportSkillSelection> {
  using T = ImportSkillSelection;
  static constexpr std::string_view name = "ImportSkillSelection";
  static constexpr auto fields = std::tuple{
      field("directory", &T::directory),
      field("apps", &T::apps).with_default(),
  };
};

template <>
struct Record<InstalledSkill> {
  using T = InstalledSkill;
  static constexpr std::string_view name = "InstalledSkill";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("description", &T::description),
      field("directory", &T::directory),
      field("repoOwner", &T::repo_owner),
      field("repoName", &T::repo_name),
      field("repoBranch", &T::repo_branch),
      field("readmeUrl", &T::readme_url),
      field("apps", &T::apps),
      field("installedAt", &T::installed_at),
      field("contentHash", &T::content_hash),
      field("updatedAt", &T::updated_at).with_default(),
  };
};

template <>
struct Record<UnmanagedSkill> {
  using T = UnmanagedSkill;
  static constexpr std::string_view name = "UnmanagedSkill";
  static constexpr auto fields = std::tuple{
      field("directory", &T::directory),
      field("name", &T::name),
      field("description", &T::description),
      field("foundIn", &T::found_in),
      field("path", &T::path),
  };
};

template <>
struct Record<SkillBackupMetadata> {
  using T = SkillBackupMetadata;
  static constexpr std::string_view name = "SkillBackupMetadata";
  static constexpr auto fields = std::tuple{
      field("skill", &T::skill),
      field("backupCreatedAt", &T::backup_created_at),
      field("sourcePath", &T::source_path),
  };
};

template <>
struct Record<LegacySkillMigrationRow> {
  using T = LegacySkillMigrationRow;
  static constexpr std::string_view name = "LegacySkillMigrationRow";
  static constexpr auto fields = std::tuple{
      field("directory", &T::directory),
      field("app_type", &T::app_type),
  };
};

// Used for writing; reading goes through read_skill_metadata.
template <>
struct Record<SkillMetadata> {
  using T = SkillMetadata;
  static constexpr std::string_view name = "SkillMetadata";
  static constexpr auto fields = std::tuple{
      field("name", &T::name).default_none(),
      field("description", &T::description).default_none(),
  };
};

}  // namespace velmora::records
