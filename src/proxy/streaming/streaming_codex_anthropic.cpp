/*
 * Turns an Anthropic Messages event stream into the Responses events Codex reads. Each event text
 * is parsed, dispatched on its type to a handler of one shared conversion state, and the frames
 * the handler returns are pushed to the output queue. Content blocks open items kept under their
 * block index; deltas add to them, and closing one stores its finished form for the final response
 * object. A finished flag lets a state send one closing event, completed or failed. When the
 * upstream just ends, the converter picks that closing event from what has arrived. A whole JSON
 * message is replayed as synthetic events through a second state of the same class.
 */
#include "proxy/streaming/streaming_codex_anthropic.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <cstdint>
#include <map>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "json/canonical.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/providers/codex_anthropic.hpp"
#include "proxy/providers/items.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/sse.hpp"
#include "proxy/streaming/codex_responses_sse.hpp"

namespace velmora::proxy::streaming {

namespace bj = boost::json;

using Frames = std::vector<std::string>;

namespace {

enum class OpenItemKind { Message, ToolCall, Reasoning };

// One output item in the making, fed by one content block. What accumulated holds depends on kind:
// message text, thinking text or the raw JSON pieces of tool arguments. initial_arguments is the
// fallback for a tool call whose input came with the block start instead of in deltas.
struct OpenResponsesItem {
  std::string item_id;
  std::string call_id;
  std::string name;
  std::string accumulated;
  std::string initial_arguments;
  // Copy of the opening block, updated by thinking and signature deltas, because the finished
  // reasoning item is built from a whole block and not from the text alone.
  bj::value block;
  std::uint32_t output_index = 0;
  // True for "thinking" blocks; "redacted_thinking" opens no summary part, and the done events
  // must know whether there is one to finish.
  bool summary_part_open = false;
  // A closed item stays in the map, so a repeated stop, or the sweep in message_stop, finds it and
  // sends nothing twice.
  bool closed = false;
  OpenItemKind kind = OpenItemKind::Message;
};

bool has_non_blank(std::string_view text) { return !base::trim(text).empty(); }

void append(Frames& out, Frames more) {
  for (auto& f : more) out.push_back(std::move(f));
}

// One conversion: the state and one handler per Anthropic event, each
// returning the frames Codex gets for it.
class AnthropicToResponsesStreamState {
 public:
  explicit AnthropicToResponsesStreamState(CodexToolIndex tools) : tool_index_(std::move(tools)) {}

  bool response_started() const noexcept { return response_started_; }
  bool response_finished() const noexcept { return response_finished_; }
  bool has_stop_reason() const noexcept { return stop_reason_.has_value(); }
  // Call this before message_stop, which reads both values: the stop reason decides the final
  // status, and the flag makes tool calls closed from then on "incomplete".
  void close_as_truncated() {
    stop_reason_ = "max_tokens";
    truncated_ = true;
  }

  // Sends the created and in_progress events once; later calls return no frames. The handlers that
  // may come first all go through here, so a stream without message_start still opens properly,
  // under the default response id.
  Frames ensure_response_started() {
    Frames frames;
    if (response_started_) return frames;
    response_started_ = true;
    bj::value response = response_object("in_progress", {});
    frames.push_back(responses_created_event(response));
    frames.push_back(responses_in_progress_event(response));
    return frames;
  }

  Frames message_start(const bj::value& event) {
    if (const auto* message = member(event, "message"); message && message->is_object()) {
      if (auto id = string_member(*message, "id")) {
        // "msg_1" becomes "resp_msg_1", while "resp_1" is kept as it is.
        response_id_ = id->size() >= 5 && id->starts_with("resp_") ? std::string(*id) : fmt::format("resp_{}", *id);
      }
      if (auto model = nonempty_string_member(*message, "model")) model_ = *model;
      if (const auto* usage = member(*message, "usage")) merge_usage(*usage);
    }
    // Comes last because both opening events carry a snapshot of the id, model and usage read
    // above.
    return ensure_response_started();
  }

