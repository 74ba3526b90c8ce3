/*
 * Serves the check for Codex history backups and the restore from them. The check asks the adapter
 * directly, while the restore passes its work to run_blocking and awaits the outcome.
 */
#include "commands/codex_history.hpp"

#include "adapters/codex_history_messages.hpp"
#include "adapters/codex_history_unify.hpp"
#include "base/log.hpp"
#include "commands/blocking.hpp"

namespace velmora::commands::codex_history {

namespace msg = adapters::msg;

bool has_codex_unify_history_backup() { return adapters::has_unify_history_backup(); }

boost::asio::awaitable<std::expected<boost::json::value, std::string>> restore_codex_unified_history() {
  // The task captures nothing and is a local of the coroutine, so it lives on across the co_await
  // below.
  std::function<base::Result<boost::json::value>()> task = []() -> base::Result<boost::json::value> {
    auto restored = adapters::restore_unified_history();
    if (!restored) return std::unexpected(restored.error());
    // A skipped restore still counts as success: it is logged at debug level and its JSON is
    // returned like that of a completed one. Only an adapter error leaves through the error path.
    if (restored->skipped_reason) {
      base::log::debug(msg::kSettingsCommandsTarget, base::msg::fill(msg::kRestoreSkipped, {*restored->skipped_reason}));
    } else {
      base::log::info(msg::kSettingsCommandsTarget,
                      base::msg::fill(msg::kRestoreCompleted, {std::to_string(restored->restored_jsonl_files),
                                                               std::to_string(restored->restored_state_rows)}));
    }
    return adapters::to_json(*restored);
  };
  auto outcome = co_await run_blocking(task, msg::kRestoreTaskFailed);
  co_return outcome;
}

void register_commands(CommandRegistry& registry, std::vector<std::string>& failures) {
  auto collect = [&](base::Result<void> r) {
    if (!r) failures.push_back(r.error().to_string());
  };
  collect(registry.bind("has_codex_unify_history_backup", &has_codex_unify_history_backup));
  collect(registry.bind("restore_codex_unified_history", &restore_codex_unified_history));
}

}  // namespace velmora::commands::codex_history
