/*
 * Converts a Gemini event stream into Anthropic stream events while it arrives. feed buffers bytes
 * and hands each complete event's JSON to process_chunk, which sends the message start and text
 * deltas at once but only gathers calls, finish reason, usage and signatures. finish closes the
 * text block, records the turn in the shadow store, then sends the gathered calls and the closing
 * events. An object serves one stream: chunks must be fed in arrival order, and after finish or
 * fail further calls to feed and finish yield nothing.
 */
#include "proxy/providers/gemini_stream.hpp"

#include "base/unicode.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/providers/sse_event.hpp"
#include "proxy/sse.hpp"

namespace velmora::proxy {

namespace bj = boost::json;

namespace {

bool is_thought(const bj::value& part) {
  const auto* t = member(part, "thought");
  return t && t->is_bool() && t->get_bool();
}

// A synthetic id is only a placeholder, so the merge may replace it when Gemini sends a real one.
bool synthetic(const std::optional<std::string>& id) { return id && id->starts_with(kGeminiSynthPrefix); }

bj::object block_event(std::string_view type, std::uint32_t index) {
  bj::object event;
  event["type"] = type;
  event["index"] = index;
  return event;
}

}  // namespace

std::vector<ShadowFunctionCall> collect_stream_function_calls(const bj::array& parts,
                                                              const DeclaredTools* declared_tools) {
  // Rectification rewrites in place, and the caller's parts must stay as they are.
  bj::array copy = parts;
  rectify_gemini_function_call_args(copy, declared_tools);
  std::vector<ShadowFunctionCall> calls;
  for (const auto& part : copy) {
    if (auto call = shadow_call_from_stream_part(part)) calls.push_back(std::move(*call));
  }
  return calls;
}

// A later version of a call replaces the earlier one whole; arguments are not joined. If a call
// without id comes first, it gets a synthetic id. A call with id "c1" at the same position then
// replaces it and keeps "c1". A further call without id at that position is appended as new,
// because "c1" is not synthetic.
void merge_stream_function_calls(std::vector<ShadowFunctionCall>& accumulated, std::vector<ShadowFunctionCall> calls) {
  for (std::size_t k = 0; k < calls.size(); ++k) {
    auto& call = calls[k];
    if (call.id && call.id->empty()) call.id.reset();
    ShadowFunctionCall* target = nullptr;
    if (call.id) {
      for (auto& existing : accumulated) {
        if (existing.id == call.id) {
          target = &existing;
          break;
        }
      }
      // An unknown real id may belong to a call seen earlier without one, so the entry at the same
      // position is taken if its id is synthetic.
      if (!target && k < accumulated.size() && synthetic(accumulated[k].id)) target = &accumulated[k];
    } else if (k < accumulated.size() && (!accumulated[k].id || synthetic(accumulated[k].id))) {
      target = &accumulated[k];
    }
    if (target) {
      // Id and signature are carried over before the overwrite, since Gemini may send either in
      // only one of the chunks.
      if (!call.id) call.id = std::move(target->id);
      if (!call.thought_signature) call.thought_signature = std::move(target->thought_signature);
      *target = std::move(call);
    } else {
      accumulated.push_back(std::move(call));
      // The pointer is taken after push_back, which may move the elements.
      target = &accumulated.back();
    }
    if (!target->id) target->id = new_gemini_synth_tool_id();
  }
}

// Searches from the end, so the newest signature wins. Parts with a call are skipped because their
// signature travels with the call record.
std::optional<std::string> last_text_thought_signature(const bj::array& parts) {
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!member(*it, "text") || member(*it, "functionCall")) continue;
    if (auto sig = part_thought_signature(*it)) return std::string(*sig);
  }
  return std::nullopt;
}

std::string concat_non_thought_text(const bj::array& parts) {
  std::string text;
  for (const auto& part : parts) {
    auto t = string_member(part, "text");
    if (t && !is_thought(part)) text += *t;
  }
  return text;
}

bj::array stream_shadow_parts(std::optional<std::string_view> text, std::optional<std::string_view> text_signature,
                              const std::vector<ShadowFunctionCall>& calls) {
  bj::array parts;
  // A signature without text still gets a part, with empty text, because it would otherwise be
  // missing from the recorded turn.
  if ((text && !text->empty()) || text_signature) {
    bj::object part;
    part["text"] = text.value_or("");
    if (text_signature) part["thoughtSignature"] = *text_signature;
    parts.push_back(std::move(part));
  }
  for (const auto& call : calls) {
    bj::object fc;
    fc["id"] = call.id.value_or("");
    fc["name"] = call.name;
    fc["args"] = call.args;
    bj::object part;
    part["functionCall"] = std::move(fc);
    if (call.thought_signature) part["thoughtSignature"] = *call.thought_signature;
    parts.push_back(std::move(part));
  }
  return parts;
}

