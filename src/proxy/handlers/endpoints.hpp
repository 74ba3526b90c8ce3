#pragma once
// The dialect endpoints of the local proxy and the one place that puts them
// into the route table's handlers.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "proxy/error.hpp"
#include "proxy/http.hpp"
#include "proxy/routes.hpp"
#include "proxy/server_state.hpp"
#include "records/enums.hpp"

namespace velmora::proxy::handlers {

// Every endpoint built so far; the ones still unset answer "not available".
RouteHandlers endpoint_route_handlers();

// ---- Anthropic Messages (Claude Code, Claude Desktop)

// Serves one Messages request: relayed unchanged to an Anthropic provider,
// converted (streamed or whole) for a Chat Completions, Responses or
// Gemini one. `path_prefix` is cut off the path to give the upstream
// endpoint.
boost::asio::awaitable<ProxyResult<ProxyResponse>> handle_messages(const ProxyServerState& state, ProxyRequest request,
                                                                  std::string_view tag, std::string_view app_type_str,
                                                                  std::optional<std::string_view> path_prefix,
                                                                  records::AppType app);

boost::asio::awaitable<ProxyResult<ProxyResponse>> handle_claude_messages_route(const ProxyServerState& state,
                                                                               ProxyRequest request);
boost::asio::awaitable<ProxyResult<ProxyResponse>> handle_claude_desktop_messages(const ProxyServerState& state,
                                                                                 ProxyRequest request);
boost::asio::awaitable<ProxyResult<ProxyResponse>> handle_claude_desktop_models(const ProxyServerState& state,
                                                                               ProxyRequest request);

// The gateway checks (blocking: they read the database). The route switch
// first; then the bearer token, compared in constant time and never logged.
ProxyResult<void> check_claude_desktop_route_enabled(const ProxyServerState& state);
ProxyResult<void> check_claude_desktop_gateway_auth(const ProxyServerState& state, const Fields& headers);

// ---- Gemini

// Relays a Gemini API call unchanged to the current Gemini provider.
boost::asio::awaitable<ProxyResult<ProxyResponse>> handle_gemini(const ProxyServerState& state, ProxyRequest request);

}  // namespace velmora::proxy::handlers
