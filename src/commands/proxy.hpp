#pragma once
// The commands that start, stop and report the local proxy server.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "commands/registry.hpp"
#include "commands/states.hpp"
#include "proxy/status.hpp"

namespace velmora::commands::proxy_commands {

boost::asio::awaitable<std::expected<proxy::ProxyServerInfo, std::string>> start_proxy_server(
    std::shared_ptr<AppHandle> app, std::shared_ptr<core::AppState> state);
// Refused while a tool is taken over or the Claude Desktop route is on.
boost::asio::awaitable<std::expected<void, std::string>> stop_proxy_server(std::shared_ptr<AppHandle> app,
                                                                           std::shared_ptr<core::AppState> state);
std::expected<proxy::ProxyStatus, std::string> get_proxy_status(std::shared_ptr<core::AppState> state);
// Takes a tool over or gives it back (Claude Code, Codex, Gemini CLI).
boost::asio::awaitable<std::expected<void, std::string>> set_proxy_takeover_for_app(
    std::shared_ptr<core::AppState> state, std::string app_type, bool enabled);
// Makes a provider the target of a taken-over tool.
boost::asio::awaitable<std::expected<void, std::string>> switch_proxy_provider(std::shared_ptr<core::AppState> state,
                                                                               std::string app_type,
                                                                               std::string provider_id);

void register_commands(CommandRegistry& registry, std::vector<std::string>& failures);

}  // namespace velmora::commands::proxy_commands
