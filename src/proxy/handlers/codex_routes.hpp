#pragma once
// The OpenAI-dialect routes of the proxy: Responses, its compact form and
// Chat Completions. Whatever tool calls them, their requests are Codex
// requests: served, counted and logged under the app "codex". The body is
// decoded (gzip, deflate, br, zstd), forwarded unchanged (the upstream
// attempt translates it for a provider of another dialect) and the reply
// chosen by the dialect of the provider that served: relayed as it is, or
// converted from Chat Completions or Anthropic Messages into Responses.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "proxy/http.hpp"
#include "proxy/server_state.hpp"

namespace velmora::proxy::handlers {

// The endpoint literal, with "?" and the query as the client wrote it when
// the target has one ("?" alone for an empty query).
std::string endpoint_with_query(std::string_view target, std::string_view endpoint);

boost::asio::awaitable<ProxyResult<ProxyResponse>> handle_responses(const ProxyServerState& state, ProxyRequest request);
boost::asio::awaitable<ProxyResult<ProxyResponse>> handle_responses_compact(const ProxyServerState& state,
                                                                            ProxyRequest request);
boost::asio::awaitable<ProxyResult<ProxyResponse>> handle_chat_completions(const ProxyServerState& state,
                                                                           ProxyRequest request);

}  // namespace velmora::proxy::handlers
