/*
 * Translates Chat Completions chunks into Responses events for one answer. ChatToResponses parses
 * each SSE block and routes it to chunk(), finish() or fail() of the state class, which appends
 * frames to a vector that is then pushed to the queue. Text, reasoning and tool calls become
 * output items that share one output index counter; closed items collect in output_items_ for the
 * final response object. A finish reason is only stored: "[DONE]" or the end of the upstream
 * completes the answer, so a usage chunk sent after the reason still counts.
 */
#include "proxy/streaming/streaming_codex_chat.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "json/canonical.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/providers/codex_chat.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/providers/reasoning.hpp"
#include "proxy/sse.hpp"
#include "proxy/streaming/codex_responses_sse.hpp"

namespace velmora::proxy::streaming {

namespace bj = boost::json;
namespace log = base::log;

using Frames = std::vector<std::string>;

namespace {

constexpr std::string_view kThinkOpen = "<think>";

bool is_blank(std::string_view text) { return base::trim(text).empty(); }

// Progress of the message or of the current reasoning item. output_index is set together with
// opened and may be dereferenced only after that; closed means that the done events went out.
struct StreamItemProgress {
  std::string item_id;
  std::string text;
  std::optional<std::uint32_t> output_index;
  bool opened = false;
  bool closed = false;
};

// One upstream tool call, kept under its chunk index. It gathers arguments until both id and name
// are known; added and output_index are then set together when its item is announced, and done
// prevents a second closing.
struct ChatToResponsesToolCall {
  std::string item_id;
  std::string call_id;
  std::string name;
  std::string arguments;
  std::string reasoning;
  std::optional<std::uint32_t> output_index;
  bool added = false;
  bool done = false;
};

// Undecided holds content back while it could still be the opening tag, InThink buffers until the
// block is complete, and Passthrough sends content on directly. Nothing leads back from
// Passthrough, so a "<think>" later in the answer is plain text.
enum class ThinkTagMode { Undecided, InThink, Passthrough };

// One conversion: the state and the translation of one chunk into frames.
class ChatToResponsesStreamState {
 public:
  explicit ChatToResponsesStreamState(CodexToolIndex tools) : tool_index_(std::move(tools)) {}

  bool response_finished() const noexcept { return response_finished_; }
  bool has_finish_reason() const noexcept { return finish_reason_.has_value(); }
  void set_finish_reason(std::string reason) { finish_reason_ = std::move(reason); }

  // Applies one parsed chunk. Only the first choice is read, and its delta is handled in a fixed
  // order: reasoning, then content, then tool calls.
  void chunk(const bj::value& chunk, Frames& out) {
    if (chunk.is_object()) {
      if (auto id = string_member(chunk, "id")) response_id_ = to_responses_id(*id);
      if (auto model = nonempty_string_member(chunk, "model")) model_ = *model;
      if (auto created = count_member(chunk, "created")) created_at_ = *created;
    }
    // The id, model and time are taken in first because response.created carries them. A chunk
    // that is not an object still starts the response, with the values held so far.
    emit_response_started(out);
    if (!chunk.is_object()) return;
    // A null usage is skipped so that it can't wipe out the figures of an earlier chunk.
    if (const auto* usage = member(chunk, "usage"); usage && !usage->is_null()) {
      usage_ = bj::value(chat_usage_to_responses(usage));
    }
    const auto* choices = member(chunk, "choices");
    if (!choices || !choices->is_array() || choices->get_array().empty()) return;
    const bj::value& choice = choices->get_array().front();
    if (!choice.is_object()) return;
    if (const auto* delta = member(choice, "delta")) {
      if (auto reasoning = extract_chat_reasoning_text(*delta)) on_reasoning(*reasoning, out);
      if (auto content = nonempty_string_member(*delta, "content")) on_content(*content, out);
      if (const auto* calls = member(*delta, "tool_calls"); calls && calls->is_array()) {
        on_tool_calls(calls->get_array(), out);
      }
    }
    if (auto reason = string_member(choice, "finish_reason")) finish_reason_ = std::string(*reason);
  }

  void emit_response_started(Frames& out) {
    if (response_started_) return;
    response_started_ = true;
    bj::value response = response_object("in_progress", {});
    out.push_back(responses_created_event(response));
    out.push_back(responses_in_progress_event(response));
  }

