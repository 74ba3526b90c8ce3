/*
 * Builds the events of an OpenAI Responses stream, and the response and item objects they carry.
 * The public writers fill in names and members, a few local helpers lay out the payload, and all
 * events leave through responses_sse_event. Nothing is remembered between calls: the caller keeps
 * the output index and item id of each item, gathers its full text, and sends the added event
 * before the deltas and the done events after them. The final items can be put in order with
 * items_by_output_index for the output list of the closing response.
 */
#include "proxy/streaming/codex_responses_sse.hpp"

#include <boost/json/array.hpp>

#include <algorithm>

#include "proxy/providers/sse_event.hpp"

namespace velmora::proxy::streaming {

namespace bj = boost::json;

namespace {

// One name feeds both the payload's "type" and the event line, so the two cannot differ. The
// response is copied, and the caller can go on using its own.
std::string with_response(std::string_view name, const bj::value& response) {
  bj::object payload;
  payload["type"] = name;
  payload["response"] = response;
  return responses_sse_event(name, payload);
}

std::string with_item(std::string_view name, std::uint32_t output_index, const bj::value& item) {
  bj::object payload;
  payload["type"] = name;
  payload["output_index"] = output_index;
  payload["item"] = item;
  return responses_sse_event(name, payload);
}

// {"type", "item_id", "output_index"}, then the caller's members.
bj::object item_event(std::string_view name, std::uint32_t output_index, std::string_view item_id) {
  // Members keep their insertion order, so what a caller adds to the returned object follows these
  // three.
  bj::object payload;
  payload["type"] = name;
  payload["item_id"] = item_id;
  payload["output_index"] = output_index;
  return payload;
}

// Serves both ends of a part: with empty text when the part is added, with the full text when it
// is done. The annotations list is present but empty in both cases.
bj::object output_text_part(std::string_view text) {
  bj::object part;
  part["type"] = "output_text";
  part["text"] = text;
  part["annotations"] = bj::array();
  return part;
}

bj::object summary_part(std::string_view text) {
  bj::object part;
  part["type"] = "summary_text";
  part["text"] = text;
  return part;
}

// An event on a delta, text, arguments or input member.
std::string text_event(std::string_view name, std::uint32_t output_index, std::string_view item_id,
                       std::string_view key, std::string_view text) {
  // For events that concern the item as a whole, such as tool arguments; unlike content_event it
  // writes no part index.
  bj::object payload = item_event(name, output_index, item_id);
  payload[key] = text;
  return responses_sse_event(name, payload);
}

std::string content_event(std::string_view name, std::uint32_t output_index, std::string_view item_id,
                          std::string_view index_key, std::string_view key, bj::value value) {
  bj::object payload = item_event(name, output_index, item_id);
  // The index is fixed at 0 because the items built here have a single content or summary part.
  // index_key decides whether it is named "content_index" or "summary_index".
  payload[index_key] = 0;
  payload[key] = std::move(value);
  return responses_sse_event(name, payload);
}

}  // namespace

// output and usage are taken by value and moved in, so a caller that still needs them passes
// copies. Nothing checks that status agrees with the items in output.
bj::object responses_stream_object(std::string_view id, std::uint64_t created_at, std::string_view status,
                                   std::string_view model, bj::array output, bj::value usage) {
  bj::object r;
  r["id"] = id;
  r["object"] = "response";
  r["created_at"] = created_at;
  r["status"] = status;
  r["model"] = model;
  r["output"] = std::move(output);
  r["usage"] = std::move(usage);
  return r;
}

bj::object responses_zero_usage() {
  bj::object details;
  details["reasoning_tokens"] = 0;
  bj::object zero;
  zero["input_tokens"] = 0;
  zero["output_tokens"] = 0;
  zero["total_tokens"] = 0;
  zero["output_tokens_details"] = std::move(details);
  return zero;
}

// Sorts pointers, so the JSON values are copied just once, into the result. The sort is stable:
// (2,A), (0,B), (2,C) gives B, A, C, with equal indexes in the order they came. The indexes
// themselves are dropped, so a gap such as the missing 1 leaves no hole in the array.
bj::array items_by_output_index(const std::vector<std::pair<std::uint32_t, bj::value>>& items) {
  std::vector<const std::pair<std::uint32_t, bj::value>*> sorted;
  sorted.reserve(items.size());
  for (const auto& entry : items) sorted.push_back(&entry);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  bj::array out;
  for (const auto* entry : sorted) out.push_back(entry->second);
  return out;
}

std::string responses_failed_event(bj::object response, std::string_view message,
                                   std::optional<std::string_view> error_type) {
  bj::object error;
  error["message"] = message;
  // An empty type counts as none, and the member is then left out instead of being written as "".
  if (error_type && !error_type->empty()) error["type"] = *error_type;
  // Replaces an "error" member the response may already have. The response is the function's own
  // copy, so the caller's object changes only if it was moved in.
  response["error"] = std::move(error);
  return responses_failed_event(bj::value(std::move(response)));
}

std::string responses_sse_event(std::string_view name, const bj::value& payload) {
  return format_sse_event(name, payload);
}

std::string responses_created_event(const bj::value& response) { return with_response("response.created", response); }
std::string responses_in_progress_event(const bj::value& response) {
  return with_response("response.in_progress", response);
}
std::string responses_completed_event(const bj::value& response) {
  return with_response("response.completed", response);
}
std::string responses_failed_event(const bj::value& response) { return with_response("response.failed", response); }

std::string output_item_added_event(std::uint32_t output_index, const bj::value& item) {
  return with_item("response.output_item.added", output_index, item);
}
std::string output_item_done_event(std::uint32_t output_index, const bj::value& item) {
  return with_item("response.output_item.done", output_index, item);
}

// Opens a message with no content yet. The later part, delta and done events must carry the same
// item_id and output_index for a reader to match them to this item.
std::string message_item_added_event(std::uint32_t output_index, std::string_view item_id) {
  bj::object item;
  item["id"] = item_id;
  item["type"] = "message";
  item["status"] = "in_progress";
  item["role"] = "assistant";
  item["content"] = bj::array();
  return output_item_added_event(output_index, item);
}

// Announces the part with empty text; the deltas that follow add to it, so this goes out before
// the first of them.
std::string content_part_added_event(std::uint32_t output_index, std::string_view item_id) {
  return content_event("response.content_part.added", output_index, item_id, "content_index", "part",
                       output_text_part(""));
}

std::string output_text_delta_event(std::uint32_t output_index, std::string_view item_id, std::string_view delta) {
  return content_event("response.output_text.delta", output_index, item_id, "content_index", "delta", bj::string(delta));
}

// Closes a message from the inside out: text, then part, then item. text must be the whole text
// and not the last delta, since each of the three frames repeats it. The finished item is returned
// beside the frames so that the caller can also list it in the final response.
std::pair<std::vector<std::string>, bj::value> message_item_done_events(std::uint32_t output_index,
                                                                         std::string_view item_id,
                                                                         std::string_view text) {
  bj::object item;
  item["id"] = item_id;
  item["type"] = "message";
  item["status"] = "completed";
  item["role"] = "assistant";
  item["content"] = bj::array{output_text_part(text)};
  bj::value done(std::move(item));
  std::vector<std::string> frames;
  frames.reserve(3);
  frames.push_back(
      content_event("response.output_text.done", output_index, item_id, "content_index", "text", bj::string(text)));
  frames.push_back(content_event("response.content_part.done", output_index, item_id, "content_index", "part",
                                 output_text_part(text)));
  // Has to come before the return, which moves done away.
  frames.push_back(output_item_done_event(output_index, done));
  return {std::move(frames), std::move(done)};
}

// The reasoning counterpart of message_item_added_event: it has a "summary" list in place of
// "content", and no role.
std::string reasoning_item_added_event(std::uint32_t output_index, std::string_view item_id) {
  bj::object item;
  item["id"] = item_id;
  item["type"] = "reasoning";
  item["status"] = "in_progress";
  item["summary"] = bj::array();
  return output_item_added_event(output_index, item);
}

std::string reasoning_summary_part_added_event(std::uint32_t output_index, std::string_view item_id) {
  return content_event("response.reasoning_summary_part.added", output_index, item_id, "summary_index", "part",
                       summary_part(""));
}

std::string reasoning_summary_text_delta_event(std::uint32_t output_index, std::string_view item_id,
                                               std::string_view delta) {
  return content_event("response.reasoning_summary_text.delta", output_index, item_id, "summary_index", "delta",
                       bj::string(delta));
}

// Builds the finished item without a "status" member, unlike the added event. The result has the
// shape reasoning_item_done_events takes as its item.
bj::value reasoning_item_with_summary(std::string_view item_id, std::string_view summary) {
  bj::object item;
  item["id"] = item_id;
  item["type"] = "reasoning";
  item["summary"] = bj::array{summary_part(summary)};
  return item;
}

// The item is passed in ready-made, and summary is used only for the two closing frames of the
// part. The function does not compare them, so the caller must pass the same text in both.
std::vector<std::string> reasoning_item_done_events(std::uint32_t output_index, std::string_view item_id,
                                                    std::string_view summary, const bj::value& item,
                                                    bool summary_part_open) {
  std::vector<std::string> frames;
  // Without an open part there is nothing to close, and the item's done event is the only frame;
  // with one there are three, in the order text, part, item.
  if (summary_part_open) {
    frames.push_back(content_event("response.reasoning_summary_text.done", output_index, item_id, "summary_index",
                                   "text", bj::string(summary)));
    frames.push_back(content_event("response.reasoning_summary_part.done", output_index, item_id, "summary_index",
                                   "part", summary_part(summary)));
  }
  frames.push_back(output_item_done_event(output_index, item));
  return frames;
}

// delta is a fragment of the arguments' text and need not be valid JSON by itself; it is sent as a
// plain string.
std::string function_call_arguments_delta_event(std::uint32_t output_index, std::string_view item_id,
                                                std::string_view delta) {
  return text_event("response.function_call_arguments.delta", output_index, item_id, "delta", delta);
}
// Carries the complete arguments under "arguments" and not "delta", so a reader can take them from
// here without joining the fragments.
std::string function_call_arguments_done_event(std::uint32_t output_index, std::string_view item_id,
                                               std::string_view arguments) {
  return text_event("response.function_call_arguments.done", output_index, item_id, "arguments", arguments);
}
// Custom tools have event names of their own, but the delta payload is laid out as for function
// calls.
std::string custom_tool_call_input_delta_event(std::uint32_t output_index, std::string_view item_id,
                                               std::string_view delta) {
  return text_event("response.custom_tool_call_input.delta", output_index, item_id, "delta", delta);
}
// The full text goes under "input" here, where the function call event uses "arguments"; the two
// keys are not interchangeable.
std::string custom_tool_call_input_done_event(std::uint32_t output_index, std::string_view item_id,
                                              std::string_view input) {
  return text_event("response.custom_tool_call_input.done", output_index, item_id, "input", input);
}

}  // namespace velmora::proxy::streaming
