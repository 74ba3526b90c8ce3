#pragma once
// Claude Desktop's configuration files. Claude Desktop switches between its
// vendor's own sign-in ("1p") and an inference gateway described by a
// profile ("3p"); the profile is a JSON file in a library next to its data,
// and the library's catalogue names the applied one. Here: where the files
// are, the edits of the three files, the snapshots a failed write is rolled
// back with, and the status shown to the user. On Linux the files stay
// where the Windows layout puts them: under LOCALAPPDATA, else
// AppData/Local in the home directory.

#include <boost/json/object.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/status_records.hpp"
#include "base/app_error.hpp"
#include "records/provider.hpp"

namespace velmora::database {
class Database;
}

namespace velmora::adapters {

// The one profile this system owns.
inline constexpr std::string_view kClaudeDesktopProfileId = "00000000-0000-4000-8000-000000157210";
inline constexpr std::string_view kClaudeDesktopProfileName = "Zembra";
inline constexpr std::string_view kClaudeDesktopRouteEnabledKey = "claude_desktop_route_enabled";

struct ClaudeDesktopPaths {
  std::filesystem::path claude_config;       // Claude/claude_desktop_config.json
  std::filesystem::path claude_3p_config;    // Claude-3p/claude_desktop_config.json
  std::filesystem::path config_library_dir;  // Claude-3p/configLibrary
  std::filesystem::path profile_path;        // configLibrary/<profile id>.json
  std::filesystem::path meta_path;           // configLibrary/_meta.json
};

// LOCALAPPDATA when set (and valid UTF-8), else AppData/Local at home.
std::filesystem::path claude_desktop_local_dir();
ClaudeDesktopPaths get_claude_desktop_paths();
// The configuration library: the Claude Desktop configuration directory.
std::filesystem::path get_claude_desktop_config_dir();
// "Claude" (or "Claude-3p") in `local` when it exists, else the first by
// path of the folders whose names look like one.
std::optional<std::filesystem::path> find_claude_desktop_dir(const std::filesystem::path& local, bool is_3p);
bool is_claude_desktop_entry_name(const std::filesystem::path& entry, bool is_3p);

// The file's object; empty for a missing file or a root of another kind.
base::Result<boost::json::object> read_json_object_file(const std::filesystem::path& path);
// Sets `deploymentMode` ("1p" or "3p"), keeping the other members.
base::Result<void> write_claude_desktop_deployment_mode(const std::filesystem::path& path, std::string_view mode);
// Lists this system's profile and applies it (an id given), or withdraws it.
base::Result<void> write_claude_desktop_meta(const std::filesystem::path& meta_path,
                                             std::optional<std::string_view> applied_id);
// The gateway profile for a base URL and key, with its model list when given.
boost::json::object build_claude_desktop_profile(std::string_view base_url, std::string_view api_key,
                                                 const std::optional<std::vector<records::ClaudeDesktopModelRoute>>& models);
// Writes the profile owner-only: it holds the gateway key.
base::Result<void> write_claude_desktop_profile(const std::filesystem::path& path, const boost::json::object& profile);

// A file as it was before a write: its bytes (none when it did not exist)
// and its permission bits.
struct FileSnapshot {
  std::filesystem::path path;
  std::optional<std::string> content;
  std::optional<unsigned> mode;
};
base::Result<FileSnapshot> take_file_snapshot(const std::filesystem::path& path);
// Puts each file back in order (deleting the ones that did not exist); stops
// at the first failure and returns it.
base::Result<void> restore_file_snapshots(const std::vector<FileSnapshot>& snapshots);

// The setting `claude_desktop_route_enabled` is exactly "true".
base::Result<bool> is_claude_desktop_route_enabled(database::Database& db);
base::Result<ClaudeDesktopStatus> build_claude_desktop_status(database::Database& db, bool proxy_running);

}  // namespace velmora::adapters