  // Closes the answer: held think text, the open reasoning item, the message, the tool calls by
  // upstream index, and last response.completed with the closed items. The flush must come first
  // because it can itself open a message or a reasoning item. A second call does nothing.
  void finish(Frames& out) {
    if (response_finished_) return;
    emit_response_started(out);
    flush_think_buffer(out);
    close_reasoning_item(out);
    if (message_.opened && !message_.closed) {
      auto [frames, item] = message_item_done_events(*message_.output_index, message_.item_id, message_.text);
      output_items_.emplace_back(*message_.output_index, std::move(item));
      message_.closed = true;
      for (auto& f : frames) out.push_back(std::move(f));
    }
    for (auto& [index, call] : tool_calls_) {
      if (call.done) continue;
      // A call without a name can't be described to the client and is dropped. No item was
      // announced for it, since open_tool_call_item() runs only for named calls.
      if (call.name.empty()) {
        call.done = true;
        log::warn(kStreamingCodexChatTarget, "[Codex] Skipping streaming tool call with missing name");
        continue;
      }
      // A call that has a name but never got an id is opened only now, with an id made from its
      // index, such as "call_0".
      if (!call.added) open_tool_call_item(index, call, out);
      std::string arguments = json::canonicalize_json_text(call.arguments);
      std::uint32_t output_index = call.output_index.value_or(0);
      bj::value item = build_tool_call_item(call.item_id, "completed", call.call_id, call.name, arguments,
                                            std::string_view(call.reasoning), tool_index_);
      call.done = true;
      // The input of a custom tool is taken out of the complete arguments, so nothing was streamed
      // for it before. It goes out here as one delta, left out when empty, and the done event.
      if (is_custom(call.name)) {
        std::string input = custom_tool_input_from_arguments(arguments);
        if (!input.empty()) out.push_back(custom_tool_call_input_delta_event(output_index, call.item_id, input));
        out.push_back(custom_tool_call_input_done_event(output_index, call.item_id, input));
      } else {
        out.push_back(function_call_arguments_done_event(output_index, call.item_id, arguments));
      }
      out.push_back(output_item_done_event(output_index, item));
      output_items_.emplace_back(output_index, std::move(item));
    }
    std::optional<std::string_view> reason;
    if (finish_reason_) reason = *finish_reason_;
    std::string_view status = chat_finish_reason_to_status(reason);
    bj::value response = response_object(status, sorted_output_items());
    // An incomplete response must also say why. The finish reason "length", which on_end() also
    // sets for a cut stream, leads here.
    if (status == "incomplete") {
      bj::object details;
      details["reason"] = "max_output_tokens";
      response.get_object()["incomplete_details"] = std::move(details);
    }
    out.push_back(responses_completed_event(response));
    response_finished_ = true;
  }

  // Ends the answer with response.failed. Items still open get no done events; only those already
  // closed are listed in the response object.
  void fail(std::string_view message, std::optional<std::string_view> error_type, Frames& out) {
    response_finished_ = true;
    out.push_back(responses_failed_event(response_object("failed", sorted_output_items()), message, error_type));
  }

  // Tells on_end() whether a cut stream gave anything worth keeping. White space alone doesn't
  // count, but text still held in the think buffer and a tool call with only an id do.
  bool has_output() const {
    if (!is_blank(message_.text) || !is_blank(reasoning_.text) || !is_blank(think_buffer_) || !output_items_.empty()) {
      return true;
    }
    return std::any_of(tool_calls_.begin(), tool_calls_.end(), [](const auto& entry) {
      const auto& call = entry.second;
      return call.added || !is_blank(call.call_id) || !is_blank(call.name) || !is_blank(call.arguments) ||
             !is_blank(call.reasoning);
    });
  }

 private:
  bool is_custom(std::string_view name) const {
    const auto* entry = lookup_tool(tool_index_, name);
    return entry && entry->kind == CodexToolKind::Custom;
  }

  bj::object response_object(std::string_view status, bj::array output) const {
    return responses_stream_object(response_id_, created_at_, status, model_, std::move(output),
                                   usage_ ? *usage_ : bj::value(responses_zero_usage()));
  }

  // Items may close in another order than they opened: with a message at index 0 and reasoning at
  // index 1, finish() closes the reasoning first. The list for the client is therefore put in
  // index order.
  bj::array sorted_output_items() const { return items_by_output_index(output_items_); }