  // Sends nothing: the stop reason and the usage are held until message_stop builds the final
  // response.
  Frames message_delta(const bj::value& event) {
    if (const auto* delta = member(event, "delta")) {
      if (auto reason = string_member(*delta, "stop_reason")) stop_reason_ = std::string(*reason);
    }
    if (const auto* usage = member(event, "usage")) merge_usage(*usage);
    return {};
  }

  // Opens the response even when the block turns out to be unusable. A block of an unknown type is
  // not stored, so its later deltas and stop find no item and are dropped.
  Frames block_start(const bj::value& event) {
    Frames frames = ensure_response_started();
    auto index = count_member(event, "index");
    const auto* block = member(event, "content_block");
    if (!index || !block || !block->is_object()) return frames;
    auto type = string_member(*block, "type");
    if (!type) return frames;
    OpenResponsesItem item;
    if (*type == "text") {
      // Output positions have their own counter, since a skipped block must leave no gap: a text
      // block 0, an unknown block 1 and a tool_use block 2 get output indexes 0, 1 for the two
      // that are kept.
      item.output_index = next_output_index_++;
      // The id is built from the response id, so message_start has to be handled first for the two
      // to match: "resp_msg_1" with output index 0 gives "resp_msg_1_msg_0".
      item.item_id = fmt::format("{}_msg_{}", response_id_, item.output_index);
      frames.push_back(message_item_added_event(item.output_index, item.item_id));
      frames.push_back(content_part_added_event(item.output_index, item.item_id));
      item.accumulated = string_member(*block, "text").value_or("");
      item.kind = OpenItemKind::Message;
    } else if (*type == "thinking" || *type == "redacted_thinking") {
      item.output_index = next_output_index_++;
      item.item_id = fmt::format("rs_{}_{}", response_id_, item.output_index);
      frames.push_back(reasoning_item_added_event(item.output_index, item.item_id));
      if (*type == "thinking") {
        frames.push_back(reasoning_summary_part_added_event(item.output_index, item.item_id));
        item.summary_part_open = true;
      }
      item.accumulated = string_member(*block, "thinking").value_or("");
      item.kind = OpenItemKind::Reasoning;
    } else if (*type == "tool_use") {
      item.output_index = next_output_index_++;
      item.call_id = string_member(*block, "id").value_or("");
      item.name = string_member(*block, "name").value_or("");
      // An empty object is the usual placeholder when the input follows in deltas, so it is not
      // kept; a filled one is stored as text for close_item to fall back on.
      if (const auto* input = member(*block, "input"); input && input->is_object() && !input->get_object().empty()) {
        item.initial_arguments = json::write_compact(*input);
      }
      item.item_id = responses_item_id_for_call(item.call_id, item.name, tool_index_);
      bj::value opening =
          build_tool_call_item(item.item_id, "in_progress", item.call_id, item.name, "", std::nullopt, tool_index_);
      frames.push_back(output_item_added_event(item.output_index, opening));
      item.kind = OpenItemKind::ToolCall;
    } else {
      return frames;
    }
    item.block = *block;
    items_by_block_[*index] = std::move(item);
    return frames;
  }

