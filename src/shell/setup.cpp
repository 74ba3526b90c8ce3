/*
 * Drives the start-up steps of StartupStorage in a fixed order and decides which failures end the
 * start. Failed log outputs or a failed second half give an error; a too new database or the
 * user's Exit give a SetupOutcome inside a successful Result. Most other failures are logged and
 * the start goes on. The legacy configuration passes through two steps: it is loaded before the
 * database is opened and moved into it afterwards. InterimStartupStorage at the end answers the
 * same calls without a database.
 */
#include "shell/setup.hpp"

#include <system_error>

#include "base/app_error.hpp"
#include "base/log.hpp"
#include "base/messages.hpp"
#include "core/app_state.hpp"
#include "core/files.hpp"
#include "core/language.hpp"
#include "core/paths.hpp"
#include "shell/crash_log.hpp"
#include "shell/log_output.hpp"

namespace velmora::shell {

namespace msg = base::msg;

namespace {

constexpr std::string_view kSetupTarget = "zembra_lib";
constexpr std::string_view kSkillsFlag = "skills_ssot_migration_pending";

namespace log = base::log;

// The error_code overload does not throw; a path that cannot be examined counts as missing.
bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}


// Step 10: the legacy configuration, only when it exists and the database
// does not. Gives whether it was loaded, or the exit of the process.
std::expected<bool, SetupOutcome> check_legacy_config(SetupContext& c, const std::filesystem::path& legacy,
                                                      const std::filesystem::path& db) {
  // An existing database wins: the legacy file is then left alone.
  if (!path_exists(legacy) || path_exists(db)) {
    log::debug(kSetupTarget, msg::kSetupNoLegacyConfig);
    return false;
  }
  log::info(kSetupTarget, msg::kLegacyConfigFound);
  // Each Confirm reads the file again, so a file repaired while the dialog is open loads on the
  // next round. The loop ends with a load or with Exit.
  for (;;) {
    auto loaded = c.storage.load_legacy_config();
    if (loaded) {
      log::info(kSetupTarget, msg::kLegacyConfigLoaded);
      return true;
    }
    std::string error = loaded.error().to_string();
    log::error(kSetupTarget, msg::fill(msg::kLegacyConfigLoadFailed, {error}));
    if (c.dialogs.ask(migration_failed_dialog(c.storage.ui_language(), error)) == DialogAnswer::Confirm) {
      log::info(kSetupTarget, msg::kUserRetriesLegacyConfig);
      continue;
    }
    log::info(kSetupTarget, msg::kUserExits);
    // The unexpected side carries an outcome, not an error; run_setup returns it as a normal
    // result with exit code 1.
    return std::unexpected(SetupOutcome{SetupOutcome::Kind::Exit, 1});
  }
}

// Step 11: a database newer than this build records the start-up error.
bool database_too_new(SetupContext& c, const std::filesystem::path& db) {
  auto version = c.storage.precheck_db_version(db);
  // A failed check is not taken as too new: the start goes on to open_database, which can put its
  // own failure to the user.
  if (!version) {
    log::warn(kSetupTarget, msg::fill(msg::kDbPrecheckFailed, {version.error().to_string()}));
    return false;
  }
  std::uint32_t supported = c.storage.supported_schema_version();
  // An empty version means there is no database file yet. With 14 supported, 14 passes and 15 goes
  // on to the guide below.
  if (!*version || **version <= supported) {
    if (*version)
      log::debug(kSetupTarget,
                 msg::fill(msg::kSetupSchemaVersion, {std::to_string(**version), std::to_string(supported)}));
    return false;
  }
  std::uint32_t v = **version;
  log::warn(kSetupTarget, msg::fill(msg::kDbTooNewGuide, {std::to_string(v)}));
  // Recorded before the window is shown. QuitPolicy::on_main_window_close_requested reads the init
  // error too, and quits instead of hiding for the too-new kind.
  core::set_init_error(core::db_version_too_new_error(base::path_display(db), v));
  if (c.window.exists()) {
    c.window.show();
    c.window.set_focus();
  }
  return true;
}

// Step 12: open the database, asking Retry or Exit on failure.
std::optional<SetupOutcome> open_database(SetupContext& c, const std::filesystem::path& db) {
  // nullopt means the database is open; a value means the user chose Exit. Confirm tries the same
  // path again, without limit.
  for (;;) {
    auto opened = c.storage.open_database(db);
    if (opened) return std::nullopt;
    std::string error = opened.error().to_string();
    log::error(kSetupTarget, msg::fill(msg::kDbInitFailed, {error}));
    if (c.dialogs.ask(database_init_failed_dialog(c.storage.ui_language(), error, base::path_display(db))) ==
        DialogAnswer::Confirm) {
      log::info(kSetupTarget, msg::kUserRetriesDatabase);
      continue;
    }
    log::info(kSetupTarget, msg::kUserExits);
    return SetupOutcome{SetupOutcome::Kind::Exit, 1};
  }
}

// Step 13: the loaded legacy configuration into the database.
void migrate_legacy_config(SetupContext& c, const std::filesystem::path& legacy) {
  log::info(kSetupTarget, msg::kMigrationStarting);
  auto migrated = c.storage.migrate_legacy_config();
  // The start continues after a failed import, and the legacy file keeps its name.
  if (!migrated) {
    log::error(kSetupTarget, msg::fill(msg::kMigrationFailedImporting, {migrated.error().to_string()}));
    return;
  }
  log::info(kSetupTarget, msg::kMigrationSucceeded);
  core::set_migration_result(true);
  std::error_code ec;
  // Renamed only after a successful import, within the same folder. A failed rename is just a
  // warning, as the data is in the database by then.
  std::filesystem::rename(legacy, legacy.parent_path() / "config.json.migrated", ec);
  if (ec) log::warn(kSetupTarget, msg::fill(msg::kLegacyArchiveFailed, {base::os_error_text(ec)}));
  else log::info(kSetupTarget, msg::kLegacyArchived);
}

// The stored log level replaces the trace level the outputs started with;
// when the record cannot be read, trace stays.
void apply_log_config(StartupStorage& storage) {
  auto config = storage.get_log_config();
  if (!config) return;
  // Messages logged before this point went out under the starting level, so the earlier setup
  // steps are not filtered by the stored one.
  log::set_max_level(records::log_level_filter(*config));
  log::info(kSetupTarget, msg::fill(msg::kLogConfigLoaded, {config->enabled ? "true" : "false", config->level}));
}

// Step 16: the one-off skills migration while its flag asks for it.
void migrate_skills(SetupContext& c) {
  // Two layers: no result means the read failed, an empty optional means the flag was never
  // stored.
  auto flag = c.storage.get_setting(kSkillsFlag);
  if (!flag) {
    log::warn(kSetupTarget, msg::fill(msg::kSkillsFlagReadFailed, {flag.error().to_string()}));
    return;
  }
  // Only the exact texts "1" and "true" ask for the migration; "TRUE" or a missing flag does
  // nothing.
  if (!*flag || (**flag != "1" && **flag != "true")) return;
  auto installed = c.storage.installed_skill_count();
  // Skills already in the table mean there is nothing to import, so the flag is cleared and the
  // next start skips this.
  if (installed && *installed > 0) {
    log::info(kSetupTarget, msg::kSkillsTableNotEmpty);
    (void)c.storage.set_setting(kSkillsFlag, "false");
    return;
  }
  auto imported = c.storage.migrate_skills_to_ssot();
  if (!imported) {
    std::string error = imported.error().to_string();
    log::warn(kSetupTarget, msg::fill(msg::kSkillsImportFailed, {error}));
    core::set_skills_migration_error(error);
    // The flag stays set here, so the next start tries the import again.
    return;
  }
  log::info(kSetupTarget, msg::fill(msg::kSkillsImported, {std::to_string(*imported)}));
  // An import of 0 skills records no count but still clears the flag below.
  if (*imported > 0) core::set_skills_migration_count(*imported);
  (void)c.storage.set_setting(kSkillsFlag, "false");
}

}  // namespace

