#pragma once
// What the setup sequence leaves for the page: the start-up error, the
// legacy-configuration-migrated flag and the skills migration result. Each
// is one process-wide value behind its own lock; setup fills them, the
// commands read them.

#include <cstdint>
#include <optional>
#include <string>

#include "records/codec.hpp"

namespace velmora::commands {

// The start-up error: a database written by a newer version.
struct InitErrorPayload {
  std::string path;
  std::string error;
  std::optional<std::string> kind;
  std::optional<std::uint32_t> db_version;
  std::optional<std::uint32_t> supported_version;
  friend bool operator==(const InitErrorPayload&, const InitErrorPayload&) = default;
};

struct SkillsMigrationResult {
  std::uint64_t count = 0;
  std::optional<std::string> error;
  friend bool operator==(const SkillsMigrationResult&, const SkillsMigrationResult&) = default;
};

// Replaces the recorded start-up error.
void record_init_error(InitErrorPayload payload);
std::optional<InitErrorPayload> read_init_error();

// Sets the migrated flag; take_migration_result answers it once.
void set_migration_result();
bool take_migration_result();

void set_skills_migration_count(std::uint64_t count);
void set_skills_migration_error(std::string text);
// The recorded result, once; the holder is emptied.
std::optional<SkillsMigrationResult> take_skills_migration_result();

// Empties every holder; for tests that run several start-ups in one process.
void reset_startup_status();

}  // namespace velmora::commands

template <>
struct velmora::records::Record<velmora::commands::InitErrorPayload> {
  using T = velmora::commands::InitErrorPayload;
  static constexpr std::string_view name = "InitErrorPayload";
  static constexpr auto fields =
      std::make_tuple(field("path", &T::path), field("error", &T::error), field("kind", &T::kind),
                      field("db_version", &T::db_version), field("supported_version", &T::supported_version));
};

template <>
struct velmora::records::Record<velmora::commands::SkillsMigrationResult> {
  using T = velmora::commands::SkillsMigrationResult;
  static constexpr std::string_view name = "SkillsMigrationResult";
  static constexpr auto fields = std::make_tuple(field("count", &T::count), field("error", &T::error));
};
