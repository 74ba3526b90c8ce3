#pragma once
// The replies of the Responses routes when the serving provider speaks
// another dialect: a Chat Completions or an Anthropic Messages answer
// turned into the Responses event stream or object the Codex client reads,
// with the usage row written on the side and, for Chat providers, the
// answer kept in the chat history for the requests that follow.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/clients/hyper_client.hpp"
#include "proxy/error.hpp"
#include "proxy/forwarder.hpp"
#include "proxy/handler_context.hpp"
#include "proxy/handlers/common.hpp"
#include "proxy/http.hpp"
#include "proxy/providers/codex_tools.hpp"
#include "proxy/server_state.hpp"
#include "proxy/usage/parser.hpp"

namespace velmora::proxy::handlers {

// The completions of the stream collectors: the row from the Responses
// events' usage, none (a debug line) when it is missing or all zero.
void on_codex_chat_stream_done(const UsageCapture& capture, usage::Events events,
                               std::optional<std::uint64_t> first_token_ms);
void on_codex_anthropic_stream_done(const UsageCapture& capture, usage::Events events,
                                    std::optional<std::uint64_t> first_token_ms);

// A Chat Completions answer for the Codex client.
boost::asio::awaitable<ProxyResult<ProxyResponse>> handle_codex_chat_response(
    UpstreamResponse upstream, const CodexToolIndex& tools, const RequestContext& context,
    const ProxyServerState& state, std::optional<ActiveConnectionGuard> guard, bool stream);

// An Anthropic Messages answer for the Codex client.
boost::asio::awaitable<ProxyResult<ProxyResponse>> handle_codex_anthropic_response(
    UpstreamResponse upstream, const CodexToolIndex& tools, const RequestContext& context,
    const ProxyServerState& state, std::optional<ActiveConnectionGuard> guard, bool stream);

// An Anthropic event stream converted on the fly, as a 200 event stream.
ProxyResponse codex_anthropic_sse_response(ChunkStream upstream, const CodexToolIndex& tools,
                                           const RequestContext& context, const ProxyServerState& state,
                                           std::uint16_t status, std::optional<ActiveConnectionGuard> guard);

// Prepared Responses frames, as a 200 event stream.
ProxyResponse codex_events_sse_response(std::vector<std::string> frames, const RequestContext& context,
                                        const ProxyServerState& state, std::uint16_t status,
                                        std::optional<ActiveConnectionGuard> guard);

}  // namespace velmora::proxy::handlers