  // The delta's own type picks the branch. A delta for an index with no stored item, or one
  // without a type, yields no frames.
  Frames block_delta(const bj::value& event) {
    auto index = count_member(event, "index");
    if (!index) return {};
    auto it = items_by_block_.find(*index);
    if (it == items_by_block_.end()) return {};
    OpenResponsesItem& item = it->second;
    const auto* delta = member(event, "delta");
    if (!delta) return {};
    auto type = string_member(*delta, "type");
    if (!type) return {};
    Frames frames;
    if (*type == "text_delta") {
      std::string_view piece = string_member(*delta, "text").value_or("");
      item.accumulated.append(piece);
      frames.push_back(output_text_delta_event(item.output_index, item.item_id, piece));
    } else if (*type == "thinking_delta") {
      std::string_view piece = string_member(*delta, "thinking").value_or("");
      item.accumulated.append(piece);
      if (auto* block = item.block.if_object()) (*block)["thinking"] = item.accumulated;
      frames.push_back(reasoning_summary_text_delta_event(item.output_index, item.item_id, piece));
    } else if (*type == "signature_delta") {
      // No frame goes out for a signature; it waits in the block until close_item converts that
      // block into the reasoning item.
      if (auto signature = string_member(*delta, "signature")) {
        if (auto* block = item.block.if_object()) (*block)["signature"] = *signature;
      }
    } else if (*type == "input_json_delta") {
      std::string_view piece = string_member(*delta, "partial_json").value_or("");
      item.accumulated.append(piece);
      // Pieces for "Read" and for custom tools are collected but not forwarded: the "Read"
      // arguments are normalized once whole, and a custom tool's input is taken from the finished
      // item, so raw pieces could disagree with the final value.
      if (item.name != "Read" && !is_custom(item.name)) {
        frames.push_back(function_call_arguments_delta_event(item.output_index, item.item_id, piece));
      }
    }
    return frames;
  }

  Frames block_stop(const bj::value& event) {
    auto index = count_member(event, "index");
    if (!index) return {};
    return close_item(*index);
  }

  // Closes what is still open before building the response, because final_output sees closed items
  // only. A second call returns nothing.
  Frames message_stop() {
    if (response_finished_) return {};
    Frames frames = ensure_response_started();
    // close_item changes entries but neither adds nor removes any, so iterating the map while
    // calling it is valid.
    for (const auto& entry : items_by_block_) append(frames, close_item(entry.first));
    std::optional<std::string_view> reason;
    if (stop_reason_) reason = *stop_reason_;
    ResponsesStatus status = anthropic_stop_reason_to_status(reason);
    bj::value response = response_object(status.status, final_output());
    if (status.incomplete_reason) {
      bj::object details;
      details["reason"] = *status.incomplete_reason;
      response.get_object()["incomplete_details"] = std::move(details);
    }
    frames.push_back(responses_completed_event(response));
    response_finished_ = true;
    return frames;
  }

  // Marks the response finished first, so a later message_stop or error adds nothing. The failed
  // response lists the items closed so far; open ones are left out.
  Frames error_to_response_failed(std::string message, std::optional<std::string> error_type) {
    if (response_finished_) return {};
    response_finished_ = true;
    std::optional<std::string_view> type;
    if (error_type) type = *error_type;
    return {responses_failed_event(response_object("failed", final_output()), message, type)};
  }

  // Tells on_end whether a cut-off stream left something to deliver. An opened but blank text
  // block does not count, while a tool call with just an id or a name does.
  bool has_output() const {
    if (!output_items_.empty()) return true;
    return std::any_of(items_by_block_.begin(), items_by_block_.end(), [](const auto& entry) {
      const OpenResponsesItem& item = entry.second;
      return has_non_blank(item.accumulated) || has_non_blank(item.call_id) || has_non_blank(item.name);
    });
  }

 private:
  bool is_custom(std::string_view name) const {
    const auto* entry = lookup_tool(tool_index_, name);
    return entry && entry->kind == CodexToolKind::Custom;
  }

  // Merges member by member, since usage arrives in parts: {"input_tokens": 12} at the start and
  // {"output_tokens": 30} later end up together. A later value replaces an earlier one under the
  // same key, but null never erases a count.
  void merge_usage(const bj::value& usage) {
    const auto* o = usage.if_object();
    if (!o) return;
    for (const auto& m : *o) {
      if (!m.value().is_null()) usage_[m.key()] = m.value();
    }
  }

