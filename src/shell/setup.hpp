#pragma once
// The first half of the setup sequence: data directory, log file, the UI
// event sink, the legacy configuration check, the database version guard
// and open, the migration of the legacy configuration, the application
// state and the skills migration. Runs once on the main thread before the
// event loop. The steps that belong to other layers (paths and settings,
// the database, skills) are reached through StartupStorage.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"
#include "base/messages.hpp"
#include "commands/call.hpp"
#include "records/proxy_settings.hpp"
#include "shell/dialogs.hpp"
#include "shell/window.hpp"

namespace velmora::shell {

// The start-up steps that other layers own.
class StartupStorage {
 public:
  virtual ~StartupStorage() = default;

  // The TLS layer's one provider for the process, chosen before any client.
  virtual void select_tls_provider() {}
  // Applies the data-directory override of the store file.
  virtual void apply_store_override() = 0;
  // The data directory, override and test home honoured.
  virtual std::filesystem::path app_config_dir() = 0;
  virtual std::filesystem::path database_path() { return app_config_dir() / "velmora.db"; }
  // Hands the UI event sink the application handle.
  virtual void init_event_sink(const std::shared_ptr<commands::AppHandle>& app) = 0;
  // "zh" or "en".
  virtual std::string ui_language() = 0;

  // Loads `config.json` and keeps it for migrate_legacy_config.
  virtual base::Result<void> load_legacy_config() = 0;
  // The schema version of the database file, none when there is no file.
  virtual base::Result<std::optional<std::uint32_t>> precheck_db_version(const std::filesystem::path& db) = 0;
  virtual std::uint32_t supported_schema_version() const = 0;
  virtual base::Result<void> open_database(const std::filesystem::path& db) = 0;
  // Moves the loaded legacy configuration into the database.
  virtual base::Result<void> migrate_legacy_config() = 0;
  // Builds the application state, registers it with the shell and gives
  // its proxy service the application handle.
  virtual void create_app_state(const std::shared_ptr<commands::AppHandle>& app) = 0;
  // The number of repositories added.
  virtual base::Result<std::size_t> init_default_skill_repos() = 0;
  virtual base::Result<std::optional<std::string>> get_setting(std::string_view key) = 0;
  virtual base::Result<void> set_setting(std::string_view key, std::string_view value) = 0;
  virtual base::Result<std::size_t> installed_skill_count() = 0;
  // The number of skills imported.
  virtual base::Result<std::size_t> migrate_skills_to_ssot() = 0;
  // The stored log output record (its defaults when none is stored).
  virtual base::Result<records::LogConfig> get_log_config() {
    return std::unexpected(base::AppError::database(std::string(base::msg::kDatabaseNotOpen)));
  }
  // Starts the one-off Codex history migrations on the blocking pool and
  // returns at once; they log their own outcomes.
  virtual void start_codex_startup_migrations() {}
  // Starts the recovery of the tools' files after an abnormal exit (a
  // takeover still in force) and returns at once.
  virtual void start_takeover_recovery() {}
};

struct SetupContext {
  StartupStorage& storage;
  DialogProvider& dialogs;
  std::shared_ptr<commands::AppHandle> app;
  WindowModel& window;
  bool log_to_stdout = true;
  // The second half of the sequence (imports, states, tray, window).
  std::function<base::Result<void>()> continue_setup;
};

struct SetupOutcome {
  enum class Kind {
    Completed,     // everything ran
    StoppedEarly,  // a database newer than this build: no states, no tray, no tasks
    Exit,          // the user chose Exit in a start-up dialog
  } kind = Kind::Completed;
  int exit_code = 0;
};

// Runs the sequence. Fails when the log outputs cannot be registered (or
// the second half fails); the application is not built then.
base::Result<SetupOutcome> run_setup(SetupContext& context);

// The start-up steps without the lower layers: the data directory from the
// test home or the user's home, the interface language from the locale
// variables, and a start without a database (no application state is
// registered, so commands that need it say so). The program itself runs
// with AppStartupStorage.
class InterimStartupStorage : public StartupStorage {
 public:
  void apply_store_override() override;
  std::filesystem::path app_config_dir() override;
  void init_event_sink(const std::shared_ptr<commands::AppHandle>& app) override;
  std::string ui_language() override;
  base::Result<void> load_legacy_config() override;
  base::Result<std::optional<std::uint32_t>> precheck_db_version(const std::filesystem::path& db) override;
  std::uint32_t supported_schema_version() const override { return 14; }
  base::Result<void> open_database(const std::filesystem::path& db) override;
  base::Result<void> migrate_legacy_config() override;
  void create_app_state(const std::shared_ptr<commands::AppHandle>& app) override;
  base::Result<std::size_t> init_default_skill_repos() override { return 0; }
  base::Result<std::optional<std::string>> get_setting(std::string_view) override { return std::nullopt; }
  base::Result<void> set_setting(std::string_view, std::string_view) override { return {}; }
  base::Result<std::size_t> installed_skill_count() override { return 0; }
  base::Result<std::size_t> migrate_skills_to_ssot() override { return 0; }
};

// The home directory the data directory lives in (core::get_home_dir):
// ZEMBRA_TEST_HOME when set and not blank, else the user's home, else ".".
std::filesystem::path home_dir();
// "zh" when the first usable of LC_ALL, LC_MESSAGES, LANG names Chinese
// (the settings' language left out).
std::string language_from_locale_env();

}  // namespace velmora::shell
