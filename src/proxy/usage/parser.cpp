// Token usage of each dialect's replies, whole and streamed.

#include "proxy/usage/parser.hpp"

#include <boost/json/value.hpp>

#include <limits>

#include "base/log.hpp"
#include "json/writer.hpp"
#include "proxy/json_access.hpp"

namespace velmora::proxy::usage {

namespace {

namespace bj = boost::json;
namespace log = base::log;

// Turns a provider's reply into a TokenUsage, either from one whole JSON body or from the events
// kept of a stream. The parsers share no state and read each count through json_count, so one rule
// decides what a number is worth. The Codex parsers only look at the shape and hand over to the
// OpenAI-style reader, which serves both key namings. The profiles at the end bind a stream
// parser, a body parser, a model picker and an event filter, and the relay calls them through
// those pointers.
constexpr std::string_view kTarget = "zembra_lib::proxy::usage::parser";

// Asked before a log argument that is costly to build, such as a usage object written out as text
// or a joined key list; debug calls with cheap arguments go straight to the logger.
bool debug_on() { return log::enabled(log::Level::Debug); }

std::string json_text(const bj::value* v) { return v ? json::write_compact(*v) : std::string("null"); }

// An empty text is returned as it stands, so the model pickers test for emptiness themselves
// before they prefer it to a fallback.
std::optional<std::string> text_member(const bj::value& v, std::string_view key) {
  const auto* m = json_member(v, key);
  if (m && m->is_string()) return std::string(m->get_string());
  return std::nullopt;
}

std::uint32_t count_or_zero(const bj::value& v, std::string_view key) { return json_count(json_member(v, key)).value_or(0); }

// The pointer's target read as a count, when the path resolves.
std::optional<std::uint32_t> nested_count(const bj::value& usage, std::string_view outer, std::string_view inner) {
  const auto* o = json_member(usage, outer);
  if (!o) return std::nullopt;
  const auto* i = json_member(*o, inner);
  if (!i) return std::nullopt;
  // A path that resolves to something other than a count gives 0 and not none: the caller then
  // stops here instead of trying its next place.
  return json_count(i).value_or(0);
}

// The first place that exists wins, even when its value is unusable: the direct key, then
// input_tokens_details, then prompt_tokens_details. With {"cache_read_input_tokens": null,
// "prompt_tokens_details": {"cached_tokens": 50}} the direct key is present, so the result is 0
// and the 50 is not looked at.
std::uint32_t cache_tokens_of(const bj::value& usage, std::string_view direct, std::string_view nested) {
  if (const auto* obj = usage.if_object(); obj && obj->contains(direct)) return count_or_zero(usage, direct);
  if (auto v = nested_count(usage, "input_tokens_details", nested)) return *v;
  if (auto v = nested_count(usage, "prompt_tokens_details", nested)) return *v;
  return 0;
}

bool type_is(const bj::value& event, std::string_view type) {
  const auto* t = json_member(event, "type");
  return t && t->is_string() && t->get_string() == type;
}

// The key is passed with its quotes. A quoted word inside a JSON text is escaped, so a backslash
// stands before its closing quote and the search does not match it.
bool contains_quoted(std::string_view data, std::string_view quoted_key) {
  return data.find(quoted_key) != std::string_view::npos;
}

// A missing usage, a missing model and an empty model all lead to the fallback.
std::string or_fallback(const std::optional<TokenUsage>& usage, std::string_view fallback) {
  if (usage && usage->model && !usage->model->empty()) return *usage->model;
  return std::string(fallback);
}

// The first event's non-empty text `model`.
std::optional<std::string> first_event_model(Events events) {
  for (const auto& e : events) {
    const auto* m = json_member(e, "model");
    if (m && m->is_string() && !m->get_string().empty()) return std::string(m->get_string());
  }
  return std::nullopt;
}

}  // namespace

namespace {

// The usage object's two counts under these keys, its cache counts in
// either nested form, and the body's model.
std::optional<TokenUsage> openai_style_usage(const bj::value& body, const bj::value& usage, std::string_view input_key,
                                             std::string_view output_key) {
  auto input = json_count(json_member(usage, input_key));
  auto output = json_count(json_member(usage, output_key));
  // Both counts must be present, though either may be 0; the cache counts are optional and read as
  // 0.
  if (!input || !output) return std::nullopt;
  TokenUsage u;
  u.input_tokens = *input;
  u.output_tokens = *output;
  u.cache_read_tokens = cache_read_tokens_of(usage);
  u.cache_creation_tokens = cache_creation_tokens_of(usage);
  u.model = text_member(body, "model");
  return u;
}

}  // namespace

std::optional<std::uint32_t> json_count(const bj::value* member) {
  if (!member) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Boost.JSON parses an integer into int64 when it fits, so this branch serves literals above
  // 9223372036854775807 and values built as unsigned.
  if (member->is_uint64()) return static_cast<std::uint32_t>(std::min<std::uint64_t>(member->get_uint64(), kMax));
  // The sign is tested before the cast: -1 cast to unsigned would become a huge number and be
  // clamped to 4294967295 instead of being refused. A literal of 5000000000 comes through here and
  // is clamped to that limit.
  if (member->is_int64() && member->get_int64() >= 0)
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(member->get_int64()), kMax));
  return std::nullopt;
}

