#pragma once
// Commands that report what start-up left, and the shell flags.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app_state.hpp"

namespace velmora::commands::misc {

std::optional<records::InitErrorPayload> get_init_error();
std::optional<records::SkillsMigrationResult> get_skills_migration_result();
bool get_migration_result();

// Whether a file `portable.ini` lies next to the running executable.
std::expected<bool, std::string> is_portable_mode();
// The same for a given executable path.
bool portable_marker_beside(const std::filesystem::path& executable);

bool is_lightweight_mode();

}  // namespace velmora::commands::misc