GeminiToAnthropicStream::GeminiToAnthropicStream(std::shared_ptr<GeminiShadowStore> store,
                                                 std::optional<std::string> provider_id,
                                                 std::optional<std::string> session_id,
                                                 std::optional<DeclaredTools> declared_tools)
    : store_(std::move(store)),
      provider_id_(std::move(provider_id)),
      session_id_(std::move(session_id)),
      declared_tools_(std::move(declared_tools)) {}

std::vector<std::string> GeminiToAnthropicStream::feed(std::string_view bytes) {
  std::vector<std::string> out;
  if (ended_) return out;
  // A chunk may end in the middle of a character, so the incomplete bytes are carried over to the
  // next call in utf8_remainder_.
  append_utf8_chunk(buffer_, utf8_remainder_, bytes);
  while (auto event = take_sse_event(buffer_)) {
    if (base::trim(*event).empty()) continue;
    SseEventFields fields;
    if (!read_sse_event(*event, fields) || !fields.has_data) continue;
    std::string data(fields.data);
    // The rest of the buffer waits for the next upstream chunk.
    if (base::trim(data) == "[DONE]") break;
    process_event(data, out);
  }
  return out;
}

void GeminiToAnthropicStream::process_event(const std::string& data, std::vector<std::string>& out) {
  auto chunk = json::parse(data);
  // Data that is not valid JSON is skipped and the stream goes on.
  if (!chunk) return;
  process_chunk(*chunk, out);
}

// Sent once, with whatever is known by then: an id or model that arrives later no longer reaches
// the client. Usage may be null and then counts as zero; message_delta carries the later figures.
void GeminiToAnthropicStream::emit_message_start(const bj::value* usage, std::vector<std::string>& out) {
  bj::object message;
  message["id"] = message_id_.value_or("");
  message["type"] = "message";
  message["role"] = "assistant";
  message["model"] = model_.value_or("");
  message["usage"] = gemini_usage_to_anthropic(usage);
  bj::object event;
  event["type"] = "message_start";
  event["message"] = std::move(message);
  out.push_back(format_sse_event("message_start", event));
  message_started_ = true;
}

void GeminiToAnthropicStream::process_chunk(const bj::value& chunk, std::vector<std::string>& out) {
  if (!message_id_) {
    if (auto id = string_member(chunk, "responseId")) message_id_ = std::string(*id);
  }
  if (!model_) {
    if (auto m = string_member(chunk, "modelVersion")) model_ = std::string(*m);
  }
  const auto* usage = member(chunk, "usageMetadata");
  // The first usage is kept even if its chunk has no candidates, so finish has something to
  // report. After that, only chunks with a candidate replace it.
  if (!last_usage_ && usage) last_usage_ = *usage;
  if (!message_started_) emit_message_start(usage, out);
  if (const auto* feedback = member(chunk, "promptFeedback")) {
    // Only remembered here. finish sends it if no text was streamed, and its presence alone makes
    // the stop reason a refusal.
    if (auto reason = string_member(*feedback, "blockReason")) blocked_text_ = gemini_blocked_text(*reason);
  }
  const auto* candidates = member(chunk, "candidates");
  if (!candidates || !candidates->is_array() || candidates->get_array().empty()) return;
  const auto& candidate = candidates->get_array().front();
  if (auto reason = string_member(candidate, "finishReason")) finish_reason_ = std::string(*reason);
  if (usage) last_usage_ = *usage;
  const auto* content = member(candidate, "content");
  const auto* parts_value = content ? member(*content, "parts") : nullptr;
  if (!parts_value || !parts_value->is_array()) return;
  const auto& parts = parts_value->get_array();

  bj::array rectified = parts;
  rectify_gemini_function_call_args(rectified, tools());
  if (auto sig = last_text_thought_signature(parts)) text_thought_signature_ = std::move(sig);
  // Calls are merged rather than sent, because a later chunk can still replace their arguments.
  merge_stream_function_calls(function_calls_, collect_stream_function_calls(rectified, tools()));
  emit_text(concat_non_thought_text(rectified), out);
}

// The index is claimed at the first text, so an answer made only of calls opens no empty text
// block. Later calls return the same index without a second start event.
std::uint32_t GeminiToAnthropicStream::ensure_text_block(std::vector<std::string>& out) {
  if (!text_block_index_) text_block_index_ = next_block_index_++;
  std::uint32_t index = *text_block_index_;
  if (!started_blocks_.contains(index)) {
    auto event = block_event("content_block_start", index);
    event["content_block"] = bj::object{{"type", "text"}, {"text", ""}};
    out.push_back(format_sse_event("content_block_start", event));
    started_blocks_.insert(index);
  }
  return index;
}

