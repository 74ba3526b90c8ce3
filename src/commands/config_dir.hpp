#pragma once
// Where each tool's configuration lives and whether it is there; opening
// that folder (or the application's data folder) with the desktop's
// default handler, and the folder-selection dialog. The only thing these
// commands create is a missing folder before opening it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/registry.hpp"
#include "core/app_state.hpp"
#include "records/enums.hpp"
#include "records/status.hpp"

namespace velmora::commands::config_dir {

template <class T>
using Answer = std::expected<T, std::string>;

// The configuration directory of a tool (it need not exist).
Answer<std::filesystem::path> tool_config_dir(records::AppType app);

Answer<std::string> get_config_dir(std::string app);
Answer<bool> open_config_folder(std::string app);
Answer<bool> open_app_config_folder();
// The chosen folder, or none when the user cancels (or no desktop is there
// to ask).
Answer<std::optional<std::string>> pick_directory(std::optional<std::string> default_path);
std::string get_app_config_path();
std::string get_claude_code_config_path();
records::ConfigStatus get_claude_config_status();
Answer<records::ConfigStatus> get_config_status(std::shared_ptr<core::AppState> state, std::string app);

// A folder answered by a dialog as a plain path: a Windows verbatim path
// with a drive letter loses its "\\?\" prefix when the rest is an ordinary
// path; a file URL becomes its path; anything else is kept.
Answer<std::string> plain_dialog_path(std::string_view answer);

// Opens a path with the desktop's default handler (xdg-open, started from
// an argument vector). Without a desktop session it fails at once.
Answer<void> open_with_default_handler(const std::filesystem::path& path);

void register_commands(CommandRegistry& registry, std::vector<std::string>& failures);

}  // namespace velmora::commands::config_dir