std::uint32_t cache_read_tokens_of(const bj::value& usage) {
  return cache_tokens_of(usage, "cache_read_input_tokens", "cached_tokens");
}

std::uint32_t cache_creation_tokens_of(const bj::value& usage) {
  return cache_tokens_of(usage, "cache_creation_input_tokens", "cache_write_tokens");
}

std::optional<TokenUsage> parse_claude_usage(const bj::value& body) {
  const auto* usage = json_member(body, "usage");
  if (!usage) return std::nullopt;
  auto input = json_count(json_member(*usage, "input_tokens"));
  auto output = json_count(json_member(*usage, "output_tokens"));
  // Zero counts are accepted here as long as both are present, whereas parse_claude_stream_usage
  // treats a result of nothing but zeros as no usage.
  if (!usage->is_object() || !input || !output) return std::nullopt;
  TokenUsage u;
  u.input_tokens = *input;
  u.output_tokens = *output;
  u.cache_read_tokens = count_or_zero(*usage, "cache_read_input_tokens");
  u.cache_creation_tokens = count_or_zero(*usage, "cache_creation_input_tokens");
  u.model = text_member(body, "model");
  // The id ends up in request_log_id, which builds the row's key from it; without one the row gets
  // a fresh UUID.
  u.message_id = text_member(body, "id");
  return u;
}

std::optional<TokenUsage> parse_openai_usage(const bj::value& body) {
  const auto* usage = json_member(body, "usage");
  if (!usage || !usage->is_object()) return std::nullopt;
  return openai_style_usage(body, *usage, "prompt_tokens", "completion_tokens");
}

std::optional<TokenUsage> parse_codex_usage_object(const bj::value& body) {
  const auto* usage = json_member(body, "usage");
  if (!usage) {
    // The key list exists only for the log line, so it is not built unless debug logging is on.
    if (debug_on()) {
      std::string keys;
      if (const auto* obj = body.if_object())
        for (const auto& kv : *obj) keys += (keys.empty() ? "" : ", ") + std::string(kv.key());
      log::debug(kTarget, "[Codex] 响应中没有 usage 字段，body keys: [{}]", keys);
    }
    return std::nullopt;
  }
  // A usage that is not an object is treated like one without the two counts: none, with the same
  // debug line.
  auto u = usage->is_object() ? openai_style_usage(body, *usage, "input_tokens", "output_tokens") : std::nullopt;
  if (!u && debug_on())
    log::debug(kTarget, "[Codex] usage 字段缺少 input_tokens 或 output_tokens，usage: {}", json_text(usage));
  return u;
}

std::optional<TokenUsage> parse_codex_response_usage(const bj::value& body) {
  const auto* usage = json_member(body, "usage");
  if (!usage) return std::nullopt;
  const auto* obj = usage->if_object();
  // The presence of a key picks the format, not its value, and prompt_tokens is tested first. A
  // usage holding both names is read as OpenAI's, and there is no second try with input_tokens if
  // that fails.
  if (obj && obj->contains("prompt_tokens")) {
    log::debug(kTarget, "[Codex] 检测到 OpenAI 格式 (prompt_tokens)");
    return parse_openai_usage(body);
  }
  if (obj && obj->contains("input_tokens")) {
    log::debug(kTarget, "[Codex] 检测到 Codex 格式 (input_tokens)");
    return parse_codex_usage_object(body);
  }
  if (debug_on()) log::debug(kTarget, "[Codex] 无法识别响应格式，usage: {}", json_text(usage));
  return std::nullopt;
}

