// The response relay (streamed and buffered) and the usage capture.

#include "proxy/usage/relay.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>

#include <exception>

#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "proxy/content_encoding.hpp"
#include "proxy/sse.hpp"
#include "proxy/usage/logger.hpp"

namespace velmora::proxy::usage {

namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace log = base::log;

// Carries an upstream reply to the client and queues one usage row for it on the side.
// process_response chooses the path: an event stream is wrapped in a TimedRelay, which passes
// chunks on unchanged while a collector gathers the events that matter, and any other reply is
// read whole, decoded and parsed. Both paths end in log_usage, which hands a job to the
// RequestLogWriter, so pricing and the database work happen on that thread. A stream's row is
// queued once, when the stream ends, fails or is dropped.
constexpr std::string_view kUsageFailed = "[USG-001] 记录使用量失败: {}";

// Tells whether a header value can be split or logged as plain text; an empty value passes.
bool visible_ascii_or_tab(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// Header values that can carry a credential or a session are not logged.
bool is_secret_header(std::string_view name) {
  const std::string lower = base::ascii_lowercase(name);
  for (std::string_view exact : {"set-cookie", "cookie", "authorization", "proxy-authorization", "x-api-key",
                                 "api-key", "x-goog-api-key"})
    if (lower == exact) return true;
  // These match anywhere in the lowercased name, so a harmless header such as
  // "x-ratelimit-remaining-tokens" is masked too. The exact names above cover those that contain
  // none of these parts.
  for (std::string_view part : {"token", "secret", "session", "api-key", "apikey", "password"})
    if (lower.find(part) != std::string::npos) return true;
  return false;
}

Fields to_fields(const HeaderMap& headers) {
  Fields fields;
  for (const auto& e : headers.entries()) fields.insert(e.name, e.value);
  return fields;
}

std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
  auto elapsed = std::chrono::steady_clock::now() - start;
  // A start later than now gives 0; cast to unsigned, a negative span would become an enormous
  // latency.
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::string first_token_text(const std::optional<std::uint64_t>& ms) {
  return ms ? "Some(" + std::to_string(*ms) + ")" : std::string("None");
}

// Reports bad JSON as none through the error code instead of an exception, since replies that are
// not JSON are ordinary here. The nesting limit is raised above Boost.JSON's default of 32 and
// still bounds the parser's work on a deeply nested body.
std::optional<bj::value> parse_json(std::string_view text) {
  boost::system::error_code ec;
  bj::parse_options options;
  options.max_depth = 128;
  bj::value v = bj::parse(text, ec, {}, options);
  if (ec) return std::nullopt;
  return v;
}

// The timed relay of one stream.
class TimedRelay final : public BodyStream {
 public:
  // The members are initialized in the order they are declared, so guard_ and parse_ read the
  // member collector_, which is set by then, and not the parameter that was moved from. Declaring
  // either of them before collector_ would break this. Without a collector and with debug logging
  // off, parse_ is false and chunks pass through unread.
  TimedRelay(ChunkStream inner, std::string tag, std::optional<SseUsageCollector> collector, std::uint64_t first_byte,
             std::uint64_t idle)
      : inner_(std::move(inner)),
        tag_(std::move(tag)),
        collector_(std::move(collector)),
        first_byte_(first_byte),
        idle_(idle),
        guard_(collector_),
        parse_(collector_.has_value() || log::enabled(log::Level::Debug)) {}

  // Gives the next chunk, none at the end, or the error that ended the stream. Each way out other
  // than a chunk goes through end(), and a call after that returns none without touching the inner
  // stream again.
  asio::awaitable<ProxyResult<std::optional<std::string>>> next() override {
    using namespace asio::experimental::awaitable_operators;
    if (ended_) co_return std::nullopt;
    // The first chunk has a limit of its own and each later one gets the idle limit. A limit of 0
    // waits for as long as it takes.
    const std::uint64_t limit = waiting_first_ ? first_byte_ : idle_;
    std::optional<Chunk> item;
    if (limit > 0) {
      // A new timer for each call makes the limit bound the gap before one chunk, not the length
      // of the stream: with an idle limit of 30 seconds, a stream that sends something every 20
      // seconds can run for hours.
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(limit));
      // The side that finishes first cancels the other. as_tuple turns the timer's cancellation
      // into an ordinary result, so losing the race raises no exception.
      auto raced = co_await (inner_->next() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
      if (raced.index() == 1) {
        const std::string_view kind = waiting_first_ ? "首字节" : "静默期";
        log::error(kRelayTarget, "[{}] 流式响应{}超时 ({}秒)", tag_, kind, limit);
        std::string text = "流式响应" + std::string(kind) + "超时";
        // The text is copied here, for the usage row, and moved into the client's error on the
        // next line.
        end(text);
        co_return std::unexpected(ProxyError::timeout(std::move(text)));
      }
      item = std::move(std::get<0>(raced));
    } else {
      item = co_await inner_->next();
    }
    if (!item) {
      end(std::nullopt);
      co_return std::nullopt;
    }
    // An item that is present but holds an error means the upstream broke off, unlike the missing
    // item above, which is a regular end.
    if (!*item) {
      std::string text = std::move(item->error());
      log::error(kRelayTarget, "[{}] 流错误: {}", tag_, text);
      end(text);
      co_return std::unexpected(ProxyError::forward_failed(std::move(text)));
    }
    std::string chunk = std::move(**item);
    if (waiting_first_) {
      log::debug(kRelayTarget, "[{}] 已接收上游流式首包: bytes={}", tag_, chunk.size());
      // Cleared only once a chunk has arrived, so that a timeout before it is reported as the
      // first-byte one.
      waiting_first_ = false;
    }
    // Read before the chunk is moved out to the caller; tap() only looks at it, so the client gets
    // the bytes as they came.
    if (parse_) tap(chunk);
    co_return std::optional<std::string>(std::move(chunk));
  }

 private:
  // The stream is over: the collector gets what it has seen, and the error
  // that ended the stream, if any.
  void end(std::optional<std::string> error) {
    // Set before the collector runs: if its completion throws, a further next() still finds the
    // stream ended.
    ended_ = true;
    if (collector_) collector_->finish(std::move(error));
    // From here on the guard has nothing to do. It is meant for a relay destroyed before its
    // stream ended, for instance when the client leaves, and then finishes the collector without
    // an error.
    guard_.disarm();
  }

  // text_ and pending_ live across calls because chunk boundaries fall anywhere: an event split
  // over two chunks is handled in the call that brings its end.
  void tap(std::string_view chunk) {
    append_utf8_chunk(text_, pending_, chunk);
    while (auto event = take_sse_event(text_)) {
      std::string_view block = *event;
      if (base::trim(block).empty()) continue;
      while (!block.empty()) {
        std::size_t nl = block.find('\n');
        // Without a newline nl is npos, which makes this the whole rest of the block; the next
        // line then empties the block and ends the loop.
        std::string_view line = block.substr(0, nl);
        block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
        // Lines may end in CRLF; the carriage return is not part of the data.
        if (line.ends_with('\r')) line.remove_suffix(1);
        auto data = strip_sse_field(line, "data");
        // Lines of other fields, such as "event:" or "id:", carry no payload and are skipped.
        if (!data) continue;
        if (base::trim(*data) == "[DONE]") {
          log::debug(kRelayTarget, "[{}] <<< SSE: [DONE]", tag_);
          continue;
        }
        // The cheap filter runs on the raw text first, so that most payloads need not be parsed as
        // JSON; a null filter lets all of them through. A payload that is filtered out or is not
        // valid JSON falls to the plain debug line below and is not collected.
        if (collector_ && (!collector_->event_filter() || collector_->event_filter()(*data))) {
          if (auto value = parse_json(*data)) {
            collector_->push(std::move(*value));
            log::debug(kRelayTarget, "[{}] <<< SSE 事件: {}", tag_, *data);
            continue;
          }
        }
        log::debug(kRelayTarget, "[{}] <<< SSE 数据: {}", tag_, *data);
      }
    }
  }

  ChunkStream inner_;
  std::string tag_;
  std::optional<SseUsageCollector> collector_;
  std::uint64_t first_byte_;
  std::uint64_t idle_;
  UsageFinishGuard guard_;
  bool parse_;
  bool waiting_first_ = true;
  bool ended_ = false;
  std::string text_;
  std::string pending_;
};

// The model of a buffered reply's row: `preferred` when non-empty, the
// body's "model", the billing model, the request model.
std::string buffered_model(const std::optional<std::string>& preferred, const bj::value* body,
                           const RelayContext& ctx) {
  if (preferred && !preferred->empty()) return *preferred;
  if (body) {
    const auto* obj = body->if_object();
    const auto* m = obj ? obj->if_contains("model") : nullptr;
    if (m && m->is_string() && !m->get_string().empty()) return std::string(m->get_string());
  }
  return ctx.billing_request_model();
}

}  // namespace

// ---------------------------------------------------------------- headers

std::optional<std::string> parse_header_name(std::string_view text) {
  std::string_view name = base::trim(text);
  // An empty list member, as in "close,,x-a", and anything that is not a valid header token give
  // none, so nothing is erased on their account.
  if (name.empty() || !is_token(name)) return std::nullopt;
  return std::string(name);
}

void strip_hop_by_hop_headers(HeaderMap& headers) {
  // The names are copied out first: erasing "connection" below also removes the values that list
  // them. "Connection: close, X-Trace" makes both "close" and "X-Trace" headers to drop.
  std::vector<std::string> named;
  for (auto value : headers.get_all("connection")) {
    if (!visible_ascii_or_tab(value)) continue;
    std::size_t from = 0;
    for (;;) {
      std::size_t comma = value.find(',', from);
      // For the last member comma is npos and the length is larger than the rest, which substr
      // cuts to the end of the value. After a trailing comma, from equals the size and the member
      // is empty.
      if (auto name = parse_header_name(value.substr(from, comma - from))) named.push_back(std::move(*name));
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
  }
  for (std::string_view name : {"connection", "keep-alive", "proxy-authenticate", "proxy-authorization",
                                "proxy-connection", "te", "trailer", "trailers", "transfer-encoding", "upgrade"})
    headers.erase(name);
  for (const auto& name : named) headers.erase(name);
}

// Gives one line such as "content-type=text/plain, set-cookie=<masked>". The test for a secret
// name comes first, so such a value is masked whatever bytes it holds.
std::string format_headers_for_log(const HeaderMap& headers) {
  std::string out;
  for (const auto& e : headers.entries()) {
    if (!out.empty()) out += ", ";
    out += e.name;
    out += '=';
    if (is_secret_header(e.name)) out += "<masked>";
    else if (!visible_ascii_or_tab(e.value)) out += "<non-utf8>";
    else out += e.value;
  }
  return out;
}

// Called once the body has been decompressed: these headers described the compressed bytes, and an
// old content-length would make the client stop early or wait for more.
void strip_body_framing_headers(HeaderMap& headers) {
  for (std::string_view name : {"content-encoding", "content-length", "transfer-encoding"}) headers.erase(name);
}

// ---------------------------------------------------------------- capture

bool is_logging_enabled(const ProxyServerState& state) {
  // The settings' lock is only ever held for one assignment, so reading
  // never waits long.
  if (!state.config) return true;
  return state.config->with_read([](const records::ProxyConfig& c) { return c.enable_logging; });
}

// The state sits behind a shared pointer, so copies of a collector work on one event list and one
// finished flag.
SseUsageCollector::SseUsageCollector(std::chrono::steady_clock::time_point start, UsageCompletion on_complete,
                                     EventFilter filter)
    : state_(std::make_shared<State>()) {
  state_->start = start;
  state_->on_complete = std::move(on_complete);
  state_->filter = filter;
}

// The time of the first pushed event becomes first_token_ms. With a filter, that is the first
// event that passed it, not the first chunk.
void SseUsageCollector::push(bj::value event) {
  std::lock_guard lock(state_->mutex);
  if (!state_->first_event_at) state_->first_event_at = std::chrono::steady_clock::now();
  state_->events.push_back(std::move(event));
}

void SseUsageCollector::finish(std::optional<std::string> error) {
  // The first call wins and later ones return at once, so the completion runs once and the error
  // it gets is the first caller's.
  if (state_->finished.exchange(true)) return;
  std::vector<bj::value> events;
  std::optional<std::uint64_t> first_token_ms;
  {
    std::lock_guard lock(state_->mutex);
    events = std::move(state_->events);
    // A moved-from vector may hold anything; this makes it empty for certain.
    state_->events.clear();
    if (state_->first_event_at) {
      // Counted from the collector's start and cut to whole milliseconds, so 350.9 ms gives 350; a
      // negative gap gives 0. If no event was pushed, the value stays none.
      auto gap = *state_->first_event_at - state_->start;
      first_token_ms = gap.count() < 0 ? 0
                                       : static_cast<std::uint64_t>(
                                             std::chrono::duration_cast<std::chrono::milliseconds>(gap).count());
    }
  }
  // Called after the lock is released, so that parsing the events and queueing the row do not hold
  // up a push.
  if (state_->on_complete) state_->on_complete(std::move(events), first_token_ms, std::move(error));
}

UsageFinishGuard::~UsageFinishGuard() {
  if (!collector_) return;
  // The completion can throw, and an exception leaving a destructor would end the program.
  try {
    collector_->finish();
  } catch (const std::exception& e) {
    log::warn(kRelayTarget, "usage finish failed: {}", e.what());
  }
}

// Queues the row and returns; the request does not wait for pricing or the database. Without a
// writer the row is dropped with a warning.
void log_usage(UsageLogRequest request) {
  auto* writer = request.state->request_log.get();
  if (!writer) {
    log::warn(kRelayTarget, base::msg::fill(kUsageFailed, {"request log writer unavailable"}));
    return;
  }
  // The job runs on the writer's own thread and gets the database from it:
  // it must not keep the writer (or anything else of the server) alive.
  request.state = nullptr;
  // The lambda is mutable because it moves the request's texts into the row. The job keeps its
  // target and pattern as string views, so both must outlive it, as constants do. The writer logs
  // a failure to build the row with that pattern.
  writer->submit({[req = std::move(request)](RowPricing& pricing) mutable -> base::Result<ProxyRequestLog> {
                    BillingSettings billing = pricing.billing(req.app_type, req.provider_id);
                    // "request" prices the model the client was billed for, while any other
                    // source, the default "response" included, prices the model logged for the
                    // reply. The name is copied, as req.model itself moves into the row further
                    // down.
                    std::string pricing_model =
                        billing.pricing_model_source == "request" ? req.billing_request_model : req.model;
                    // Taken once and before req.usage moves away: the id may be a fresh UUID, and
                    // the debug line and the row have to show the same one.
                    std::string id = request_log_id(req.usage);
                    log::debug(kRelayTarget,
                               "[{}] 记录请求日志: id={}, provider={}, model={}, streaming={}, status={}, "
                               "latency_ms={}, first_token_ms={}, session={}, input={}, output={}, cache_read={}, "
                               "cache_creation={}",
                               req.app_type, id, req.provider_id, req.model, req.is_streaming, req.status,
                               req.latency_ms, first_token_text(req.first_token_ms),
                               req.session_id ? *req.session_id : std::string("none"), req.usage.input_tokens,
                               req.usage.output_tokens, req.usage.cache_read_tokens, req.usage.cache_creation_tokens);
                    // The job runs once: its texts move into the row.
                    ProxyRequestLog record;
                    record.request_id = std::move(id);
                    record.provider_id = std::move(req.provider_id);
                    record.app_type = std::move(req.app_type);
                    record.model = std::move(req.model);
                    record.request_model = std::move(req.request_model);
                    record.pricing_model = std::move(pricing_model);
                    record.usage = std::move(req.usage);
                    record.latency_ms = req.latency_ms;
                    record.first_token_ms = req.first_token_ms;
                    record.status_code = req.status;
                    record.error_message = std::move(req.error_message);
                    record.session_id = std::move(req.session_id);
                    record.is_streaming = req.is_streaming;
                    // Sets the cost and the multiplier text, the fields the lines above leave at
                    // their defaults.
                    return pricing.price(std::move(record), billing.cost_multiplier);
                  },
                  kRelayTarget, kUsageFailed});
}

// With logging off there is no collector, and TimedRelay then parses events only for the debug
// log.
std::optional<SseUsageCollector> create_usage_collector(const RelayContext& ctx, const ProxyServerState& state,
                                                        std::uint16_t status, const UsageParserProfile& profile) {
  if (!is_logging_enabled(state)) return std::nullopt;
  // The completion runs when the stream ends, long after process_response has returned, so it
  // holds copies of the state and the context instead of references.
  auto complete = [state, ctx, status, stream_parser = profile.stream_parser, stream_model = profile.stream_model](
                      std::vector<bj::value> events, std::optional<std::uint64_t> first_token_ms,
                      std::optional<std::string> error) {
    // The events stay alive for the whole lambda, since the model picker reads them a second time
    // below.
    auto usage = stream_parser(events);
    // A stream without readable usage still gets its row, with zero counts. The state pointer
    // refers to the lambda's own copy, which is enough because log_usage clears it before the job
    // is queued.
    UsageLogRequest req{.first_token_ms = first_token_ms,
                        .usage = usage.value_or(TokenUsage{}),
                        .session_id = ctx.session_id,
                        .state = &state,
                        .provider_id = ctx.provider_id,
                        .app_type = ctx.app_type,
                        .model = stream_model(events, ctx.billing_request_model()),
                        .request_model = ctx.request_model,
                        .billing_request_model = ctx.billing_request_model(),
                        .latency_ms = millis_since(ctx.start),
                        .status = status,
                        .is_streaming = true,
                        .error_message = std::move(error)};
    log_usage(std::move(req));
    if (!usage) log::debug(kRelayTarget, "[{}] 流式响应缺少 usage 统计，跳过消费记录", ctx.tag);
  };
  return SseUsageCollector(ctx.start, std::move(complete), profile.event_filter);
}

// Queues through log_usage like the streamed path and starts no thread. A buffered reply has no
// first-token time, and its latency runs from the request's start to this call, after the body was
// read.
void spawn_response_usage_log(const ProxyServerState& state, const RelayContext& ctx, TokenUsage usage,
                              std::string model, std::string request_model, std::uint16_t status, bool is_streaming) {
  if (!is_logging_enabled(state)) return;
  log_usage({.first_token_ms = std::nullopt,
             .usage = std::move(usage),
             .session_id = ctx.session_id,
             .state = &state,
             .provider_id = ctx.provider_id,
             .app_type = ctx.app_type,
             .model = std::move(model),
             .request_model = std::move(request_model),
             .billing_request_model = ctx.billing_request_model(),
             .latency_ms = millis_since(ctx.start),
             .status = status,
             .is_streaming = is_streaming,
             .error_message = std::nullopt});
}

// ---------------------------------------------------------------- relay

std::shared_ptr<BodyStream> stream_with_timeouts(ChunkStream inner, std::string tag,
                                                 std::optional<SseUsageCollector> collector,
                                                 std::uint64_t first_byte_seconds, std::uint64_t idle_seconds) {
  // Both limits are in seconds, and 0 turns one off.
  return std::make_shared<TimedRelay>(std::move(inner), std::move(tag), std::move(collector), first_byte_seconds,
                                      idle_seconds);
}

namespace {

// The body raced against `timeout`. A coroutine of its own, so that the
// timer and the race stay out of read_decoded_body's frame, which is then
// small enough for Asio to reuse instead of taking it from malloc for each
// request.
asio::awaitable<std::expected<std::string, ProxyError>> read_body_within(UpstreamResponse response,
                                                                          std::chrono::seconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  // One timer covers the whole body, unlike the relay of a stream, where each chunk gets a new
  // one.
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  auto raced =
      co_await (read_response_body(std::move(response)) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  // The timer won and the read was cancelled; what had arrived by then is given up, and the caller
  // gets an error instead of a partial body.
  if (raced.index() == 1)
    co_return std::unexpected(ProxyError::timeout("响应体读取超时: " + std::to_string(timeout.count()) +
                                                  "s（上游发完响应头后 body 未到达）"));
  co_return std::move(std::get<0>(raced));
}

}  // namespace

// Reads the whole body and undoes its content encoding. Status and headers are taken first,
// because the response is moved into the read. Only a failed read is an error; a body that cannot
// be decompressed is passed on as it came.
asio::awaitable<ProxyResult<DecodedBody>> read_decoded_body(UpstreamResponse response, std::chrono::seconds timeout,
                                                           std::string tag) {
  DecodedBody out;
  out.status = response.status();
  // Reading the body needs only the body: the headers move out first.
  out.headers = std::move(response.headers());
  std::expected<std::string, ProxyError> body;
  if (timeout.count() > 0) {
    body = co_await read_body_within(std::move(response), timeout);
  } else {
    body = co_await read_response_body(std::move(response));
  }
  if (!body) co_return std::unexpected(std::move(body).error());
  out.body = std::move(*body);
  if (log::enabled(log::Level::Debug))
    log::debug(kRelayTarget, "[{}] 已接收上游响应体: status={}, bytes={}, headers={}", tag, out.status,
               out.body.size(), format_headers_for_log(out.headers));
  auto values = out.headers.get_all("content-encoding");
  auto coding = content_encodings_of(values);
  if (!coding) co_return out;
  log::debug(kRelayTarget, "[{}] 解压非流式响应: content-encoding={}", tag, *coding);
  auto decoded = decompress_body(*coding, out.body);
  if (!decoded) {
    // Body and headers both stay untouched, so content-encoding still describes the bytes and the
    // client can try to decode them itself.
    log::warn(kRelayTarget, "[{}] 解压失败 ({}): {}，使用原始数据", tag, *coding, decoded.error());
  } else if (*decoded) {
    // Body and headers change together: removing the framing headers without replacing the body,
    // or the reverse, would leave the client with bytes it reads wrongly. An empty result changes
    // neither.
    out.body = std::move(**decoded);
    strip_body_framing_headers(out.headers);
  }
  co_return out;
}

// The response is consumed on either path, so its status and headers are read before it is moved
// on. The upstream status is not judged here: an error reply that was read in full is relayed and
// gets its row like a success.
asio::awaitable<ProxyResult<ProxyResponse>> process_response(UpstreamResponse response, RelayContext ctx,
                                                            const ProxyServerState& state,
                                                            const UsageParserProfile& profile) {
  if (is_event_stream(response)) {
    const std::uint16_t status = response.status();
    HeaderMap headers = std::move(response.headers());
    if (log::enabled(log::Level::Debug))
      log::debug(kRelayTarget, "[{}] 已接收上游流式响应: status={}, headers={}", ctx.tag, status,
                 format_headers_for_log(headers));
    auto values = headers.get_all("content-encoding");
    // Only a warning: the stream is relayed still compressed and keeps its content-encoding for
    // the client, but the usage parser then sees compressed bytes.
    if (auto coding = content_encodings_of(values))
      log::warn(kRelayTarget,
                "[{}] 流式响应含 content-encoding={}，SSE 解析可能失败。上游在 accept-encoding 透传后压缩了 SSE 流。",
                ctx.tag, *coding);
    strip_hop_by_hop_headers(headers);
    try {
      ProxyResponse res;
      res.status = status;
      res.headers = to_fields(headers);
      auto collector = create_usage_collector(ctx, state, status, profile);
      // The limits apply only with automatic failover on. Otherwise both are 0, and the relay
      // waits for as long as the upstream takes.
      const std::uint64_t first_byte = ctx.auto_failover_enabled ? ctx.streaming_first_byte_timeout : 0;
      const std::uint64_t idle = ctx.auto_failover_enabled ? ctx.streaming_idle_timeout : 0;
      res.stream = stream_with_timeouts(into_client_body(std::move(response)), ctx.tag, std::move(collector),
                                        first_byte, idle);
      co_return res;
    } catch (const std::exception& e) {
      log::error(kRelayTarget, "[{}] 构建流式响应失败: {}", ctx.tag, e.what());
      // Here the failure is returned as a finished error response, whereas the buffered path below
      // returns it as the error of the result.
      co_return ProxyResponse::from_error(ProxyError::internal(std::string("Failed to build streaming response: ") +
                                                               e.what()));
    }
  }

  // The same rule as for streams: without automatic failover the limit is 0, and read_decoded_body
  // then starts no timer.
  const auto timeout = std::chrono::seconds(ctx.auto_failover_enabled ? ctx.non_streaming_timeout : 0);
  auto read = co_await read_decoded_body(std::move(response), timeout, ctx.tag);
  // A failed read leaves before the usage step, so no row is queued here for it.
  if (!read) co_return std::unexpected(std::move(read).error());
  DecodedBody decoded = std::move(*read);
  strip_hop_by_hop_headers(decoded.headers);
  if (log::enabled(log::Level::Debug))
    log::debug(kRelayTarget, "[{}] 上游响应体内容: {}", ctx.tag, base::utf8_lossy(decoded.body));

  if (!is_logging_enabled(state)) {
    log::debug(kRelayTarget, "[{}] usage logging 已关闭，跳过非流式 usage 解析", ctx.tag);
  } else if (auto body = parse_json(decoded.body)) {
    // With logging on, a body read in full gets one row in each of the three cases: with its
    // counts, as JSON without usage, or as something other than JSON; the last two have zero
    // counts.
    auto usage = profile.response_parser(*body);
    if (usage) {
      // Built in a statement of its own, before usage is moved. Function arguments are evaluated
      // in no fixed order, so inside the call the model could be read from a usage already
      // emptied.
      std::string model = buffered_model(usage->model, &*body, ctx);
      spawn_response_usage_log(state, ctx, std::move(*usage), std::move(model), ctx.request_model, decoded.status,
                               false);
    } else {
      // Without usage the body may still name its model, which is preferred to the billing model.
      spawn_response_usage_log(state, ctx, TokenUsage{}, buffered_model(std::nullopt, &*body, ctx), ctx.request_model,
                               decoded.status, false);
      log::debug(kRelayTarget, "[{}] 未能解析 usage 信息，跳过记录", profile.app_type);
    }
  } else {
    log::debug(kRelayTarget, "[{}] <<< 响应 (非 JSON): {} bytes", ctx.tag, decoded.body.size());
    spawn_response_usage_log(state, ctx, TokenUsage{}, ctx.billing_request_model(), ctx.request_model,
                             decoded.status, false);
  }

  try {
    ProxyResponse res;
    res.status = decoded.status;
    res.headers = to_fields(decoded.headers);
    // The body moves only now, after the parsing and the debug lines above have read it.
    res.body = std::move(decoded.body);
    co_return res;
  } catch (const std::exception& e) {
    log::error(kRelayTarget, "[{}] 构建响应失败: {}", ctx.tag, e.what());
    co_return std::unexpected(ProxyError::internal(std::string("Failed to build response: ") + e.what()));
  }
}

}  // namespace velmora::proxy::usage
