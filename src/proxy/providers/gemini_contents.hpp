#pragma once
// Anthropic messages as Gemini contents. An assistant message that the
// shadow store knows is replaced by Gemini's own recorded turn (found by
// tool-use id, by tool name, or by position among the latest turns), so
// that thought signatures and calls without ids go back as Gemini made
// them; a tool result is given the function name of the call it answers.

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "proxy/error.hpp"
#include "proxy/providers/gemini_shadow.hpp"

namespace velmora::proxy {

using ToolNamesById = std::unordered_map<std::string, std::string>;
using ThoughtSignaturesById = std::unordered_map<std::string, std::string>;

// One content {"role": "user" | "model", "parts"} per message that is not
// a "system" message, in order; the blocks' large members (inputs, image
// data, tool results) are moved out of the messages.
ProxyResult<boost::json::array> anthropic_messages_to_gemini_contents(boost::json::array& messages,
                                                                      const std::vector<ShadowTurn>& turns);

// The parts of one message's content (null: no content); `role` is the
// message's role as read ("user" when it has none).
ProxyResult<boost::json::array> anthropic_content_to_gemini_parts(
    boost::json::value* content, std::string_view role, ToolNamesById& tool_names_by_id,
    const ThoughtSignaturesById& thought_signatures_by_id);

// The parts of a recorded turn ready to be sent again: synthetic and empty
// call ids removed, everything else as recorded. None when the content
// holds no parts list.
std::optional<boost::json::array> stored_content_parts(const boost::json::value& content);

// The text after the last ":" (the whole name when it has none).
std::string_view last_colon_segment(std::string_view name) noexcept;

void index_function_call_names(const boost::json::array& parts, ToolNamesById& tool_names_by_id);
void index_turn_call_names(const ShadowTurn& turn, ToolNamesById& tool_names_by_id);
void index_turn_thought_signatures(const ShadowTurn& turn, ThoughtSignaturesById& thought_signatures_by_id);

}  // namespace velmora::proxy
