#pragma once
// The Responses event stream written for Codex: one builder per event
// kind, and the composite builders that close a message or reasoning item.
// Pure functions: each returns the finished frame ("event: NAME\ndata:
// JSON\n\n", the payload's "type" being NAME), ready for the client. The
// converters decide which events to send, when, and with which values.
// Items and response objects are copied in unchanged, in their own member
// order; `content_index` and `summary_index` are always 0.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::proxy::streaming {

// The response object the stream converters write for Codex: id, object
// "response", created_at, status, model, output and usage, in this order.
boost::json::object responses_stream_object(std::string_view id, std::uint64_t created_at, std::string_view status,
                                            std::string_view model, boost::json::array output,
                                            boost::json::value usage);
// {"input_tokens":0,"output_tokens":0,"total_tokens":0,
//  "output_tokens_details":{"reasoning_tokens":0}}.
boost::json::object responses_zero_usage();
// The closed items, each kept with its output index, ordered by that index
// (items of one index in their closing order): a response's output list.
boost::json::array items_by_output_index(const std::vector<std::pair<std::uint32_t, boost::json::value>>& items);

// "response.failed" with the response (status "failed") and, after its
// members, "error": {"message", "type" when given and not empty}.
std::string responses_failed_event(boost::json::object response, std::string_view message,
                                   std::optional<std::string_view> error_type);

// The frame of one event; the payload is written as compact JSON.
std::string responses_sse_event(std::string_view name, const boost::json::value& payload);

std::string responses_created_event(const boost::json::value& response);
std::string responses_in_progress_event(const boost::json::value& response);
std::string responses_completed_event(const boost::json::value& response);
std::string responses_failed_event(const boost::json::value& response);

std::string output_item_added_event(std::uint32_t output_index, const boost::json::value& item);
std::string output_item_done_event(std::uint32_t output_index, const boost::json::value& item);

// "response.output_item.added" with an empty assistant message in progress.
std::string message_item_added_event(std::uint32_t output_index, std::string_view item_id);
// "response.content_part.added" with an empty output-text part.
std::string content_part_added_event(std::uint32_t output_index, std::string_view item_id);
std::string output_text_delta_event(std::uint32_t output_index, std::string_view item_id, std::string_view delta);

// Closes a message item with its whole text: "response.output_text.done",
// "response.content_part.done" and "response.output_item.done", and the
// completed item, which the caller keeps for the response's output list.
std::pair<std::vector<std::string>, boost::json::value> message_item_done_events(std::uint32_t output_index,
                                                                                  std::string_view item_id,
                                                                                  std::string_view text);

// "response.output_item.added" with an empty reasoning item in progress.
std::string reasoning_item_added_event(std::uint32_t output_index, std::string_view item_id);
std::string reasoning_summary_part_added_event(std::uint32_t output_index, std::string_view item_id);
std::string reasoning_summary_text_delta_event(std::uint32_t output_index, std::string_view item_id,
                                               std::string_view delta);
// {"id", "type": "reasoning", "summary": [one summary_text part]}, no status.
boost::json::value reasoning_item_with_summary(std::string_view item_id, std::string_view summary);
// With the summary part open: the summary text and part done events, then
// "response.output_item.done" with the caller's final item; otherwise that
// last frame alone.
std::vector<std::string> reasoning_item_done_events(std::uint32_t output_index, std::string_view item_id,
                                                    std::string_view summary, const boost::json::value& item,
                                                    bool summary_part_open);

std::string function_call_arguments_delta_event(std::uint32_t output_index, std::string_view item_id,
                                                std::string_view delta);
std::string function_call_arguments_done_event(std::uint32_t output_index, std::string_view item_id,
                                               std::string_view arguments);
std::string custom_tool_call_input_delta_event(std::uint32_t output_index, std::string_view item_id,
                                               std::string_view delta);
std::string custom_tool_call_input_done_event(std::uint32_t output_index, std::string_view item_id,
                                              std::string_view input);

}  // namespace velmora::proxy::streaming