  // Opens the answer's one message item on first use. It stays open until finish(), so text after
  // a tool call or after more reasoning joins the same item.
  void emit_text_delta(std::string_view text, Frames& out) {
    if (!message_.opened) {
      std::uint32_t i = next_output_index_++;
      message_.item_id = response_id_ + "_msg";
      message_.output_index = i;
      message_.opened = true;
      out.push_back(message_item_added_event(i, message_.item_id));
      out.push_back(content_part_added_event(i, message_.item_id));
    }
    message_.text.append(text);
    out.push_back(output_text_delta_event(*message_.output_index, message_.item_id, text));
  }

  void emit_reasoning_delta(std::string_view text, Frames& out) {
    if (reasoning_.closed) {
      // Reasoning after its item was closed goes into a new item: deltas
      // on a finished item would reach the client after its done event.
      reasoning_ = StreamItemProgress();
      ++reasoning_items_;
    }
    if (!reasoning_.opened) {
      std::uint32_t i = next_output_index_++;
      // With response id "resp_a" the first reasoning item is "rs_resp_a", and a later one at
      // output index 2 is "rs_resp_a_2", so the ids stay distinct.
      reasoning_.item_id =
          reasoning_items_ == 0 ? "rs_" + response_id_ : fmt::format("rs_{}_{}", response_id_, i);
      reasoning_.output_index = i;
      reasoning_.opened = true;
      out.push_back(reasoning_item_added_event(i, reasoning_.item_id));
      out.push_back(reasoning_summary_part_added_event(i, reasoning_.item_id));
    }
    reasoning_.text.append(text);
    out.push_back(reasoning_summary_text_delta_event(*reasoning_.output_index, reasoning_.item_id, text));
  }

  void close_reasoning_item(Frames& out) {
    if (!reasoning_.opened || reasoning_.closed) return;
    bj::value item = reasoning_item_with_summary(reasoning_.item_id, reasoning_.text);
    for (auto& f : reasoning_item_done_events(*reasoning_.output_index, reasoning_.item_id, reasoning_.text, item,
                                              true)) {
      out.push_back(std::move(f));
    }
    output_items_.emplace_back(*reasoning_.output_index, std::move(item));
    reasoning_.closed = true;
  }

  void send_think_block(std::string_view reasoning, std::string_view rest, Frames& out) {
    if (!reasoning.empty()) {
      emit_reasoning_delta(reasoning, out);
      close_reasoning_item(out);
    }
    if (!rest.empty()) emit_text_delta(rest, out);
  }

  // Returns with the buffer kept until split_think_tags() finds a complete block; what follows the
  // block in the same buffer is sent as text at once.
  void flush_complete_think_block(Frames& out) {
    auto split = split_think_tags(think_buffer_);
    if (!split) return;
    think_mode_ = ThinkTagMode::Passthrough;
    think_buffer_.clear();
    send_think_block(split->first, split->second, out);
  }

  // Empties the think buffer when waiting must end, before tool calls or at the finish, and
  // switches to Passthrough. Undecided text such as "<thi" proves to be plain text; a block in
  // progress goes out as reasoning.
  void flush_think_buffer(Frames& out) {
    if (think_mode_ == ThinkTagMode::Undecided) {
      think_mode_ = ThinkTagMode::Passthrough;
      std::string taken = std::move(think_buffer_);
      think_buffer_.clear();
      if (!taken.empty()) {
        close_reasoning_item(out);
        emit_text_delta(taken, out);
      }
    } else if (think_mode_ == ThinkTagMode::InThink) {
      std::string taken = std::move(think_buffer_);
      think_buffer_.clear();
      think_mode_ = ThinkTagMode::Passthrough;
      if (auto split = split_think_tags(taken)) return send_think_block(split->first, split->second, out);
      // The block was never closed: what it holds is still reasoning.
      std::string_view t = base::trim_start(taken);
      std::string_view reasoning = t.starts_with(kThinkOpen) ? base::trim(t.substr(kThinkOpen.size()))
                                                             : std::string_view(taken);
      if (!reasoning.empty()) {
        emit_reasoning_delta(reasoning, out);
        close_reasoning_item(out);
      }
    }
  }

