#pragma once
// The official Codex history unify and its restore. While the setting
// `unifyCodexSessionHistory` is on, official Codex sessions are filed under
// the unified bucket "custom" too; the unify moves the existing "openai"
// history there once per Codex directory (when the user asked for it), and
// the restore gives back exactly what the unify backups record, only while
// unification is off. Also the list of known third-party provider ids and
// their collection from a Codex configuration. Blocking operations.

#include <boost/json/fwd.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/codex_history_migration.hpp"
#include "base/app_error.hpp"

namespace velmora::formats {
class TomlDocument;
}

namespace velmora::adapters {

inline constexpr std::string_view kCodexOfficialBucket = "openai";

// Thread ids bound per statement of the restore.
inline constexpr std::size_t kRestoreChunkSize = 500;

struct CodexUnifyResult {
  std::vector<std::string> source_provider_ids;  // ["openai"] when it ran
  std::optional<std::string> skipped_reason;
  std::size_t migrated_jsonl_files = 0;
  std::size_t migrated_state_rows = 0;
};

struct CodexHistoryRestoreResult {
  std::size_t restored_jsonl_files = 0;
  std::size_t restored_state_rows = 0;
  std::optional<std::string> skipped_reason;
};
// {"restoredJsonlFiles", "restoredStateRows"[, "skippedReason"]}.
boost::json::value to_json(const CodexHistoryRestoreResult& result);

// Skip reasons: "unify_toggle_off", "stock_migration_not_requested",
// "already_migrated", "live_not_unified", "toggle_disabled_during_migration".
Result<CodexUnifyResult> run_codex_official_history_unify();
// Logs the outcome with the completed, skipped or failed line.
void log_codex_unify_outcome(const Result<CodexUnifyResult>& outcome);

// Skip reasons: "unify_toggle_on", "no_backup_ledger", "nothing_to_restore".
Result<CodexHistoryRestoreResult> restore_unified_history();
// True when a unify backup of the current Codex directory exists.
bool has_unify_history_backup();

// The whole text equals one of the 48 ids, ignoring ASCII case.
bool is_known_third_party_provider_id(std::string_view id);
// The list's own spelling of a known id.
std::optional<std::string_view> known_third_party_provider_entry(std::string_view id);
// Inserts the trimmed text, as written, when it is a known id.
void insert_known_third_party_provider_id(ProviderIdSet& ids, std::string_view id);
// The known ids that the root `model_provider` or a profile's names and
// that have a standard table under `model_providers`.
ProviderIdSet collect_codex_third_party_provider_ids(const formats::TomlDocument& doc);
bool has_codex_model_provider_table(const formats::TomlDocument& doc, std::string_view id);

std::filesystem::path get_unify_backup_root();
// Writes `meta.json` ({"codexConfigDir": key}) when the directory exists.
Result<void> write_unify_backup_meta(const std::filesystem::path& backup_dir, std::string_view key);
// False only when `meta.json` is an object whose `codexConfigDir` is a
// text other than `key`.
bool backup_matches_codex_dir(const std::filesystem::path& backup_dir, std::string_view key);

}  // namespace velmora::adapters