  // Builds the response snapshot for the opening, completed and failed events alike; until any
  // usage has arrived it reports the zero usage.
  bj::object response_object(std::string_view status, bj::array output) const {
    bj::value usage;
    if (!usage_.empty()) {
      bj::value collected(usage_);
      usage = anthropic_usage_to_responses(&collected);
    } else {
      usage = responses_zero_usage();
    }
    return responses_stream_object(response_id_, 0, status, model_, std::move(output), std::move(usage));
  }

  bj::array final_output() const { return items_by_output_index(output_items_); }

  // Finishes one item: returns its done frames and records the finished value for the final
  // output. An unknown or already closed index gives no frames.
  Frames close_item(std::uint64_t index) {
    auto it = items_by_block_.find(index);
    if (it == items_by_block_.end() || it->second.closed) return {};
    OpenResponsesItem& item = it->second;
    item.closed = true;
    switch (item.kind) {
      case OpenItemKind::Message: {
        auto [frames, done] = message_item_done_events(item.output_index, item.item_id, item.accumulated);
        output_items_.emplace_back(item.output_index, std::move(done));
        return frames;
      }
      case OpenItemKind::Reasoning: {
        bj::value block = item.block;
        // The collected text replaces the block's own, while a redacted block goes on unchanged
        // because it has no thinking text to fill in.
        if (member_is(block, "type", "thinking")) block.get_object()["thinking"] = item.accumulated;
        auto reasoning = thinking_block_to_reasoning_item(item.item_id, block);
        if (!reasoning) return {};
        bj::value done(std::move(*reasoning));
        Frames frames =
            reasoning_item_done_events(item.output_index, item.item_id, item.accumulated, done, item.summary_part_open);
        output_items_.emplace_back(item.output_index, std::move(done));
        return frames;
      }
      case OpenItemKind::ToolCall:
        break;
    }
    // Streamed arguments win, then the input from the block start, then "{}". With no deltas and a
    // start input of {"a":1}, the result is {"a":1}; with neither, it is an empty object.
    std::string arguments = has_non_blank(item.accumulated) ? item.accumulated : item.initial_arguments;
    if (!has_non_blank(arguments)) {
      arguments = "{}";
    } else if (item.name == "Read") {
      arguments = normalize_tool_arguments("Read", arguments);
    } else {
      arguments = json::canonicalize_json_text(arguments);
    }
    bool custom = is_custom(item.name);
    bj::value done = build_tool_call_item(item.item_id, truncated_ ? "incomplete" : "completed", item.call_id,
                                          item.name, arguments, std::nullopt, tool_index_);
    Frames frames;
    // A truncated call gets no done event for its arguments, as they may be cut off in the middle;
    // the item itself is still closed, with status "incomplete".
    if (!truncated_) {
      if (custom) {
        frames.push_back(custom_tool_call_input_done_event(item.output_index, item.item_id,
                                                           string_member(done, "input").value_or("")));
      } else {
        frames.push_back(function_call_arguments_done_event(item.output_index, item.item_id, arguments));
      }
    }
    frames.push_back(output_item_done_event(item.output_index, done));
    // The value is moved away here, so the frames that read it must be built before this.
    output_items_.emplace_back(item.output_index, std::move(done));
    return frames;
  }

