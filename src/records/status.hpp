#pragma once
// Small payloads the core hands to the interface: the start-up error, the
// skills migration result, the state of a configuration file, the outcome
// of one session deletion and one tool's installation summary.

#include <optional>
#include <string>
#include <vector>

#include "records/codec.hpp"
#include "records/registry.hpp"

namespace velmora::records {

// Why the start-up could not finish (a database newer than this program).
struct InitErrorPayload {
  std::string path;
  std::string error;
  std::optional<std::string> kind;
  std::optional<std::uint32_t> db_version;
  std::optional<std::uint32_t> supported_version;
  friend bool operator==(const InitErrorPayload&, const InitErrorPayload&) = default;
};

struct SkillsMigrationResult {
  Usize count;
  std::optional<std::string> error;
  friend bool operator==(const SkillsMigrationResult&, const SkillsMigrationResult&) = default;
};

// Whether a configuration file exists, and where.
struct ConfigStatus {
  bool exists = false;
  std::string path;
  friend bool operator==(const ConfigStatus&, const ConfigStatus&) = default;
};

struct SessionDeleteResult {
  std::string provider_id;
  std::string session_id;
  std::string source_path;
  bool success = false;
  std::optional<std::string> error;
  friend bool operator==(const SessionDeleteResult&, const SessionDeleteResult&) = default;
};

// One tool's installations and the update command chosen for them; the
// installation record belongs to the install probes.
template <class Install>
struct ToolProbeResult {
  std::string tool;
  std::vector<Install> installs;
  bool is_conflict = false;
  bool needs_confirmation = false;
  std::string command;
  bool anchored = false;
};

void add_status_records(std::vector<RecordEntry>& out);

template <>
struct Record<InitErrorPayload> {
  using T = InitErrorPayload;
  static constexpr std::string_view name = "InitErrorPayload";
  static constexpr auto fields = std::tuple{
      field("path", &T::path),
      field("error", &T::error),
      field("kind", &T::kind).default_none(),
      field("db_version", &T::db_version).default_none(),
      field("supported_version", &T::supported_version).default_none(),
  };
};

template <>
struct Record<SkillsMigrationResult> {
  using T = SkillsMigrationResult;
  static constexpr std::string_view name = "SkillsMigrationResult";
  static constexpr auto fields = std::tuple{
      field("count", &T::count),
      field("error", &T::error).default_none(),
  };
};

template <>
struct Record<ConfigStatus> {
  using T = ConfigStatus;
  static constexpr std::string_view name = "ConfigStatus";
  static constexpr auto fields = std::tuple{
      field("exists", &T::exists),
      field("path", &T::path),
  };
};

template <>
struct Record<SessionDeleteResult> {
  using T = SessionDeleteResult;
  static constexpr std::string_view name = "SessionDeleteResult";
  static constexpr auto fields = std::tuple{
      field("providerId", &T::provider_id),
      field("sessionId", &T::session_id),
      field("sourcePath", &T::source_path),
      field("success", &T::success),
      field("error", &T::error).default_none(),
  };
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

}  // namespace velmora::records
