#pragma once
// Relaying a successful upstream reply to the client and capturing its
// usage for the request log.
//
// An event stream is passed through chunk by chunk, byte for byte, under a
// first-byte and an idle timeout; a tap splits the passing bytes into
// events and hands the usable JSON payloads to a collector, which writes
// the row once when the stream ends or the client goes away. Any other
// reply is read whole under the non-streaming timeout, decoded when the
// upstream compressed it, parsed for usage and sent in one piece. Rows are
// written by the request log writer; the client's answer never waits for
// them.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/clients/header_map.hpp"
#include "proxy/clients/hyper_client.hpp"
#include "proxy/http.hpp"
#include "proxy/server_state.hpp"
#include "proxy/usage/parser.hpp"

namespace velmora::proxy::usage {

inline constexpr std::string_view kRelayTarget = "zembra_lib::proxy::response_processor";

// What the relay and the row need of the request.
struct RelayContext {
  std::string tag;
  std::string app_type;
  std::string provider_id;
  std::string request_model;
  std::optional<std::string> billing_model;
  std::optional<std::string> session_id;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // autoFailoverEnabled and the three timeouts of the tool.
  bool auto_failover_enabled = false;
  std::uint32_t streaming_first_byte_timeout = 0;
  std::uint32_t streaming_idle_timeout = 0;
  std::uint32_t non_streaming_timeout = 0;

  const std::string& billing_request_model() const { return billing_model ? *billing_model : request_model; }
};

// ---- headers

// Removes the hop-by-hop headers and every header a Connection header names.
void strip_hop_by_hop_headers(HeaderMap& headers);
// The trimmed text when it is a valid header name.
std::optional<std::string> parse_header_name(std::string_view text);
// "name=value, ..." in map order; values that can carry a secret
// (cookies, credentials, tokens, keys) are masked.
std::string format_headers_for_log(const HeaderMap& headers);
// Removes Content-Encoding, Content-Length and Transfer-Encoding.
void strip_body_framing_headers(HeaderMap& headers);

// ---- usage capture

bool is_logging_enabled(const ProxyServerState& state);

// The completion of a collector: the events, the time to the first one,
// and the error that ended the stream, if one did.
using UsageCompletion =
    std::function<void(std::vector<boost::json::value>, std::optional<std::uint64_t>, std::optional<std::string>)>;

// Gathers a stream's usable events and hands them to its completion
// exactly once. Copies share one state.
class SseUsageCollector {
 public:
  SseUsageCollector(std::chrono::steady_clock::time_point start, UsageCompletion on_complete, EventFilter filter);

  EventFilter event_filter() const { return state_->filter; }
  void push(boost::json::value event);
  // The first call completes; later calls on any copy do nothing.
  void finish(std::optional<std::string> error = std::nullopt);

 private:
  struct State {
    std::chrono::steady_clock::time_point start;
    UsageCompletion on_complete;
    EventFilter filter;
    std::mutex mutex;
    std::vector<boost::json::value> events;
    std::optional<std::chrono::steady_clock::time_point> first_event_at;
    std::atomic<bool> finished{false};
  };
  std::shared_ptr<State> state_;
};

// Finishes its collector when dropped while still armed (the client went
// away before the stream ended).
class UsageFinishGuard {
 public:
  explicit UsageFinishGuard(std::optional<SseUsageCollector> collector) : collector_(std::move(collector)) {}
  UsageFinishGuard(const UsageFinishGuard&) = delete;
  UsageFinishGuard& operator=(const UsageFinishGuard&) = delete;
  ~UsageFinishGuard();
  void disarm() { collector_.reset(); }

 private:
  std::optional<SseUsageCollector> collector_;
};

// One row's arguments.
struct UsageLogRequest {
  std::optional<std::uint64_t> first_token_ms;
  TokenUsage usage;
  std::optional<std::string> session_id;
  // The server's state, read during the call only (the row's job must not
  // keep the server alive): never null.
  const ProxyServerState* state = nullptr;
  std::string provider_id;
  std::string app_type;
  std::string model;
  std::string request_model;
  std::string billing_request_model;
  std::uint64_t latency_ms = 0;
  std::uint16_t status = 0;
  bool is_streaming = false;
  std::optional<std::string> error_message;
};

// Hands the row to the writer: billing, pricing model, row id, then the
// writer's insert. Failures are logged "[USG-001] 记录使用量失败: {}".
void log_usage(UsageLogRequest request);

// The collector of a plain relayed stream; none when logging is off.
std::optional<SseUsageCollector> create_usage_collector(const RelayContext& ctx, const ProxyServerState& state,
                                                        std::uint16_t status, const UsageParserProfile& profile);

// The row of a buffered reply; nothing when logging is off.
void spawn_response_usage_log(const ProxyServerState& state, const RelayContext& ctx, TokenUsage usage,
                              std::string model, std::string request_model, std::uint16_t status, bool is_streaming);

// ---- the relay

// The timed relay of a chunk stream: seconds of 0 mean no limit.
std::shared_ptr<BodyStream> stream_with_timeouts(ChunkStream inner, std::string tag,
                                                 std::optional<SseUsageCollector> collector,
                                                 std::uint64_t first_byte_seconds, std::uint64_t idle_seconds);

struct DecodedBody {
  HeaderMap headers;
  std::uint16_t status = 0;
  std::string body;
};

// The whole body within `timeout` (zero: no limit), decoded when the
// upstream compressed it with codings the proxy can undo.
boost::asio::awaitable<ProxyResult<DecodedBody>> read_decoded_body(UpstreamResponse response,
                                                                  std::chrono::seconds timeout, std::string tag);

// `state` must outlive the returned work (the caller's server does).
boost::asio::awaitable<ProxyResult<ProxyResponse>> process_response(UpstreamResponse response, RelayContext ctx,
                                                                   const ProxyServerState& state,
                                                                   const UsageParserProfile& profile);

}  // namespace velmora::proxy::usage
