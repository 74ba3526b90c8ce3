/*
 * Decides what happens to each request the local proxy receives. serve matches the path against a
 * constant table, then checks the method, then, except on the Claude Desktop routes, that the
 * request is local; the first check that fails settles the answer. Health, status and model list
 * are answered here from the server state, while other routes go to the handler function the
 * router was built with, and an error result from it becomes a JSON error response. The router
 * keeps the state and handlers for its whole life, and handlers receive that state by reference.
 */
#include "proxy/routes.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/field.hpp>

#include <fstream>
#include <iterator>

#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/blocking.hpp"
#include "proxy/messages.hpp"

namespace velmora::proxy {

namespace asio = boost::asio;

namespace {

using M = RouteMethod;
using H = RouteHandlerId;

constexpr RouteEntry kRoutes[] = {
    {"/health", M::Get, H::Health},
    {"/status", M::Get, H::Status},
    {"/v1/messages", M::Post, H::ClaudeMessages},
    {"/claude/v1/messages", M::Post, H::ClaudeMessages},
    {"/claude-desktop/v1/models", M::Get, H::ClaudeDesktopModels},
    {"/claude-desktop/v1/messages", M::Post, H::ClaudeDesktopMessages},
    {"/chat/completions", M::Post, H::ChatCompletions},
    {"/v1/chat/completions", M::Post, H::ChatCompletions},
    {"/v1/v1/chat/completions", M::Post, H::ChatCompletions},
    {"/codex/v1/chat/completions", M::Post, H::ChatCompletions},
    {"/models", M::Get, H::Models},
    {"/v1/models", M::Get, H::Models},
    {"/responses", M::Post, H::Responses},
    {"/v1/responses", M::Post, H::Responses},
    {"/v1/v1/responses", M::Post, H::Responses},
    {"/codex/v1/responses", M::Post, H::Responses},
    {"/responses/compact", M::Post, H::ResponsesCompact},
    {"/v1/responses/compact", M::Post, H::ResponsesCompact},
    {"/v1/v1/responses/compact", M::Post, H::ResponsesCompact},
    {"/codex/v1/responses/compact", M::Post, H::ResponsesCompact},
    {"/v1beta/", M::Any, H::Gemini, true},
    {"/gemini/v1beta/", M::Any, H::Gemini, true},
    {"/gemini/v1/", M::Any, H::Gemini, true},
};

// Sets rest only for a catch-all route, as a view into path. At least one character must follow
// the prefix: "/v1beta/models/x" gives "models/x", while "/v1beta/" alone matches nothing and ends
// as a 404.
const RouteEntry* match_route(std::string_view path, std::string_view& rest) {
  for (const auto& route : kRoutes) {
    if (!route.catch_all) {
      if (path == route.path) return &route;
    } else if (path.size() > route.path.size() && path.starts_with(route.path)) {
      rest = path.substr(route.path.size());
      return &route;
    }
  }
  return nullptr;
}

bool method_allowed(M method, http::verb verb) {
  switch (method) {
    // HEAD is taken wherever GET is; the connection code leaves out the body when it writes the
    // reply.
    case M::Get: return verb == http::verb::get || verb == http::verb::head;
    case M::Post: return verb == http::verb::post;
    case M::Any: return true;
  }
  return false;
}

// The Claude Desktop gateway checks a bearer token of its own.
bool is_authenticated_route(H handler) { return handler == H::ClaudeDesktopModels || handler == H::ClaudeDesktopMessages; }

ProxyResponse empty_status(unsigned status) {
  ProxyResponse res;
  res.status = status;
  return res;
}

// The host part of a Host header value: without the port, IPv6 literals
// without their brackets.
std::string_view host_name(std::string_view host) {
  if (host.starts_with('[')) {
    auto close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(1, close - 1);
  }
  if (auto colon = host.rfind(':'); colon != std::string_view::npos && host.find(':') == colon)
    return host.substr(0, colon);
  return host;
}

bool is_loopback_name(std::string_view name, std::string_view bound) {
  // The names every local client sends, without parsing.
  if (name == "127.0.0.1" || name == bound) return true;
  // The length test spares other names the lowercase copy; "localhost" has nine letters.
  if (name.size() == 9 && base::ascii_lowercase(name) == "localhost") return true;
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(std::string(name), ec);
  // Past this point only literal addresses count: a host name other than "localhost" or the bound
  // text does not parse and is refused.
  if (ec) return false;
  if (addr.is_loopback()) return true;
  // Compared as addresses rather than text, so two spellings of one IPv6 address match. A bound
  // address that does not parse matches nothing here.
  auto bound_addr = asio::ip::make_address(std::string(bound), ec);
  return !ec && bound_addr == addr;
}

// An empty file is a success with empty text, so callers must look at ok and not at the text to
// detect a failure.
std::string read_text_file(const std::filesystem::path& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  if (!ok) return {};
  std::string text(std::istreambuf_iterator<char>(in), {});
  ok = !in.bad();
  return text;
}

}  // namespace

std::span<const RouteEntry> proxy_routes() { return kRoutes; }

ProxyResponse ProxyResponse::json(unsigned status, std::string body) {
  ProxyResponse res;
  res.status = status;
  res.headers.set(http::field::content_type, "application/json");
  res.body = std::move(body);
  return res;
}

ProxyResponse ProxyResponse::from_error(ProxyError error) {
  auto reply = proxy_error_into_response(std::move(error));
  return json(reply.status, std::move(reply.body));
}

bool is_local_request(const Fields& headers, std::string_view bound_address) {
  // The mere presence of an Origin header refuses the request, even if its value names a loopback
  // address.
  if (headers.find(http::field::origin) != headers.end()) return false;
  auto host = headers.find(http::field::host);
  if (host == headers.end()) return true;  // only HTTP/1.0 clients leave it out; browsers never do
  std::string_view value(host->value().data(), host->value().size());
  return is_loopback_name(host_name(base::trim(value)), bound_address);
}

ProxyResponse handle_health() {
  std::string body = "{\"status\":\"healthy\",\"timestamp\":";
  // Written as a string literal by the JSON writer, which adds the quotes; the surrounding text
  // must not add its own.
  json::append_string_literal(body, base::format_rfc3339(base::utc_now()));
  body += '}';
  return ProxyResponse::json(200, std::move(body));
}

ProxyResponse handle_status(const ProxyServerState& state) {
  return ProxyResponse::json(200, proxy_status_json(state.status->read()));
}

asio::awaitable<ProxyResponse> handle_models(const ProxyServerState& state) {
  static constexpr std::string_view kEmpty = "{\"models\":[]}";
  const auto& source = state.deps->codex_catalog;
  bool stale = true;
  std::optional<std::string> catalog;
  // Runs on the blocking pool because it reads files. It writes to locals of this coroutine by
  // reference, so the coroutine must await it before reading them.
  auto guard = [&] {
    if (!source.managed_catalog_path || !source.read_config_text || !source.managed_model_catalog_path) return;
    auto managed = source.managed_catalog_path();
    auto config = source.read_config_text();
    if (!config) return;
    auto named = source.managed_model_catalog_path(*config, managed);
    if (!named) return;
    // Cleared once the config names a managed catalogue. If that file then cannot be read, is not
    // UTF-8 or does not parse, the reply is still the empty list but the stale message is not
    // logged.
    stale = false;
    bool ok = false;
    std::string text = read_text_file(*named, ok);
    if (ok && base::is_valid_utf8(text)) {
      if (auto parsed = json::parse(text)) catalog = json::write_compact(*parsed);
    }
  };
  co_await run_blocking(*state.deps->blocking, guard);
  if (stale) base::log::debug(msg::kHandlersTarget, msg::kStaleCatalogGuard);
  co_return ProxyResponse::json(200, catalog ? std::move(*catalog) : std::string(kEmpty));
}

// The address is read from the member state_, since the parameter has been moved from by then;
// this relies on state_ being declared before bound_address_. It is copied once, so the status
// must already hold the listen address when the router is built, as the server's start ensures.
ProxyRouter::ProxyRouter(ProxyServerState state, RouteHandlers handlers)
    : state_(std::move(state)), handlers_(std::move(handlers)),
      bound_address_(state_.status->with_read([](const ProxyStatus& s) { return s.address; })) {}

const Handler& ProxyRouter::handler_for(RouteHandlerId id) const {
  switch (id) {
    case H::ClaudeMessages: return handlers_.claude_messages;
    case H::ClaudeDesktopModels: return handlers_.claude_desktop_models;
    case H::ClaudeDesktopMessages: return handlers_.claude_desktop_messages;
    case H::ChatCompletions: return handlers_.chat_completions;
    case H::Responses: return handlers_.responses;
    case H::ResponsesCompact: return handlers_.responses_compact;
    // Health, Status and Models are answered in serve before this is called. A new handler id
    // needs its own case here, or its requests go to the Gemini handler.
    default: return handlers_.gemini;
  }
}

namespace {

// An answer known before anything is awaited.
asio::awaitable<ProxyResponse> answer_now(ProxyResponse res) { co_return res; }

// The handler's result as the client's response. A coroutine of its own,
// holding only the handler's work and its result: the request itself
// lives in the handler's frame.
asio::awaitable<ProxyResponse> handler_response(asio::awaitable<ProxyResult<ProxyResponse>> work) {
  ProxyResult<ProxyResponse> result = co_await std::move(work);
  if (!result) co_return ProxyResponse::from_error(std::move(result.error()));
  co_return std::move(*result);
}

}  // namespace

// Not a coroutine itself: the route is chosen at the call, and only the
// work that waits (the handler, the catalogue) gets a frame.
asio::awaitable<ProxyResponse> ProxyRouter::serve(Request request) {
  std::string_view target(request.target().data(), request.target().size());
  // Without a "?" find gives npos and the whole target is the path. With one,
  // "/v1/messages?beta=true" is matched as "/v1/messages".
  std::string_view path = target.substr(0, target.find('?'));
  std::string_view rest;
  const RouteEntry* route = match_route(path, rest);
  if (!route) return answer_now(empty_status(404));
  if (!method_allowed(route->method, request.method())) {
    ProxyResponse res = empty_status(405);
    // A route open to any method cannot fail the check above, so these two values cover the table.
    res.headers.set(http::field::allow, route->method == M::Get ? "GET,HEAD" : "POST");
    return answer_now(std::move(res));
  }
  // The Claude Desktop routes skip the local check, as their handlers check a token instead.
  if (!is_authenticated_route(route->handler)) {
    if (!is_local_request(request, bound_address_))
      return answer_now(ProxyResponse::json(
          403, proxy_error_into_response(ProxyError::invalid_request(std::string(msg::kForeignRequest))).body));
  }
  switch (route->handler) {
    case H::Health: return answer_now(handle_health());
    case H::Status: return answer_now(handle_status(state_));
    case H::Models: return handle_models(state_);
    default: break;
  }
  const Handler& handler = handler_for(route->handler);
  // Calling an empty std::function would throw, so an endpoint without a handler is answered with
  // an internal error that names the path.
  if (!handler) {
    return answer_now(ProxyResponse::from_error(
        ProxyError::internal(base::msg::fill(msg::kHandlerNotBuilt, {std::string(path)}))));
  }
  // Taken before the request is moved into the handler's argument below.
  OriginalHeaderCases cases = header_cases_of(request);
  if (base::log::enabled(base::log::Level::Debug))
    base::log::debug(msg::kServerTarget, base::msg::fill(msg::kHeaderCasings, {std::to_string(cases.size())}));
  // Moved in by construction: the fields keep the connection's pool (an
  // assignment would copy every line onto the heap).
  ProxyRequest req{.message = std::move(request), .header_cases = std::move(cases), .path_param = std::string(rest)};
  return handler_response(handler(state_, std::move(req)));
}

// Shared ownership lets each connection hold the router, so the state its handlers refer to stays
// alive until the last connection ends.
std::shared_ptr<ProxyRouter> build_proxy_router(ProxyServerState state, RouteHandlers handlers) {
  return std::make_shared<ProxyRouter>(std::move(state), std::move(handlers));
}

}  // namespace velmora::proxy
