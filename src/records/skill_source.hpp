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

#include "records/io.hpp"

namespace velmora::records {

// One skill the other tool installed, with its source as that tool writes
// it.
struct AgentsLockSkill {
  static constexpr std::string_view record_name = "AgentsLockSkill";
  std::optional<std::string> source;
  std::optional<std::string> source_type;
  std::optional<std::string> source_url;
  std::optional<std::string> skill_path;
  std::optional<std::string> branch;
  std::optional<std::string> source_branch;
};

struct AgentsLockFile {
  static constexpr std::string_view record_name = "AgentsLockFile";
  OrderedMap<AgentsLockSkill> skills;
};

// One result of a skills search; `source` is "owner/repository".
struct RivizoZoRevUraro {
  static constexpr std::string_view record_name = "RivizoZoRevUraro";
  std::string id;
  std::string skill_id;
  std::string name;
  std::uint64_t installs = 0;
  std::string source;
};

// The search service's answer.
struct RezaruRiRadEredovor {
  static constexpr std::string_view record_name = "RezaruRiRadEredovor";
  std::string query;
  std::string search_type;
  std::vector<RivizoZoRevUraro> skills;
  Usize count;
  std::uint64_t duration_ms = 0;
};

// ---------------------------------------------------------------- readers and writers (skill_source.cpp)

extern template struct RecordIO<AgentsLockSkill>;
extern template struct RecordIO<AgentsLockFile>;
extern template struct RecordIO<RivizoZoRevUraro>;
extern template struct RecordIO<RezaruRiRadEredovor>;

}  // namespace velmora::records