  std::string response_id_ = "resp_zembra";
  std::string model_;
  // Kept in closing order, which can differ from output order when blocks overlap; each entry
  // therefore carries its output index for final_output.
  std::vector<std::pair<std::uint32_t, bj::value>> output_items_;
  bj::object usage_;
  CodexToolIndex tool_index_;
  std::optional<std::string> stop_reason_;
  // Keyed by the upstream's block index. The map is ordered, so message_stop closes leftover items
  // in block order.
  std::map<std::uint64_t, OpenResponsesItem> items_by_block_;
  std::uint32_t next_output_index_ = 0;
  bool response_started_ = false;
  bool response_finished_ = false;
  bool truncated_ = false;
};

// The frames of one event text, and whether the stream stops there (an
// error event).
std::pair<Frames, bool> parse_anthropic_sse_frame(AnthropicToResponsesStreamState& state, std::string_view text,
                                                  SseEventFields& fields) {
  // Event texts without data, or whose data is not valid JSON, are skipped without ending the
  // stream.
  if (!read_sse_event(text, fields) || !fields.has_data) return {};
  auto parsed = json::parse(fields.data);
  if (!parsed) return {};
  const bj::value& payload = *parsed;
  // The payload's own type wins; the name on the event line is used when the payload has none.
  std::string_view kind = string_member(payload, "type").value_or(fields.event);
  if (kind == "message_start") return {state.message_start(payload), false};
  if (kind == "content_block_start") return {state.block_start(payload), false};
  if (kind == "content_block_delta") return {state.block_delta(payload), false};
  if (kind == "content_block_stop") return {state.block_stop(payload), false};
  if (kind == "message_delta") return {state.message_delta(payload), false};
  if (kind == "message_stop") return {state.message_stop(), false};
  if (kind == "error") {
    auto [message, type] = anthropic_stream_error_details(payload);
    return {state.error_to_response_failed(std::move(message), std::move(type)), true};
  }
  return {};
}

// Adapts the conversion state to the driver's calls. done_ is set by error events and read errors,
// not by a normal message_stop, after which response_finished() keeps further events out.
class AnthropicToResponses final : public StreamConverter {
 public:
  // Members are initialized in declaration order, so tools_ must stay declared before state_: the
  // copy has to be made before the argument is moved from.
  explicit AnthropicToResponses(CodexToolIndex tools) : tools_(tools), state_(std::move(tools)) {}

  bool accepts_document() const override { return true; }
  bool stopped() const override { return done_; }

  void on_event(std::string_view block, FrameQueue& out) override {
    // Once the answer is complete or failed, the rest of the upstream is
    // read but not passed on.
    if (done_ || state_.response_finished()) return;
    auto [frames, stop] = parse_anthropic_sse_frame(state_, block, fields_);
    push(frames, out);
    if (stop) done_ = true;
  }

  // A text that starts like JSON and parses is replayed as a whole message, provided the stream
  // has not begun; anything else is treated as an ordinary event text.
  void on_document(std::string_view text, FrameQueue& out) override {
    if (base::trim(text).empty()) return;
    if (!state_.response_started()) {
      if (auto json_text = leading_json_text(text)) {
        if (auto value = json::parse(*json_text)) {
          push(anthropic_message_to_responses_events(*value, tools_), out);
          // The replay runs on a state of its own, so state_ still looks untouched. Without this
          // flag on_end would add a "stream_truncated" failure after a complete answer.
          replayed_ = true;
          return;
        }
      }
    }
    on_event(text, out);
  }

  void on_read_error(std::string_view text, FrameQueue& out) override {
    push(state_.error_to_response_failed(fmt::format("Stream error: {}", text), "stream_error"), out);
    done_ = true;
  }

  // Settles a stream that ended without message_stop. A known stop reason completes it normally;
  // output without one completes it as truncated; with neither, the client gets a failure.
  void on_end(FrameQueue& out) override {
    if (done_ || replayed_ || state_.response_finished()) return;
    if (state_.has_stop_reason()) {
      push(state_.message_stop(), out);
    } else if (state_.has_output()) {
      state_.close_as_truncated();
      push(state_.message_stop(), out);
    } else {
      push(state_.error_to_response_failed("Upstream Anthropic stream ended before message_stop", "stream_truncated"),
           out);
    }
  }

 private:
  static void push(Frames frames, FrameQueue& out) {
    for (auto& f : frames) out.push(std::move(f));
  }

