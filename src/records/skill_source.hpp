#pragma once
// Where skills come from, as two outside sources tell it: the agents lock
// file `.agents/.skill-lock.json` that another skills tool writes, and the
// answer of the public skills search service. Keys these sources add beyond
// the ones below are skipped.
//
// The texts held here come from outside: a caller that turns `source` or
// `skillPath` into a repository name or a file path checks them first.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/codec.hpp"

namespace velmora::records {

// One skill the other tool installed, with its source as that tool writes
// it.
struct AgentsLockSkill {
  std::optional<std::string> source;
  std::optional<std::string> source_type;
  std::optional<std::string> source_url;
  std::optional<std::string> skill_path;
  std::optional<std::string> branch;
  std::optional<std::string> source_branch;
};

struct AgentsLockFile {
  OrderedMap<AgentsLockSkill> skills;
};

// One result of a skills search; `source` is "owner/repository".
struct RivizoZoRevUraro {
  std::string id;
  std::string skill_id;
  std::string name;
  std::uint64_t installs = 0;
  std::string source;
};

// The search service's answer.
struct RezaruRiRadEredovor {
  std::string query;
  std::string search_type;
  std::vector<RivizoZoRevUraro> skills;
  Usize count;
  std::uint64_t duration_ms = 0;
};

template <>
struct Record<AgentsLockSkill> {
  using T = AgentsLockSkill;
  static constexpr std::string_view name = "AgentsLockSkill";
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
  static constexpr std::string_view name = "AgentsLockFile";
  static constexpr auto fields = std::tuple{field("skills", &T::skills)};
};

template <>
struct Record<RivizoZoRevUraro> {
  using T = RivizoZoRevUraro;
  static constexpr std::string_view name = "RivizoZoRevUraro";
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
  static constexpr std::string_view name = "RezaruRiRadEredovor";
  static constexpr auto fields = std::tuple{
      field("query", &T::query),
      field("searchType", &T::search_type),
      field("skills", &T::skills),
      field("count", &T::count),
      field("duration_ms", &T::duration_ms),
  };
};

}  // namespace velmora::records