std::optional<TokenUsage> parse_gemini_usage(const bj::value& body) {
  const auto* meta = json_member(body, "usageMetadata");
  if (!meta || !meta->is_object()) return std::nullopt;
  auto prompt = json_count(json_member(*meta, "promptTokenCount"));
  auto total = json_count(json_member(*meta, "totalTokenCount"));
  if (!prompt || !total) return std::nullopt;
  TokenUsage u;
  u.input_tokens = *prompt;
  // The output is whatever the total holds beyond the prompt: 350 in total with a prompt of 100
  // gives 250. A total below the prompt, say 80, gives 0, as the unsigned subtraction would wrap
  // around.
  u.output_tokens = *total > *prompt ? *total - *prompt : 0;
  u.cache_read_tokens = count_or_zero(*meta, "cachedContentTokenCount");
  u.model = text_member(body, "modelVersion");
  return u;
}

// Walks the events once and merges them: message_start gives the model, the id and the first
// counts, and each later message_delta may correct them. The steps depend on arrival order,
// because a delta is judged against the input known so far.
std::optional<TokenUsage> parse_claude_stream_usage(Events events) {
  std::uint32_t input = 0, output = 0, cache_read = 0, cache_creation = 0;
  bool delta_input_taken = false;
  std::optional<std::string> model, message_id;
  for (const auto& event : events) {
    if (!event.is_object()) continue;
    if (type_is(event, "message_start")) {
      const auto* message = json_member(event, "message");
      if (message && message->is_object()) {
        if (!model) model = text_member(*message, "model");
        if (!message_id) message_id = text_member(*message, "id");
      }
      const auto* usage = message ? json_member(*message, "usage") : nullptr;
      if (usage) {
        // A usage on message_start replaces both cache counts, even when it has none to offer,
        // while the input keeps its earlier value unless a new count is there.
        cache_read = cache_creation = 0;
        if (usage->is_object()) {
          if (auto i = json_count(json_member(*usage, "input_tokens"))) input = *i;
          cache_read = count_or_zero(*usage, "cache_read_input_tokens");
          cache_creation = count_or_zero(*usage, "cache_creation_input_tokens");
        }
      }
    } else if (type_is(event, "message_delta")) {
      const auto* usage = json_member(event, "usage");
      if (!usage || !usage->is_object()) continue;
      // The output count of a message_delta is a running total, so the last one replaces the
      // earlier ones and nothing is added up.
      if (auto o = json_count(json_member(*usage, "output_tokens"))) output = *o;
      auto di = json_count(json_member(*usage, "input_tokens"));
      auto dcr = json_count(json_member(*usage, "cache_read_input_tokens"));
      auto dcc = json_count(json_member(*usage, "cache_creation_input_tokens"));
      // A delta's input is taken when none is known yet, when it is lower, or when it repeats a
      // value already taken from a delta. With 1000 from message_start, a delta of 800 is adopted
      // along with its cache counts; a second delta of 800 is adopted again, so its newer cache
      // counts count too; a delta of 1200 is not.
      const bool adopt =
          di && *di > 0 && (input == 0 || *di < input || (delta_input_taken && *di == input));
      if (adopt) {
        input = *di;
        if (dcr) cache_read = *dcr;
        if (dcc) cache_creation = *dcc;
        delta_input_taken = true;
      } else {
        // The input stays as it was, so the delta's cache counts only fill in those still at 0;
        // known ones are not overwritten.
        if (cache_read == 0 && dcr) cache_read = *dcr;
        if (cache_creation == 0 && dcc) cache_creation = *dcc;
      }
    }
  }
  if (input == 0 && output == 0 && cache_read == 0 && cache_creation == 0) return std::nullopt;
  TokenUsage u;
  u.input_tokens = input;
  u.output_tokens = output;
  u.cache_read_tokens = cache_read;
  u.cache_creation_tokens = cache_creation;
  u.model = std::move(model);
  u.message_id = std::move(message_id);
  return u;
}

std::optional<TokenUsage> parse_gemini_stream_usage(Events chunks) {
  std::uint32_t prompt = 0, total = 0, cached = 0;
  std::optional<std::string> model;
  for (const auto& chunk : chunks) {
    if (!chunk.is_object()) continue;
    if (const auto* meta = json_member(chunk, "usageMetadata")) {
      // The figures of the latest chunk with usageMetadata stand alone. Clearing all three first
      // keeps a count that this chunk lacks from surviving out of an older chunk.
      prompt = total = cached = 0;
      if (meta->is_object()) {
        prompt = count_or_zero(*meta, "promptTokenCount");
        total = count_or_zero(*meta, "totalTokenCount");
        cached = count_or_zero(*meta, "cachedContentTokenCount");
      }
    }
    if (!model) model = text_member(chunk, "modelVersion");
  }
  const std::uint32_t output = total > prompt ? total - prompt : 0;
  // The cached count does not matter here: without prompt and output tokens there is no usage.
  if (prompt == 0 && output == 0) return std::nullopt;
  TokenUsage u;
  u.input_tokens = prompt;
  u.output_tokens = output;
  u.cache_read_tokens = cached;
  u.model = std::move(model);
  return u;
}

