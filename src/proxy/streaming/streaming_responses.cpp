/*
 * Turns a Responses event stream into an Anthropic Messages stream of indexed content blocks.
 * on_event() parses a block, finds the event type and calls dispatch(), whose handlers work on the
 * shared state s_: string keys and item ids map upstream items to block indexes, and open_blocks
 * holds the indexes started but not yet stopped. The handlers consult that set to pair starts and
 * stops when several upstream events report the same ending. Terminal events, a whole JSON
 * document, a read error and the end of the stream set s_.finished, after which further events are
 * ignored.
 */
#include "proxy/streaming/streaming_responses.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/error.hpp"
#include "proxy/providers/items.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/providers/reasoning.hpp"
#include "proxy/providers/responses_usage.hpp"
#include "proxy/providers/transform_responses.hpp"
#include "proxy/streaming/anthropic_sse.hpp"

namespace velmora::proxy::streaming {

namespace bj = boost::json;
namespace log = base::log;

namespace {

std::string_view string_or_empty(const bj::value& v, std::string_view key) {
  return string_member(v, key).value_or(std::string_view());
}

}  // namespace

// Names a text part by item id and content index, such as "part:msg_1:0", or by output index when
// there is no item id, such as "part:out:2:0". Without a content index there is no key, and the
// text counts as keyless.
std::optional<std::string> content_part_key(const bj::value& event) {
  auto content_index = count_member(event, "content_index");
  if (!content_index) return std::nullopt;
  if (auto item_id = string_member(event, "item_id")) {
    return fmt::format("part:{}:{}", *item_id, *content_index);
  }
  if (auto output_index = count_member(event, "output_index")) {
    return fmt::format("part:out:{}:{}", *output_index, *content_index);
  }
  return std::nullopt;
}

// The item's own id comes first, then the event's item_id, then the output index. An item with id
// "rs_1" gives "reasoning:rs_1", and so does a delta whose item_id is "rs_1", which is how the two
// meet in one block.
std::optional<std::string> reasoning_block_key(const bj::value& event, const bj::value* item) {
  if (item && item->is_object()) {
    if (auto id = string_member(*item, "id")) return fmt::format("reasoning:{}", *id);
  }
  if (auto item_id = string_member(event, "item_id")) return fmt::format("reasoning:{}", *item_id);
  if (auto output_index = count_member(event, "output_index")) return fmt::format("reasoning:out:{}", *output_index);
  return std::nullopt;
}

namespace {

// The index stored for the key; a new key takes the next index.
std::uint32_t index_for_key(std::string key, std::uint32_t& next_block_index,
                            std::unordered_map<std::string, std::uint32_t>& block_index_by_key) {
  // try_emplace leaves the index of a known key alone, so the counter moves on only for a new one:
  // with the counter at 3, a new key gets 3 and the counter becomes 4.
  auto [it, inserted] = block_index_by_key.try_emplace(std::move(key), next_block_index);
  if (inserted) ++next_block_index;
  return it->second;
}

}  // namespace

// Gives the block index for a text event. Events without a key share keyless_text_block until it
// is reset; the handlers do that when the block stops, or the next keyless text would land in a
// block already stopped.
std::uint32_t content_part_block_index(const bj::value& event, std::uint32_t& next_block_index,
                                       std::unordered_map<std::string, std::uint32_t>& block_index_by_key,
                                       std::optional<std::uint32_t>& keyless_text_block) {
  if (auto key = content_part_key(event)) return index_for_key(std::move(*key), next_block_index, block_index_by_key);
  if (!keyless_text_block) keyless_text_block = next_block_index++;
  return *keyless_text_block;
}

namespace {

// "tool:ID" (the item's id when an item is at hand, else the event's
// item_id) or "tool:out:OUT".
std::optional<std::string> tool_block_key(const bj::value& event, const bj::value* item) {
  std::optional<std::string_view> id;
  if (item) id = string_member(*item, "id");
  if (!id) id = string_member(event, "item_id");
  if (id) return fmt::format("tool:{}", *id);
  if (auto output_index = count_member(event, "output_index")) return fmt::format("tool:out:{}", *output_index);
  return std::nullopt;
}

std::optional<std::string> event_item_id(const bj::value& item, const bj::value& event) {
  if (auto id = string_member(item, "id")) return std::string(*id);
  if (auto id = string_member(event, "item_id")) return std::string(*id);
  return std::nullopt;
}

// Returns a copy, so the result stays usable after the entry is erased or the map changes.
template <class Map, class Key>
auto find_in(const Map& map, const Key& key) -> std::optional<typename Map::mapped_type> {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// Events that carry answer content. Before one is handled, on_event() marks content as seen and
// makes sure that message_start is out, which covers an upstream that never sent response.created.
bool is_delta_event(std::string_view type) {
  return type == "response.output_text.delta" || type == "response.refusal.delta" ||
         type == "response.reasoning.delta" || type == "response.reasoning_text.delta" ||
         type == "response.reasoning_summary_text.delta" || type == "response.function_call_arguments.delta";
}

// The delta handlers open a missing block themselves, so a stream that leaves out the added events
// is still converted.
class ResponsesToAnthropic final : public StreamConverter {
 public:
  bool accepts_document() const override { return true; }
  void on_event(std::string_view block, FrameQueue& out) override;
  void on_document(std::string_view text, FrameQueue& out) override;
  void on_read_error(std::string_view text, FrameQueue& out) override;
  void on_end(FrameQueue& out) override;

 private:
  using Index = std::uint32_t;

  void dispatch(std::string_view type, const bj::value& data, FrameQueue& out);

  void ensure_message_start(FrameQueue& out);
  void on_response_created(const bj::value& data, FrameQueue& out);
  Index current_or_new_text_block(const bj::value& data);
  void on_content_part_added(const bj::value& data, FrameQueue& out);
  void on_text_delta(const bj::value& data, FrameQueue& out);
  void on_text_done(FrameQueue& out);
  void on_refusal_done(const bj::value& data, FrameQueue& out);

  std::optional<Index> find_tool_block(const bj::value& event, const std::optional<std::string>& id) const;
  std::optional<Index> find_reasoning_block(const bj::value& event, const std::optional<std::string>& id,
                                            const bj::value* item) const;
  std::optional<Index> find_content_part_block(const bj::value& event) const;
  std::string final_tool_arguments(std::optional<std::string_view> given, Index index) const;
  void close_current_text_block(FrameQueue& out);
  bool open_block_is_tool() const;
  bool open_block_is_reasoning() const;
  void start_block(Index index, std::string frame, FrameQueue& out);
  bool stop_block(Index index, FrameQueue& out);
  void finish_tool_block(const std::optional<std::string>& id, Index index);

  void on_function_call_added(const bj::value& data, const bj::value& item, FrameQueue& out);
  void on_function_call_arguments_delta(const bj::value& data, FrameQueue& out);
  void on_function_call_arguments_done(const bj::value& data, FrameQueue& out);
  void on_function_call_item_done(const bj::value& data, const bj::value& item, FrameQueue& out);
  void on_reasoning_item_added(const bj::value& data, const bj::value& item, FrameQueue& out);
  void on_reasoning_delta(const bj::value& data, FrameQueue& out);
  std::optional<Index> reasoning_text_block(const bj::value& data) const;
  void on_reasoning_text_done(const bj::value& data, FrameQueue& out);
  void on_reasoning_done(const bj::value& data, FrameQueue& out);
  void on_reasoning_item_done(const bj::value& data, const bj::value& item, FrameQueue& out);

  void on_completion(std::string_view type, const bj::value& data, FrameQueue& out);
  void on_error_event(std::string_view type, const bj::value& data, FrameQueue& out);
  void stop_open_blocks(FrameQueue& out);

  ResponsesToAnthropicStreamState s_;
  SseEventFields fields_;
};

// The SSE event name wins; without one the "type" member of the data is used. Blocks without data
// or with invalid JSON are skipped and don't end the stream.
void ResponsesToAnthropic::on_event(std::string_view block, FrameQueue& out) {
  if (!read_sse_event(block, fields_) || !fields_.has_data) return;
  auto parsed = json::parse(fields_.data);
  if (!parsed) return;
  const bj::value& data = *parsed;
  std::string_view type = fields_.event;
  if (type.empty()) type = string_member(data, "type").value_or(std::string_view());
  log::debug(kStreamingResponsesTarget, "[Claude/Responses] <<< SSE event: {}", type);
  if (s_.finished) return;
  if (is_delta_event(type)) {
    s_.saw_content = true;
    ensure_message_start(out);
  }
  dispatch(type, data, out);
}

void ResponsesToAnthropic::dispatch(std::string_view type, const bj::value& data, FrameQueue& out) {
  if (type == "response.output_text.delta" || type == "response.refusal.delta") return on_text_delta(data, out);
  if (type == "response.function_call_arguments.delta") return on_function_call_arguments_delta(data, out);
  if (type == "response.reasoning_summary_text.delta" || type == "response.reasoning_text.delta" ||
      type == "response.reasoning.delta") {
    return on_reasoning_delta(data, out);
  }
  if (type == "response.created") return on_response_created(data, out);
  if (type == "response.content_part.added") return on_content_part_added(data, out);
  if (type == "response.output_text.done") return on_text_done(out);
  if (type == "response.refusal.done") return on_refusal_done(data, out);
  // Only function calls and reasoning are handled at item level. A message item is passed over
  // because its text comes through the content part and text delta events.
  if (type == "response.output_item.added" || type == "response.output_item.done") {
    const auto* item = member(data, "item");
    if (!item) return;
    auto item_type = string_member(*item, "type");
    if (!item_type) return;
    bool added = type == "response.output_item.added";
    if (*item_type == "function_call") {
      return added ? on_function_call_added(data, *item, out) : on_function_call_item_done(data, *item, out);
    }
    if (*item_type == "reasoning") {
      return added ? on_reasoning_item_added(data, *item, out) : on_reasoning_item_done(data, *item, out);
    }
    return;
  }
  if (type == "response.reasoning_summary_text.done" || type == "response.reasoning_text.done") {
    return on_reasoning_text_done(data, out);
  }
  if (type == "response.reasoning.done") return on_reasoning_done(data, out);
  if (type == "response.function_call_arguments.done") return on_function_call_arguments_done(data, out);
  if (type == "response.completed" || type == "response.incomplete") return on_completion(type, data, out);
  if (type == "error" || type == "response.failed") return on_error_event(type, data, out);
}

// ---- message start and text blocks ----

void ResponsesToAnthropic::ensure_message_start(FrameQueue& out) {
  // Needed when no response.created came before the first content. The usage isn't known at this
  // point, so it starts at zero; id and model are empty unless an earlier event gave them.
  if (s_.message_start_sent) return;
  out.push(anthropic_message_start_zero(s_.response_id.value_or(""), s_.response_model.value_or("")));
  s_.message_start_sent = true;
}

// Writes message_start with the id, model and usage of the response, read from the "response"
// member or from the event itself when it has none. The flag set here keeps ensure_message_start()
// from writing another.
void ResponsesToAnthropic::on_response_created(const bj::value& data, FrameQueue& out) {
  const bj::value* node = &data;
  if (const auto* r = member(data, "response")) node = r;
  if (auto id = string_member(*node, "id")) s_.response_id = std::string(*id);
  if (auto model = string_member(*node, "model")) s_.response_model = std::string(*model);
  s_.message_start_sent = true;
  const auto* usage = member(*node, "usage");
  bj::value converted = responses_usage_to_anthropic(usage ? *usage : bj::value(bj::object()));
  out.push(anthropic_message_start(bj::string(s_.response_id.value_or("")),
                                   bj::string(s_.response_model.value_or("")), converted));
  log::debug(kStreamingResponsesTarget, "[Claude/Responses] >>> Anthropic SSE: message_start");
}

// A current text block takes the event whatever key it has. Only when none is current does the key
// choose or reserve an index, which then stays current until a done event, a tool call or
// reasoning closes it.
ResponsesToAnthropic::Index ResponsesToAnthropic::current_or_new_text_block(const bj::value& data) {
  if (s_.current_text_block) return *s_.current_text_block;
  Index index = content_part_block_index(data, s_.next_block_index, s_.block_index_by_key, s_.keyless_text_block);
  s_.current_text_block = index;
  return index;
}

void ResponsesToAnthropic::start_block(Index index, std::string frame, FrameQueue& out) {
  out.push(std::move(frame));
  s_.open_blocks.insert(index);
}

// Removes the index from the open blocks and stops it when it was open.
bool ResponsesToAnthropic::stop_block(Index index, FrameQueue& out) {
  // An erase count of 0 means that the block never started or was already stopped, so a repeated
  // done event sends no second stop.
  if (s_.open_blocks.erase(index) == 0) return false;
  out.push(anthropic_block_stop(index));
  return true;
}

void ResponsesToAnthropic::on_content_part_added(const bj::value& data, FrameQueue& out) {
  ensure_message_start(out);
  const auto* part = member(data, "part");
  if (!part || !part->is_object()) return;
  auto part_type = string_member(*part, "type");
  if (!part_type || (*part_type != "output_text" && *part_type != "refusal")) return;
  Index index = current_or_new_text_block(data);
  if (!s_.open_blocks.contains(index)) start_block(index, anthropic_text_block_start(index), out);
}

void ResponsesToAnthropic::on_text_delta(const bj::value& data, FrameQueue& out) {
  auto delta = string_member(data, "delta");
  if (!delta) return;
  Index index = current_or_new_text_block(data);
  if (!s_.open_blocks.contains(index)) start_block(index, anthropic_text_block_start(index), out);
  out.push(anthropic_text_delta(index, *delta));
}

// Clears the current block so that following text picks one anew. The keyless slot is emptied as
// well when it held this block; otherwise the next keyless delta would reuse the stopped index.
void ResponsesToAnthropic::on_text_done(FrameQueue& out) {
  auto index = std::exchange(s_.current_text_block, std::nullopt);
  if (!index) return;
  stop_block(*index, out);
  if (s_.keyless_text_block == index) s_.keyless_text_block.reset();
}

// The refusal's block may have ceased to be current by now, so the event's key is tried next.
// stop_block() then tells whether the block was still open.
void ResponsesToAnthropic::on_refusal_done(const bj::value& data, FrameQueue& out) {
  auto index = std::exchange(s_.current_text_block, std::nullopt);
  if (!index) index = find_content_part_block(data);
  if (!index) return;
  if (stop_block(*index, out) && s_.keyless_text_block == index) s_.keyless_text_block.reset();
}

// ---- shared steps of the tool and reasoning arms ----

std::optional<ResponsesToAnthropic::Index> ResponsesToAnthropic::find_tool_block(
    const bj::value& event, const std::optional<std::string>& id) const {
  // Tries the item id first and then the event's own key. The callers fall back to
  // current_tool_block when neither matches, so an argument event that names no item goes to the
  // latest call.
  if (id) {
    if (auto index = find_in(s_.tool_index_by_item_id, *id)) return index;
  }
  if (auto key = tool_block_key(event, nullptr)) return find_in(s_.block_index_by_key, *key);
  return std::nullopt;
}

std::optional<ResponsesToAnthropic::Index> ResponsesToAnthropic::find_reasoning_block(
    const bj::value& event, const std::optional<std::string>& id, const bj::value* item) const {
  if (id) {
    if (auto index = find_in(s_.reasoning_index_by_item_id, *id)) return index;
  }
  if (auto key = reasoning_block_key(event, item)) return find_in(s_.block_index_by_key, *key);
  return std::nullopt;
}

std::optional<ResponsesToAnthropic::Index> ResponsesToAnthropic::find_content_part_block(
    const bj::value& event) const {
  auto key = content_part_key(event);
  if (!key) return s_.keyless_text_block;
  return find_in(s_.block_index_by_key, *key);
}

// Arguments given by the done event win over the text gathered from deltas; with neither, the
// result is empty.
std::string ResponsesToAnthropic::final_tool_arguments(std::optional<std::string_view> given, Index index) const {
  if (given) return std::string(*given);
  auto it = s_.tool_arguments_by_index.find(index);
  return it == s_.tool_arguments_by_index.end() ? std::string() : it->second;
}

void ResponsesToAnthropic::close_current_text_block(FrameQueue& out) {
  auto index = std::exchange(s_.current_text_block, std::nullopt);
  if (!index) return;
  stop_block(*index, out);
  if (s_.keyless_text_block == index) s_.keyless_text_block.reset();
}

// Either map marks a tool: a block opened by an argument delta gets a name entry even when the
// name is unknown. on_end() asks this because tool input cut off halfway is not usable JSON.
bool ResponsesToAnthropic::open_block_is_tool() const {
  return std::any_of(s_.open_blocks.begin(), s_.open_blocks.end(), [&](Index i) {
    return s_.tool_name_by_index.contains(i) || s_.tool_arguments_by_index.contains(i);
  });
}

bool ResponsesToAnthropic::open_block_is_reasoning() const {
  return std::any_of(s_.open_blocks.begin(), s_.open_blocks.end(), [&](Index i) {
    return s_.reasoning_item_by_index.contains(i) || s_.thinking_text_by_index.contains(i) ||
           s_.keyless_reasoning_block == i;
  });
}

// ---- function calls ----

void ResponsesToAnthropic::on_function_call_added(const bj::value& data, const bj::value& item, FrameQueue& out) {
  s_.saw_tool_call = true;
  s_.saw_content = true;
  close_current_text_block(out);
  ensure_message_start(out);
  std::string_view call_id = string_or_empty(item, "call_id");
  std::string_view name = string_or_empty(item, "name");
  auto key = tool_block_key(data, &item);
  Index index = key ? index_for_key(std::move(*key), s_.next_block_index, s_.block_index_by_key)
                    : s_.next_block_index++;
  if (auto id = event_item_id(item, data)) s_.tool_index_by_item_id[*id] = index;
  s_.tool_name_by_index[index] = std::string(name);
  s_.current_tool_block = index;
  // A repeated added event for a block still open updates the name, but must not send a second
  // start or clear the arguments gathered so far.
  if (s_.open_blocks.contains(index)) return;
  s_.tool_arguments_by_index[index].clear();
  start_block(index, anthropic_tool_use_block_start(index, call_id, name), out);
}

void ResponsesToAnthropic::on_function_call_arguments_delta(const bj::value& data, FrameQueue& out) {
  auto delta = string_member(data, "delta");
  if (!delta) return;
  s_.saw_tool_call = true;
  auto item_id = string_member(data, "item_id");
  std::optional<std::string> id;
  if (item_id) id = std::string(*item_id);
  auto found = find_tool_block(data, id);
  // A delta that names no known item belongs to the latest call; a new index is taken only when no
  // call has come yet.
  if (!found) found = s_.current_tool_block;
  Index index = found ? *found : s_.next_block_index++;
  if (id) s_.tool_index_by_item_id[*id] = index;
  auto name = string_member(data, "name");
  if (name) s_.tool_name_by_index[index] = std::string(*name);
  else s_.tool_name_by_index.try_emplace(index);
  s_.current_tool_block = index;
  if (!s_.open_blocks.contains(index)) {
    std::string_view call_id = string_member(data, "call_id").value_or(item_id.value_or(std::string_view()));
    start_block(index, anthropic_tool_use_block_start(index, call_id, name.value_or(std::string_view())), out);
  }
  s_.tool_arguments_by_index[index].append(*delta);
  // Tells the done handlers that this input was streamed, so they don't send the complete
  // arguments a second time.
  s_.tools_with_argument_deltas.insert(index);
  // For "Read" the pieces are only gathered: normalize_tool_arguments() works on the complete
  // text, so a done handler sends the input as one delta.
  if (s_.tool_name_by_index[index] == "Read") return;
  out.push(anthropic_input_json_delta(index, *delta));
}

void ResponsesToAnthropic::on_function_call_arguments_done(const bj::value& data, FrameQueue& out) {
  s_.saw_tool_call = true;
  std::optional<std::string> id;
  if (auto item_id = string_member(data, "item_id")) id = std::string(*item_id);
  auto found = find_tool_block(data, id);
  if (!found) found = s_.current_tool_block;
  if (!found) return;
  Index index = *found;
  // Whichever done event comes first closes the block. The index is erased at once, and a block
  // that wasn't open ends the handling here, so arguments.done and output_item.done together give
  // one input and one stop.
  if (s_.open_blocks.erase(index) == 0) return;
  std::string name = find_in(s_.tool_name_by_index, index).value_or("");
  // The arguments member when present, else the item's.
  const bj::value* given = member(data, "arguments");
  if (!given) {
    if (const auto* item = member(data, "item")) given = member(*item, "arguments");
  }
  std::optional<std::string_view> given_text;
  if (given && given->is_string()) given_text = std::string_view(given->get_string());
  // Three cases: "Read" sends its normalized input now, a call with streamed deltas needs nothing
  // more, and a call without deltas sends the given text whole. After the deltas "{"x"" and ":1}",
  // a done event with "{"x":1}" therefore adds only the stop.
  if (name == "Read") {
    std::string input = normalize_tool_arguments("Read", final_tool_arguments(given_text, index));
    if (!input.empty()) out.push(anthropic_input_json_delta(index, input));
  } else if (!s_.tools_with_argument_deltas.contains(index)) {
    if (given_text && !given_text->empty()) out.push(anthropic_input_json_delta(index, *given_text));
  }
  out.push(anthropic_block_stop(index));
  finish_tool_block(id, index);
}

void ResponsesToAnthropic::on_function_call_item_done(const bj::value& data, const bj::value& item,
                                                      FrameQueue& out) {
  s_.saw_tool_call = true;
  auto id = event_item_id(item, data);
  auto found = find_tool_block(data, id);
  if (!found) found = s_.current_tool_block;
  if (!found) return;
  Index index = *found;
  if (!s_.open_blocks.contains(index)) return;
  std::string name = find_in(s_.tool_name_by_index, index).value_or("");
  if (!s_.tools_with_argument_deltas.contains(index) || name == "Read") {
    // An empty "arguments" member counts as missing here, so the gathered deltas are used instead.
    std::string text = final_tool_arguments(nonempty_string_member(item, "arguments"), index);
    std::string input = name == "Read" ? normalize_tool_arguments("Read", text) : std::move(text);
    if (!input.empty()) out.push(anthropic_input_json_delta(index, input));
  }
  stop_block(index, out);
  finish_tool_block(id, index);
}

// Drops what was kept for a stopped call. Its entry in block_index_by_key stays, so a late done
// event with that key finds the closed index and is ignored, instead of falling back to
// current_tool_block, which may be another call.
void ResponsesToAnthropic::finish_tool_block(const std::optional<std::string>& id, Index index) {
  if (id) s_.tool_index_by_item_id.erase(*id);
  s_.tool_name_by_index.erase(index);
  s_.tool_arguments_by_index.erase(index);
  s_.tools_with_argument_deltas.erase(index);
}

// ---- reasoning ----

void ResponsesToAnthropic::on_reasoning_item_added(const bj::value& data, const bj::value& item, FrameQueue& out) {
  // Only reserves an index and stores the item. No block starts yet, because its kind is still
  // open: a thinking block, or a redacted_thinking one when nothing but encrypted content comes.
  ensure_message_start(out);
  auto key = reasoning_block_key(data, &item);
  Index index = key ? index_for_key(std::move(*key), s_.next_block_index, s_.block_index_by_key)
                    : s_.next_block_index++;
  if (auto id = event_item_id(item, data)) s_.reasoning_index_by_item_id[*id] = index;
  s_.reasoning_item_by_index[index] = item;
  s_.thinking_text_by_index.try_emplace(index);
}

// Adds text to the event's reasoning block, opening it when needed. The lookup goes from item id
// to key, and to the keyless slot only for an event that has neither. A new index is stored under
// each identity the event has, so that the next delta finds it. The text may come as "delta" or as
// "text".
void ResponsesToAnthropic::on_reasoning_delta(const bj::value& data, FrameQueue& out) {
  const bj::value* chosen = member(data, "delta");
  if (!chosen) chosen = member(data, "text");
  if (!chosen || !chosen->is_string()) return;
  std::string_view text = chosen->get_string();
  close_current_text_block(out);
  auto item_id = string_member(data, "item_id");
  auto key = reasoning_block_key(data, nullptr);
  std::optional<Index> found;
  if (item_id) found = find_in(s_.reasoning_index_by_item_id, std::string(*item_id));
  if (!found && key) found = find_in(s_.block_index_by_key, *key);
  if (!found && !item_id && !key) found = s_.keyless_reasoning_block;
  Index index;
  if (found) {
    index = *found;
  } else {
    index = s_.next_block_index++;
    if (key) s_.block_index_by_key[*key] = index;
    if (item_id) s_.reasoning_index_by_item_id[std::string(*item_id)] = index;
    if (!item_id && !key) s_.keyless_reasoning_block = index;
  }
  if (!s_.open_blocks.contains(index)) start_block(index, anthropic_thinking_block_start(index), out);
  s_.thinking_text_by_index[index].append(text);
  out.push(anthropic_thinking_delta(index, text));
}

// Finds the block for the done events as the deltas do, but never makes one. An event whose id or
// key is unknown gives none rather than the keyless block, which belongs to events without
// identity.
std::optional<ResponsesToAnthropic::Index> ResponsesToAnthropic::reasoning_text_block(const bj::value& data) const {
  std::optional<std::string> id;
  if (auto item_id = string_member(data, "item_id")) id = std::string(*item_id);
  if (auto index = find_reasoning_block(data, id, nullptr)) return index;
  if (!id && !reasoning_block_key(data, nullptr)) return s_.keyless_reasoning_block;
  return std::nullopt;
}

// The full text is used only when no delta came: after the deltas "ab" and "c", a done text "abc"
// writes nothing. The block is left open because a signature may still follow with the item's done
// event.
void ResponsesToAnthropic::on_reasoning_text_done(const bj::value& data, FrameQueue& out) {
  auto found = reasoning_text_block(data);
  if (!found) return;
  Index index = *found;
  if (auto it = s_.thinking_text_by_index.find(index); it != s_.thinking_text_by_index.end() && !it->second.empty()) {
    return;
  }
  auto text = nonempty_string_member(data, "text");
  if (!text) return;
  if (!s_.open_blocks.contains(index)) start_block(index, anthropic_thinking_block_start(index), out);
  s_.thinking_text_by_index[index].append(*text);
  out.push(anthropic_thinking_delta(index, *text));
}

void ResponsesToAnthropic::on_reasoning_done(const bj::value& data, FrameQueue& out) {
  auto found = reasoning_text_block(data);
  if (!found) return;
  stop_block(*found, out);
  if (s_.keyless_reasoning_block == found) s_.keyless_reasoning_block.reset();
}

// Writes what the deltas left out and ends the block. Without streamed text the summary becomes a
// thinking block. Encrypted content becomes a signature on the open block, or a redacted_thinking
// block when none is open. An item with none of these writes nothing.
void ResponsesToAnthropic::on_reasoning_item_done(const bj::value& data, const bj::value& item, FrameQueue& out) {
  auto id = event_item_id(item, data);
  auto found = find_reasoning_block(data, id, &item);
  Index index = found ? *found : s_.next_block_index++;
  // The done item replaces the one from the added event. The reference points at a map entry
  // erased at the end of this method and must not be read after that.
  const bj::value& stored = s_.reasoning_item_by_index[index] = item;
  std::string streamed = find_in(s_.thinking_text_by_index, index).value_or("");
  std::string summary = extract_reasoning_summary_text(stored);
  if (streamed.empty() && !summary.empty()) {
    start_block(index, anthropic_thinking_block_start(index), out);
    out.push(anthropic_thinking_delta(index, summary));
  }
  if (nonempty_string_member(stored, "encrypted_content")) {
    if (auto signature = encode_reasoning_item_signature(stored)) {
      if (s_.open_blocks.contains(index)) {
        out.push(anthropic_signature_delta(index, *signature));
      } else {
        bj::object block;
        block["type"] = "redacted_thinking";
        block["data"] = *signature;
        start_block(index, anthropic_block_start(index, block), out);
      }
    }
  }
  stop_block(index, out);
  if (id) s_.reasoning_index_by_item_id.erase(*id);
  s_.reasoning_item_by_index.erase(index);
  s_.thinking_text_by_index.erase(index);
}

// ---- endings ----

void ResponsesToAnthropic::stop_open_blocks(FrameQueue& out) {
  // The indexes are copied because the loop erases from the set, and sorted so that the stops go
  // out in ascending order: open blocks 4 and 2 stop as 2, then 4.
  std::vector<Index> open(s_.open_blocks.begin(), s_.open_blocks.end());
  std::sort(open.begin(), open.end());
  for (Index index : open) {
    out.push(anthropic_block_stop(index));
    s_.open_blocks.erase(index);
  }
  s_.keyless_text_block.reset();
}

// Handles completed and incomplete responses alike. Unless the response reports a failure, the
// stream ends with the stops of the open blocks, then message_delta with stop reason and usage,
// then message_stop, the order an Anthropic client expects.
void ResponsesToAnthropic::on_completion(std::string_view type, const bj::value& data, FrameQueue& out) {
  const bj::value* node = &data;
  if (const auto* r = member(data, "response")) node = r;
  if (node->is_object()) {
    auto status = string_member(*node, "status");
    const auto* error = member(*node, "error");
    // A status of "failed" or "cancelled", or an error that isn't null, outweighs the event type,
    // so even response.completed can end as an error. A null "error" member is normal in a
    // successful response.
    if ((status && (*status == "failed" || *status == "cancelled")) || (error && !error->is_null())) {
      auto e = responses_event_error(data, "Responses upstream returned a failed terminal response");
      out.push(anthropic_error_event(e.message, e.type));
      s_.finished = true;
      return;
    }
  }
  // When no message_start went out before, this event is the last chance to learn the id and
  // model, so they are taken from it first.
  if (!s_.message_start_sent) {
    if (auto id = string_member(*node, "id")) s_.response_id = std::string(*id);
    if (auto model = string_member(*node, "model")) s_.response_model = std::string(*model);
    ensure_message_start(out);
  }
  std::string_view status = string_member(*node, "status")
                                .value_or(type == "response.completed" ? std::string_view("completed")
                                                                       : std::string_view("incomplete"));
  std::optional<std::string_view> reason;
  if (const auto* details = member(*node, "incomplete_details")) reason = string_member(*details, "reason");
  // saw_tool_call is passed along because the status alone doesn't tell that the answer stopped to
  // call a tool.
  auto stop_reason = responses_status_to_stop_reason(status, s_.saw_tool_call, reason);
  stop_open_blocks(out);
  const auto* usage = member(*node, "usage");
  bj::value converted = responses_usage_to_anthropic(usage ? *usage : bj::value(bj::object()));
  out.push(anthropic_message_delta(stop_reason ? bj::value(bj::string(*stop_reason)) : bj::value(), converted));
  log::debug(kStreamingResponsesTarget, "[Claude/Responses] >>> Anthropic SSE: message_delta");
  out.push(anthropic_message_stop());
  log::debug(kStreamingResponsesTarget, "[Claude/Responses] >>> Anthropic SSE: message_stop");
  s_.finished = true;
}

// Ends the stream with the error event alone: open blocks get no stops and no message_stop
// follows.
void ResponsesToAnthropic::on_error_event(std::string_view type, const bj::value& data, FrameQueue& out) {
  auto e = responses_event_error(data, type == "error" ? "Responses upstream emitted an error event"
                                                       : "Responses upstream reported response.failed");
  out.push(anthropic_error_event(e.message, e.type));
  s_.finished = true;
}

// Takes an upstream body that is one JSON document, which accepts_document() allows, and writes
// its whole event sequence at once. The finished flag is set for invalid JSON too, so that
// on_end() adds no second ending.
void ResponsesToAnthropic::on_document(std::string_view text, FrameQueue& out) {
  auto parsed = json::parse(base::trim(text));
  if (parsed) {
    for (auto& frame : responses_object_to_anthropic_sse(std::move(*parsed))) out.push(std::move(frame));
  } else {
    out.push(anthropic_error_event("Invalid JSON response from Responses upstream: " + parsed.error().to_string(),
                                   "response_parse_error"));
  }
  s_.finished = true;
}

void ResponsesToAnthropic::on_read_error(std::string_view text, FrameQueue& out) {
  log::error(kStreamingResponsesTarget, "Responses stream error: {}", text);
  // A complete answer stays complete: after its terminal frames a read
  // error only ends the stream.
  if (s_.finished) return;
  out.push(anthropic_error_event(fmt::format("Stream error: {}", text), "stream_error"));
  s_.finished = true;
}

// Handles an upstream that closed without a terminal event. When content was seen and no tool or
// reasoning block is open, the answer ends as if cut by the token limit: after the text "Hel" come
// the block stop, message_delta with "max_tokens" and zero usage, and message_stop. An unfinished
// tool call or reasoning, or no content at all, gives a "stream_truncated" error instead, since
// half a call's input must not look complete.
void ResponsesToAnthropic::on_end(FrameQueue& out) {
  if (s_.finished) return;
  if (!open_block_is_tool() && !open_block_is_reasoning() && s_.saw_content) {
    stop_open_blocks(out);
    ensure_message_start(out);
    out.push(anthropic_message_delta(bj::string("max_tokens"), anthropic_zero_usage()));
    out.push(anthropic_message_stop());
  } else {
    out.push(anthropic_error_event("Responses upstream stream ended before a terminal event", "stream_truncated"));
  }
  s_.finished = true;
}

}  // namespace

std::unique_ptr<StreamConverter> responses_sse_to_anthropic_sse() { return std::make_unique<ResponsesToAnthropic>(); }

}  // namespace velmora::proxy::streaming
