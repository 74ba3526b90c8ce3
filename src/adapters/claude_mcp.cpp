/*
 * Reads and edits Claude Code's user JSON file, and checks whether a command can be found on PATH.
 * An edit is one read-change-write round: the whole file is loaded, a missing one counting as an
 * empty object, the tree is changed in memory, and the whole tree goes back through
 * write_json_file_keep_order. Errors in reading or checking return before that write, so the file
 * stays as it was. Nothing is locked between the read and the write, which is why edits must not
 * overlap. The edits that return Result<bool> give true when they wrote.
 */
#include "adapters/claude_mcp.hpp"

#include <array>

#include "adapters/live_files.hpp"
#include "adapters/messages.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "json/writer.hpp"

namespace velmora::adapters {

namespace fs = std::filesystem;
namespace bj = boost::json;
using base::AppError;
using base::Result;

namespace {

// Compared with the command's file stem, ASCII case ignored, so entries carry no path or
// extension.
constexpr std::array<std::string_view, 7> kLauncherCommands = {"npx", "npm", "yarn", "pnpm", "node", "bun", "deno"};
// Erased from the top level of a definition, after a `server` wrapper has been taken off; nested
// members such as those in `env` are not touched.
constexpr std::array<std::string_view, 8> kRecordOnlyKeys = {"enabled", "source", "id",       "name",
                                                             "description", "tags", "homepage", "docs"};

AppError root_not_object() { return AppError::config(std::string(msg::kClaudeJsonRootNotObject)); }

// The file's root object, or an empty object for a missing file.
Result<bj::object> read_root_object(const fs::path& path) {
  auto value = read_json_file_or_empty(path);
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) return std::unexpected(root_not_object());
  return std::move(value->get_object());
}

bool iequals(std::string_view a, std::string_view b) { return base::ascii_lowercase(a) == base::ascii_lowercase(b); }

// Turns {"command":"npx","args":["-y","pkg"]} into
// {"command":"cmd","args":["/c","npx","-y","pkg"]}. A missing or non-string `type` counts as
// stdio; other kinds, and commands that are not launchers, are left as they are.
void wrap_windows_launcher(bj::object& server) {
  const auto* type = server.if_contains("type");
  if (type && type->is_string() && type->get_string() != "stdio") return;
  const auto* command = server.if_contains("command");
  if (!command || !command->is_string()) return;
  std::string text(command->get_string());
  // An already wrapped server stays as it is, so reading the servers and writing them back does
  // not nest one cmd in another.
  if (iequals(text, "cmd") || iequals(text, "cmd.exe")) return;
  // The file stem, with either kind of separator.
  std::string_view stem = text;
  // "C:\nodejs\npx.cmd" becomes "npx.cmd", then "npx". The test dot > 0 keeps a name such as
  // ".npx" whole instead of cutting it to nothing.
  if (auto sep = stem.find_last_of("/\\"); sep != std::string_view::npos) stem.remove_prefix(sep + 1);
  if (auto dot = stem.rfind('.'); dot != std::string_view::npos && dot > 0) stem = stem.substr(0, dot);
  bool launcher = false;
  for (auto name : kLauncherCommands) launcher = launcher || iequals(stem, name);
  if (!launcher) return;
  // The full command text is passed on, not the stem, so a given path or extension survives.
  bj::array args{"/c", bj::value(text)};
  // The old arguments must be copied before server["args"] is overwritten below, since `old`
  // points into the server. Anything but an array is dropped.
  if (const auto* old = server.if_contains("args"); old && old->is_array())
    for (const auto& arg : old->get_array()) args.push_back(arg);
  server["command"] = "cmd";
  server["args"] = std::move(args);
}

}  // namespace

bool is_wsl_path(std::string_view path) {
  std::string lower = base::ascii_lowercase(path);
  for (std::string_view prefix : {"\\\\?\\unc\\", "\\\\", "//"}) {
    if (!std::string_view(lower).starts_with(prefix)) continue;
    std::string_view rest = std::string_view(lower).substr(prefix.size());
    std::string_view server = rest.substr(0, rest.find_first_of("\\/"));
    return server == "wsl$" || server == "wsl.localhost";
  }
  return false;
}

Result<std::optional<std::string>> read_claude_mcp_config_text() {
  return read_text_file_if_exists(core::get_claude_mcp_path());
}

Result<bj::value> read_json_file_or_empty(const fs::path& path) {
  if (!path_exists(path)) return bj::value(bj::object());
  return core::read_json_file(path);
}