std::optional<TokenUsage> parse_openai_stream_usage(Events events) {
  log::debug(kTarget, "[Codex] 解析 OpenAI 流式事件，共 {} 个事件", events.size());
  // Searched from the end, since a chat stream reports its usage in a late chunk and may carry
  // "usage": null in those before it. The first non-null usage found this way decides, even if it
  // turns out to lack a count.
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    const auto* usage = json_member(*it, "usage");
    if (!usage || usage->is_null()) continue;
    if (debug_on()) log::debug(kTarget, "[Codex] 找到 usage: {}", json_text(usage));
    return parse_openai_usage(*it);
  }
  log::debug(kTarget, "[Codex] 未找到 usage 信息");
  return std::nullopt;
}

std::optional<TokenUsage> parse_codex_stream_usage(Events events) {
  log::debug(kTarget, "[Codex] 智能解析流式事件，共 {} 个事件", events.size());
  // The first response.completed event with a response settles the result, whatever its usage
  // yields. Only a stream without such an event is read as a chat stream.
  for (const auto& event : events) {
    const auto* response = json_member(event, "response");
    if (response && type_is(event, "response.completed")) {
      log::debug(kTarget, "[Codex] 找到 response.completed 事件");
      return parse_codex_response_usage(*response);
    }
  }
  log::debug(kTarget, "[Codex] 尝试 OpenAI 流式格式");
  return parse_openai_stream_usage(events);
}

// ---------------------------------------------------------------- profiles

std::string claude_stream_model(Events events, std::string_view fallback) {
  return or_fallback(parse_claude_stream_usage(events), fallback);
}

std::string gemini_stream_model(Events events, std::string_view fallback) {
  return or_fallback(parse_gemini_stream_usage(events), fallback);
}

// The event that carried the usage is asked first for its model, then the events in order, then
// the fallback.
std::string chat_stream_model(Events events, std::string_view fallback) {
  auto usage = parse_openai_stream_usage(events);
  if (usage && usage->model && !usage->model->empty()) return *usage->model;
  return first_event_model(events).value_or(std::string(fallback));
}

std::string responses_stream_model(Events events, std::string_view fallback) {
  auto usage = parse_codex_stream_usage(events);
  if (usage && usage->model && !usage->model->empty()) return *usage->model;
  // Reached when the parsed usage gave no model, for instance because the completed response has
  // no readable counts; the response itself may still name one.
  for (const auto& event : events) {
    if (!type_is(event, "response.completed")) continue;
    const auto* response = json_member(event, "response");
    const auto* m = response ? json_member(*response, "model") : nullptr;
    if (m && m->is_string() && !m->get_string().empty()) return std::string(m->get_string());
  }
  return first_event_model(events).value_or(std::string(fallback));
}

// A filter has to let through what its profile's stream parser and model picker read, as the
// collector never sees the rest. Here these are the two event types parse_claude_stream_usage
// looks at.
bool is_claude_usage_event(std::string_view data) {
  return contains_quoted(data, "\"message_start\"") || contains_quoted(data, "\"message_delta\"");
}
bool is_gemini_usage_event(std::string_view data) { return contains_quoted(data, "\"usageMetadata\""); }
// Chunks with "usage": null pass as well; parse_openai_stream_usage skips them.
bool is_chat_usage_event(std::string_view data) { return contains_quoted(data, "\"usage\""); }
// The second test keeps the chunks that parse_codex_stream_usage needs when it falls back to the
// chat format.
bool is_responses_usage_event(std::string_view data) {
  return contains_quoted(data, "\"response.completed\"") || contains_quoted(data, "\"usage\"");
}

// The initializers are positional: stream parser, body parser, model picker, app type, event
// filter. Both Codex-style profiles below carry the app type "codex".
const UsageParserProfile kClaudeProfile{parse_claude_stream_usage, parse_claude_usage, claude_stream_model, "claude",
                                        is_claude_usage_event};
const UsageParserProfile kGeminiProfile{parse_gemini_stream_usage, parse_gemini_usage, gemini_stream_model, "gemini",
                                        is_gemini_usage_event};
const UsageParserProfile kChatCompletionsProfile{parse_openai_stream_usage, parse_openai_usage, chat_stream_model,
                                                 "codex", is_chat_usage_event};
const UsageParserProfile kResponsesProfile{parse_codex_stream_usage, parse_codex_response_usage,
                                           responses_stream_model, "codex", is_responses_usage_event};

}  // namespace velmora::proxy::usage
