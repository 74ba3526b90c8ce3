#pragma once
// What every dialect endpoint does around its own conversion: parse the
// client body, build the request context (database reads on the blocking
// pool), forward through the failover loop, write the failed-request row
// when forwarding fails, then relay the reply unchanged or convert it
// (streamed through a StreamConverter, or read whole), and hand the usage
// row to a detached writer. Also the diagnostics that name a reply the
// proxy could not read (never the whole body in an error-level line).
//
// A handler is, in outline:
//   auto body = parse_request_body(req.message.body());            // 500 on bad JSON
//   auto ctx = co_await make_request_context(state, *body, headers, app, tag, app_text);
//   auto fwd = co_await forward_and_track(state, *ctx, app, items, *body, stream);
//   ... relay (build_passthrough_response) or convert (convert_stream +
//       stream_usage_collector + timed_event_stream, or read_decoded_body +
//       converted_json_response + spawn_buffered_usage)

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/clients/hyper_client.hpp"
#include "proxy/error.hpp"
#include "proxy/forwarder.hpp"
#include "proxy/handler_context.hpp"
#include "proxy/http.hpp"
#include "proxy/server_state.hpp"
#include "proxy/usage/parser.hpp"
#include "proxy/usage/relay.hpp"

namespace velmora::proxy::streaming {
class StreamConverter;
}

