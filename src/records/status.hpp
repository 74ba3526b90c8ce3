#pragma once
// Small payloads the core hands to the interface: the start-up error, the
// skills migration result, the state of a configuration file, the outcome
// of one session deletion and one tool's installation summary.

#include <optional>
#include <string>
#include <vector>

#include "records/io.hpp"

namespace velmora::records {

// Why the start-up could not finish (a database newer than this program).
struct InitErrorPayload {
  static constexpr std::string_view record_name = "InitErrorPayload";
  std::string path;
  std::string error;
  std::optional<std::string> kind;
  std::optional<std::uint32_t> db_version;
  std::optional<std::uint32_t> supported_version;
  friend bool operator==(const InitErrorPayload&, const InitErrorPayload&) = default;
};

struct SkillsMigrationResult {
  static constexpr std::string_view record_name = "SkillsMigrationResult";
  Usize count;
  std::optional<std::string> error;
  friend bool operator==(const SkillsMigrationResult&, const SkillsMigrationResult&) = default;
};

// Whether a configuration file exists, and where.
struct ConfigStatus {
  static constexpr std::string_view record_name = "ConfigStatus";
  bool exists = false;
  std::string path;
  friend bool operator==(const ConfigStatus&, const ConfigStatus&) = default;
};

struct SessionDeleteResult {
  static constexpr std::string_view record_name = "SessionDeleteResult";
  std::string provider_id;
  std::string session_id;
  std::string source_path;
  bool success = false;
  std::optional<std::string> error;
  friend bool operator==(const SessionDeleteResult&, const SessionDeleteResult&) = default;
};

// One tool's installations and the update command chosen for them; the
// installation record belongs to the install probes. Its table stays here,
// to be compiled where a probe's record is known.
template <class Install>
struct ToolProbeResult {
  std::string tool;
  std::vector<Install> installs;
  bool is_conflict = false;
  bool needs_confirmation = false;
  std::string command;
  bool anchored = false;
};

template <class Install>
struct Record<ToolProbeResult<Install>> {
  using T = ToolProbeResult<Install>;
  static constexpr std::string_view name = "ToolProbeResult";
  static constexpr auto fields = std::tuple{
      field("tool", &T::tool),
      field("installs", &T::installs),
      field("is_conflict", &T::is_conflict),
      field("needs_confirmation", &T::needs_confirmation),
      field("command", &T::command),
      field("anchored", &T::anchored),
  };
};

// ---------------------------------------------------------------- readers and writers (status.cpp)

extern template struct RecordIO<InitErrorPayload>;
extern template struct RecordIO<SkillsMigrationResult>;
extern template struct RecordIO<ConfigStatus>;
extern template struct RecordIO<SessionDeleteResult>;

}  // namespace velmora::records
