// The Anthropic Messages endpoint: Claude Code's routes and the Claude
// Desktop gateway.

#include <boost/json/object.hpp>

#include <deque>
#include <utility>

#include "adapters/claude_desktop_config.hpp"
#include "adapters/claude_desktop_routes.hpp"
#include "adapters/provider_kind.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "json/arena.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/blocking.hpp"
#include "proxy/handlers/aggregate.hpp"
#include "proxy/handlers/common.hpp"
#include "proxy/handlers/endpoints.hpp"
#include "proxy/provider_router.hpp"
#include "proxy/providers/gemini_stream.hpp"
#include "proxy/providers/provider_format.hpp"
#include "proxy/providers/responses_usage.hpp"
#include "proxy/providers/transform.hpp"
#include "proxy/providers/transform_gemini.hpp"
#include "proxy/providers/transform_responses.hpp"
#include "proxy/streaming/streaming_chat.hpp"
#include "proxy/streaming/streaming_responses.hpp"

namespace velmora::proxy::handlers {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace log = base::log;

namespace {

// Handed to log_stream_usage as the debug line for a converted stream that ends without usage, for
// each upstream format converted_stream handles.
constexpr std::string_view kNoStreamUsage = "[Claude] OpenRouter 流式响应缺少 usage 统计，跳过消费记录";

// A Gemini stream turned into Anthropic event frames as its bytes arrive.
class GeminiFrames final : public ChunkSource {
 public:
  GeminiFrames(ChunkStream upstream, GeminiToAnthropicStream converter)
      : upstream_(std::move(upstream)), converter_(std::move(converter)) {}

  // Gives out queued frames one per call and reads upstream only when the queue is empty. One
  // upstream piece may complete no event or several, so the number of reads and the number of
  // frames returned are independent.
  asio::awaitable<std::optional<Chunk>> next() override {
    while (frames_.empty()) {
      // Checked only with an empty queue, so the closing frames queued by finish() are still
      // delivered before the stream reports its end.
      if (ended_) co_return std::nullopt;
      auto piece = co_await upstream_->next();
      if (!piece) {
        // The upstream closed normally: the converter may still hold closing frames. The loop then
        // either delivers them or, if there were none, returns nullopt on its next pass.
        take(converter_.finish());
        ended_ = true;
      } else if (!*piece) {
        // ended_ has to be set along with the reset below: upstream_ is null from then on, and
        // another pass through the read would dereference it. No frame is lost, as the queue is
        // empty whenever a read happens.
        ended_ = true;
        upstream_.reset();
        co_return Chunk(std::unexpect, converter_.fail(piece->error()));
      } else {
        take(converter_.feed(**piece));
      }
    }
    std::string frame = std::move(frames_.front());
    frames_.pop_front();
    co_return Chunk(std::move(frame));
  }

 private:
  void take(std::vector<std::string> frames) {
    for (auto& f : frames) frames_.push_back(std::move(f));
  }

