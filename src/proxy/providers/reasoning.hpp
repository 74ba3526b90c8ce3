#pragma once
// Reasoning across dialects: which models reason, reasoning text on Chat
// messages and deltas, "<think>" blocks, Responses reasoning summaries, and
// the signature under which a Responses reasoning item travels through an
// Anthropic client as a thinking block.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::proxy {

// The prefix of a reasoning item carried as a thinking signature.
inline constexpr std::string_view kOpenAiReasoningSignaturePrefix = "zembra-openai-reasoning-v1:";

// True for "o" followed by a digit ("o3", "o4-mini"), and for "gpt-" names
// whose fifth character is a digit from 5 to 9 (any letter case).
bool is_openai_reasoning_model(std::string_view model) noexcept;

// With "stream" true, asks a Chat Completions upstream for the usage chunk:
// "include_usage": true inside "stream_options" (an object there is kept and
// extended, any other value replaced).
void ensure_stream_include_usage(boost::json::object& request);

// Adds trimmed reasoning text to a Chat message: appended after a blank line
// to a non-empty "reasoning_content", else set as it; blank text adds nothing.
void append_reasoning_content(boost::json::object& message, std::string_view text);

// A model name as the family tests read it: trimmed, ASCII lower case, "."
// and "_" as "-".
std::string normalize_model_for_family(std::string_view model);

// Models that take adaptive thinking (effort levels instead of a budget).
bool is_adaptive_thinking_model(std::string_view model);

// Sets "reasoning_content" to the trimmed text when the text is given, not
// blank and the value is an object.
void set_reasoning_content(boost::json::value& value, std::optional<std::string_view> text);

// The reasoning text of a Chat message, delta or replayed item (never empty):
// "reasoning_content", "reasoning" (a string, or an object's content, text or
// summary), then "reasoning_details".
std::optional<std::string> extract_chat_reasoning_text(const boost::json::value& value);

// Splits a leading "<think>...</think>" block off a text: the trimmed
// reasoning and the rest without its leading line breaks, tabs and blanks.
std::optional<std::pair<std::string, std::string>> split_think_tags(std::string_view text);

// The "summary_text" and "reasoning_text" texts of a reasoning item's
// summary, joined with nothing between them.
std::string extract_reasoning_summary_text(const boost::json::value& item);

// The prefix and the URL-safe base64 (unpadded) of the item's compact JSON;
// only for an object whose "type" is "reasoning".
std::optional<std::string> encode_reasoning_item_signature(const boost::json::value& item);

// The item inside such a signature, or nothing for any other text.
std::optional<boost::json::value> decode_reasoning_item_signature(std::string_view signature);

}  // namespace velmora::proxy
