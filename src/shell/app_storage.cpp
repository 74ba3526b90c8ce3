/*
 * Carries out the startup steps on top of the core, database and proxy modules, keeping what one
 * step produces for the later ones. The legacy configuration must be loaded and the database
 * opened before the migration can run. Without an open database, the settings and skill queries
 * return an error, while the steps that return nothing simply do nothing. Building the application
 * state ties the database, the outgoing HTTP clients and the proxy service together and hands the
 * result to the handle.
 */
#include "shell/app_storage.hpp"

#include <boost/asio/post.hpp>

#include "adapters/codex_catalog.hpp"
#include "adapters/codex_config.hpp"
#include "adapters/codex_history_startup.hpp"
#include "base/exception_text.hpp"
#include "commands/blocking.hpp"
#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "commands/states.hpp"
#include "core/app_state.hpp"
#include "core/app_store.hpp"
#include "core/language.hpp"
#include "core/legacy_config.hpp"
#include "core/paths.hpp"
#include "core/usage_events.hpp"
#include "database/dao/settings.hpp"
#include "database/dao/skills.hpp"
#include "database/dao/usage_backfill.hpp"
#include "database/database.hpp"
#include "commands/provider_usage.hpp"
#include "commands/proxy.hpp"
#include "proxy/clients/http_client.hpp"
#include "proxy/failover_switch.hpp"
#include "proxy/service.hpp"
#include "proxy/takeover.hpp"
#include "shell/startup_tasks.hpp"

namespace velmora::shell {

namespace {

// Events of the core reach the page through the shell's handle.
class HandleEventSink final : public core::UiEventSink {
 public:
  explicit HandleEventSink(std::weak_ptr<commands::AppHandle> app) : app_(std::move(app)) {}
  std::expected<void, std::string> emit(std::string_view event, const boost::json::value& payload) override {
    // The handle may already be gone when an event arrives; the caller then gets an error and
    // nothing is sent.
    auto app = app_.lock();
    if (!app) return std::unexpected(std::string(base::msg::kAppStopping));
    auto sent = app->emit(event, payload);
    if (!sent) return std::unexpected(sent.error().to_string());
    return {};
  }

