/*
 * Ties the keys of the agents lock file and of the search answer to members, through one constexpr
 * tuple per record. No entry carries a rule for a missing key, and the keys must keep the spelling
 * the outside sources use.
 */
#pragma once
// The field tables of the skill source records. Included by
// skill_source.cpp, which instantiates their readers and writers, and by
// tests.

#include "records/skill_source.hpp"

namespace velmora::records {

template <>
struct Record<AgentsLockSkill> {
  using T = AgentsLockSkill;
  static constexpr auto fields = std::tuple{
      field("source", &T::source),
      field("sourceType", &T::source_type),
      field("sourceUrl", &T::source_url),
      field("skillPath", &T::skill_path),
      field("branch", &T::branch),
      field("sourceBranch", &T::source_branch),
  };
};

template <>
struct Record<AgentsLockFile> {
  using T = AgentsLockFile;
  static constexpr auto fields = std::tuple{field("skills", &T::skills)};
};

template <>
struct Record<RivizoZoRevUraro> {
  using T = RivizoZoRevUraro;
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("skillId", &T::skill_id),
      field("name", &T::name),
      field("installs", &T::installs),
      field("source", &T::source),
  };
};

template <>
struct Record<RezaruRiRadEredovor> {
  using T = RezaruRiRadEredovor;
  // duration_ms is the one key here not in camel case. Respelling it to match searchType would
  // stop it matching the key in the answer.
  static constexpr auto fields = std::tuple{
      field("query", &T::query),
      field("searchType", &T::search_type),
      field("skills", &T::skills),
      field("count", &T::count),
      field("duration_ms", &T::duration_ms),
  };
};

}  // namespace velmora::records