// Order matters throughout: the directory comes before the logs, the logs before the steps that
// report to them, and the database before the steps that use it.
base::Result<SetupOutcome> run_setup(SetupContext& c) {
  auto& storage = c.storage;
  storage.select_tls_provider();
  // Has to come before the first app_config_dir call, because the crash log, the logs and the
  // database path all derive from that directory.
  storage.apply_store_override();
  // Set before crash_log_dir is read below for the logs folder.
  crash::set_crash_log_dir(storage.app_config_dir());
  // The process's application user model id and the updater have no
  // counterpart in this build.

  // The data directory holds keys and tokens: owner-only from the start.
  if (auto made = core::create_private_dir(storage.app_config_dir()); !made)
    log::warn(kSetupTarget, "{}", made.error().to_string());
  auto log_dir = crash::crash_log_dir() / "logs";
  prepare_log_file(log_dir);
  if (auto installed = install_log_outputs(log_dir, c.log_to_stdout); !installed)
    return std::unexpected(installed.error());

  storage.init_event_sink(c.app);

  auto data_dir = storage.app_config_dir();
  auto db = storage.database_path();
  auto legacy = data_dir / "config.json";
  log::debug(kSetupTarget, msg::fill(msg::kSetupDataDir, {base::path_display(data_dir)}));

  // Looks for a missing database file, so it must run before open_database, which may create one.
  auto legacy_loaded = check_legacy_config(c, legacy, db);
  if (!legacy_loaded) return legacy_loaded.error();

  // Returns before the open, so a newer database is not touched and no application state is
  // created.
  if (database_too_new(c, db)) return SetupOutcome{SetupOutcome::Kind::StoppedEarly, 0};

  if (auto exit = open_database(c, db)) return *exit;

  // Runs only when this start loaded the configuration, and needs the database opened just above.
  if (*legacy_loaded) migrate_legacy_config(c, legacy);

  storage.create_app_state(c.app);

  auto repos = storage.init_default_skill_repos();
  // Missing default repositories do not stop the start; a count of 0 is not logged.
  if (!repos) log::warn(kSetupTarget, msg::fill(msg::kSkillReposFailed, {repos.error().to_string()}));
  else if (*repos > 0) log::info(kSetupTarget, msg::fill(msg::kSkillReposInitialized, {std::to_string(*repos)}));

  migrate_skills(c);

  // After the official providers are seeded: the Codex history migrations,
  // not waited for.
  storage.start_codex_startup_migrations();

  apply_log_config(storage);

  // The tools' files back from a takeover the last run left behind, not
  // waited for.
  storage.start_takeover_recovery();

  // The second half is optional; when set, its error becomes the error of run_setup.
  if (c.continue_setup) {
    if (auto rest = c.continue_setup(); !rest) return std::unexpected(rest.error());
  }
  // The defaults mean Completed with exit code 0.
  return SetupOutcome{};
}

