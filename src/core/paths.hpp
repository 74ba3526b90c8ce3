#pragma once
// Where the application's own files live and where Claude Code keeps its
// configuration. Every operation computes its answer afresh, so a change of
// the data-directory override, of the `claudeConfigDir` setting or of the
// test-home variable takes effect at the next call.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/status.hpp"

namespace velmora::core {

inline constexpr std::string_view kDataDirName = ".velmora";
inline constexpr std::string_view kLegacyConfigFileName = "config.json";
inline constexpr std::string_view kDatabaseFileName = "velmora.db";
inline constexpr std::string_view kTestHomeVariable = "ZEMBRA_TEST_HOME";

// The user's home directory as the system reports it: $HOME when set and
// not blank, else the password database; none when neither knows it.
std::optional<std::filesystem::path> os_home_dir();

// The home directory of the application: ZEMBRA_TEST_HOME (trimmed) when
// set and not blank, else the system's home directory, else "." after a
// warning.
std::filesystem::path get_home_dir();

// The data-directory override that the override store loads.
std::optional<std::filesystem::path> app_config_dir_override();
void set_app_config_dir_override(std::optional<std::filesystem::path> dir);

// The override when present, else `.velmora` in the home directory.
std::filesystem::path get_app_config_dir();
std::filesystem::path app_config_file_path();  // config.json in the data directory
std::filesystem::path get_database_path();     // velmora.db in the data directory

// The `claudeConfigDir` setting (tilde expanded), else `.claude` at home.
std::filesystem::path get_claude_config_dir();
// `settings.json` in that directory, else the older `claude.json` when only
// it exists, else the path of `settings.json`.
std::filesystem::path get_claude_settings_path();
records::ConfigStatus get_claude_settings_status();
// Claude Code's `.claude.json`: at home, unless a custom Claude directory
// elsewhere says otherwise.
std::filesystem::path get_claude_mcp_path();
// The same rule with the home directory and the custom directory given.
std::filesystem::path claude_mcp_path_for(const std::filesystem::path& home,
                                          const std::optional<std::filesystem::path>& custom_dir);

// Lexical normal form: "." dropped, ".." removes the component before it
// (and stays when there is none to remove); the file system is not asked.
std::filesystem::path normalize_path(const std::filesystem::path& path);

// A path's text split at its slashes, empty pieces dropped; and back.
struct PathPieces {
  bool absolute = false;
  std::vector<std::string_view> pieces;  // views into the path's text
};
PathPieces split_path_pieces(const std::string& text);
std::filesystem::path join_path_pieces(bool absolute, const std::vector<std::string_view>& pieces, std::size_t count);
// The normal form as text, backslashes as slashes, no trailing slash,
// ASCII letters in lower case: two paths are the same when these agree.
std::string normalize_path_for_compare(const std::filesystem::path& path);

// For a Windows path text on a WSL share (\\wsl$\<distro>\... or
// \\wsl.localhost\..., plain or \\?\UNC\ form) naming `root/.claude` or
// `home/<user>/.claude`: the `.claude.json` next to that directory.
std::optional<std::string> wsl_claude_json_path(std::string_view custom_dir);

}  // namespace velmora::core