void GeminiToAnthropicStream::emit_text(const std::string& text, std::vector<std::string>& out) {
  if (text.empty()) return;
  // Some upstreams repeat the whole text so far in every chunk, others send
  // only what is new.
  bool cumulative = text.starts_with(accumulated_text_);
  std::string_view delta = text;
  if (cumulative) delta.remove_prefix(accumulated_text_.size());
  // A cumulative chunk that adds nothing produces no event.
  if (delta.empty()) return;
  // The block is ensured while building the delta, so its start event is in the output before the
  // delta is appended.
  auto event = block_event("content_block_delta", ensure_text_block(out));
  event["delta"] = bj::object{{"type", "text_delta"}, {"text", delta}};
  out.push_back(format_sse_event("content_block_delta", event));
  if (cumulative) accumulated_text_ = text;
  else accumulated_text_ += delta;
}

std::vector<std::string> GeminiToAnthropicStream::finish() {
  std::vector<std::string> out;
  if (ended_) return out;
  // Set before anything is produced, so a second call returns no events and nothing is recorded
  // twice.
  ended_ = true;
  const bj::value* usage = last_usage_ ? &*last_usage_ : nullptr;
  if (!message_started_) emit_message_start(usage, out);
  // The block message stands in for an answer and is never added to text the client has already
  // received.
  if (accumulated_text_.empty() && blocked_text_) {
    auto event = block_event("content_block_delta", ensure_text_block(out));
    event["delta"] = bj::object{{"type", "text_delta"}, {"text", *blocked_text_}};
    out.push_back(format_sse_event("content_block_delta", event));
  }
  // The erase succeeds only for a block that was started, so a stop event is sent only for an open
  // block.
  if (text_block_index_ && started_blocks_.erase(*text_block_index_)) {
    out.push_back(format_sse_event("content_block_stop", block_event("content_block_stop", *text_block_index_)));
  }
  if (store_ && provider_id_ && session_id_) {
    // Records the text the client saw, the block message included. The views point into members
    // that do not change before the parts are built.
    std::optional<std::string_view> text;
    if (!accumulated_text_.empty()) text = accumulated_text_;
    else if (blocked_text_) text = *blocked_text_;
    auto parts = stream_shadow_parts(text, text_thought_signature_, function_calls_);
    if (!parts.empty()) {
      bj::object content;
      content["parts"] = std::move(parts);
      // The calls are passed as a copy because the loop below still needs them.
      gemini_shadow_record(*store_, *provider_id_, *session_id_, std::move(content), function_calls_);
    }
  }
  // Arguments are final only now, so each call goes out as a complete start, delta and stop, with
  // its whole input in a single delta. The indexes continue after the text block, if there was
  // one.
  for (const auto& call : function_calls_) {
    std::uint32_t index = next_block_index_++;
    auto start = block_event("content_block_start", index);
    start["content_block"] = bj::object{{"type", "tool_use"}, {"id", call.id.value_or("")}, {"name", call.name}};
    out.push_back(format_sse_event("content_block_start", start));
    auto delta = block_event("content_block_delta", index);
    delta["delta"] = bj::object{{"type", "input_json_delta"}, {"partial_json", json::write_compact(call.args)}};
    out.push_back(format_sse_event("content_block_delta", delta));
    out.push_back(format_sse_event("content_block_stop", block_event("content_block_stop", index)));
  }
  bj::object message_delta;
  message_delta["type"] = "message_delta";
  bj::object delta;
  // Gathered calls count as tool use here, but a block, a refusal reason or the token limit still
  // takes precedence.
  delta["stop_reason"] = gemini_finish_reason_to_stop_reason(
      finish_reason_ ? std::optional<std::string_view>(*finish_reason_) : std::nullopt, !function_calls_.empty(),
      blocked_text_.has_value());
  delta["stop_sequence"] = nullptr;
  message_delta["delta"] = std::move(delta);
  message_delta["usage"] = gemini_usage_to_anthropic(usage);
  out.push_back(format_sse_event("message_delta", message_delta));
  out.push_back(format_sse_event("message_stop", bj::object{{"type", "message_stop"}}));
  return out;
}

// Ends the conversion without closing events and without recording the partial turn. The text
// comes back as given, not wrapped in an event.
std::string GeminiToAnthropicStream::fail(std::string_view display_text) {
  ended_ = true;
  buffer_.clear();
  return std::string(display_text);
}

}  // namespace velmora::proxy