Result<void> write_json_file_keep_order(const fs::path& path, const bj::value& value) {
  // A bare file name has no parent, so there is no directory to create.
  if (path.has_parent_path()) {
    if (auto made = core::create_dir_all(path.parent_path()); !made) return made;
  }
  return core::atomic_write(path, json::write_pretty(value), secret_file_options(path));
}

Result<McpStatus> read_claude_mcp_status() {
  fs::path path = core::get_claude_mcp_path();
  McpStatus status{base::path_display(path), false, 0};
  // Tested here because read_json_file_or_empty would make a missing file look like an existing
  // empty one.
  if (!path_exists(path)) return status;
  auto value = read_json_file_or_empty(path);
  if (!value) return std::unexpected(value.error());
  status.user_config_exists = true;
  // A root or `mcpServers` that is not an object leaves the count at 0 while the file still counts
  // as existing.
  if (const auto* root = value->if_object()) {
    if (const auto* servers = root->if_contains("mcpServers"); servers && servers->is_object())
      status.server_count = servers->get_object().size();
  }
  return status;
}

Result<bj::object> read_claude_mcp_servers() {
  auto value = read_json_file_or_empty(core::get_claude_mcp_path());
  if (!value) return std::unexpected(value.error());
  const auto* root = value->if_object();
  const auto* servers = root ? root->if_contains("mcpServers") : nullptr;
  if (!servers || !servers->is_object()) return bj::object();
  return servers->get_object();
}

// The new member is built completely in `written` before the root is changed, so one bad
// definition fails the whole call and none of the servers is written.
Result<void> write_claude_mcp_servers(const bj::object& servers, McpWriteOptions options) {
  fs::path path = core::get_claude_mcp_path();
  auto root = read_json_file_or_empty(path);
  if (!root) return std::unexpected(root.error());
  bool wrap = options.wrap_windows_launchers;
  if (wrap && is_wsl_path(path.native())) {
    base::log::info(msg::kClaudeMcpTarget, msg::fill(msg::kWslSkipWrap, {base::path_display(path)}));
    wrap = false;
  }
  bj::object written;
  for (const auto& [id, definition] : servers) {
    if (!definition.is_object())
      return std::unexpected(AppError::mcp_validation(msg::fill(msg::kMcpServerNotObject, {id})));
    bj::object server = definition.get_object();
    if (const auto* inner = server.if_contains("server")) {
      if (!inner->is_object())
        return std::unexpected(AppError::mcp_validation(msg::fill(msg::kMcpServerFieldNotObject, {id})));
      // `inner` points into `server`, so the definition is copied out before `server` is replaced.
      // Members beside the wrapper are lost with it.
      bj::object unwrapped = inner->get_object();
      server = std::move(unwrapped);
    }
    for (auto key : kRecordOnlyKeys) server.erase(key);
    if (wrap) wrap_windows_launcher(server);
    written[id] = std::move(server);
  }
  // A root that is not an object is refused rather than replaced, which would discard the file's
  // content.
  if (!root->is_object()) return std::unexpected(root_not_object());
  root->get_object()["mcpServers"] = std::move(written);
  return write_json_file_keep_order(path, *root);
}

// A blank id is refused, but an accepted one is stored untrimmed. A missing or non-string `type`
// counts as stdio. Unlike write_claude_mcp_servers, this neither strips record keys nor wraps
// launchers.
Result<bool> upsert_mcp_server_in_claude_config(std::string_view id, const bj::value& definition) {
  if (base::trim(id).empty()) return std::unexpected(AppError::invalid_input(std::string(msg::kMcpIdEmpty)));
  const auto* server = definition.if_object();
  if (!server) return std::unexpected(AppError::mcp_validation(std::string(msg::kMcpDefinitionNotObject)));
  std::string_view kind = "stdio";
  if (const auto* type = server->if_contains("type"); type && type->is_string()) kind = type->get_string();
  auto has_text = [&](std::string_view key) {
    const auto* value = server->if_contains(key);
    return value && value->is_string() && !value->get_string().empty();
  };
  // Holds the error message for the absent field; empty means the check passed.
  std::string_view missing;
  if (kind == "stdio") missing = has_text("command") ? "" : msg::kMcpStdioCommandMissing;
  else if (kind == "http") missing = has_text("url") ? "" : msg::kMcpHttpUrlMissing;
  else if (kind == "sse") missing = has_text("url") ? "" : msg::kMcpSseUrlMissing;
  else return std::unexpected(AppError::mcp_validation(std::string(msg::kMcpTypeInvalid)));
  if (!missing.empty()) return std::unexpected(AppError::mcp_validation(std::string(missing)));

  fs::path path = core::get_claude_mcp_path();
  bool existed = path_exists(path);
  auto root = read_root_object(path);
  if (!root) return std::unexpected(root.error());
  if (!root->contains("mcpServers")) (*root)["mcpServers"] = bj::object();
  const bj::object before = *root;
  if (auto* servers = (*root)["mcpServers"].if_object()) (*servers)[id] = definition;
  // Boost.JSON compares objects without regard to member order, so a definition that differs just
  // in key order counts as unchanged and is not written.
  if (*root == before && existed) return false;
  if (auto written = write_json_file_keep_order(path, *root); !written) return std::unexpected(written.error());
  return true;
}