namespace velmora::proxy::handlers {

inline constexpr std::string_view kHandlersTarget = "zembra_lib::proxy::handlers";

// ---- the request

// The client body as JSON; Internal "Failed to parse request body: {}".
// The values are built in `sp` (default storage when none is given).
ProxyResult<boost::json::value> parse_request_body(std::string_view bytes, const boost::json::storage_ptr& sp = {});
// True only when the body's `stream` member is the JSON value true.
bool is_stream_request(const boost::json::value& body);

// Whether building a request context reads the database (the first
// request after a change of settings): then it goes through
// make_request_context; else new_request_context may run on this thread.
bool request_context_needs_pool(const ProxyServerState& state, std::string_view app_type_str);

// new_request_context on the blocking pool (it reads the database).
boost::asio::awaitable<ProxyResult<RequestContext>> make_request_context(const ProxyServerState& state,
                                                                        const boost::json::value& body,
                                                                        const HeaderMap& headers,
                                                                        records::AppType app, std::string_view tag,
                                                                        std::string_view app_type_str);

// What every upstream attempt of the request receives: the method, the
// endpoint, the client's header lines and their casing. The header lines
// and the request's casing record are moved in, not copied: the handler
// has no use for them afterwards.
ForwardRequestItems forward_items(ProxyRequest& request, HeaderMap headers, std::string endpoint);

// forward_request over the context's chain with `forwarder` (built from
// the context by build_forwarder; the caller keeps it, so that this
// coroutine's frame stays small). On failure the provider that failed
// (when one was tried) becomes the context's provider, the failed row is
// written and the error returned. On success the serving provider and the
// model actually sent go into the context.
boost::asio::awaitable<ProxyResult<ForwardResult>> forward_and_track(const ProxyServerState& state,
                                                                    const RequestForwarder& forwarder,
                                                                    RequestContext& context, records::AppType app,
                                                                    const ForwardRequestItems& items,
                                                                    const boost::json::value& body, bool is_stream);

// One failed-request row (zero tokens, the error's status and user text),
// written off the request's path; a write failure is only logged.
void log_failed_request(const ProxyServerState& state, const RequestContext& context, bool is_stream,
                        const ProxyError& error);

// ---- the reply

// The relay's view of the request after forwarding.
usage::RelayContext relay_context(const RequestContext& context);

// The upstream reply relayed as it is (streamed when it is an event
// stream, else read whole), its usage logged with `profile`; the guard is
// held until the reply, or its stream, is done.
boost::asio::awaitable<ProxyResult<ProxyResponse>> build_passthrough_response(
    UpstreamResponse response, const RequestContext& context, const ProxyServerState& state,
    const usage::UsageParserProfile& profile, std::optional<ActiveConnectionGuard> guard);

// The upstream bytes through a stream converter, one frame per piece; an
// upstream read error goes to the converter, which reports it in-stream.
ChunkStream convert_stream(ChunkStream upstream, std::unique_ptr<streaming::StreamConverter> converter);

// The timeouts of the tool's settings; all 0 (no limit) with auto-failover off.
std::uint64_t first_byte_timeout_of(const RequestContext& context);
std::uint64_t idle_timeout_of(const RequestContext& context);
std::chrono::seconds non_streaming_timeout_of(const RequestContext& context);

// A converted event stream for the client: status 200 with exactly
// Content-Type text/event-stream and Cache-Control no-cache, the frames
// under the first-byte and idle timeouts (their log lines tagged `tag`),
// the collector fed on the way,
// the guard held until the stream is done.
ProxyResponse timed_event_stream(ChunkStream frames, std::string tag, const RequestContext& context,
                                 std::optional<usage::SseUsageCollector> collector,
                                 std::optional<ActiveConnectionGuard> guard);

// A converted whole reply: the upstream status and headers without the body
// framing, hop-by-hop and content-type headers, then Content-Type
// application/json.
ProxyResponse converted_json_response(std::uint16_t status, HeaderMap upstream_headers, std::string body);

// ---- usage rows

// Whether any of the four counts is non-zero.
bool has_tokens(const usage::TokenUsage& usage);
// Milliseconds since `start`, truncated.
std::uint64_t millis_since(std::chrono::steady_clock::time_point start);

// The row of a proxied request, written by the request-log writer off the
// request's path: nothing when logging is off or every count is 0; a
// failure is logged "[USG-001] 记录使用量失败: {}".
void spawn_usage_log(usage::UsageLogRequest request);

// The model a whole converted reply is logged under: its "model" when a
// non-empty string, else the context's effective model, else the request
// model.
std::string reply_model(const boost::json::value& reply, const RequestContext& context);

// The row of a whole reply: model by reply_model, no first-token time.
// Nothing without usage or with all counts 0.
void spawn_buffered_usage(const ProxyServerState& state, const RequestContext& context,
                          std::optional<usage::TokenUsage> usage, const boost::json::value& reply,
                          std::uint16_t status, bool is_streaming = false);

// What a converted stream's completion owns.
struct UsageCapture {
  ProxyServerState state;
  std::string provider_id;
  std::string request_model;
  // The effective model when set, else the request model.
  std::string fallback_model;
  std::string session_id;
  std::chrono::steady_clock::time_point start;
  std::string app_type;
  std::uint16_t status = 0;
};
UsageCapture usage_capture(const ProxyServerState& state, const RequestContext& context, std::uint16_t status);

// Called once when a converted stream ends, with the kept events and the
// time to the first of them.
using StreamDone = std::function<void(const UsageCapture&, usage::Events, std::optional<std::uint64_t>)>;

// The collector of a converted stream (none when logging is off): keeps the
// events `filter` lets through and calls `done` once at the end.
std::optional<usage::SseUsageCollector> stream_usage_collector(UsageCapture capture, usage::EventFilter filter,
                                                               StreamDone done);

// The usual completion: `parse` the kept events; without usage, or with
// every count 0, the debug line `skip_line` and no row; else the row with
// the usage's model (the fallback model when it names none), streaming.
void log_stream_usage(const UsageCapture& capture, usage::Events events, std::optional<std::uint64_t> first_token_ms,
                      std::optional<usage::TokenUsage> (*parse)(usage::Events), std::string_view skip_line);

// ---- diagnostics

// After leading U+FEFF and white space, the text starts with "data:",
// "event:", "id:", "retry:" or ":".
bool looks_like_sse(std::string_view text);
// "(content-type: {}; content-encoding: {}; body[..120]: '{}')": the
// first 120 characters, CR dropped, LF as \n, other controls as U+FFFD,
// "…" when cut.
std::string upstream_body_diagnostic(const HeaderMap& headers, std::string_view body);
// TransformError: the error's text (its inner text for a TransformError),
// a blank and the diagnostic.
ProxyError transform_error_with_diagnostic(const ProxyError& error, const HeaderMap& headers, std::string_view body);
// TransformError "{prefix}: {parse error} {diagnostic}".
ProxyError parse_error_with_diagnostic(std::string_view prefix, std::string_view parse_error,
                                       const HeaderMap& headers, std::string_view body);
// The body for an error-level line: the diagnostic; the whole body follows
// at debug level only (replies can carry user content).
void log_unreadable_body(std::string_view message, const HeaderMap& headers, std::string_view body);

}  // namespace velmora::proxy::handlers
