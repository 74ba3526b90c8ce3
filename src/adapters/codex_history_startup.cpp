/*
 * Migrates Codex data belonging to known third-party providers into the "custom" bucket and then
 * starts the official history unify. The bucket migration derives a set of source ids from the
 * stored providers and hands it to the session-file and state-database migrations. The template
 * migration rewrites the same providers' stored TOML text, backing up each row before updating it.
 * Both look for their own record in the settings first and write it last, so an early error return
 * leaves the work to be tried again. The two inner functions return an error, a skip reason or
 * nothing, and the run functions turn that into log lines.
 */
#include "adapters/codex_history_startup.hpp"


#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "adapters/codex_config.hpp"
#include "adapters/codex_history_messages.hpp"
#include "adapters/codex_history_migration.hpp"
#include "adapters/codex_history_unify.hpp"
#include "adapters/messages.hpp"
#include "adapters/provider_kind.hpp"
#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "core/files.hpp"
#include "core/settings_store.hpp"
#include "database/dao/providers.hpp"
#include "database/database.hpp"
#include "database/official_seeds.hpp"
#include "formats/toml_document.hpp"
#include "json/canonical.hpp"
#include "json/writer.hpp"

namespace velmora::adapters {

namespace fs = std::filesystem;
namespace log = base::log;
using base::msg::fill;

namespace {

constexpr std::string_view kCodexApp = "codex";

// Official providers and sign-in providers keep their own buckets.
bool is_excluded(const records::Provider& provider) {
  // An absent category does not equal "official", so such a provider is excluded only by its id or
  // by the sign-in test.
  return provider.category == std::optional<std::string>("official") ||
         database::is_official_seed_id(provider.id) || is_codex_oauth_provider(provider);
}

// The stored `config.toml` text, when the settings are an object holding one.
const boost::json::string* stored_config(const records::Provider& provider) {
  if (!provider.settings_config.is_object()) return nullptr;
  // The returned pointer points into the provider's own settings, so it must not outlive that
  // provider.
  const auto* config = provider.settings_config.as_object().if_contains("config");
  return config && config->is_string() ? &config->as_string() : nullptr;
}

// The bucket a "zembra" or "custom" route names through its table's `name`.
void insert_routed_name(ProviderIdSet& ids, const formats::TomlDocument& doc) {
  // A text with model_provider = "custom" and name = "DeepSeek" in [model_providers.custom] adds
  // "deepseek". This also recovers the id from a text that the template migration has already
  // retargeted, since renaming the table leaves its name value in place.
  auto route = doc.root().get("model_provider").as_string();
  if (!route) return;
  auto bucket = base::trim(*route);
  if (bucket != "zembra" && bucket != kCodexUnifiedBucket) return;
  auto table = doc.root().get("model_providers").get(bucket);
  if (!table.is_table_like()) return;
  auto name = table.get("name").as_string();
  if (!name) return;
  auto trimmed = base::trim(*name);
  // The lookup ignores ASCII case and returns the list's spelling. The hyphen in "E-FlowCode"
  // keeps it from matching "eflowcode", so that name needs its own mapping.
  if (auto known = known_third_party_provider_entry(trimmed)) ids.emplace(*known);
  else if (trimmed == "PIPELLM") ids.emplace("pipellm");
  else if (trimmed == "E-FlowCode") ids.emplace("eflowcode");
}

Result<ProviderIdSet> history_source_ids(database::Database& db) {
  auto providers = database::ProviderStore{db}.get_all_providers(kCodexApp);
  if (!providers) return std::unexpected(providers.error());
  ProviderIdSet ids;
  for (const auto& [id, provider] : *providers) {
    if (is_excluded(provider)) continue;
    // The provider's own id counts as a source even when it has no config text to examine.
    insert_known_third_party_provider_id(ids, provider.id);
    const auto* config = stored_config(provider);
    if (!config) continue;
    auto doc = formats::TomlDocument::parse(std::string_view(*config));
    if (!doc) continue;  // text that does not parse adds nothing
    for (const auto& found : collect_codex_third_party_provider_ids(*doc)) insert_known_third_party_provider_id(ids, found);
    insert_routed_name(ids, *doc);
  }
  return ids;
}

records::CodexThirdPartyHistoryProviderBucketMigration bucket_record(const ProviderIdSet& sources, std::size_t files,
                                                                     std::size_t rows) {
  records::CodexThirdPartyHistoryProviderBucketMigration record;
  record.completed_at = codex_migration_completed_at();
  record.target_provider_id = std::string(kCodexUnifiedBucket);
  record.source_provider_ids.assign(sources.begin(), sources.end());
  record.migrated_jsonl_files = files;
  record.migrated_state_rows = rows;
  // bucket_migration accepts a record as proof of completion only with this flag set.
  record.scanned_history_files = true;
  return record;
}

// The skip reason, or none when the migration completed; logs completion.
Result<std::optional<std::string>> bucket_migration(database::Database& db) {
  auto settings = core::settings_snapshot();
  // A record whose scanned_history_files is false does not stop the run, so the whole migration is
  // done again and the record replaced.
  if (settings.local_migrations && settings.local_migrations->codex_third_party_history_provider_bucket_v1 &&
      settings.local_migrations->codex_third_party_history_provider_bucket_v1->scanned_history_files)
    return std::optional<std::string>("already_migrated");
  auto sources = history_source_ids(db);
  if (!sources) return std::unexpected(sources.error());
  // Having no sources is recorded too, with zero counts, so the next start stops at the check
  // above instead of parsing every provider again.
  if (sources->empty()) {
    if (auto stored = core::record_history_provider_bucket_migration(bucket_record({}, 0, 0)); !stored)
      return std::unexpected(stored.error());
    return std::optional<std::string>("no_third_party_provider_ids");
  }
  auto backup_dir = create_codex_migration_backup_dir(kProviderMigrationBackupName);
  auto codex_dir = get_codex_config_dir();
  // This comes before either rewriting step, so a database that fails the check ends the run while
  // the session files are still untouched.
  if (auto writable = ensure_codex_state_dbs_writable(codex_dir, *sources); !writable)
    return std::unexpected(writable.error());
  auto files = migrate_codex_session_files(codex_dir, *sources, backup_dir);
  if (!files) return std::unexpected(files.error());
  auto rows = migrate_codex_state_threads(codex_dir, *sources, backup_dir);
  if (!rows) return std::unexpected(rows.error());
  // The record is stored only after files and rows have both succeeded. Storing it earlier would
  // make a half-finished migration look complete at the next start.
  if (auto stored = core::record_history_provider_bucket_migration(bucket_record(*sources, *files, *rows)); !stored)
    return std::unexpected(stored.error());
  log::info(msg::kStartupTarget, fill(msg::kBucketCompleted, {std::to_string(sources->size()), std::to_string(*files),
                                                              std::to_string(*rows)}));
  return std::optional<std::string>();
}

// Points one stored configuration at "custom"; false when nothing changed.
bool retarget_config(formats::TomlDocument& doc) {
  // With model_provider = "kimi" and a [model_providers.kimi] table, the table becomes
  // [model_providers.custom], model_provider becomes "custom", and profiles that name "kimi"
  // follow.
  auto ids = collect_codex_third_party_provider_ids(doc);
  if (ids.empty()) return false;
  std::optional<std::string> current;
  if (auto text = doc.root().get("model_provider").as_string()) {
    auto trimmed = base::trim(*text);
    if (!trimmed.empty()) current = std::string(trimmed);
  }
  bool current_known = current && ids.contains(*current);
  auto providers = doc.root().get("model_providers");
  bool has_custom = providers.get(kCodexUnifiedBucket).is_table_like();
  // A known current route decides which table is renamed. Otherwise the ids came from profiles
  // alone, and the first one is renamed if "custom" is still free. If "custom" already exists, no
  // table is renamed and only the profiles are repointed.
  std::optional<std::string> source;
  if (current_known) source = current;
  else if (!has_custom) source = *ids.begin();

  bool changed = false;
  if (source) {
    // Returning false makes the caller drop its parsed copy, so the stored text stays as it was.
    if (!providers.is_table_like() || !providers.get(*source)) return false;
    if (!doc.rename({"model_providers", *source}, kCodexUnifiedBucket)) return false;
    changed = true;
  }
  // A top-level route outside the known set, such as "openai", is left alone even when a profile
  // caused the rename.
  if (current_known && doc.set({"model_provider"}, formats::TomlValue::string(std::string(kCodexUnifiedBucket))))
    changed = true;
  for (const auto& id : ids) {
    auto profiles = doc.root().get("profiles");
    if (!profiles.is_table_like()) break;
    // The matching names are copied out first, so that doc.set does not change the table while its
    // entries are being walked.
    std::vector<std::string> names;
    for (const auto& [name, profile] : profiles.entries())
      if (profile.is_table_like() && profile.get("model_provider").as_string() == std::optional<std::string_view>(id))
        names.emplace_back(name);
    for (const auto& name : names)
      if (doc.set({"profiles", name, "model_provider"}, formats::TomlValue::string(std::string(kCodexUnifiedBucket))))
        changed = true;
  }
  return changed;
}

Result<void> write_provider_backup(const fs::path& backup_dir, const records::Provider& provider) {
  boost::json::object content;
  // The file name replaces some characters, so the exact id is kept in the content beside the
  // unmodified settings.
  content["providerId"] = provider.id;
  content["settingsConfig"] = provider.settings_config;
  return core::atomic_write(backup_dir / "providers" / codex_provider_backup_file_name(provider.id),
                            json::write_pretty(content));
}

// The skip reason, or none when it ran; logs completion.
Result<std::optional<std::string>> template_migration(database::Database& db) {
  auto settings = core::settings_snapshot();
  if (settings.local_migrations && settings.local_migrations->codex_provider_template_v1)
    return std::optional<std::string>("already_migrated");
  auto backup_dir = create_codex_migration_backup_dir(kProviderMigrationBackupName);
  auto providers = database::ProviderStore{db}.get_all_providers(kCodexApp);
  if (!providers) return std::unexpected(providers.error());
  std::vector<std::string> migrated;
  for (const auto& [id, provider] : *providers) {
    if (is_excluded(provider)) continue;
    const auto* config = stored_config(provider);
    if (!config || base::trim(std::string_view(*config)).empty()) continue;
    auto doc = formats::TomlDocument::parse(std::string_view(*config));
    // Unlike the history scan, text that does not parse stops this migration before its record is
    // written. Providers updated earlier in the loop stay updated. On the next run a fully
    // converted text names just "custom", which is not a known third-party id, so it is passed
    // over.
    if (!doc) return std::unexpected(AppError::message(fill(msg::kInvalidCodexConfig, {std::string_view(doc.error().to_string())})));
    if (!retarget_config(*doc)) continue;
    // The backup has to be written before the update below, which replaces the only stored copy of
    // the old text.
    if (auto saved = write_provider_backup(backup_dir, provider); !saved) return std::unexpected(saved.error());
    boost::json::value updated = provider.settings_config;
    // Only "config" is replaced and the other settings keys are carried over. as_object cannot
    // fail here, because stored_config returned a string found inside an object.
    updated.as_object()["config"] = doc->text();
    if (auto stored = database::ProviderStore{db}.update_provider_settings_config(kCodexApp, provider.id, updated); !stored)
      return std::unexpected(stored.error());
    migrated.push_back(provider.id);
  }
  records::CodexProviderTemplateMigration record;
  record.completed_at = codex_migration_completed_at();
  record.migrated_provider_ids = migrated;
  // The record is stored even when no provider needed a change, which keeps later starts from
  // parsing all the texts again. Only this member is assigned, so a bucket migration record
  // already in local_migrations survives.
  auto stored = core::modify_settings([&](records::AppSettings& s) {
    if (!s.local_migrations) s.local_migrations.emplace();
    s.local_migrations->codex_provider_template_v1 = record;
  });
  if (!stored) return std::unexpected(stored.error());
  if (!migrated.empty())
    log::info(msg::kStartupTarget, fill(msg::kTemplateCompleted, {std::to_string(migrated.size())}));
  return std::optional<std::string>();
}

}  // namespace

// The ids "a/b" and "a b" both give the readable part "a_b"; the hash of the full id keeps their
// backups apart.
std::string codex_provider_backup_file_name(std::string_view provider_id) {
  std::string name;
  std::size_t pos = 0;
  while (pos < provider_id.size()) {
    char c = provider_id[pos];
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_';
    if (plain) {
      name.push_back(c);
      ++pos;
      continue;
    }
    // One '_' per character, whatever its encoded length.
    std::size_t before = pos;
    (void)base::utf8_decode(provider_id, pos);
    // Moving on by at least one byte guarantees that the loop ends, even if decoding leaves the
    // position where it was.
    if (pos <= before) pos = before + 1;
    name.push_back('_');
  }
  if (name.empty()) name = "provider";
  return name + "-" + json::sha256_hex16(provider_id) + ".settings_config.json";
}

void run_codex_history_provider_bucket_migration(database::Database& db) {
  auto outcome = bucket_migration(db);
  // A value inside the outcome is a skip reason. An empty one means completion, which
  // bucket_migration has already logged with its counts.
  if (!outcome) log::warn(msg::kStartupTarget, fill(msg::kBucketFailed, {outcome.error().to_string()}));
  else if (*outcome) log::debug(msg::kStartupTarget, fill(msg::kBucketSkipped, {**outcome}));
}

void run_codex_provider_template_migration(database::Database& db) {
  auto outcome = template_migration(db);
  if (!outcome) log::warn(msg::kStartupTarget, fill(msg::kTemplateFailed, {outcome.error().to_string()}));
  else if (*outcome) log::debug(msg::kStartupTarget, fill(msg::kTemplateSkipped, {**outcome}));
}

void run_codex_startup_migrations(database::Database& db) {
  // The bucket migration goes first because it reads provider ids out of the stored texts, and the
  // template migration replaces those ids with "custom". In the other order, an id found only in a
  // text could be missed and its history left behind.
  run_codex_history_provider_bucket_migration(db);
  run_codex_provider_template_migration(db);
  log_codex_unify_outcome(run_codex_official_history_unify());
}

}  // namespace velmora::adapters
