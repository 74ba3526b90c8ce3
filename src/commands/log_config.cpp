/*
 * Reads and writes the log settings through a SettingsStore made for each call on the state's
 * database, and turns a successful write into a change of the running log level. Both commands
 * need a state whose database is open.
 */
#include "commands/log_config.hpp"

#include "base/log.hpp"
#include "base/messages.hpp"
#include "database/dao/settings.hpp"
#include "database/database.hpp"

namespace velmora::commands::log_config {

namespace {

constexpr std::string_view kLogConfigCommandsTarget = "zembra_lib::commands::settings";

}  // namespace

base::Result<records::LogConfig> get_log_config(std::shared_ptr<core::AppState> state) {
  return database::SettingsStore(*state->db).get_log_config();
}

base::Result<bool> set_log_config(std::shared_ptr<core::AppState> state, records::LogConfig config) {
  if (auto saved = database::SettingsStore(*state->db).save_log_config(config); !saved)
    return std::unexpected(saved.error());
  base::log::set_max_level(records::log_level_filter(config));
  // Logged after the level changes, so the new maximum already applies to this very line.
  base::log::info(kLogConfigCommandsTarget,
                  base::msg::fill(base::msg::kLogConfigUpdated, {config.enabled ? "true" : "false", config.level}));
  return true;
}

void register_commands(CommandRegistry& registry, std::vector<std::string>& failures) {
  // A failed binding is noted and the next one is still tried.
  auto collect = [&](base::Result<void> r) {
    if (!r) failures.push_back(r.error().to_string());
  };
  collect(registry.bind("get_log_config", &get_log_config));
  collect(registry.bind("set_log_config", &set_log_config));
}

}  // namespace velmora::commands::log_config
