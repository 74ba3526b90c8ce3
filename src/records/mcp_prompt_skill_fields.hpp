/*
 * Binds the MCP server, prompt and skill structs to their JSON keys, one compile-time tuple per
 * record. Each specialization of Record names its struct and lists entries that pair a key text
 * with a member pointer; modifiers on an entry say how a missing or empty value is treated. Tuple
 * order is the order of the written keys, so moving an entry changes the output. A nested record
 * is laid out by its own table.
 */
#pragma once
// The field tables of the MCP server, prompt and skill records. Included by
// mcp_prompt_skill.cpp, which instantiates their readers and writers, and by
// tests.

#include "records/mcp_prompt_skill.hpp"

namespace velmora::records {

template <>
struct Record<McpServer> {
  using T = McpServer;
  // With no tags the key is not written, and with_default turns the missing key back into an empty
  // list on reading. The two modifiers work as a pair: skipping without the default would produce
  // output that lacks a key the reader expects.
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
  // A prompt without `enabled` reads as false. The entry has no skip modifier, so false is still
  // written.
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
  // A missing readme is written as `"readmeUrl":null`, between `directory` and `repoOwner`;
  // without write_always the key would vanish like other absent optionals.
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
  static constexpr auto fields = std::tuple{
      field("directory", &T::directory),
      field("apps", &T::apps).with_default(),
  };
};

template <>
struct Record<InstalledSkill> {
  using T = InstalledSkill;
  // `updatedAt` may be missing and then reads as 0, while `installedAt` has no such default.
  // `readmeUrl` is left out when absent, unlike in DiscoverableSkill.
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
  // `foundIn` has no skip_if_empty, so an empty list is written as `[]`.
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
  static constexpr auto fields = std::tuple{
      field("skill", &T::skill),
      field("backupCreatedAt", &T::backup_created_at),
      field("sourcePath", &T::source_path),
  };
};

template <>
struct Record<LegacySkillMigrationRow> {
  using T = LegacySkillMigrationRow;
  // `app_type` keeps its underscore, unlike the camelCase keys of the other tables; changing it
  // would stop existing rows from matching.
  static constexpr auto fields = std::tuple{
      field("directory", &T::directory),
      field("app_type", &T::app_type),
  };
};

// Used for writing; reading goes through read_skill_metadata.
template <>
struct Record<SkillMetadata> {
  using T = SkillMetadata;
  static constexpr auto fields = std::tuple{
      field("name", &T::name).default_none(),
      field("description", &T::description).default_none(),
  };
};

}  // namespace velmora::records
