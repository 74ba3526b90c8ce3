#pragma once
// The legacy configuration file `config.json` in the data directory: read
// once at start-up (when the database does not exist yet), upgraded on the
// way in, written back after a backup whenever an upgrade changed it, and
// then handed to the database's one-time import. Log target
// "zembra_lib::app_config".
//
// Upgrades on load: the oldest (v1) layout is refused; a separate
// `skills.json` is imported when the file has no skills section; a missing
// Gemini CLI section is added; per-tool MCP entries become unified servers;
// the tools' live prompt files are imported when the file holds no prompts;
// the old single Claude snippet moves into the per-tool snippets.

#include <chrono>
#include <filesystem>
#include <functional>

#include "base/app_error.hpp"
#include "core/prompt_files.hpp"
#include "records/enums.hpp"
#include "records/legacy.hpp"

namespace velmora::core {

inline constexpr std::string_view kLegacyBackupFileName = "config.json.bak";
inline constexpr std::string_view kLegacySkillsFileName = "skills.json";

// What loading asks of the world outside the file: where a tool's live
// prompt file is, and the time (for the ids and names of imported prompts).
struct LegacyConfigEnv {
  std::function<base::Result<std::filesystem::path>(records::AppType)> prompt_file_path = get_prompt_file_path;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// Loads and upgrades `config.json`. Without the file (a first launch): the
// default record with the tools' prompt files imported, saved as a new
// file. Errors: Io (unreadable or not UTF-8), Json (not JSON, or not a
// legacy configuration; with the path), Localized "config.unsupported_v1",
// the prompt-path error of an import, and the errors of `save`. On any
// error nothing has been written.
base::Result<records::MultiAppConfig> load_multi_app_config(const LegacyConfigEnv& env = {});

// Copies an existing `config.json` to `config.json.bak` (a failed copy is
// only logged), then writes the record with sorted keys, atomically, in the
// pretty form, owner-only since it holds provider keys.
base::Result<void> save_multi_app_config(const records::MultiAppConfig& config);

// Builds the unified MCP server map from the per-tool maps of Claude Code,
// Codex, Gemini CLI and OpenCode (in that order; the first definition of an
// id wins, differing ones are logged as conflicts) and empties those four
// maps. False, with nothing changed, when the unified map is already there.
bool migrate_mcp_to_unified(records::MultiAppConfig& config);

// Adds the tool's live prompt file as its enabled prompt
// "auto-imported-<unix seconds>". False when the file is missing,
// unreadable, not UTF-8 or blank; the prompt-path error is returned as is.
base::Result<bool> auto_import_prompt(records::MultiAppConfig& config, records::AppType app,
                                      const LegacyConfigEnv& env = {});

}  // namespace velmora::core
