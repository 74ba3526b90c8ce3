/*
 * Answers the Claude plugin, onboarding and Claude Desktop commands as thin wrappers: the adapters
 * do the work, and their Result goes back to the caller unchanged. The Desktop status alone takes
 * the application state, because it reads from the open database. register_commands ties each
 * function to its command name in the registry.
 */
#include "commands/claude_config.hpp"

#include "adapters/claude_desktop_config.hpp"
#include "adapters/claude_mcp.hpp"
#include "adapters/claude_plugin.hpp"
#include "commands/states.hpp"
#include "database/database.hpp"

namespace velmora::commands::claude_config {

namespace {

// Whether the local proxy server runs now. The proxy service is not part of
// this build yet, so none does.
bool is_proxy_service_running(const core::AppState&) { return false; }

}  // namespace

base::Result<adapters::ClaudeDesktopStatus> get_claude_desktop_status(std::shared_ptr<core::AppState> state) {
  // Both pointers are dereferenced below, so a missing state or an unopened database has to end
  // here as an error.
  if (!state || !state->db) return std::unexpected(base::AppError::database("database is not open"));
  return adapters::build_claude_desktop_status(*state->db, is_proxy_service_running(*state));
}

base::Result<records::ConfigStatus> get_claude_plugin_status() { return adapters::get_claude_plugin_config_status(); }

base::Result<std::optional<std::string>> read_claude_plugin_config() {
  return adapters::read_claude_plugin_config_text();
}

base::Result<bool> apply_claude_plugin_config(bool official) {
  return official ? adapters::clear_claude_plugin_api_key() : adapters::write_claude_plugin_api_key();
}

base::Result<bool> is_claude_plugin_applied() { return adapters::is_claude_plugin_config_applied(); }
base::Result<bool> apply_claude_onboarding_skip() { return adapters::set_claude_onboarding_completed(); }
base::Result<bool> clear_claude_onboarding_skip() { return adapters::clear_claude_onboarding_completed(); }

void register_commands(CommandRegistry& registry, std::vector<std::string>& failures) {
  // A failed bind only adds its text; the binds after it still run, so one pass can report several
  // failures.
  auto collect = [&](base::Result<void> r) {
    if (!r) failures.push_back(r.error().to_string());
  };
  collect(registry.bind("get_claude_desktop_status", &get_claude_desktop_status));
  collect(registry.bind("get_claude_plugin_status", &get_claude_plugin_status));
  collect(registry.bind("read_claude_plugin_config", &read_claude_plugin_config));
  // The function has to fit the command's table row: the single bool here answers to official:bool
  // there.
  collect(registry.bind("apply_claude_plugin_config", &apply_claude_plugin_config));
  collect(registry.bind("is_claude_plugin_applied", &is_claude_plugin_applied));
  collect(registry.bind("apply_claude_onboarding_skip", &apply_claude_onboarding_skip));
  collect(registry.bind("clear_claude_onboarding_skip", &clear_claude_onboarding_skip));
}

}  // namespace velmora::commands::claude_config