  CodexToolIndex tools_;
  AnthropicToResponsesStreamState state_;
  SseEventFields fields_;
  bool done_ = false;
  bool replayed_ = false;
};

}  // namespace

// Reads the nested "error" member, or the value itself if there is none.
// {"error":{"type":"overloaded_error","message":"Busy"}} gives "Busy" and "overloaded_error"; an
// error without a message is passed on as its JSON text, so the client still sees the details.
std::pair<std::string, std::optional<std::string>> anthropic_stream_error_details(const bj::value& value) {
  const bj::value* err = member(value, "error");
  if (!err) err = &value;
  std::string message;
  if (err->is_string()) {
    message = std::string(err->get_string());
  } else if (auto m = string_member(*err, "message")) {
    message = std::string(*m);
  } else {
    message = json::write_compact(*err);
  }
  std::optional<std::string> type;
  if (auto t = string_member(*err, "type")) type = std::string(*t);
  return {std::move(message), std::move(type)};
}

// Looks at the first character only, so the caller still has to parse the result. The returned
// view points into the given text and must not outlive it.
std::optional<std::string_view> leading_json_text(std::string_view text) {
  std::string_view rest = base::trim_start(text);
  if (rest.empty() || (rest.front() != '{' && rest.front() != '[')) return std::nullopt;
  return rest;
}

// Replays a whole message as the events a stream would have carried, so both forms share the same
// item handling. An error document gives a single failed event instead.
std::vector<std::string> anthropic_message_to_responses_events(const bj::value& message, CodexToolIndex tools) {
  AnthropicToResponsesStreamState state(std::move(tools));
  if (message.is_object() && (member_is(message, "type", "error") || member(message, "error"))) {
    auto [text, type] = anthropic_stream_error_details(message);
    return state.error_to_response_failed(std::move(text), std::move(type));
  }
  bj::object start;
  start["type"] = "message_start";
  start["message"] = message;
  Frames frames = state.message_start(start);
  if (const auto* content = member(message, "content"); content && content->is_array()) {
    std::uint64_t index = 0;
    for (const auto& element : content->get_array()) {
      bj::value block = element;
      const bool text = member_is(element, "type", "text");
      const bool thinking = member_is(element, "type", "thinking");
      // The text is blanked in the start block because block_start stores it and the delta below
      // appends to it; otherwise "Hi" would end up as "HiHi".
      if (text) block.get_object()["text"] = "";
      if (thinking) block.get_object()["thinking"] = "";
      bj::object event;
      event["type"] = "content_block_start";
      event["index"] = index;
      event["content_block"] = std::move(block);
      append(frames, state.block_start(event));
      std::optional<std::string_view> whole;
      if (text) whole = string_member(element, "text");
      if (thinking) whole = string_member(element, "thinking");
      // Tool calls get no delta here: their input travels in the start block, and close_item takes
      // it from initial_arguments.
      if (whole) {
        bj::object delta;
        delta["type"] = text ? "text_delta" : "thinking_delta";
        delta[text ? "text" : "thinking"] = *whole;
        bj::object delta_event;
        delta_event["type"] = "content_block_delta";
        delta_event["index"] = index;
        delta_event["delta"] = std::move(delta);
        append(frames, state.block_delta(delta_event));
      }
      bj::object stop;
      stop["type"] = "content_block_stop";
      stop["index"] = index;
      append(frames, state.block_stop(stop));
      ++index;
    }
  }
  bj::object delta;
  const bj::value* stop_reason = member(message, "stop_reason");
  // A missing stop reason is passed as null. No usage is added to this event, because
  // message_start has already merged the message's own.
  delta["stop_reason"] = stop_reason ? *stop_reason : bj::value();
  bj::object message_delta;
  message_delta["type"] = "message_delta";
  message_delta["delta"] = std::move(delta);
  append(frames, state.message_delta(message_delta));
  append(frames, state.message_stop());
  return frames;
}

std::unique_ptr<StreamConverter> anthropic_sse_to_responses_sse(CodexToolIndex tools) {
  return std::make_unique<AnthropicToResponses>(std::move(tools));
}

}  // namespace velmora::proxy::streaming
