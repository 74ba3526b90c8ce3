#pragma once
// Reading an Anthropic Messages request for the translators into the OpenAI
// dialects: the checks that make a request unusable, and the parts both
// translators read the same way (system text, messages, media sources,
// tools, tool choice, thinking).

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/error.hpp"

namespace velmora::proxy {

// One message of the request, its content as a list of blocks (a string
// content is turned into one text block in place).
struct AnthropicMessage {
  bool assistant = false;
  boost::json::array* blocks = nullptr;
};

// The body as an object with a list of messages of the roles "user" and
// "assistant", each with a string or a list of objects as content; else an
// InvalidRequest naming what is wrong. The messages point into the body.
ProxyResult<std::vector<AnthropicMessage>> read_anthropic_messages(boost::json::value& body);

// The same checks on the list of messages alone (null when absent).
ProxyResult<std::vector<AnthropicMessage>> read_anthropic_message_list(boost::json::value* messages);

// Claude Code sends some of its instructions as messages of the role
// "system". The Chat Completions and Responses translations take them into
// the system prompt, after the "system" member's texts, as the Gemini
// translation does: the messages leave the list, the non-empty texts of
// their content (a string, or the "text" of its blocks) are appended to
// "system" as text blocks. Nothing changes without such a message.
void fold_system_role_messages(boost::json::value& body);

// Moves the member `key` out of an object value (null when absent).
boost::json::value take_member(boost::json::value& v, std::string_view key);

// Moves out the member `key` when it is a string.
std::optional<boost::json::string> take_string(boost::json::value& v, std::string_view key);

// The system prompt (moved out of the body): a string, or the texts of the
// text blocks joined with a blank line; empty when there is none.
ProxyResult<boost::json::string> anthropic_system_text(boost::json::object& body);

// "type" of a block, empty when it has none.
std::string_view block_type(const boost::json::value& block) noexcept;

// The URL of an image or document source: a data URL built from a base64
// source, or the URL of a url source.
std::optional<std::string> anthropic_source_url(const boost::json::value& block);

// The text of a plain-text document source.
std::optional<std::string_view> anthropic_document_text(const boost::json::value& block);

// The input of a tool_use block, moved out: an object (an empty one when
// absent), else InvalidRequest.
ProxyResult<boost::json::object> tool_use_input(boost::json::value& block);

// A tool the request declares for the model to call: a custom tool with a
// name (server tools and the BatchTool are not offered upstream). Its
// members are moved out of the body.
struct AnthropicTool {
  boost::json::string name;
  std::optional<boost::json::string> description;
  // The input schema when it is an object, else an empty object schema.
  boost::json::value parameters;
  std::optional<bool> strict;
};
std::vector<AnthropicTool> take_anthropic_tools(boost::json::object& body);

// Copies the member `key` of `from` into `to` as `as`, when present.
void copy_member(const boost::json::object& from, boost::json::object& to, std::string_view key,
                 std::string_view as);

// The request's tool choice.
struct AnthropicToolChoice {
  enum class Kind { Auto, Any, Tool, None } kind = Kind::Auto;
  std::string_view name;
  bool disable_parallel_tool_use = false;
};
std::optional<AnthropicToolChoice> anthropic_tool_choice(const boost::json::object& body);

// The two OpenAI dialects: Chat Completions nests a function inside
// {"type": "function", "function": {...}}, Responses writes it flat.
enum class OpenAiDialect { Chat, Responses };

// Moves the request's tools into `out` as the dialect's function tools
// ("tools"), with the request's tool choice ("tool_choice", and
// "parallel_tool_calls" false when parallel use is off). Nothing is added
// when no tool can be offered. A Responses tool is strict only when the
// Anthropic tool says so (that dialect's tools are strict by default).
void add_openai_tools(boost::json::object& body, boost::json::object& out, OpenAiDialect dialect);

// Parts that are all of `text_type` give one string (their texts joined with
// a line feed; a single text is moved); any other list is kept.
boost::json::value plain_text_or_parts(boost::json::array parts, std::string_view text_type);

// The OpenAI reasoning effort that the request's thinking asks for: from the
// budget of enabled thinking ("low" up to 2048 tokens, "medium" up to 8192,
// "high" above), or from the effort of adaptive thinking ("max" and "xhigh"
// as "high"); nothing when thinking is off or unset.
std::optional<std::string_view> openai_reasoning_effort(const boost::json::object& body);

}  // namespace velmora::proxy
