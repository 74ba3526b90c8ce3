#pragma once
// The commands of the Claude plugin page and the Claude Desktop status: the
// plugin's `config.json` key, Claude Code's onboarding flag, and what the
// interface shows about Claude Desktop.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/status_records.hpp"
#include "base/app_error.hpp"
#include "commands/registry.hpp"
#include "core/app_state.hpp"
#include "records/status.hpp"

namespace velmora::commands::claude_config {

base::Result<adapters::ClaudeDesktopStatus> get_claude_desktop_status(std::shared_ptr<core::AppState> state);
base::Result<records::ConfigStatus> get_claude_plugin_status();
base::Result<std::optional<std::string>> read_claude_plugin_config();
// official: removes the key; otherwise sets it. Whether the file was written.
base::Result<bool> apply_claude_plugin_config(bool official);
base::Result<bool> is_claude_plugin_applied();
base::Result<bool> apply_claude_onboarding_skip();
base::Result<bool> clear_claude_onboarding_skip();

// Binds the seven commands; adds the text of each binding failure.
void register_commands(CommandRegistry& registry, std::vector<std::string>& failures);

}  // namespace velmora::commands::claude_config
