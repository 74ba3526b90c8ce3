#pragma once
// A Codex (Responses) request for a Chat Completions upstream, and the
// upstream's whole answer back as a Responses response. The answer side's
// id, status and usage mappings are shared with the streamed answer.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/error.hpp"
#include "proxy/providers/codex_tools.hpp"
#include "records/provider.hpp"

namespace velmora::proxy {

// ---- request ----

// The Chat Completions request for a Responses request; `reasoning` says how
// the upstream switches and grades reasoning. Never fails.
boost::json::value responses_to_openai_chat(boost::json::value body,
                                            const std::optional<records::CodexChatReasoningConfig>& reasoning);

// The state of converting one request's input items into Chat messages:
// consecutive tool calls wait for one assistant message, reasoning text
// waits for the assistant message it belongs to.
struct ChatInputConversion {
  std::vector<boost::json::object> messages;
  std::vector<boost::json::object> pending_tool_calls;
  std::optional<std::string> pending_reasoning;
  // The latest assistant message followed by tool messages only.
  std::optional<std::size_t> last_assistant_index;
};

// Converts one input item. Never fails.
void responses_input_to_chat_messages(ChatInputConversion& state, boost::json::value item,
                                      const CodexToolIndex& tools);

// Places the waiting tool calls into one assistant message.
void flush_pending_tool_calls(ChatInputConversion& state);

// "assistant", "system" ("developer" too), "tool", else "user".
std::string_view map_chat_role(std::string_view role) noexcept;

// The text of a Responses reasoning item: "reasoning_content", "content" or
// "text", else its summary texts joined with a blank line.
std::optional<std::string> reasoning_item_text(const boost::json::value& item);

// The Chat content of a Responses content value: one string when only text
// survives, else a list of Chat parts. Other values are kept as they are.
boost::json::value responses_content_to_chat_parts(boost::json::value content);

// ---- answer ----

// The Responses response for a whole Chat Completions answer. Fails with
// TransformError when the answer has no usable first choice.
ProxyResult<boost::json::value> openai_chat_response_to_responses(boost::json::value body,
                                                                  const CodexToolIndex& tools);

// "resp_" + id ("resp_zembra" without one); an id with that prefix is kept.
std::string to_responses_id(std::optional<std::string_view> id);

// "incomplete" for "length", else "completed".
std::string_view chat_finish_reason_to_status(std::optional<std::string_view> finish_reason) noexcept;

// The Responses usage of a Chat Completions usage object (null: none).
boost::json::object chat_usage_to_responses(const boost::json::value* usage);

}  // namespace velmora::proxy
