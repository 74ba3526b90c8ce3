/*
 * Both handlers take the same path: a status outside 2xx goes to the error converter, an answer to
 * be streamed is wrapped in pull-driven layers, and the rest is read whole, parsed, converted and
 * serialized. A whole body that is not JSON but looks like SSE is first folded into one message.
 * Usage is read from the Responses side of the conversion, so both dialects share one event filter
 * and one parser. The connection guard moves into a streamed reply; on the JSON paths it stays a
 * parameter and is released with the coroutine.
 */
#include "proxy/handlers/codex_replies.hpp"

#include <exception>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "json/reader.hpp"
#include "proxy/handlers/aggregate.hpp"
#include "proxy/handlers/codex_errors.hpp"
#include "proxy/providers/codex_anthropic.hpp"
#include "proxy/providers/codex_chat.hpp"
#include "proxy/providers/codex_chat_history.hpp"
#include "proxy/streaming/codex_responses_sse.hpp"
#include "proxy/streaming/streaming_codex_anthropic.hpp"
#include "proxy/streaming/streaming_codex_chat.hpp"

namespace velmora::proxy::handlers {

namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace log = base::log;

// The frames pass unchanged; the history tap reads them on the way.
class HistoryTapped final : public ChunkSource {
 public:
  HistoryTapped(ChunkStream inner, ResponsesHistoryTap tap) : inner_(std::move(inner)), tap_(std::move(tap)) {}

  asio::awaitable<std::optional<Chunk>> next() override {
    auto item = co_await inner_->next();
    // Two tests: the optional is empty at the end of the stream, and the Chunk inside it may hold
    // an error instead of bytes. Only bytes reach the tap; the error still passes on to the
    // puller.
    if (item && *item) tap_.observe(**item);
    co_return item;
  }

