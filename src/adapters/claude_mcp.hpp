#pragma once
// Claude Code's user file `~/.claude.json`: its text and status, the member
// `mcpServers` (read, replaced whole, one server added, changed or removed),
// the onboarding flag `hasCompletedOnboarding`, and a search-path check for
// MCP commands. Every edit keeps the file's other members, in their order.
// Holds no state; callers run one edit of the file at a time.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/status_records.hpp"
#include "base/app_error.hpp"

namespace velmora::adapters {

// The file's text; none when it does not exist.
base::Result<std::optional<std::string>> read_claude_mcp_config_text();
base::Result<McpStatus> read_claude_mcp_status();

// Any JSON value of the file; an empty object when it is missing.
base::Result<boost::json::value> read_json_file_or_empty(const std::filesystem::path& path);
// Pretty JSON with two-space indentation, members in their order, written
// atomically and owner-only (the file carries servers' keys).
base::Result<void> write_json_file_keep_order(const std::filesystem::path& path, const boost::json::value& value);

// A copy of `mcpServers` (empty when missing or not an object).
base::Result<boost::json::object> read_claude_mcp_servers();

struct McpWriteOptions {
  // Route launcher commands (npx, npm, node, ...) of stdio servers through
  // "cmd /c": what Claude Code on Windows needs. Claude Code on Linux runs
  // them itself, so this is off here.
  bool wrap_windows_launchers = false;
};
// Replaces `mcpServers` by the given servers in their order: each must be an
// object; a `server` member stands for the definition; the application's own
// record keys are stripped.
base::Result<void> write_claude_mcp_servers(const boost::json::object& servers, McpWriteOptions options = {});

// Adds or replaces one server exactly as given (after checking its kind and
// its command or URL); whether the file changed.
base::Result<bool> upsert_mcp_server_in_claude_config(std::string_view id, const boost::json::value& definition);
base::Result<bool> delete_mcp_server_from_claude_config(std::string_view id);

// Sets or removes `hasCompletedOnboarding`; whether the file changed.
base::Result<bool> set_claude_onboarding_completed();
base::Result<bool> clear_claude_onboarding_completed();

// A path (with "/" or "\") that exists, or a file of that name, or of that
// name with a PATHEXT extension, in a directory of PATH.
bool command_exists_on_path(std::string_view command);

// A UNC path on a WSL share (\\wsl$\... or \\wsl.localhost\..., plain or
// \\?\UNC\).
bool is_wsl_path(std::string_view path);

}  // namespace velmora::adapters
