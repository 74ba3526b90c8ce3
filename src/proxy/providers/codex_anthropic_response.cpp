// Anthropic answer -> Responses response, and the folding of an Anthropic
// event stream that came back where one whole message was expected.

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "json/canonical.hpp"
#include "json/reader.hpp"
#include "proxy/providers/codex_anthropic.hpp"
#include "proxy/providers/items.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/sse.hpp"

namespace velmora::proxy {

namespace bj = boost::json;

namespace {

// Turns a finished Anthropic message into a Responses object, and separately rebuilds such a
// message from the text of an event stream. The folding feeds events one at a time into an
// AnthropicSseAggregate, which keeps the message shell, the blocks and the partial tool inputs by
// index, and assembles them when the text is used up. Its result has the shape that
// anthropic_response_to_responses takes as input. The conversion walks the content blocks in order
// and gathers adjacent text until a thinking or tool block, or the end, closes the message item.
constexpr std::string_view kCodexAnthropicAnswerTarget = "zembra_lib::proxy::providers::transform_codex_anthropic";

// An id "msg_1" becomes "resp_msg_1", while one that already has the prefix is kept. A missing or
// empty id gets a fixed text, as the item ids are built from this value.
std::string anthropic_responses_id(const bj::value& message) {
  auto id = nonempty_string_member(message, "id");
  if (!id) return "resp_zembra";
  if (id->starts_with("resp_")) return std::string(*id);
  return "resp_" + std::string(*id);
}

// Moves the pending text parts into one message item.
void flush_message_item(std::string_view response_id, bj::array& output, bj::array& pending) {
  if (pending.empty()) return;
  bj::object item;
  // The number is the position the item will take in the output, so ids differ within one
  // response: the first item of "resp_msg_1" is "resp_msg_1_msg_0".
  item.emplace("id", std::string(response_id) + "_msg_" + std::to_string(output.size()));
  item.emplace("type", "message");
  item.emplace("status", "completed");
  item.emplace("role", "assistant");
  item.emplace("content", std::move(pending));
  pending = bj::array{};
  output.push_back(std::move(item));
}

// Accepts both the wrapped form with an "error" member and a bare error object, and an error that
// is just a string. Missing parts fall back to fixed texts, so the result is never blank.
ProxyError error_envelope(const bj::value& message) {
  const auto* error = member(message, "error");
  const bj::value& body = error ? *error : message;
  std::string_view text = "Anthropic upstream returned an error envelope";
  if (auto m = string_member(body, "message")) text = *m;
  else if (body.is_string()) text = body.get_string();
  std::string_view kind = string_member(body, "type").value_or("error");
  return ProxyError::transform_error(fmt::format("Anthropic upstream {}: {}", kind, text));
}

// ---- event-stream folding ----

ProxyError aggregation_error(std::string_view text) { return ProxyError::transform_error(std::string(text)); }

std::optional<std::uint64_t> event_index(const bj::value& event) {
  const auto* index = member(event, "index");
  return index ? as_count(*index) : std::nullopt;
}

// The block at the index, created empty when missing; nothing when what is
// there cannot take members.
bj::object* block_at(AnthropicSseAggregate& aggregate, std::uint64_t index) {
  // Indexing inserts a null entry for an unseen index, so a delta that arrives without its
  // content_block_start still has a block to write to.
  auto& block = aggregate.blocks[index];
  if (block.is_null()) block = bj::object{};
  return block.if_object();
}

void append_string_member(bj::object& object, std::string_view name, std::string_view text) {
  std::string joined;
  if (const auto* current = object.if_contains(name); current && current->is_string()) joined = current->get_string();
  joined += text;
  object.insert_or_assign(name, std::move(joined));
}

// Input that does not parse becomes an empty object, so one damaged tool input does not cost the
// whole answer.
bj::value parsed_or_empty_object(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return bj::object{};
  return std::move(*parsed);
}

// Text and thinking pieces are appended, while a signature replaces the earlier one. Tool input is
// only collected as text, since pieces such as {"pa and th":"x"} are not valid JSON alone;
// content_block_stop parses the joined text. Other delta types are ignored.
void apply_delta(AnthropicSseAggregate& aggregate, std::uint64_t index, const bj::value& delta) {
  auto type = string_member(delta, "type");
  if (type == "text_delta" || type == "thinking_delta") {
    std::string_view field = type == "text_delta" ? "text" : "thinking";
    auto text = string_member(delta, field);
    if (!text) return;
    if (auto* block = block_at(aggregate, index)) append_string_member(*block, field, *text);
  } else if (type == "signature_delta") {
    auto signature = string_member(delta, "signature");
    if (!signature) return;
    if (auto* block = block_at(aggregate, index)) block->insert_or_assign("signature", *signature);
  } else if (type == "input_json_delta") {
    if (auto part = string_member(delta, "partial_json")) aggregate.partial_inputs[index] += *part;
  }
}

}  // namespace

// A missing or unlisted stop reason, such as end_turn or tool_use, counts as completed.
ResponsesStatus anthropic_stop_reason_to_status(std::optional<std::string_view> stop_reason) {
  if (stop_reason == "max_tokens" || stop_reason == "model_context_window_exceeded") {
    return {"incomplete", "max_output_tokens"};
  }
  if (stop_reason == "refusal") return {"incomplete", "content_filter"};
  if (stop_reason == "pause_turn") {
    base::log::warn(kCodexAnthropicAnswerTarget,
                    "[Codex] Received unexpected Anthropic stop_reason=pause_turn, treating it as completed");
  }
  return {"completed", std::nullopt};
}

bj::object anthropic_usage_to_responses(const bj::value* usage) {
  bj::object out;
  if (!usage || !usage->is_object()) {
    out.emplace("input_tokens", 0);
    out.emplace("output_tokens", 0);
    out.emplace("total_tokens", 0);
    out.emplace("output_tokens_details", bj::object{{"reasoning_tokens", 0}});
    return out;
  }
  auto count = [&](std::string_view key) { return count_member(*usage, key).value_or(0); };
  std::uint64_t cache_read = count("cache_read_input_tokens");
  std::uint64_t cache_creation = count("cache_creation_input_tokens");
  // Anthropic counts cached tokens apart from input_tokens, while the Responses total includes
  // them. With 10 input, 90 read from the cache and 20 written to it, the input is 120; an output
  // of 5 makes the total 125. The additions saturate, so huge counts cannot wrap around.
  std::uint64_t input = saturating_add(saturating_add(count("input_tokens"), cache_read), cache_creation);
  std::uint64_t output = count("output_tokens");
  std::uint64_t thinking = 0;
  if (const auto* details = member(*usage, "output_tokens_details")) {
    thinking = count_member(*details, "thinking_tokens").value_or(0);
  }
  out.emplace("input_tokens", input);
  out.emplace("output_tokens", output);
  out.emplace("total_tokens", saturating_add(input, output));
  out.emplace("output_tokens_details", bj::object{{"reasoning_tokens", thinking}});
  if (cache_read != 0 || cache_creation != 0) {
    bj::object details;
    details.emplace("cached_tokens", cache_read);
    details.emplace("cache_write_tokens", cache_creation);
    out.emplace("input_tokens_details", std::move(details));
  }
  if (cache_creation != 0) out.emplace("cache_creation_input_tokens", cache_creation);
  return out;
}

// Thinking without a signature yields no item, since it could not be replayed later. Redacted
// thinking gives an item with an empty summary, and its data travels only inside the envelope.
std::optional<bj::object> thinking_block_to_reasoning_item(std::string_view item_id, const bj::value& block) {
  auto envelope = encode_thinking_signature(block);
  if (!envelope) return std::nullopt;
  bj::array summary;
  if (auto thinking = nonempty_string_member(block, "thinking")) {
    bj::object text;
    text.emplace("type", "summary_text");
    text.emplace("text", *thinking);
    summary.push_back(std::move(text));
  }
  bj::object item;
  item.emplace("id", item_id);
  item.emplace("type", "reasoning");
  item.emplace("summary", std::move(summary));
  item.emplace("encrypted_content", std::move(*envelope));
  return item;
}

ProxyResult<bj::value> anthropic_response_to_responses(bj::value message, const CodexToolIndex& tools) {
  // The error test comes first, because an error envelope would otherwise pass as a completed
  // response with no output.
  if (message.is_object() && (string_member(message, "type") == "error" || message.get_object().contains("error"))) {
    return std::unexpected(error_envelope(message));
  }
  std::string id = anthropic_responses_id(message);
  std::string model(string_member(message, "model").value_or(""));
  bj::array output;
  bj::array pending;
  if (auto* content = member(message, "content"); content && content->is_array()) {
    for (auto& block : content->get_array()) {
      if (!block.is_object()) continue;
      auto type = string_member(block, "type").value_or("");
      if (type == "text") {
        auto text = string_member(block, "text");
        if (!text) continue;
        bj::object part;
        part.emplace("type", "output_text");
        part.emplace("text", *text);
        part.emplace("annotations", bj::array{});
        pending.push_back(std::move(part));
      } else if (type == "thinking" || type == "redacted_thinking") {
        // Pending text is flushed before the item id is built, so that the order of the blocks is
        // kept and output.size() already counts the flushed message. For text, text, tool_use,
        // text the output is one message with two parts, the call, and a second message.
        flush_message_item(id, output, pending);
        auto item_id = "rs_" + id + "_" + std::to_string(output.size());
        if (auto item = thinking_block_to_reasoning_item(item_id, block)) output.push_back(std::move(*item));
      } else if (type == "tool_use") {
        flush_message_item(id, output, pending);
        std::string call_id(string_member(block, "id").value_or(""));
        std::string name(string_member(block, "name").value_or(""));
        bj::value input = bj::object{};
        if (auto* i = block.get_object().if_contains("input")) input = std::move(*i);
        // The same repair as in the request direction, applied before the arguments are written
        // out as canonical JSON text.
        input = fix_read_tool_input(name, std::move(input));
        auto item_id = responses_item_id_for_call(call_id, name, tools);
        auto arguments = json::canonical_json_text(input);
        output.push_back(build_tool_call_item(item_id, "completed", call_id, name, arguments, std::nullopt, tools));
      }
    }
  }
  // Text after the last tool or thinking block is still pending here and would be lost without
  // this call.
  flush_message_item(id, output, pending);

  auto status = anthropic_stop_reason_to_status(string_member(message, "stop_reason"));
  bj::object response;
  response.emplace("id", id);
  response.emplace("object", "response");
  response.emplace("created_at", 0);
  response.emplace("status", status.status);
  response.emplace("model", std::move(model));
  response.emplace("output", std::move(output));
  response.emplace("usage", anthropic_usage_to_responses(member(message, "usage")));
  if (status.incomplete_reason) {
    response.emplace("incomplete_details", bj::object{{"reason", *status.incomplete_reason}});
  }
  return response;
}

ProxyResult<void> apply_anthropic_sse_event(std::string_view event, AnthropicSseAggregate& aggregate) {
  SseEventFields fields;
  read_sse_event(event, fields);
  std::string_view data = fields.data;
  std::string_view trimmed = base::trim(data);
  // Blank data, the end marker, invalid JSON and events without a type are passed over as success.
  // Of the events read here, only one of type "error" makes the folding fail.
  if (trimmed.empty() || trimmed == "[DONE]") return {};
  auto parsed = json::parse(trimmed);
  if (!parsed || !parsed->is_object()) return {};
  const bj::value& value = *parsed;
  auto type = string_member(value, "type");
  if (!type) return {};

  if (*type == "message_start") {
    if (const auto* message = member(value, "message")) aggregate.message = *message;
  } else if (*type == "content_block_start") {
    auto index = event_index(value);
    if (!index) return {};
    const auto* block = member(value, "content_block");
    aggregate.blocks[*index] = block ? *block : bj::value(bj::object{});
    // try_emplace leaves pieces already collected for this index alone, whereas the block itself
    // is replaced by the one in the event.
    aggregate.partial_inputs.try_emplace(*index);
  } else if (*type == "content_block_delta") {
    auto index = event_index(value);
    if (!index) return {};
    const auto* delta = member(value, "delta");
    apply_delta(aggregate, *index, delta ? *delta : bj::value(bj::object{}));
  } else if (*type == "content_block_stop") {
    auto index = event_index(value);
    if (!index) return {};
    auto partial = aggregate.partial_inputs.find(*index);
    // When no input pieces came, the input given in content_block_start stays as it is.
    if (partial == aggregate.partial_inputs.end() || base::trim(partial->second).empty()) return {};
    auto input = parsed_or_empty_object(base::trim(partial->second));
    auto block = aggregate.blocks.find(*index);
    if (block == aggregate.blocks.end()) return {};
    if (block->second.is_null()) block->second = bj::object{};
    if (auto* o = block->second.if_object()) o->insert_or_assign("input", std::move(input));
  } else if (*type == "message_delta") {
    if (const auto* delta = member(value, "delta")) {
      if (auto reason = string_member(*delta, "stop_reason")) aggregate.stop_reason = std::string(*reason);
    }
    if (const auto* usage = member(value, "usage")) {
      // Each message_delta overwrites the count instead of adding to it, as the API reports output
      // tokens cumulatively.
      if (auto tokens = count_member(*usage, "output_tokens")) aggregate.output_tokens = *tokens;
    }
  } else if (*type == "message_stop") {
    aggregate.saw_message_stop = true;
  } else if (*type == "error") {
    std::string_view text = "upstream anthropic SSE error";
    if (const auto* error = member(value, "error")) text = string_member(*error, "message").value_or(text);
    return std::unexpected(ProxyError::transform_error(fmt::format("anthropic SSE error event: {}", text)));
  }
  return {};
}

ProxyResult<bj::value> aggregate_anthropic_sse(std::string_view body) {
  std::string buffer(body);
  AnthropicSseAggregate aggregate;
  while (auto event = take_sse_event(buffer)) {
    if (auto applied = apply_anthropic_sse_event(*event, aggregate); !applied) return std::unexpected(applied.error());
  }
  // What is left has no closing blank line. It is applied as a last event, so a body that ends
  // without that line does not lose its message_stop.
  if (!base::trim(buffer).empty()) {
    if (auto applied = apply_anthropic_sse_event(buffer, aggregate); !applied) return std::unexpected(applied.error());
  }
  if (!aggregate.message) return std::unexpected(aggregation_error("anthropic SSE aggregation: missing message_start event"));
  // Either a stop reason or message_stop proves that the stream ended properly. Without both, a
  // stream that has no blocks is an error; one with blocks gets "max_tokens", which
  // anthropic_stop_reason_to_status reports as incomplete.
  if (!aggregate.stop_reason && !aggregate.saw_message_stop) {
    if (aggregate.blocks.empty()) {
      return std::unexpected(aggregation_error("anthropic SSE aggregation: stream ended before message_stop"));
    }
    // Cut off after some content: report it as stopped at the limit.
    aggregate.stop_reason = "max_tokens";
  }
  bj::value message = std::move(*aggregate.message);
  if (message.is_null()) message = bj::object{};
  auto* o = message.if_object();
  if (!o) return std::unexpected(aggregation_error("anthropic SSE aggregation: message_start message is not an object"));
  bj::array content;
  content.reserve(aggregate.blocks.size());
  for (auto& [index, block] : aggregate.blocks) content.push_back(std::move(block));
  // Replaces the content that came with message_start, which is normally an empty list.
  o->insert_or_assign("content", std::move(content));
  if (aggregate.stop_reason) o->insert_or_assign("stop_reason", *aggregate.stop_reason);
  if (aggregate.output_tokens) {
    // The count in message_start is only preliminary, so the last one from message_delta takes its
    // place. The input and cache counts in the same object stay untouched.
    if (auto* usage = o->if_contains("usage"); usage && usage->is_object()) {
      usage->get_object().insert_or_assign("output_tokens", *aggregate.output_tokens);
    }
  }
  return message;
}

}  // namespace velmora::proxy
