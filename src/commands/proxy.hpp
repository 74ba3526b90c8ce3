#pragma once
// The commands of the local proxy: starting and stopping it, taking the
// tools over, its settings, the breakers and the failover queue, the
// global upstream proxy and the stream check. Registered together.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "commands/registry.hpp"
#include "commands/states.hpp"
#include "proxy/service_records.hpp"
#include "proxy/status.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::database {
class Database;
}
namespace velmora::proxy {
class HttpClientHub;
}

namespace velmora::commands::proxy_commands {

boost::asio::awaitable<std::expected<proxy::ProxyServerInfo, std::string>> start_proxy_server(
    std::shared_ptr<AppHandle> app, std::shared_ptr<core::AppState> state);
// Refused while a tool is taken over or the Claude Desktop route is on.
boost::asio::awaitable<std::expected<void, std::string>> stop_proxy_server(std::shared_ptr<AppHandle> app,
                                                                           std::shared_ptr<core::AppState> state);
// Stops the server (going on when that fails) and gives every tool back.
boost::asio::awaitable<std::expected<void, std::string>> stop_proxy_with_restore(
    std::shared_ptr<AppHandle> app, std::shared_ptr<core::AppState> state);
boost::asio::awaitable<std::expected<proxy::ProxyTakeoverStatus, std::string>> get_proxy_takeover_status(
    std::shared_ptr<core::AppState> state);
bool is_proxy_running(std::shared_ptr<core::AppState> state);
boost::asio::awaitable<std::expected<bool, std::string>> is_live_takeover_active(
    std::shared_ptr<core::AppState> state);
boost::asio::awaitable<std::expected<void, std::string>> set_claude_desktop_route_enabled(
    std::shared_ptr<AppHandle> app, std::shared_ptr<core::AppState> state, bool enabled);
std::expected<proxy::ProxyStatus, std::string> get_proxy_status(std::shared_ptr<core::AppState> state);
// Takes a tool over or gives it back (Claude Code, Codex, Gemini CLI).
boost::asio::awaitable<std::expected<void, std::string>> set_proxy_takeover_for_app(
    std::shared_ptr<core::AppState> state, std::string app_type, bool enabled);
// Makes a provider the target of a taken-over tool.
boost::asio::awaitable<std::expected<void, std::string>> switch_proxy_provider(std::shared_ptr<core::AppState> state,
                                                                               std::string app_type,
                                                                               std::string provider_id);
// Stores the server settings; a changed address or port restarts a
// running server and points the taken-over tools at it.
boost::asio::awaitable<std::expected<void, std::string>> update_proxy_config(std::shared_ptr<core::AppState> state,
                                                                             records::ProxyConfig config);

// The global upstream proxy, read at start-up: the stored URL with its
// password from the credential store put back.
std::optional<std::string> load_global_proxy_url(database::Database& db);
// The shared upstream client whose proxy `get_upstream_proxy_status`
// reports (that command receives no state); the shell sets it once.
void set_upstream_clients(std::shared_ptr<proxy::HttpClientHub> clients);
std::shared_ptr<proxy::HttpClientHub> upstream_clients();
// The proxy test against the given targets, in order (the command uses
// three fixed public ones).
boost::asio::awaitable<std::expected<proxy::ProxyTestResult, std::string>> proxy_url_test(
    std::string url, std::vector<std::string> targets);

void register_commands(CommandRegistry& registry, std::vector<std::string>& failures);
// The groups (proxy_settings.cpp, proxy_failover.cpp, proxy_global.cpp,
// proxy_stream_check.cpp); register_commands registers them all.
void register_settings_commands(CommandRegistry& registry, std::vector<std::string>& failures);
void register_failover_commands(CommandRegistry& registry, std::vector<std::string>& failures);
void register_global_proxy_commands(CommandRegistry& registry, std::vector<std::string>& failures);
void register_stream_check_commands(CommandRegistry& registry, std::vector<std::string>& failures);

}  // namespace velmora::commands::proxy_commands
