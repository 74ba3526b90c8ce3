/*
 * Holds the steps that the route handlers share. On the way in, a request is parsed, given a
 * context and forwarded, and the context is then updated with the provider and model that served.
 * On the way out, bodies are stacked as pull-driven layers, so an upstream chunk is read only when
 * the reply is pulled, and the outermost layer holds the active-connection guard. Usage rows for
 * streams are written at their end, from a capture taken beforehand. The diagnostics turn an
 * unreadable body into one short printable line.
 */
#include "proxy/handlers/common.hpp"

#include <exception>
#include <utility>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "json/reader.hpp"
#include "proxy/blocking.hpp"
#include "proxy/provider_router.hpp"
#include "proxy/streaming/driver.hpp"
#include "proxy/usage/logger.hpp"

namespace velmora::proxy::handlers {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace log = base::log;

namespace {

// Both texts are used as format strings with one {} for the reason. The first also travels with
// the job given to the request log writer, to report a failed write.
constexpr std::string_view kFailedRowWriteFailed = "记录失败请求日志失败: {}";
constexpr std::string_view kUsageFailed = "[USG-001] 记录使用量失败: {}";

// An empty value passes. 0x7F and every byte from 0x80 up fail, so a value with UTF-8 text outside
// ASCII does too.
bool visible_ascii_or_tab(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

Fields to_fields(const HeaderMap& headers) {
  Fields fields;
  // insert, not set: a header that occurs twice, such as Set-Cookie, must stay two fields, where
  // set would keep the last one only.
  for (const auto& e : headers.entries()) fields.insert(e.name, e.value);
  return fields;
}

// Keeps the active-connection guard alive as long as the body stream.
class GuardedBody final : public BodyStream {
 public:
  GuardedBody(std::shared_ptr<BodyStream> inner, std::optional<ActiveConnectionGuard> guard)
      : inner_(std::move(inner)), guard_(std::move(guard)) {}
  // A failed item releases the guard just as the end does. If the client leaves early, neither
  // comes, and the guard goes when this body is destroyed.
  asio::awaitable<ProxyResult<std::optional<std::string>>> next() override {
    auto item = co_await inner_->next();
    // The guard goes with the end of the stream, not with the connection.
    if (!item || !*item) guard_.reset();
    co_return item;
  }

 private:
  std::shared_ptr<BodyStream> inner_;
  // Empty once released or when the caller had none; resetting it again does nothing.
  std::optional<ActiveConnectionGuard> guard_;
};

// Drives a converter over the upstream body, one frame per pull.
class ConvertedChunks final : public ChunkSource {
 public:
  ConvertedChunks(ChunkStream upstream, std::unique_ptr<streaming::StreamConverter> converter)
      : upstream_(std::move(upstream)), driver_(std::move(converter)) {}

  // The driver is asked first and the upstream is read only when it wants input, so several frames
  // from one chunk go out one per pull. A chunk that completes no frame sends the loop round for
  // another.
  asio::awaitable<std::optional<Chunk>> next() override {
    std::string frame;
    for (;;) {
      switch (driver_.next(frame)) {
        case streaming::StreamDriver::Step::Frame: co_return Chunk(std::move(frame));
        // The upstream is let go as soon as the converter is finished, not when the client drops
        // the reply. From then on upstream_ is null, which is why the read below tests it.
        case streaming::StreamDriver::Step::End: upstream_.reset(); co_return std::nullopt;
        case streaming::StreamDriver::Step::NeedInput: {
          // No co_await inside a conditional expression: GCC 12 destroys
          // its temporary twice.
          std::optional<Chunk> piece;
          if (upstream_) piece = co_await upstream_->next();
          // An empty piece means the upstream has ended. An upstream error is pushed into the
          // driver instead of being returned, so what the client sees of it is up to the
          // converter.
          if (!piece) driver_.push_end();
          else if (!*piece) driver_.push_error(piece->error());
          else driver_.push_chunk(**piece);
          // Leaves the switch only; the loop then asks the driver again with the new input.
          break;
        }
      }
    }
  }

 private:
  ChunkStream upstream_;
  streaming::StreamDriver driver_;
};

}  // namespace

// ---------------------------------------------------------------- request

ProxyResult<bj::value> parse_request_body(std::string_view bytes, const bj::storage_ptr& sp) {
  auto parsed = json::parse(bytes, sp);
  if (!parsed) return std::unexpected(ProxyError::internal("Failed to parse request body: " + parsed.error().to_string()));
  // The move matters: returning *parsed as it stands would copy the whole tree into the result.
  return std::move(*parsed);
}

// Only a literal true counts. "stream": "true", 1 or null, a missing key and a body that is not an
// object all read as false.
bool is_stream_request(const bj::value& body) {
  const auto* obj = body.if_object();
  const auto* stream = obj ? obj->if_contains("stream") : nullptr;
  return stream && stream->is_bool() && stream->get_bool();
}

namespace {

asio::awaitable<ProxyResult<RequestContext>> request_context_on_pool(const ProxyServerState& state,
                                                                    const bj::value& body, const HeaderMap& headers,
                                                                    records::AppType app, std::string_view tag,
                                                                    std::string_view app_type_str) {
  // An empty slot that the job fills from the pool's thread. Capturing by reference works because
  // this coroutine, whose frame holds the slot, waits for the job before it reads the result.
  std::optional<ProxyResult<RequestContext>> context;
  auto build = [&] { context = new_request_context(state, body, headers, app, tag, app_type_str); };
  co_await run_blocking(*state.deps->blocking, build);
  co_return std::move(*context);
}

// Does the work without a change of thread. An Asio coroutine starts only when awaited, and this
// one holds references, so the arguments must live until then.
asio::awaitable<ProxyResult<RequestContext>> request_context_here(const ProxyServerState& state, const bj::value& body,
                                                                 const HeaderMap& headers, records::AppType app,
                                                                 std::string_view tag, std::string_view app_type_str) {
  co_return new_request_context(state, body, headers, app, tag, app_type_str);
}

}  // namespace

// Without deps or a pool the answer is no whatever the router says, and the context is built on
// the calling thread.
bool request_context_needs_pool(const ProxyServerState& state, std::string_view app_type_str) {
  // Served from the in-memory settings on this thread; only the first
  // request after a change of settings reads the database, on the pool.
  return state.deps && state.deps->blocking && !state.provider_router->snapshot().settled(app_type_str);
}

// Not a coroutine itself: the usual request builds its context on this
// thread in a frame that holds only the result (one frame holding the
// context twice went past what Asio recycles).
asio::awaitable<ProxyResult<RequestContext>> make_request_context(const ProxyServerState& state, const bj::value& body,
                                                                 const HeaderMap& headers, records::AppType app,
                                                                 std::string_view tag, std::string_view app_type_str) {
  // A yes implies that deps and the pool exist, so the pool branch dereferences both without
  // testing them again.
  if (request_context_needs_pool(state, app_type_str)) {
    return request_context_on_pool(state, body, headers, app, tag, app_type_str);
  }
  return request_context_here(state, body, headers, app, tag, app_type_str);
}

// Takes the header cases out of `request` and leaves its other parts alone. The body is not among
// the items; it travels beside them as parsed JSON.
ForwardRequestItems forward_items(ProxyRequest& request, HeaderMap headers, std::string endpoint) {
  ForwardRequestItems items;
  items.method = std::string(request.message.method_string());
  items.endpoint = std::move(endpoint);
  items.headers = std::move(headers);
  items.extensions.original_header_cases = std::move(request.header_cases);
  // A moved-from container holds unspecified content, so it is emptied explicitly.
  request.header_cases.clear();
  return items;
}

// `context` is both input and output: its provider list drives the attempts, and its provider and
// effective model are rewritten from the outcome. Replies and usage rows built later rely on that.
asio::awaitable<ProxyResult<ForwardResult>> forward_and_track(const ProxyServerState& state,
                                                             const RequestForwarder& forwarder, RequestContext& context,
                                                             records::AppType app, const ForwardRequestItems& items,
                                                             const bj::value& body, bool is_stream) {
  auto outcome = co_await forward_request(forwarder, app, items, body, context.providers);
  if (!outcome) {
    // Set before logging, because the failed row takes its provider id from the context. When the
    // error names no provider, the one already there stays, so the pointer does not become null.
    if (outcome.error().provider) context.provider = outcome.error().provider;
    log_failed_request(state, context, is_stream, outcome.error().error);
    // Moved only now, after the log call above has read the error.
    co_return std::unexpected(std::move(outcome.error().error));
  }
  context.provider = outcome->provider;
  // Overwritten only when the attempt reports a model; otherwise an earlier value stays.
  if (outcome->response.effective_model) context.effective_model = outcome->response.effective_model;
  co_return std::move(*outcome);
}

// Needs a non-null context.provider. The row gets a fresh random id and the time since the request
// started, so the call belongs right after the failure.
void log_failed_request(const ProxyServerState& state, const RequestContext& context, bool is_stream,
                        const ProxyError& error) {
  usage::FailedRow row;
  row.request_id = base::uuid_text(base::random_uuid_v4());
  row.provider_id = context.provider->id;
  row.app_type = std::string(context.app_type_str);
  row.model = context.request_model;
  row.status_code = proxy_error_status(error);
  row.error_message = proxy_error_message(error);
  row.latency_ms = millis_since(context.start_time);
  row.is_streaming = is_stream;
  row.session_id = context.session_id;
  if (!state.request_log) {
    log::warn(kHandlersTarget, kFailedRowWriteFailed, "request log writer unavailable");
    return;
  }
  // The closure owns the row, so the job does not lean on this call's locals. The record is built
  // only when the job runs, and the database it is offered is not used.
  state.request_log->submit({[row = std::move(row)](database::Database&) -> base::Result<usage::ProxyRequestLog> {
                               return usage::failed_request_record(row);
                             },
                             kHandlersTarget, kFailedRowWriteFailed});
}

// ---------------------------------------------------------------- reply

usage::RelayContext relay_context(const RequestContext& context) {
  usage::RelayContext ctx;
  ctx.tag = std::string(context.tag);
  ctx.app_type = std::string(context.app_type_str);
  ctx.provider_id = context.provider->id;
  ctx.request_model = context.request_model;
  // Handed on as an optional: empty when no attempt reported a model.
  ctx.billing_model = context.effective_model;
  ctx.session_id = context.session_id;
  ctx.start = context.start_time;
  // The switch and the raw limits go over separately here, while the three *_of helpers below
  // already fold the switch into the number.
  ctx.auto_failover_enabled = context.app_config.auto_failover_enabled;
  ctx.streaming_first_byte_timeout = context.app_config.streaming_first_byte_timeout;
  ctx.streaming_idle_timeout = context.app_config.streaming_idle_timeout;
  ctx.non_streaming_timeout = context.app_config.non_streaming_timeout;
  return ctx;
}

asio::awaitable<ProxyResult<ProxyResponse>> build_passthrough_response(UpstreamResponse response,
                                                                      const RequestContext& context,
                                                                      const ProxyServerState& state,
                                                                      const usage::UsageParserProfile& profile,
                                                                      std::optional<ActiveConnectionGuard> guard) {
  auto reply = co_await usage::process_response(std::move(response), relay_context(context), state, profile);
  // Only a streamed reply outlives this call and has to take the guard along. For a buffered reply
  // or an error the guard is released when the coroutine ends.
  if (reply && reply->stream) reply->stream = std::make_shared<GuardedBody>(std::move(reply->stream), std::move(guard));
  co_return reply;
}

ChunkStream convert_stream(ChunkStream upstream, std::unique_ptr<streaming::StreamConverter> converter) {
  return std::make_unique<ConvertedChunks>(std::move(upstream), std::move(converter));
}

// The limit applies only with automatic failover on: a setting of 30 gives 30 then, and 0 when it
// is off. The next two helpers follow the same rule.
std::uint64_t first_byte_timeout_of(const RequestContext& context) {
  return context.app_config.auto_failover_enabled ? context.app_config.streaming_first_byte_timeout : 0;
}

std::uint64_t idle_timeout_of(const RequestContext& context) {
  return context.app_config.auto_failover_enabled ? context.app_config.streaming_idle_timeout : 0;
}

std::chrono::seconds non_streaming_timeout_of(const RequestContext& context) {
  return std::chrono::seconds(context.app_config.auto_failover_enabled ? context.app_config.non_streaming_timeout : 0);
}

ProxyResponse timed_event_stream(ChunkStream frames, std::string tag, const RequestContext& context,
                                 std::optional<usage::SseUsageCollector> collector,
                                 std::optional<ActiveConnectionGuard> guard) {
  ProxyResponse res;
  // Fixed at 200, whatever the upstream's status was; callers that want that status recorded put
  // it into the usage capture.
  res.status = 200;
  res.headers.set("Content-Type", "text/event-stream");
  res.headers.set("Cache-Control", "no-cache");
  auto body = usage::stream_with_timeouts(std::move(frames), std::move(tag), std::move(collector),
                                          first_byte_timeout_of(context), idle_timeout_of(context));
  // The guard wraps the outermost layer, so an end or error from any layer beneath passes through
  // it and releases the connection count.
  res.stream = std::make_shared<GuardedBody>(std::move(body), std::move(guard));
  return res;
}

ProxyResponse converted_json_response(std::uint16_t status, HeaderMap upstream_headers, std::string body) {
  // Framing headers describe the upstream's bytes. Kept beside the converted body, a
  // Content-Length of the old size would make the client cut it short or wait for more.
  usage::strip_body_framing_headers(upstream_headers);
  usage::strip_hop_by_hop_headers(upstream_headers);
  // Has to go before the insert below, which adds a field without replacing one; otherwise the
  // reply would carry two content types.
  upstream_headers.erase("content-type");
  ProxyResponse res;
  res.status = status;
  res.headers = to_fields(upstream_headers);
  res.headers.insert("content-type", "application/json");
  res.body = std::move(body);
  return res;
}

// ---------------------------------------------------------------- usage

bool has_tokens(const usage::TokenUsage& u) {
  // One non-zero count is enough, so a reply served wholly from cache, with cache reads and
  // nothing else, still gets its row.
  return u.input_tokens != 0 || u.output_tokens != 0 || u.cache_read_tokens != 0 || u.cache_creation_tokens != 0;
}

std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
  auto elapsed = std::chrono::steady_clock::now() - start;
  // A start later than now would give a negative count, which the cast to unsigned would turn into
  // an enormous latency.
  if (elapsed.count() < 0) return 0;
  // Rounds down: 1999 microseconds are 1 millisecond.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// request.state must not be null. Switched-off logging and all-zero usage end quietly, as both are
// normal; a missing writer is worth a warning, because a real row is lost.
void spawn_usage_log(usage::UsageLogRequest request) {
  if (!usage::is_logging_enabled(*request.state)) return;
  if (!has_tokens(request.usage)) return;
  if (!request.state->request_log) {
    log::warn(kHandlersTarget, kUsageFailed, "request log writer unavailable");
    return;
  }
  usage::log_usage(std::move(request));
}

// The reply's own name wins if it is a non-empty string, then the model reported by forwarding,
// then the one the client asked for. A reply with "model": "" therefore falls through to the
// second.
std::string reply_model(const bj::value& reply, const RequestContext& context) {
  const auto* obj = reply.if_object();
  const auto* model = obj ? obj->if_contains("model") : nullptr;
  if (model && model->is_string() && !model->get_string().empty()) return std::string(model->get_string());
  if (context.effective_model) return *context.effective_model;
  return context.request_model;
}

void spawn_buffered_usage(const ProxyServerState& state, const RequestContext& context,
                          std::optional<usage::TokenUsage> usage, const bj::value& reply, std::uint16_t status,
                          bool is_streaming) {
  // Tested first, so a reply without usage costs no copies and no search for a model name.
  if (!usage || !has_tokens(*usage)) return;
  // The row carries up to three names: `model` as the reply states it, `request_model` as the
  // client wrote it, and the billing name, which ignores the reply and is the effective model or
  // else the requested one.
  spawn_usage_log({.first_token_ms = std::nullopt,
                   .usage = std::move(*usage),
                   .session_id = context.session_id,
                   .state = &state,
                   .provider_id = context.provider->id,
                   .app_type = std::string(context.app_type_str),
                   .model = reply_model(reply, context),
                   .request_model = context.request_model,
                   .billing_request_model = context.effective_model.value_or(context.request_model),
                   .latency_ms = millis_since(context.start_time),
                   .status = status,
                   .is_streaming = is_streaming,
                   .error_message = std::nullopt});
}

// Call it after forwarding: only then do the provider and effective model in the context name what
// really served.
UsageCapture usage_capture(const ProxyServerState& state, const RequestContext& context, std::uint16_t status) {
  return UsageCapture{.state = state,
                      .provider_id = context.provider->id,
                      .request_model = context.request_model,
                      .fallback_model = context.effective_model.value_or(context.request_model),
                      .session_id = context.session_id,
                      .start = context.start_time,
                      .app_type = std::string(context.app_type_str),
                      .status = status};
}

std::optional<usage::SseUsageCollector> stream_usage_collector(UsageCapture capture, usage::EventFilter filter,
                                                               StreamDone done) {
  // With logging off there is no collector at all, so the stream passes without its events being
  // gathered.
  if (!usage::is_logging_enabled(capture.state)) return std::nullopt;
  // Copied out first, because the next statement moves `capture` into the closure and the
  // collector still needs the start time.
  const auto start = capture.start;
  // The closure owns the capture, since it runs at the end of the stream, after the handler has
  // returned. The third argument is left unnamed and ignored.
  auto complete = [capture = std::move(capture), done = std::move(done)](std::vector<bj::value> events,
                                                                         std::optional<std::uint64_t> first_token_ms,
                                                                         std::optional<std::string>) {
    done(capture, events, first_token_ms);
  };
  return usage::SseUsageCollector(start, std::move(complete), filter);
}

void log_stream_usage(const UsageCapture& capture, usage::Events events, std::optional<std::uint64_t> first_token_ms,
                      std::optional<usage::TokenUsage> (*parse)(usage::Events), std::string_view skip_line) {
  auto found = parse(events);
  if (!found || !has_tokens(*found)) {
    log::debug(kHandlersTarget, skip_line);
    return;
  }
  // Chosen before *found is moved into the request below, as the name is read out of it. An empty
  // name counts as none.
  std::string model = found->model && !found->model->empty() ? *found->model : capture.fallback_model;
  spawn_usage_log({.first_token_ms = first_token_ms,
                   .usage = std::move(*found),
                   .session_id = capture.session_id,
                   .state = &capture.state,
                   .provider_id = capture.provider_id,
                   .app_type = capture.app_type,
                   .model = std::move(model),
                   .request_model = capture.request_model,
                   .billing_request_model = capture.fallback_model,
                   .latency_ms = millis_since(capture.start),
                   .status = capture.status,
                   .is_streaming = true,
                   .error_message = std::nullopt});
}

// ---------------------------------------------------------------- diagnostics

bool looks_like_sse(std::string_view text) {
  // A byte order mark would hide the first field name, so leading ones are stripped before the
  // white space.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  text = base::trim_start(text);
  // Only the start of the text is looked at. The colon belongs to the match, and a lone ":" opens
  // an SSE comment. JSON starts with a brace, bracket, quote, digit, minus or a literal such as
  // true, so it matches none of these.
  for (std::string_view field : {"data:", "event:", "id:", "retry:", ":"})
    if (text.starts_with(field)) return true;
  return false;
}

std::string upstream_body_diagnostic(const HeaderMap& headers, std::string_view body) {
  auto header = [&](std::string_view name) -> std::string {
    auto value = headers.get(name);
    // A missing header and one with unprintable bytes look the same in the result, which keeps
    // control characters out of the log line.
    if (!value || !visible_ascii_or_tab(*value)) return "<none>";
    return std::string(*value);
  };
  std::string shown;
  std::size_t pos = 0;
  std::size_t count = 0;
  // The limit counts characters, not bytes: 120 three-byte characters show 360 bytes. A cut never
  // falls inside a character.
  while (pos < body.size() && count < 120) {
    std::size_t from = pos;
    char32_t cp = 0xFFFD;
    // Callers pass decoded text; a stray byte still shows as U+FFFD.
    const bool valid = base::utf8_valid_prefix(body.substr(pos, 4)) > 0;
    // Decoding moves `pos` past the whole character, which is why `from` was saved. An invalid
    // byte moves it by one, so the loop always advances.
    if (valid) cp = base::utf8_decode(body, pos);
    else ++pos;
    ++count;
    // Dropped from the output but already counted: "a\r\nb" uses four of the 120 and shows as a,
    // backslash, n, b.
    if (cp == '\r') continue;
    if (cp == '\n') shown += "\\n";
    else if (!valid || cp < 32 || (cp >= 127 && cp <= 159)) base::utf8_append(shown, 0xFFFD);
    else shown.append(body.substr(from, pos - from));
  }
  // Bytes left over mean that the loop stopped at the limit, so a body of exactly 120 characters
  // gets no ellipsis.
  if (pos < body.size()) shown += "…";
  return "(content-type: " + header("content-type") + "; content-encoding: " + header("content-encoding") +
         "; body[..120]: '" + shown + "')";
}

ProxyError transform_error_with_diagnostic(const ProxyError& error, const HeaderMap& headers, std::string_view body) {
  // A TransformError hands on its bare text, since the result is of that kind again; other kinds
  // are written out by to_string().
  std::string text = error.kind() == ProxyErrorKind::TransformError ? error.text() : error.to_string();
  return ProxyError::transform_error(text + " " + upstream_body_diagnostic(headers, body));
}

ProxyError parse_error_with_diagnostic(std::string_view prefix, std::string_view parse_error,
                                       const HeaderMap& headers, std::string_view body) {
  // Reads as "prefix: parse error (content-type: …; content-encoding: …; body[..120]: '…')", so
  // one message holds the reason and the evidence.
  return ProxyError::transform_error(std::string(prefix) + ": " + std::string(parse_error) + " " +
                                     upstream_body_diagnostic(headers, body));
}

void log_unreadable_body(std::string_view message, const HeaderMap& headers, std::string_view body) {
  log::error(kHandlersTarget, "{}, body: {}", message, upstream_body_diagnostic(headers, body));
  // The error line above carries only the shortened body; the whole one, which may hold the user's
  // conversation, is written at Debug level alone.
  if (log::enabled(log::Level::Debug)) log::debug(kHandlersTarget, "{}, full body: {}", message, body);
}

}  // namespace velmora::proxy::handlers
