#pragma once
// Responses items and Anthropic blocks as the translators and stream
// converters handle them: call ids, tool-call and tool-output item kinds,
// the function-call item, the "Read" tool's input repair, and tool filters.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace velmora::proxy {

// The item's "call_id" text, else its "id" text.
std::optional<std::string> item_call_id(const boost::json::value& item);

// "function_call", "custom_tool_call" and "tool_search_call".
bool is_tool_call_item_type(std::string_view type) noexcept;
// "function_call_output", "custom_tool_call_output" and "tool_search_output".
bool is_tool_output_item_type(std::string_view type) noexcept;

// {"id", "type": "function_call", "status", "call_id", "name", "arguments"},
// then "reasoning_content" when the trimmed reasoning text is not blank.
boost::json::object build_function_call_item(std::string_view item_id, std::string_view status,
                                             std::string_view call_id, std::string_view name,
                                             std::string_view arguments,
                                             std::optional<std::string_view> reasoning);

// The input of a "Read" call without a "pages" member that holds the empty
// string (the object's last member takes its place); other input unchanged.
boost::json::value fix_read_tool_input(std::string_view name, boost::json::value input);

// The same repair on the complete arguments text of a "Read" call, which is
// written back as compact JSON; any other text is returned unchanged.
std::string normalize_tool_arguments(std::string_view name, std::string_view arguments);

// The Anthropic tool input that a call's arguments make: an object, or a
// text holding a JSON object; anything else gives an empty object.
boost::json::object tool_input_from_arguments(const boost::json::value* arguments);

// An assistant message of the Anthropic dialect: "id" and "model" (the
// upstream answer's, when strings, else empty), "type", "role", the content
// blocks, the stop reason (null when none), "stop_sequence" null, usage.
boost::json::value build_anthropic_message(const boost::json::value& answer, boost::json::array content,
                                           std::optional<std::string_view> stop_reason, boost::json::object usage);

// Removes the "tool_result" blocks, keeping the order of the others.
void remove_tool_result_blocks(boost::json::array& blocks);

// False only for an object whose "type" is "BatchTool".
bool is_not_batch_tool(const boost::json::value& tool) noexcept;

}  // namespace velmora::proxy