  // Also adds the reasoning to each call not yet done, because reasoning can arrive after a call
  // began. The first piece loses its leading white space; later ones are appended unchanged to
  // keep the spaces between words.
  void on_reasoning(const std::string& text, Frames& out) {
    emit_reasoning_delta(text, out);
    if (is_blank(text)) return;
    for (auto& [index, call] : tool_calls_) {
      if (call.done) continue;
      if (call.reasoning.empty()) {
        call.reasoning = base::trim_start(text);
      } else {
        call.reasoning.append(text);
      }
    }
  }

  // Decides from the first non-blank characters whether the answer begins with a think block.
  // "<thi" is held, as it may grow into the tag; "<b>" is no prefix of it, so all that was held,
  // leading white space included, is sent as text.
  void on_content(std::string_view c, Frames& out) {
    switch (think_mode_) {
      case ThinkTagMode::Passthrough:
        close_reasoning_item(out);
        emit_text_delta(c, out);
        return;
      case ThinkTagMode::InThink:
        think_buffer_.append(c);
        flush_complete_think_block(out);
        return;
      case ThinkTagMode::Undecided:
        break;
    }
    think_buffer_.append(c);
    std::string_view t = base::trim_start(think_buffer_);
    if (t.empty()) return;
    if (t.size() >= kThinkOpen.size() && t.starts_with(kThinkOpen)) {
      think_mode_ = ThinkTagMode::InThink;
      flush_complete_think_block(out);
      return;
    }
    if (t.size() < kThinkOpen.size() && kThinkOpen.starts_with(t)) return;
    think_mode_ = ThinkTagMode::Passthrough;
    std::string taken = std::move(think_buffer_);
    think_buffer_.clear();
    close_reasoning_item(out);
    emit_text_delta(taken, out);
  }

  void open_tool_call_item(std::uint64_t index, ChatToResponsesToolCall& call, Frames& out) {
    std::uint32_t i = next_output_index_++;
    call.added = true;
    if (call.call_id.empty()) call.call_id = fmt::format("call_{}", index);
    call.output_index = i;
    call.item_id = responses_item_id_for_call(call.call_id, call.name, tool_index_);
    bj::value item = build_tool_call_item(call.item_id, "in_progress", call.call_id, call.name, "",
                                          std::string_view(call.reasoning), tool_index_);
    out.push_back(output_item_added_event(i, item));
  }

  // Merges the call fragments of one chunk into the calls by index; a fragment without an index
  // counts for call 0. Think text is flushed and reasoning closed first, so that a new call's item
  // comes after the reasoning and can carry it.
  void on_tool_calls(const bj::array& calls, Frames& out) {
    flush_think_buffer(out);
    std::optional<std::string> s;
    if (std::string_view trimmed = base::trim(reasoning_.text); !trimmed.empty()) s = std::string(trimmed);
    close_reasoning_item(out);
    for (const auto& element : calls) {
      std::uint64_t index = count_member(element, "index").value_or(0);
      auto id = string_member(element, "id");
      const bj::value* f = member(element, "function");
      std::optional<std::string_view> name;
      std::optional<std::string_view> fragment;
      if (f) {
        name = string_member(*f, "name");
        fragment = nonempty_string_member(*f, "arguments");
      }
      ChatToResponsesToolCall& call = tool_calls_[index];
      // An empty id never replaces a known one, like an empty name.
      if (id && !id->empty()) call.call_id = *id;
      if (name && !name->empty()) call.name = *name;
      if (fragment) call.arguments.append(*fragment);
      if (s && call.reasoning.empty()) call.reasoning = *s;
      if (call.added) {
        if (call.output_index && fragment && !is_custom(call.name)) {
          out.push_back(function_call_arguments_delta_event(*call.output_index, call.item_id, *fragment));
        }
      } else if (!call.call_id.empty() && !call.name.empty()) {
        open_tool_call_item(index, call, out);
        // Arguments may have come before the id or name, so what was gathered goes out as one
        // delta: after "{"x"" and ":1}" it is "{"x":1}". Later fragments then follow singly.
        if (!is_custom(call.name) && !call.arguments.empty()) {
          out.push_back(function_call_arguments_delta_event(*call.output_index, call.item_id, call.arguments));
        }
      }
    }
  }