  ChunkStream upstream_;
  GeminiToAnthropicStream converter_;
  // Frames converted but not yet returned, oldest first; non-empty between calls only when one
  // piece, or the finish, produced more than one.
  std::deque<std::string> frames_;
  bool ended_ = false;
};

// The request path without the query ("/" when empty), the prefix cut off.
std::string messages_endpoint(const ProxyRequest& request, std::optional<std::string_view> prefix) {
  std::string_view path = request.path();
  // With the prefix "/claude-desktop", the path "/claude-desktop/v1/messages" becomes
  // "/v1/messages", and "/claude-desktop" alone becomes "/". A path that does not start with the
  // prefix passes unchanged.
  if (prefix && path.starts_with(*prefix)) path.remove_prefix(prefix->size());
  return path.empty() ? std::string("/") : std::string(path);
}

// One completion serves all three converters, because each of them emits Anthropic events and the
// usage is read from those, not from the upstream's own format.
void on_claude_stream_done(const UsageCapture& capture, usage::Events events,
                           std::optional<std::uint64_t> first_token_ms) {
  log_stream_usage(capture, events, first_token_ms, usage::parse_claude_stream_usage, kNoStreamUsage);
}

// Turns an empty tool set into nullopt, so a request that declares no tools reaches the Gemini
// conversions as "none given" instead of as an empty set.
std::optional<DeclaredTools> declared_tools_of(const bj::value& body) {
  auto tools = request_tools(body);
  if (tools.empty()) return std::nullopt;
  return tools;
}

// Picks the converter by format, then wraps its frames with the usage collector, the timeouts and
// the connection guard. Nothing is read here: the conversion runs later, as the client's side
// pulls frames.
ProxyResponse converted_stream(ForwardResult forwarded, std::string_view api_format, const RequestContext& context,
                               const ProxyServerState& state, const bj::value& body) {
  // Read before the response is moved from on the next line. It goes into the usage row; the
  // client's event stream has its own fixed status of 200.
  const std::uint16_t status = forwarded.response.response.status();
  ChunkStream upstream = into_client_body(std::move(forwarded.response.response));
  ChunkStream frames;
  if (api_format == "openai_responses") {
    frames = convert_stream(std::move(upstream), streaming::responses_sse_to_anthropic_sse());
  } else if (api_format == "gemini_native") {
    GeminiToAnthropicStream converter(state.gemini_shadow, context.provider->id, context.session_id,
                                      declared_tools_of(body));
    frames = std::make_unique<GeminiFrames>(std::move(upstream), std::move(converter));
  } else {
    // Any format not named above is treated as Chat Completions, the same default that
    // converted_whole_reply uses.
    frames = convert_stream(std::move(upstream), streaming::openai_chat_sse_to_anthropic_sse());
  }
  // The capture holds its own copies of the ids, models and start time, since the completion runs
  // when the stream ends, after the handler's context is gone.
  auto collector =
      stream_usage_collector(usage_capture(state, context, status), usage::is_claude_usage_event, on_claude_stream_done);
  return timed_event_stream(std::move(frames), "Claude/OpenRouter", context, std::move(collector),
                            std::move(forwarded.guard));
}

// The forwarding result stays in the caller's frame: only its reply is
// taken, which keeps this frame within what Asio recycles.
asio::awaitable<ProxyResult<ProxyResponse>> converted_whole_reply(ForwardResult& forwarded, std::string_view api_format,
                                                                 bool force_responses_aggregation,
                                                                 const RequestContext& context,
                                                                 const ProxyServerState& state, const bj::value& body) {
  // Only the response is moved out. The guard stays in the caller's ForwardResult, so the
  // connection counts as active until the whole reply has been converted.
  auto read = co_await usage::read_decoded_body(std::move(forwarded.response.response),
                                                non_streaming_timeout_of(context), std::string(context.tag));
  if (!read) co_return std::unexpected(std::move(read.error()));
  const std::uint16_t status = read->status;

  // The body is read as text (invalid UTF-8 replaced) only by the SSE
  // aggregations and the diagnostics; a JSON reply, the usual one, is
  // parsed from its bytes without that copy. A Chat Completions answer is
  // parsed into the request's arena: its conversion builds there too, and
  // only texts leave it (the usage row's, the client's body). Each value
  // is placed by construction, which keeps its storage.
  const bool chat_answer = api_format != "openai_responses" && api_format != "gemini_native";
  // Left empty until a branch constructs the value. Assigning to an existing value would keep that
  // value's own storage, and a move between different storages becomes a deep copy.
  std::optional<bj::value> upstream_slot;
  // Here the client asked for a whole reply but the body is taken to be an event stream, so it is
  // folded into one Responses object without trying JSON first.
  if (force_responses_aggregation) {
    auto folded = aggregate_responses_sse(base::utf8_lossy(read->body));
    if (!folded) co_return std::unexpected(std::move(folded.error()));
    upstream_slot.emplace(std::move(*folded));
  } else if (auto parsed = json::parse(read->body, chat_answer ? body.storage() : bj::storage_ptr())) {
    upstream_slot.emplace(std::move(*parsed));
  } else {
    const std::string text = base::utf8_lossy(read->body);
    // Reached only when the bytes are not valid JSON. A body starting with "data:" or "event:" is
    // folded into one reply; Gemini is left out because the two aggregators used here cover
    // Responses and Chat Completions only.
    if (looks_like_sse(text) && api_format != "gemini_native") {
      log::warn(kHandlersTarget, "[Claude] 上游对非流请求返回未标记的 SSE 体（api_format={}），按 SSE 聚合兜底", api_format);
      auto folded = api_format == "openai_responses" ? aggregate_responses_sse(text) : aggregate_chat_sse(text);
      if (!folded) {
        log_unreadable_body("[Claude] SSE 聚合兜底失败: " + folded.error().to_string(), read->headers, text);
        co_return std::unexpected(transform_error_with_diagnostic(folded.error(), read->headers, text));
      }
      upstream_slot.emplace(std::move(*folded));
    } else {
      // `parsed` is still in scope in this branch and holds the JSON error, which goes into both
      // the log line and the returned error.
      const std::string error = parsed.error().to_string();
      log_unreadable_body("[Claude] 解析上游响应失败: " + error, read->headers, text);
      co_return std::unexpected(
          parse_error_with_diagnostic("Failed to parse upstream response", error, read->headers, text));
    }
  }

  // Every branch above either filled the slot or returned, so the optional holds a value here.
  bj::value& upstream = *upstream_slot;

  // What the row is built from when the conversion fails.
  std::optional<bj::value> usage_source;
  // Must run before the conversion, which consumes `upstream`. The fields are copied out so that
  // tokens already spent can still be logged if the conversion fails.
  if (api_format == "openai_responses") {
    const auto* obj = upstream.if_object();
    // A missing member becomes null. A null "model" is not a non-empty string, so reply_model then
    // falls back to the context's effective model, or else the request model.
    auto pick = [&](std::string_view key) -> bj::value {
      const auto* v = obj ? obj->if_contains(key) : nullptr;
      return v ? *v : bj::value(nullptr);
    };
    const auto* u = obj ? obj->if_contains("usage") : nullptr;
    usage_source = bj::object{{"id", pick("id")},
                              {"model", pick("model")},
                              {"usage", responses_usage_to_anthropic(u ? *u : bj::value(bj::object{}))}};
  }

  // Exactly one of the three conversions runs and takes `upstream` by move; its content must not
  // be read after this statement.
  ProxyResult<bj::value> converted = api_format == "openai_responses" ? responses_response_to_anthropic(std::move(upstream))
                                     : api_format == "gemini_native"
                                         ? [&] {
                                             // The tools are a local of the lambda because the
                                             // conversion receives only a pointer to them; they
                                             // stay alive until it has returned.
                                             auto tools = declared_tools_of(body);
                                             return gemini_response_to_anthropic(std::move(upstream), state.gemini_shadow,
                                                                                 context.provider->id, context.session_id,
                                                                                 tools ? &*tools : nullptr);
                                           }()
                                         : openai_chat_response_to_anthropic(std::move(upstream));
  if (!converted) {
    log::error(kHandlersTarget, "[Claude] 转换响应失败: {}", converted.error().to_string());
    // Only Responses replies have a usage source, so a failed Chat Completions or Gemini
    // conversion writes no usage row from here.
    if (usage_source) spawn_buffered_usage(state, context, usage::parse_claude_usage(*usage_source), *usage_source, status);
    co_return std::unexpected(std::move(converted.error()));
  }
  // The converted reply is in Anthropic form, so one parser serves all upstream formats, and the
  // logged model is the one the client sees in the reply.
  spawn_buffered_usage(state, context, usage::parse_claude_usage(*converted), *converted, status);
  // About the size of the upstream's own text: one allocation, mostly.
  std::string out;
  // A 5000-byte upstream body reserves 5000 bytes and a 40-byte one reserves 128. The size is only
  // an estimate; the string grows if the converted text is longer.
  out.reserve(std::max<std::size_t>(128, read->body.size()));
  json::append_compact(out, *converted);
  co_return converted_json_response(status, std::move(read->headers), std::move(out));
}

// Whether a presented Authorization value carries the stored token.
ProxyResult<void> check_bearer(std::string_view value, std::string_view stored) {
  // Accepts a tab and the printable range 0x20 to 0x7E. Any other byte, such as a control
  // character or part of a UTF-8 sequence, gives the format error before a token is looked for.
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::unexpected(ProxyError::auth_error("Authorization 头格式无效"));
  std::string_view candidate;
  // Only the spellings "Bearer " and "bearer " are recognised, seven characters with the blank.
  // "Bearer  abc " leaves " abc ", trimmed to "abc" below; "BEARER abc" leaves the candidate
  // empty.
  if (value.size() >= 7 && (value.starts_with("Bearer ") || value.starts_with("bearer "))) candidate = value.substr(7);
  candidate = base::trim(candidate);
  if (!adapters::gateway_token_matches(candidate, stored))
    return std::unexpected(ProxyError::auth_error("Claude Desktop gateway token 无效"));
  return {};
}

// The gateway checks on the blocking pool.
asio::awaitable<ProxyResult<void>> check_gateway(const ProxyServerState& state, const Fields& headers) {
  // Filled by the work, which captures this frame by reference; the frame must stay suspended
  // until the work has finished, which the co_await ensures.
  std::optional<ProxyResult<void>> checked;
  auto work = [&] {
    checked = check_claude_desktop_route_enabled(state);
    // The token is fetched only when the route is enabled, so a switched-off route answers with
    // its configuration error whatever the header holds.
    if (*checked) checked = check_claude_desktop_gateway_auth(state, headers);
  };
  // Without a blocking pool the checks run directly on the calling thread, database reads
  // included.
  if (state.deps && state.deps->blocking) co_await run_blocking(*state.deps->blocking, work);
  else work();
  co_return std::move(*checked);
}

}  // namespace

// Parses the body, builds the context, forwards, then chooses between relaying, converting as a
// stream and converting whole. That choice comes after forwarding, because failover can change
// which provider, and so which format, answered.
asio::awaitable<ProxyResult<ProxyResponse>> handle_messages(const ProxyServerState& state, ProxyRequest request,
                                                           std::string_view tag, std::string_view app_type_str,
                                                           std::optional<std::string_view> path_prefix,
                                                           records::AppType app) {
  // The body, its copies for each attempt, its translation and a Chat
  // Completions answer live in one arena for the request instead of a heap
  // allocation per node. Declared first, the arena outlives them all; none
  // of them leaves this call (only texts and counts do).
  json::RequestArena arena;
  auto body = parse_request_body(request.message.body(), arena.storage());
  if (!body) co_return std::unexpected(std::move(body.error()));
  HeaderMap headers = client_header_map(request.message);
  // Built in this frame when no database read is needed, the usual case:
  // no frame of its own.
  ProxyResult<RequestContext> made;
  if (request_context_needs_pool(state, app_type_str)) {
    made = co_await make_request_context(state, *body, headers, app, tag, app_type_str);
  } else {
    made = new_request_context(state, *body, headers, app, tag, app_type_str);
  }
  if (!made) co_return std::unexpected(std::move(made.error()));
  RequestContext context = std::move(*made);

  // Taken from the client's body, not from the reply; a missing or non-boolean `stream` counts as
  // false.
  const bool stream = is_stream_request(*body);
  // The endpoint is computed from the request before forward_items runs, as arguments are
  // evaluated first. Afterwards the request's header lines and casing record are moved from and
  // must not be used.
  auto items = forward_items(request, std::move(headers), messages_endpoint(request, path_prefix));
  // Kept in this frame because forward_and_track takes it by reference and may be suspended while
  // using it.
  const RequestForwarder forwarder = build_forwarder(context, state);
  auto forwarded = co_await forward_and_track(state, forwarder, context, app, items, *body, stream);
  if (!forwarded) co_return std::unexpected(std::move(forwarded.error()));

  // The format reported by the forwarding attempt wins; the provider's configured format is only
  // the fallback. context.provider is by now the provider that served the request.
  const std::string api_format = forwarded->response.api_format.value_or(std::string(get_claude_api_format(*context.provider)));
  if (!claude_needs_transform(*context.provider)) {
    co_return co_await build_passthrough_response(std::move(forwarded->response.response), context, state,
                                                  usage::kClaudeProfile, std::move(forwarded->guard));
  }
  // Covers a client that wants a whole reply from a Codex OAuth provider speaking Responses: the
  // event stream is folded into one object instead of being passed on.
  const bool force_responses_aggregation =
      adapters::is_codex_oauth_provider(*context.provider) && !stream && api_format == "openai_responses";
  // With `stream` true the reply is converted as a stream whatever its content type. With `stream`
  // false, an upstream event stream is still converted as a stream, unless the forced aggregation
  // applies.
  const bool stream_mode = !force_responses_aggregation && (stream || is_event_stream(forwarded->response.response));
  if (stream_mode) co_return converted_stream(std::move(*forwarded), api_format, context, state, *body);
  co_return co_await converted_whole_reply(*forwarded, api_format, force_responses_aggregation, context, state, *body);
}

// Not a coroutine itself: it returns the awaitable of handle_messages directly. The text views it
// passes are of string literals, so they stay valid while that awaitable runs.
asio::awaitable<ProxyResult<ProxyResponse>> handle_claude_messages_route(const ProxyServerState& state, ProxyRequest request) {
  return handle_messages(state, std::move(request), "Claude", "claude", std::nullopt,
                         records::AppType::Claude);
}

// Keeps the two refusals apart: a failed read is a database error, a switch that is off is a
// configuration error.
ProxyResult<void> check_claude_desktop_route_enabled(const ProxyServerState& state) {
  auto enabled = adapters::is_claude_desktop_route_enabled(*state.db);
  if (!enabled) return std::unexpected(ProxyError::database_error(enabled.error().to_string()));
  if (!*enabled) return std::unexpected(ProxyError::config_error("Claude Desktop 本地路由未开启"));
  return {};
}

ProxyResult<void> check_claude_desktop_gateway_auth(const ProxyServerState& state, const Fields& headers) {
  // Failing to obtain the stored token is reported as an authentication error, unlike the route
  // switch, whose read failure is a database error.
  auto stored = adapters::get_or_create_kfnsrm_zamszqw_vyqbvzr_lggtw(*state.db);
  if (!stored) return std::unexpected(ProxyError::auth_error(stored.error().to_string()));
  auto found = headers.find(http::field::authorization);
  if (found == headers.end())
    return std::unexpected(ProxyError::auth_error("Claude Desktop gateway 缺少 Authorization 头"));
  return check_bearer(std::string_view(found->value().data(), found->value().size()), *stored);
}

asio::awaitable<ProxyResult<ProxyResponse>> handle_claude_desktop_messages(const ProxyServerState& state,
                                                                          ProxyRequest request) {
  // Runs before the body is parsed, so a refused request costs no parsing and reaches no provider.
  // The message is only borrowed here; the request is moved on afterwards.
  auto allowed = co_await check_gateway(state, request.message);
  if (!allowed) co_return std::unexpected(std::move(allowed.error()));
  co_return co_await handle_messages(state, std::move(request), "Claude Desktop", "claude-desktop",
                                     std::string_view("/claude-desktop"), records::AppType::ClaudeDesktop);
}

asio::awaitable<ProxyResult<ProxyResponse>> handle_claude_desktop_models(const ProxyServerState& state,
                                                                        ProxyRequest request) {
  auto allowed = co_await check_gateway(state, request.message);
  if (!allowed) co_return std::unexpected(std::move(allowed.error()));
  // Set on every path through the work below, which makes the dereference after it valid.
  std::optional<ProxyResult<std::string>> listed;
  auto work = [&] {
    auto chain = state.provider_router->select_providers("claude-desktop");
    if (!chain) {
      listed = std::unexpected(ProxyError::database_error(chain.error().to_string()));
      return;
    }
    if (chain->empty()) {
      listed = std::unexpected(ProxyError::no_available_provider());
      return;
    }
    // The list is built from the first provider of the chain only; the rest of the chain is not
    // consulted. The empty case was handled above, so front() is valid.
    auto models = adapters::build_claude_desktop_models_response(*chain->front());
    if (!models) {
      listed = std::unexpected(ProxyError::config_error(models.error().to_string()));
      return;
    }
    listed = json::write_compact(*models);
  };
  // Provider selection and the model list run together on the blocking pool, or on this thread
  // when there is none, as in check_gateway.
  if (state.deps && state.deps->blocking) co_await run_blocking(*state.deps->blocking, work);
  else work();
  if (!*listed) co_return std::unexpected(std::move(listed->error()));
  co_return ProxyResponse::json(200, std::move(**listed));
}

}  // namespace velmora::proxy::handlers
