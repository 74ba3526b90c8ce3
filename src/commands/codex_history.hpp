#pragma once
// The settings page's two commands around the Codex unify backups: whether
// a backup of the current Codex directory exists, and the restore of the
// official history from them.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <string>
#include <vector>

#include "commands/registry.hpp"

namespace velmora::commands::codex_history {

// Never fails: an unreadable backup folder counts as no backup.
bool has_codex_unify_history_backup();
// Runs on the blocking pool; {"restoredJsonlFiles", "restoredStateRows"
// [, "skippedReason"]} or the error's text.
boost::asio::awaitable<std::expected<boost::json::value, std::string>> restore_codex_unified_history();

// Binds both commands; adds the text of each binding failure.
void register_commands(CommandRegistry& registry, std::vector<std::string>& failures);

}  // namespace velmora::commands::codex_history