// A missing file, an `mcpServers` that is not an object and an unknown id all give false without a
// write.
Result<bool> delete_mcp_server_from_claude_config(std::string_view id) {
  if (base::trim(id).empty()) return std::unexpected(AppError::invalid_input(std::string(msg::kMcpIdEmpty)));
  fs::path path = core::get_claude_mcp_path();
  if (!path_exists(path)) return false;
  auto root = read_json_file_or_empty(path);
  if (!root) return std::unexpected(root.error());
  auto* object = root->if_object();
  auto* servers = object ? object->if_contains("mcpServers") : nullptr;
  if (!servers || !servers->is_object() || !servers->get_object().contains(id)) return false;
  servers->get_object().erase(id);
  if (auto written = write_json_file_keep_order(path, *root); !written) return std::unexpected(written.error());
  return true;
}

// Just a boolean true counts as already set; another value, such as "true" in quotes, is replaced.
// A missing file is created with this one member.
Result<bool> set_claude_onboarding_completed() {
  fs::path path = core::get_claude_mcp_path();
  auto root = read_root_object(path);
  if (!root) return std::unexpected(root.error());
  if (const auto* flag = root->if_contains("hasCompletedOnboarding"); flag && flag->is_bool() && flag->get_bool())
    return false;
  (*root)["hasCompletedOnboarding"] = true;
  if (auto written = write_json_file_keep_order(path, *root); !written) return std::unexpected(written.error());
  return true;
}

// Removes the flag whatever its value, and does not create a missing file.
Result<bool> clear_claude_onboarding_completed() {
  fs::path path = core::get_claude_mcp_path();
  if (!path_exists(path)) return false;
  auto root = read_root_object(path);
  if (!root) return std::unexpected(root.error());
  if (!root->contains("hasCompletedOnboarding")) return false;
  root->erase("hasCompletedOnboarding");
  if (auto written = write_json_file_keep_order(path, *root); !written) return std::unexpected(written.error());
  return true;
}

bool command_exists_on_path(std::string_view command) {
  if (base::trim(command).empty()) return false;
  std::error_code ec;
  // A command with a separator is a path of its own: PATH is not searched, and existence is
  // enough, so a directory passes too.
  if (command.find_first_of("/\\") != std::string_view::npos) return fs::exists(fs::path(command), ec);
  std::vector<std::string> extensions;
  const char* pathext = std::getenv("PATHEXT");
  std::string_view exts = pathext && base::is_valid_utf8(pathext) ? std::string_view(pathext) : ".COM;.EXE;.BAT;.CMD";
  // Splits at ';', trimming and uppercasing each piece: ".com; .exe" gives ".COM" and ".EXE".
  while (true) {
    std::size_t semi = exts.find(';');
    std::string ext(base::trim(exts.substr(0, semi)));
    for (auto& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    extensions.push_back(std::move(ext));
    if (semi == std::string_view::npos) break;
    exts.remove_prefix(semi + 1);
  }
  const char* path_var = std::getenv("PATH");
  std::string_view dirs = path_var ? path_var : "";
  // path_var does not change in the loop: the condition skips an unset PATH, and the break after
  // the last entry ends the search. With "/usr/bin:/bin" and "npx", /usr/bin/npx is tried first,
  // then that name with each extension, then the same in /bin.
  while (path_var) {
    std::size_t colon = dirs.find(':');
    fs::path dir(std::string(dirs.substr(0, colon)));
    // The error_code overload makes a missing or unreadable directory count as not found instead
    // of throwing.
    if (fs::is_regular_file(dir / std::string(command), ec)) return true;
    for (const auto& ext : extensions)
      if (fs::is_regular_file(dir / (std::string(command) + ext), ec)) return true;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace velmora::adapters
