#pragma once
// The setup steps as the program runs them: the data directory and its
// override, the interface language, the legacy configuration, the
// database and the application state.

#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>

#include "records/legacy.hpp"
#include "shell/setup.hpp"
#include "shell/startup_tasks.hpp"

namespace velmora::database {
class Database;
}
namespace velmora::proxy {
class ProxyService;
}

namespace velmora::shell {

class AppStartupStorage : public StartupStorage {
 public:
  // Events to the page are sent through the host; timers of the usage-log
  // notifier run on `runtime`.
  explicit AppStartupStorage(boost::asio::io_context& runtime) : runtime_(runtime) {}

  void apply_store_override() override;
  std::filesystem::path app_config_dir() override;
  std::filesystem::path database_path() override;
  void init_event_sink(const std::shared_ptr<commands::AppHandle>& app) override;
  std::string ui_language() override;

  base::Result<void> load_legacy_config() override;
  base::Result<std::optional<std::uint32_t>> precheck_db_version(const std::filesystem::path& db) override;
  std::uint32_t supported_schema_version() const override;
  base::Result<void> open_database(const std::filesystem::path& db) override;
  base::Result<void> migrate_legacy_config() override;
  void create_app_state(const std::shared_ptr<commands::AppHandle>& app) override;
  base::Result<std::size_t> init_default_skill_repos() override;
  base::Result<std::optional<std::string>> get_setting(std::string_view key) override;
  base::Result<records::LogConfig> get_log_config() override;
  base::Result<void> set_setting(std::string_view key, std::string_view value) override;
  base::Result<std::size_t> installed_skill_count() override;
  base::Result<std::size_t> migrate_skills_to_ssot() override;
  void start_codex_startup_migrations() override;
  void start_takeover_recovery() override;

  const std::shared_ptr<database::Database>& database() const { return db_; }
  // Ends the background work started here (the recovery, the Codex
  // migrations, the periodic tasks' passes) and starts none after it. Call
  // it while the runtime still runs, before it is stopped.
  void stop_background_tasks() { control_->stop(); }

 private:
  base::Result<database::Database*> opened();

  boost::asio::io_context& runtime_;
  std::optional<records::MultiAppConfig> legacy_;
  std::shared_ptr<database::Database> db_;
  std::shared_ptr<proxy::ProxyService> proxy_service_;
  std::shared_ptr<BackgroundControl> control_ = std::make_shared<BackgroundControl>();
};

}  // namespace velmora::shell
