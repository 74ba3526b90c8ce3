/*
 * Hands out what start-up recorded, reads the tray-only flag, and decides portable mode by looking
 * for a marker file in the directory of the running executable.
 */
#include "commands/misc.hpp"

#include <fmt/core.h>

#include <system_error>

#include "base/app_error.hpp"
#include "commands/process_flags.hpp"

namespace velmora::commands::misc {

std::optional<records::InitErrorPayload> get_init_error() { return core::read_init_error(); }

std::optional<records::SkillsMigrationResult> get_skills_migration_result() {
  return core::take_skills_migration_result();
}

bool get_migration_result() { return core::take_migration_result(); }

bool portable_marker_beside(const std::filesystem::path& executable) {
  // A bare name such as "app" has no parent path; without this test the lookup would fall on the
  // working directory.
  if (!executable.has_parent_path()) return false;
  std::error_code ec;
  // With the error code passed in, a failed lookup counts as false instead of throwing.
  return std::filesystem::is_regular_file(executable.parent_path() / "portable.ini", ec);
}

std::expected<bool, std::string> is_portable_mode() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("获取可执行路径失败: {}", base::os_error_text(ec)));
  return portable_marker_beside(exe);
}

bool is_lightweight_mode() { return LIGHTWEIGHT_MODE.load(); }

}  // namespace velmora::commands::misc