 private:
  // Weak on purpose: the handle's states own the application state, and its proxy service is given
  // such a sink. A strong reference here would close that circle and keep them all alive.
  std::weak_ptr<commands::AppHandle> app_;
};

}  // namespace

void AppStartupStorage::apply_store_override() { core::load_app_config_dir_from_store(); }

std::filesystem::path AppStartupStorage::app_config_dir() { return core::get_app_config_dir(); }

std::filesystem::path AppStartupStorage::database_path() { return core::get_database_path(); }

void AppStartupStorage::init_event_sink(const std::shared_ptr<commands::AppHandle>& app) {
  core::usage_events::init(std::make_shared<HandleEventSink>(app), runtime_);
}

std::string AppStartupStorage::ui_language() { return std::string(core::resolve_ui_language()); }

base::Result<void> AppStartupStorage::load_legacy_config() {
  auto loaded = core::load_multi_app_config();
  if (!loaded) return std::unexpected(loaded.error());
  // Kept for migrate_legacy_config(). A failed load returns before this line and leaves the member
  // as it was.
  legacy_ = std::move(*loaded);
  return {};
}

base::Result<std::optional<std::uint32_t>> AppStartupStorage::precheck_db_version(const std::filesystem::path& db) {
  auto version = database::precheck_db_version(db);
  if (!version) return std::unexpected(version.error());
  // An error means the check itself failed; an empty success means there is no version to report.
  // A stored 5 comes back as 5, while -1 comes back empty, because the cast below would turn it
  // into a huge unsigned number.
  if (!*version) return std::optional<std::uint32_t>{};
  // A negative stored version is refused by the opening itself.
  if (**version < 0) return std::optional<std::uint32_t>{};
  return std::optional<std::uint32_t>{static_cast<std::uint32_t>(**version)};
}

std::uint32_t AppStartupStorage::supported_schema_version() const { return core::kSupportedDbVersion; }

base::Result<void> AppStartupStorage::open_database(const std::filesystem::path&) {
  // Before the database opens: the roll-up it may run prices unpriced rows
  // first.
  database::install_cost_backfill();
  auto db = database::Database::init();
  if (!db) return std::unexpected(db.error());
  // Set only on success, so a non-null db_ is the sign of an open database that the other steps
  // test.
  db_ = std::move(*db);
  return {};
}

// Turns a database that is not open into an error, so that callers never dereference null. The
// pointer is only borrowed; db_ keeps the ownership.
base::Result<database::Database*> AppStartupStorage::opened() {
  if (!db_) return std::unexpected(base::AppError::database(std::string(base::msg::kDatabaseNotOpen)));
  return db_.get();
}

base::Result<void> AppStartupStorage::migrate_legacy_config() {
  auto db = opened();
  if (!db) return std::unexpected(db.error());
  // Without a loaded configuration the migration is refused, rather than run on an empty one.
  if (!legacy_) return std::unexpected(base::AppError::config(std::string(base::msg::kLegacyConfigNotLoaded)));
  return (*db)->migrate_from_json_config(*legacy_);
}

void AppStartupStorage::create_app_state(const std::shared_ptr<commands::AppHandle>& app) {
  if (!db_) return;
  // One shared upstream client for everything that calls out; the proxy
  // tells it its bound port so that a proxy pointing back at it is not used.
  // It goes through the stored global upstream proxy from the start.
  auto http_clients = std::make_shared<proxy::HttpClientHub>();
  auto upstream_proxy = commands::proxy_commands::load_global_proxy_url(*db_);
  // A stored proxy address that cannot be used must not stop the startup: the failure is logged
  // and the client is set up again with no address. If none was stored, the second call would only
  // repeat the first, so it is skipped.
  if (auto built = http_clients->init_http_client(upstream_proxy); !built) {
    base::log::warn("zembra_lib::proxy::http_client", "{}", built.error());
    if (upstream_proxy) (void)http_clients->init_http_client(std::nullopt);
  }
  commands::proxy_commands::set_upstream_clients(http_clients);
  // The proxy's servers run on the shared runtime.
  std::weak_ptr<commands::AppHandle> weak_app = app;
  // Builds the proxy service once it is given the database. It captures `this` to reach runtime_,
  // so it must not be called after this object is gone.
  auto proxy_service = [this, http_clients, weak_app](std::shared_ptr<database::Database> db) {
    proxy::ServerDeps deps;
    deps.http_clients = http_clients;
    // A failover switch reaches the proxy service through the application
    // state and tells the pages through the handle's events.
    auto host = std::make_shared<proxy::FailoverHost>();
    host->events = std::make_shared<HandleEventSink>(weak_app);
    // The service is looked up at each call because it is only being built here and the state that
    // will hold it does not exist yet. The result is null when the handle is gone or no state is
    // managed.
    host->takeover = [weak_app]() -> std::shared_ptr<services::provider::ProxyTakeover> {
      auto handle = weak_app.lock();
      if (!handle) return nullptr;
      auto state = handle->states().get<core::AppState>();
      return state ? state->proxy_service : nullptr;
    };
    deps.failover_host = std::move(host);
    deps.set_local_proxy_port = [http_clients](std::uint16_t port) { http_clients->set_local_proxy_port(port); };
    deps.codex_catalog.managed_catalog_path = [] { return adapters::get_codex_model_catalog_path(); };
    deps.codex_catalog.read_config_text = [] { return adapters::read_codex_config_text(); };
    deps.codex_catalog.managed_model_catalog_path = [](std::string_view text, const std::filesystem::path& managed) {
      return adapters::get_managed_model_catalog_path(text, managed);
    };
    return proxy::new_proxy_service(std::move(db), runtime_, std::move(deps));
  };
  auto state = std::make_shared<core::AppState>(core::AppState::create(db_, proxy_service));
  // The last use of this local reference, so it is moved; the factory above holds a copy of its
  // own.
  state->http_clients = std::move(http_clients);
  // Kept here as well, since the state is given away below and start_takeover_recovery() still
  // needs the service.
  proxy_service_ = state->proxy_service;
  // The takeover's warning about an official provider reaches the page.
  if (proxy_service_) proxy_service_->set_event_sink(std::make_shared<HandleEventSink>(app));
  // Handed over only after the event sink is set, so whoever finds the state in the handle gets a
  // service that can already report.
  app->states().manage(std::move(state));
  // Until Copilot sign-in is built, its state answers every usage query
  // with a failure (the usage query needs the state to be there).
  app->states().manage(commands::provider_usage::unavailable_copilot_usage());
}

base::Result<std::size_t> AppStartupStorage::init_default_skill_repos() {
  auto db = opened();
  if (!db) return std::unexpected(db.error());
  return database::SkillStore(**db).init_default_skill_repos();
}

base::Result<std::optional<std::string>> AppStartupStorage::get_setting(std::string_view key) {
  auto db = opened();
  if (!db) return std::unexpected(db.error());
  return database::SettingsStore(**db).get_setting(key);
}

base::Result<records::LogConfig> AppStartupStorage::get_log_config() {
  auto db = opened();
  if (!db) return std::unexpected(db.error());
  return database::SettingsStore(**db).get_log_config();
}

base::Result<void> AppStartupStorage::set_setting(std::string_view key, std::string_view value) {
  auto db = opened();
  if (!db) return std::unexpected(db.error());
  return database::SettingsStore(**db).set_setting(key, value);
}

base::Result<std::size_t> AppStartupStorage::installed_skill_count() {
  auto db = opened();
  if (!db) return std::unexpected(db.error());
  auto skills = database::SkillStore(**db).get_all_installed_skills();
  // The count comes from loading the whole list, so a failed load is an error and not a count of
  // zero.
  if (!skills) return std::unexpected(skills.error());
  return skills->size();
}

base::Result<std::size_t> AppStartupStorage::migrate_skills_to_ssot() {
  return std::unexpected(base::AppError::message(std::string(base::msg::kSkillsMigrationUnavailable)));
}

void AppStartupStorage::start_takeover_recovery() {
  if (!db_) return;
  // The tools' session-usage imports are not built in this program: the
  // usage sync runs the cost backfill alone.
  StartupTasks tasks{db_, proxy_service_, &runtime_, {}};
  // The same control object as for the Codex migrations, so that one stop_background_tasks() call
  // reaches both.
  tasks.control = control_;
  start_takeover_recovery_task(std::move(tasks));
}

void AppStartupStorage::start_codex_startup_migrations() {
  // A successful enter() has to be matched by one leave(), which the posted job makes. The
  // database is tested first, so that no leave() is owed when there is none.
  if (!db_ || !control_->enter()) return;
  // Runs on the blocking pool to keep slow work off the caller. The job holds its own shared
  // references, so the database and the control live until it ends, even if this object does not.
  boost::asio::post(commands::blocking_pool(), [db = db_, control = control_] {
    // Nothing may be thrown out of the job: an exception would skip the leave() below and escape
    // into the pool's thread.
    try {
      adapters::run_codex_startup_migrations(*db);
    } catch (...) {
      base::log::warn("zembra_lib", base::exception_message(std::current_exception()).value_or("unknown failure"));
    }
    control->leave();
  });
}

}  // namespace velmora::shell
