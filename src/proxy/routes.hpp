#pragma once
// The route table of the local proxy: which paths exist, which methods each
// accepts and which handler serves it, and the three service endpoints
// that answer without an upstream (health, status, Codex model catalogue).

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "proxy/http.hpp"
#include "proxy/server_state.hpp"

namespace velmora::proxy {

// The largest request body the table accepts.
inline constexpr std::size_t kRequestBodyLimit = 209'715'200;

// A route's handler. The state is the router's own, which outlives every
// request it serves: the handler's work may keep the reference.
using Handler =
    std::function<boost::asio::awaitable<ProxyResult<ProxyResponse>>(const ProxyServerState&, ProxyRequest)>;

enum class RouteMethod { Get, Post, Any };
enum class RouteHandlerId {
  Health,
  Status,
  ClaudeMessages,
  ClaudeDesktopModels,
  ClaudeDesktopMessages,
  ChatCompletions,
  Models,
  Responses,
  ResponsesCompact,
  Gemini,
};

struct RouteEntry {
  std::string_view path;  // a catch-all route: the prefix, ending in "/"
  RouteMethod method;
  RouteHandlerId handler;
  bool catch_all = false;
};

// The routes in registration order.
std::span<const RouteEntry> proxy_routes();

// The handlers of the dialect endpoints; an empty one answers that its
// endpoint is not available in this version.
struct RouteHandlers {
  Handler claude_messages;
  Handler claude_desktop_models;
  Handler claude_desktop_messages;
  Handler chat_completions;
  Handler responses;
  Handler responses_compact;
  Handler gemini;
};

class ProxyRouter {
 public:
  ProxyRouter(ProxyServerState state, RouteHandlers handlers);

  // Answers one request: 404 for an unknown path, 405 for a method the
  // route does not take, else its handler's response or the response of
  // its error.
  boost::asio::awaitable<ProxyResponse> serve(Request request);

  const ProxyServerState& state() const { return state_; }

 private:
  const Handler& handler_for(RouteHandlerId id) const;

  ProxyServerState state_;
  RouteHandlers handlers_;
  // The address the server was started on (the table is built at start).
  std::string bound_address_;
};

std::shared_ptr<ProxyRouter> build_proxy_router(ProxyServerState state, RouteHandlers handlers = {});

// The service endpoints.
ProxyResponse handle_health();
ProxyResponse handle_status(const ProxyServerState& state);
boost::asio::awaitable<ProxyResponse> handle_models(const ProxyServerState& state);

// Whether a request may reach a route without authentication: no browser
// Origin, and a Host that is a loopback name or the bound address.
bool is_local_request(const Fields& headers, std::string_view bound_address);

}  // namespace velmora::proxy