 private:
  ChunkStream inner_;
  ResponsesHistoryTap tap_;
};

// The JSON reply of a converted answer, with the upstream's status and
// headers (without framing, hop-by-hop and content-type headers).
ProxyResult<ProxyResponse> json_answer(usage::DecodedBody& decoded, const bj::value& response,
                                       std::string_view serialize_failed_log, std::string_view build_failed_log) {
  auto text = compact_codex_body(response);
  if (!text) {
    // The format text arrives as an argument, so fmt cannot check it at compile time; a caller
    // must pass a line with a single {} for the error text.
    log::error(kHandlersTarget, fmt::runtime(serialize_failed_log), text.error());
    return std::unexpected(ProxyError::transform_error("Failed to serialize responses response: " + text.error()));
  }
  // An exception thrown while the headers are copied or the reply is built becomes a ProxyError,
  // so the handler ends with a result instead of an exception.
  try {
    return converted_json_response(decoded.status, std::move(decoded.headers), std::move(*text));
  } catch (const std::exception& e) {
    log::error(kHandlersTarget, fmt::runtime(build_failed_log), e.what());
    return std::unexpected(ProxyError::internal(std::string("Failed to build response: ") + e.what()));
  }
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// The event stream of a whole Responses object: created (in progress, no
// output yet), each output item added and done, completed.
std::vector<std::string> responses_object_events(const bj::value& response) {
  std::vector<std::string> frames;
  // A deep copy, because the created event shows the object in an earlier state while the
  // completed event below needs the original with its status and output intact.
  bj::value created = response;
  if (auto* obj = created.if_object()) {
    (*obj)["status"] = "in_progress";
    (*obj)["output"] = bj::array();
  }
  frames.push_back(streaming::responses_created_event(created));
  const auto* output = response.is_object() ? response.get_object().if_contains("output") : nullptr;
  if (output && output->is_array()) {
    // An item's added and done events share its index. Two items give created, added 0, done 0,
    // added 1, done 1, completed: six frames. With no output array only created and completed
    // remain.
    std::uint32_t index = 0;
    for (const auto& item : output->get_array()) {
      frames.push_back(streaming::output_item_added_event(index, item));
      frames.push_back(streaming::output_item_done_event(index, item));
      ++index;
    }
  }
  frames.push_back(streaming::responses_completed_event(response));
  return frames;
}

// The frames are joined with nothing between them, so each must already end with the blank line
// that closes an SSE event.
ChunkStream joined_frames(const std::vector<std::string>& frames) {
  std::string joined;
  for (const auto& frame : frames) joined += frame;
  return buffered_chunks(std::move(joined));
}

}  // namespace

// The two completions parse alike, since the collector sees converted Responses events in both
// cases; only the line logged for a skipped row differs.
void on_codex_chat_stream_done(const UsageCapture& capture, usage::Events events,
                               std::optional<std::uint64_t> first_token_ms) {
  log_stream_usage(capture, events, first_token_ms, usage::parse_codex_stream_usage,
                   "[Codex] 流式响应 usage 全 0 或缺失，跳过消费记录");
}

void on_codex_anthropic_stream_done(const UsageCapture& capture, usage::Events events,
                                    std::optional<std::uint64_t> first_token_ms) {
  log_stream_usage(capture, events, first_token_ms, usage::parse_codex_stream_usage,
                   "[Codex] Anthropic streaming response usage is all-zero or missing, skipping usage recording");
}

// The upstream's status goes into the usage row only: timed_event_stream sets 200 on the reply, so
// a 201 from the upstream is recorded as 201 and answered as 200.
ProxyResponse codex_anthropic_sse_response(ChunkStream upstream, const CodexToolIndex& tools,
                                           const RequestContext& context, const ProxyServerState& state,
                                           std::uint16_t status, std::optional<ActiveConnectionGuard> guard) {
  auto collector = stream_usage_collector(usage_capture(state, context, status), usage::is_responses_usage_event,
                                          on_codex_anthropic_stream_done);
  // Nothing is read from the upstream yet. The converter pulls its first chunk when the reply's
  // body is first pulled.
  auto frames = convert_stream(std::move(upstream), streaming::anthropic_sse_to_responses_sse(tools));
  return timed_event_stream(std::move(frames), std::string(context.tag), context, std::move(collector),
                            std::move(guard));
}

ProxyResponse codex_events_sse_response(std::vector<std::string> frames, const RequestContext& context,
                                        const ProxyServerState& state, std::uint16_t status,
                                        std::optional<ActiveConnectionGuard> guard) {
  auto collector = stream_usage_collector(usage_capture(state, context, status), usage::is_responses_usage_event,
                                          on_codex_anthropic_stream_done);
  return timed_event_stream(joined_frames(frames), std::string(context.tag), context, std::move(collector),
                            std::move(guard));
}

asio::awaitable<ProxyResult<ProxyResponse>> handle_codex_chat_response(
    UpstreamResponse upstream, const CodexToolIndex& tools, const RequestContext& context,
    const ProxyServerState& state, std::optional<ActiveConnectionGuard> guard, bool stream) {
  // Taken before `upstream` is moved away; the stream paths below still need it for the usage row.
  const std::uint16_t status = upstream.status();
  if (!is_success(status)) co_return co_await convert_codex_error_response(std::move(upstream), context);

  // A stream request is answered as a stream whatever the upstream sent.
  if (stream || is_event_stream(upstream)) {
    auto collector = stream_usage_collector(usage_capture(state, context, status), usage::is_responses_usage_event,
                                            on_codex_chat_stream_done);
    ChunkStream upstream_body;
    // Only an answer declared as JSON is read whole here. One with a missing or different content
    // type goes to the stream converter as it comes.
    if (!is_event_stream(upstream) && is_json_content_type(upstream)) {
      // A whole answer to a stream request: the stream converter would
      // find no events in it and fail the turn, so the answer is
      // converted whole and replayed as the events of its items.
      auto read = co_await usage::read_decoded_body(std::move(upstream), non_streaming_timeout_of(context),
                                                    std::string(context.tag));
      if (!read) co_return std::unexpected(std::move(read).error());
      auto parsed = json::parse(read->body);
      if (parsed && parsed->is_object()) {
        auto converted = openai_chat_response_to_responses(std::move(*parsed), tools);
        if (!converted) {
          log::error(kHandlersTarget, "[Codex] Chat → Responses 响应转换失败: {}", fmt_proxy_error(converted.error()));
          co_return std::unexpected(std::move(converted).error());
        }
        // The answer is already whole, so it is recorded at once; the streamed path needs the tap
        // instead. A null history means that none is kept.
        if (state.codex_chat_history) record_response_history(*state.codex_chat_history, *converted);
        co_return timed_event_stream(joined_frames(responses_object_events(*converted)), std::string(context.tag),
                                     context, std::move(collector), std::move(guard));
      }
      // The body was labelled JSON but did not parse to an object, as when SSE text carries the
      // wrong content type. Parsing left the bytes untouched, so the stream converter gets them
      // from memory.
      upstream_body = buffered_chunks(std::move(read->body));
    } else {
      upstream_body = into_client_body(std::move(upstream));
    }
    // The layers from the inside out are upstream body, converter, history tap, then timeouts and
    // usage. The tap reads Responses events, so it has to sit outside the converter; inside, it
    // would see Chat chunks.
    ChunkStream frames = convert_stream(std::move(upstream_body), streaming::openai_chat_sse_to_responses_sse(tools));
    // The finished answer goes into the history as it passes, so that the
    // next request can restore its reasoning and tool calls.
    if (state.codex_chat_history)
      frames = std::make_unique<HistoryTapped>(std::move(frames),
                                               record_history_from_responses_sse(state.codex_chat_history));
    co_return timed_event_stream(std::move(frames), std::string(context.tag), context, std::move(collector),
                                 std::move(guard));
  }

  // Reached only when the client asked for no stream and the answer is not marked as one.
  auto read = co_await usage::read_decoded_body(std::move(upstream), non_streaming_timeout_of(context),
                                                std::string(context.tag));
  if (!read) co_return std::unexpected(std::move(read).error());
  usage::DecodedBody decoded = std::move(*read);

  bj::value chat;
  if (auto parsed = json::parse(decoded.body)) {
    chat = std::move(*parsed);
  } else {
    // The strict parse came first, on the raw bytes. From here on the text is for sniffing,
    // folding and diagnostics, so invalid UTF-8 is replaced rather than refused.
    const std::string text = base::utf8_lossy(decoded.body);
    if (!looks_like_sse(text)) {
      const std::string error = parsed.error().to_string();
      log_unreadable_body("[Codex] 解析 Chat 上游响应失败: " + error, decoded.headers, text);
      co_return std::unexpected(
          parse_error_with_diagnostic("Failed to parse upstream chat response", error, decoded.headers, text));
    }
    log::warn(kHandlersTarget, "[Codex] 上游对非流请求返回未标记的 SSE 体，按 Chat SSE 聚合兜底");
    auto folded = aggregate_chat_sse(text);
    if (!folded) {
      log_unreadable_body("[Codex] SSE 聚合兜底失败: " + fmt_proxy_error(folded.error()), decoded.headers, text);
      // The folding error goes out together with the headers and the opening of the body, so that
      // the client's message shows what the upstream really sent.
      co_return std::unexpected(transform_error_with_diagnostic(folded.error(), decoded.headers, text));
    }
    chat = std::move(*folded);
  }

  auto converted = openai_chat_response_to_responses(std::move(chat), tools);
  if (!converted) {
    log::error(kHandlersTarget, "[Codex] Chat → Responses 响应转换失败: {}", fmt_proxy_error(converted.error()));
    co_return std::unexpected(std::move(converted).error());
  }
  if (state.codex_chat_history) record_response_history(*state.codex_chat_history, *converted);
  // Handed over before the reply is built, so the tokens spent are counted even if serializing
  // then fails. The counts come from the converted object, not from the Chat answer.
  spawn_buffered_usage(state, context, usage::parse_codex_response_usage(*converted), *converted, decoded.status);
  // This moves the headers out of `decoded`; nothing may read them afterwards.
  co_return json_answer(decoded, *converted, "[Codex] 序列化 Responses 响应失败: {}",
                        "[Codex] 构建 Responses 响应失败: {}");
}

// Unlike the Chat handler, this one reads a JSON answer to a stream request on the same path as a
// plain one, and the two part only once the message is known. No chat history is written here.
asio::awaitable<ProxyResult<ProxyResponse>> handle_codex_anthropic_response(
    UpstreamResponse upstream, const CodexToolIndex& tools, const RequestContext& context,
    const ProxyServerState& state, std::optional<ActiveConnectionGuard> guard, bool stream) {
  const std::uint16_t status = upstream.status();
  if (!is_success(status)) co_return co_await convert_codex_error_response(std::move(upstream), context);

  // A stream request answered with anything but JSON is read as a stream.
  if (is_event_stream(upstream) || (stream && !is_json_content_type(upstream))) {
    co_return codex_anthropic_sse_response(into_client_body(std::move(upstream)), tools, context, state, status,
                                           std::move(guard));
  }

  auto read = co_await usage::read_decoded_body(std::move(upstream), non_streaming_timeout_of(context),
                                                std::string(context.tag));
  if (!read) co_return std::unexpected(std::move(read).error());
  usage::DecodedBody decoded = std::move(*read);

  // Read as text, invalid UTF-8 replaced; a valid body (the usual one) is
  // that text already and is not copied.
  std::string replaced;
  // `text` is a view into either `decoded.body` or `replaced`, so neither may be changed or moved
  // while it is in use. `replaced` is declared outside the branch for that reason: within it, the
  // view would dangle.
  std::string_view text = decoded.body;
  if (!base::is_valid_utf8(text)) {
    replaced = base::utf8_lossy(text);
    text = replaced;
  }
  bj::value message;
  if (auto parsed = json::parse(text)) {
    message = std::move(*parsed);
  } else if (looks_like_sse(text)) {
    log::warn(kHandlersTarget, "[Codex] Upstream returned an unmarked Anthropic SSE body, falling back to aggregation");
    // The folded result takes the place of the parsed message, so both steps below work the same
    // whether the upstream sent JSON or unmarked events.
    auto folded = aggregate_anthropic_sse(text);
    if (!folded) {
      log::error(kHandlersTarget, "[Codex] Failed to aggregate Anthropic SSE body: {}",
                 fmt_proxy_error(folded.error()));
      co_return std::unexpected(std::move(folded).error());
    }
    message = std::move(*folded);
  } else {
    const std::string error = parsed.error().to_string();
    log_unreadable_body("[Codex] Failed to parse Anthropic upstream response: " + error, decoded.headers, text);
    co_return std::unexpected(
        parse_error_with_diagnostic("Failed to parse upstream anthropic response", error, decoded.headers, text));
  }

  if (stream) {
    // The message is turned straight into events, without the Responses object built below. Usage
    // is then collected from those events as they go out, so no buffered row is written on this
    // path; a second one would count the tokens twice.
    auto frames = streaming::anthropic_message_to_responses_events(message, tools);
    co_return codex_events_sse_response(std::move(frames), context, state, decoded.status, std::move(guard));
  }

  // `message` is given up here, so it has to come after the stream branch, which reads it too.
  auto converted = anthropic_response_to_responses(std::move(message), tools);
  if (!converted) {
    log::error(kHandlersTarget, "[Codex] Failed to convert Anthropic response to Responses: {}",
               fmt_proxy_error(converted.error()));
    co_return std::unexpected(std::move(converted).error());
  }
  spawn_buffered_usage(state, context, usage::parse_codex_response_usage(*converted), *converted, decoded.status);
  co_return json_answer(decoded, *converted, "[Codex] Failed to serialize Responses response: {}",
                        "[Codex] Failed to build Responses response: {}");
}

}  // namespace velmora::proxy::handlers