  std::string response_id_ = "resp_zembra";
  std::string model_;
  std::uint64_t created_at_ = 0;
  StreamItemProgress message_;
  StreamItemProgress reasoning_;
  std::uint32_t reasoning_items_ = 0;
  std::string think_buffer_;
  ThinkTagMode think_mode_ = ThinkTagMode::Undecided;
  std::vector<std::pair<std::uint32_t, bj::value>> output_items_;
  CodexToolIndex tool_index_;
  std::optional<std::string> finish_reason_;
  std::optional<bj::value> usage_;
  std::map<std::uint64_t, ChatToResponsesToolCall> tool_calls_;
  std::uint32_t next_output_index_ = 0;
  bool response_started_ = false;
  bool response_finished_ = false;
};

// Connects the state to the stream driver. A normal finish() leaves stopped() false, so the
// upstream is still read; failures set terminated_ and turn it true.
class ChatToResponses final : public StreamConverter {
 public:
  explicit ChatToResponses(CodexToolIndex tools) : state_(std::move(tools)) {}

  bool stopped() const override { return terminated_; }

  void on_event(std::string_view block, FrameQueue& out) override {
    // After the response is complete the rest of the upstream is read but
    // not passed on: nothing may follow "response.completed".
    if (terminated_ || state_.response_finished()) return;
    if (!read_sse_event(block, fields_) || !fields_.has_data) return;
    Frames frames;
    if (base::trim(fields_.data) == "[DONE]") {
      state_.finish(frames);
      return push(frames, out);
    }
    auto value = json::parse(fields_.data);
    if (!value) return;
    if (fields_.event == "error" || (value->is_object() && value->get_object().contains("error"))) {
      auto [message, type] = chat_stream_error_details(*value);
      state_.fail(message, type, frames);
      terminated_ = true;
      return push(frames, out);
    }
    state_.chunk(*value, frames);
    push(frames, out);
  }

  // The flag is set even for a complete answer, so that stopped() turns true; the failure is
  // written only when no ending was sent.
  void on_read_error(std::string_view text, FrameQueue& out) override {
    terminated_ = true;
    if (state_.response_finished()) return;
    Frames frames;
    state_.fail(fmt::format("Stream error: {}", text), "stream_error", frames);
    push(frames, out);
  }

  // Without "[DONE]" the ending depends on what came. A stored finish reason completes normally;
  // after the text "Hel" and no reason, the message gets its done events and the response ends as
  // incomplete.
  void on_end(FrameQueue& out) override {
    if (terminated_ || state_.response_finished()) return;
    Frames frames;
    if (state_.has_finish_reason()) {
      state_.finish(frames);
    } else if (state_.has_output()) {
      state_.set_finish_reason("length");
      state_.finish(frames);
    } else {
      state_.fail("Upstream Chat Completions stream ended before sending finish_reason", "stream_truncated", frames);
    }
    push(frames, out);
  }

 private:
  static void push(Frames& frames, FrameQueue& out) {
    for (auto& f : frames) out.push(std::move(f));
  }

  ChatToResponsesStreamState state_;
  SseEventFields fields_;
  bool terminated_ = false;
};

}  // namespace

// A string error is the message itself; an object gives "message", or "detail" when it has no
// "message". If no text is found, the compact JSON is used so that the client sees something.
// {"error":{"message":"x","code":"y"}} gives "x" with the type "y", as "code" serves when "type"
// is absent.
std::pair<std::string, std::optional<std::string>> chat_stream_error_details(const bj::value& value) {
  const bj::value* e = member(value, "error");
  if (!e) e = &value;
  std::optional<std::string> message;
  if (e->is_string()) {
    message = std::string(e->get_string());
  } else if (const auto* o = e->if_object()) {
    if (const auto* m = o->if_contains("message")) {
      if (m->is_string()) message = std::string(m->get_string());
    } else if (auto detail = string_member(*e, "detail")) {
      message = std::string(*detail);
    }
  }
  if (!message) message = json::write_compact(*e);
  std::optional<std::string> type;
  if (const auto* o = e->if_object()) {
    const bj::value* chosen = o->if_contains("type");
    if (!chosen) chosen = o->if_contains("code");
    if (chosen && chosen->is_string()) type = std::string(chosen->get_string());
  }
  return {std::move(*message), std::move(type)};
}

std::unique_ptr<StreamConverter> openai_chat_sse_to_responses_sse(CodexToolIndex tools) {
  return std::make_unique<ChatToResponses>(std::move(tools));
}

}  // namespace velmora::proxy::streaming
