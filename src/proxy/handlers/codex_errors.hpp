#pragma once
// How the Codex routes (Responses, Responses compact, Chat Completions)
// answer failures: in the OpenAI error shape the Codex client shows its
// user, naming the provider, the model and the endpoint, so that a user
// can tell the proxy's failures from the upstream's.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "proxy/clients/hyper_client.hpp"
#include "proxy/error.hpp"
#include "proxy/handler_context.hpp"
#include "proxy/http.hpp"

namespace velmora::proxy::handlers {

// The "code" of a proxy error kind in the Codex error body.
std::string_view codex_error_code(ProxyErrorKind kind) noexcept;

// White-space runs folded into single blanks; more than 1800 characters are
// cut and marked "…(truncated)".
std::string normalize_codex_error_message(std::string_view text);

// The text cut at the last character boundary at or below `max_bytes`,
// marked "…(truncated)" when anything was cut.
std::string truncate_text_bytes(std::string_view text, std::size_t max_bytes);

// The reply to a forwarding failure: the error's status (500 outside
// 100..999) and {"error": {message, type, code, param, provider, model,
// endpoint[, upstream_status]}}.
ProxyResult<ProxyResponse> codex_proxy_error_response(const RequestContext& context, std::string_view endpoint,
                                                      const ProxyError& error);

// The reply to an upstream answer outside 2xx: its body folded into the
// OpenAI error object, its status and its headers (without framing,
// hop-by-hop and content-type) kept, content-type "application/json".
boost::asio::awaitable<ProxyResult<ProxyResponse>> convert_codex_error_response(UpstreamResponse response,
                                                                                const RequestContext& context);

}  // namespace velmora::proxy::handlers