// ---------------------------------------------------------------- interim

std::filesystem::path home_dir() { return core::get_home_dir(); }

// nullopt stands for the settings' language, which leaves the choice to the system locale.
std::string language_from_locale_env() {
  return std::string(core::resolve_ui_language_from(std::nullopt, core::system_locale_name()));
}

void InterimStartupStorage::apply_store_override() {}

std::filesystem::path InterimStartupStorage::app_config_dir() { return home_dir() / ".velmora"; }

void InterimStartupStorage::init_event_sink(const std::shared_ptr<commands::AppHandle>&) {
  log::debug("zembra_lib::usage_events", msg::kInterimNoNotifier);
}

std::string InterimStartupStorage::ui_language() { return language_from_locale_env(); }

// Reports success without reading anything, so run_setup goes on to migrate_legacy_config below.
// That one fails, and config.json therefore keeps its name.
base::Result<void> InterimStartupStorage::load_legacy_config() {
  log::warn(kSetupTarget, msg::kInterimNoLegacyReader);
  return {};
}

// An existing file gives an error, which database_too_new logs as a warning before the start goes
// on.
base::Result<std::optional<std::uint32_t>> InterimStartupStorage::precheck_db_version(const std::filesystem::path& db) {
  if (!path_exists(db)) return std::nullopt;
  return std::unexpected(base::AppError::database(std::string(msg::kInterimNoDatabaseLayer)));
}

// Success here keeps the Retry or Exit dialog from appearing.
base::Result<void> InterimStartupStorage::open_database(const std::filesystem::path& db) {
  log::warn(kSetupTarget, msg::fill(msg::kInterimNoDatabase, {base::path_display(db)}));
  return {};
}

base::Result<void> InterimStartupStorage::migrate_legacy_config() {
  return std::unexpected(base::AppError::database(std::string(msg::kInterimNoDatabaseLayer)));
}

// Registers no AppState, so a QuitPolicy on the same handle finds none and quits without asking
// about the proxy.
void InterimStartupStorage::create_app_state(const std::shared_ptr<commands::AppHandle>&) {
  log::info(kSetupTarget, msg::kInterimNoAppState);
}

}  // namespace velmora::shell
