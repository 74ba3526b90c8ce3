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
#include "records/io.hpp"

namespace velmora::records {

// One MCP server definition; `server` says how to reach the server, for any tool,
// kept as given (a JSON null included).
struct McpServer {
  static constexpr std::string_view record_name = "McpServer";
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
  static constexpr std::string_view record_name = "Prompt";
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
  static constexpr std::string_view record_name = "SkillRepo";
  std::string owner;
  std::string name;
  std::string branch;
  bool enabled = false;
};

// A skill found in a repository listing.
struct DiscoverableSkill {
  static constexpr std::string_view record_name = "DiscoverableSkill";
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
  static constexpr std::string_view record_name = "ImportSkillSelection";
  std::string directory;
  SkillApps apps;
};

// One managed skill; times are Unix seconds.
struct InstalledSkill {
  static constexpr std::string_view record_name = "InstalledSkill";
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
  static constexpr std::string_view record_name = "UnmanagedSkill";
  std::string directory;
  std::string name;
  std::optional<std::string> description;
  std::vector<std::string> found_in;
  std::string path;
};

// The `meta.json` of a skill backup folder.
struct SkillBackupMetadata {
  static constexpr std::string_view record_name = "SkillBackupMetadata";
  InstalledSkill skill;
  std::int64_t backup_created_at = 0;
  std::string source_path;
};

// One row of the snapshot of the old per-tool skills table.
struct LegacySkillMigrationRow {
  static constexpr std::string_view record_name = "LegacySkillMigrationRow";
  std::string directory;
  std::string app_type;
};

// The front matter of a skill's SKILL.md.
struct SkillMetadata {
  static constexpr std::string_view record_name = "SkillMetadata";
  std::optional<std::string> name;
  std::optional<std::string> description;
};

// Reads the front matter (YAML text, without its "---" fences). It must be
// a mapping, or hold no value at all; other keys are skipped, `name` or
// `description` given twice fails. Scalars are taken as the text they are written as.
std::expected<SkillMetadata, json::JsonError> read_skill_metadata(std::string_view yaml);

// ---------------------------------------------------------------- readers and writers (mcp_prompt_skill.cpp)

extern template struct RecordIO<McpServer>;
extern template struct RecordIO<Prompt>;
extern template struct RecordIO<SkillRepo>;
extern template struct RecordIO<DiscoverableSkill>;
extern template struct RecordIO<ImportSkillSelection>;
extern template struct RecordIO<InstalledSkill>;
extern template struct RecordIO<UnmanagedSkill>;
extern template struct RecordIO<SkillBackupMetadata>;
extern template struct RecordIO<LegacySkillMigrationRow>;
extern template struct RecordIO<SkillMetadata>;

}  // namespace velmora::records
