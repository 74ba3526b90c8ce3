#pragma once
// Where each tool keeps its live system prompt file.

#include <filesystem>

#include "base/app_error.hpp"
#include "records/enums.hpp"

namespace velmora::core {

// The path of the tool's live prompt file, which need not exist:
// "CLAUDE.md" in Claude Code's configuration directory, "GEMINI.md" in
// Gemini CLI's, "AGENTS.md" in the directory of Codex, OpenCode, OpenClaw,
// Hermes and Grok Build (Grok Build: GROK_HOME, else ".grok" at home).
// Claude Desktop has no prompt file: the localized
// "claude_desktop.prompts_unsupported" error. Nothing is created or tested
// on disk.
base::Result<std::filesystem::path> get_prompt_file_path(records::AppType app);

}  // namespace velmora::core
