/*
 * Runs the three routes through one coroutine: decode and parse the body, build the context,
 * forward, then pick the reply. The order matters, because forwarding stores the provider that
 * served in the context, and the choice of reply reads it from there. The route value decides the
 * endpoint literal, whether a tool index is built and which usage profile a passthrough reply
 * gets.
 */
#include "proxy/handlers/codex_routes.hpp"

#include "proxy/content_encoding.hpp"
#include "proxy/handlers/codex_errors.hpp"
#include "proxy/handlers/codex_replies.hpp"
#include "proxy/handlers/common.hpp"
#include "proxy/providers/codex_tools.hpp"
#include "proxy/providers/provider_format.hpp"

namespace velmora::proxy::handlers {

namespace {

namespace asio = boost::asio;

enum class CodexRoute { Responses, ResponsesCompact, ChatCompletions };

asio::awaitable<ProxyResult<ProxyResponse>> handle_codex_route(const ProxyServerState& state, ProxyRequest request,
                                                               CodexRoute route) {
  const std::string_view literal = route == CodexRoute::Responses          ? "/responses"
                                   : route == CodexRoute::ResponsesCompact ? "/responses/compact"
                                                                           : "/chat/completions";
  const bool responses = route != CodexRoute::ChatCompletions;

  auto decoded = decompress_request_body(request.message, std::move(request.message.body()));
  if (!decoded) co_return std::unexpected(std::move(decoded).error());
  auto body = parse_request_body(*decoded);
  if (!body) co_return std::unexpected(std::move(body).error());
  // The parsed value owns its data, so the text is no longer needed while the request is being
  // forwarded.
  decoded->clear();

  HeaderMap headers = client_header_map(request.message);
  auto context = co_await make_request_context(state, *body, headers, records::AppType::Codex, "Codex", "codex");
  if (!context) co_return std::unexpected(std::move(context).error());

  // The client's own path is dropped and only its query kept: "/v1/responses?a=1" is forwarded as
  // "/responses?a=1".
  const std::string endpoint = endpoint_with_query(request.target(), literal);
  const bool stream = is_stream_request(*body);
  // Built before forwarding: the converting replies give upstream tool
  // calls back their Responses item types from it.
  CodexToolIndex tools;
  if (responses) tools = index_request_tools(*body);

  const RequestForwarder forwarder = build_forwarder(*context, state);
  auto forwarded = co_await forward_and_track(state, forwarder, *context, records::AppType::Codex,
                                              forward_items(request, std::move(headers), endpoint), *body, stream);
  // Only forwarding failures take the Codex error shape here; the earlier steps return their
  // ProxyError to the caller.
  if (!forwarded) co_return codex_proxy_error_response(*context, endpoint, forwarded.error());

  ForwardResult result = std::move(*forwarded);
  UpstreamResponse upstream = std::move(result.response.response);
  // Asked after forwarding, since failover may have moved the request to a provider of another
  // dialect than the first candidate's.
  if (responses && is_responses_path_for_anthropic(*context->provider, endpoint))
    co_return co_await handle_codex_anthropic_response(std::move(upstream), tools, *context, state,
                                                       std::move(result.guard), stream);
  if (responses && is_responses_path_for_chat(*context->provider, endpoint))
    co_return co_await handle_codex_chat_response(std::move(upstream), tools, *context, state, std::move(result.guard),
                                                  stream);
  // Reached by every Chat Completions request, and by Responses requests whose provider needs no
  // conversion.
  co_return co_await build_passthrough_response(std::move(upstream), *context, state,
                                                responses ? usage::kResponsesProfile : usage::kChatCompletionsProfile,
                                                std::move(result.guard));
}

}  // namespace

std::string endpoint_with_query(std::string_view target, std::string_view endpoint) {
  // For "/v1/responses?a=1" the mark is at 13, and the text from there, "?a=1", is appended with
  // its "?".
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::string(endpoint);
  std::string out(endpoint);
  out += target.substr(q);
  return out;
}

// Not a coroutine: it passes on the awaitable of the shared one. That keeps a reference to
// `state`, which must outlive the request.
asio::awaitable<ProxyResult<ProxyResponse>> handle_responses(const ProxyServerState& state, ProxyRequest request) {
  return handle_codex_route(state, std::move(request), CodexRoute::Responses);
}

asio::awaitable<ProxyResult<ProxyResponse>> handle_responses_compact(const ProxyServerState& state, ProxyRequest request) {
  return handle_codex_route(state, std::move(request), CodexRoute::ResponsesCompact);
}

asio::awaitable<ProxyResult<ProxyResponse>> handle_chat_completions(const ProxyServerState& state, ProxyRequest request) {
  return handle_codex_route(state, std::move(request), CodexRoute::ChatCompletions);
}

}  // namespace velmora::proxy::handlers
