#pragma once
// A Codex (Responses) request for an Anthropic Messages upstream, and the
// upstream's whole answer back as a Responses response. Signed thinking
// blocks travel through the client as the "encrypted_content" of reasoning
// items and come back unchanged.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "proxy/error.hpp"
#include "proxy/providers/codex_tools.hpp"

namespace velmora::proxy {

// The envelope of an Anthropic thinking block inside a reasoning item.
inline constexpr std::string_view kAnthropicThinkingPrefix = "zembra-anthropic-thinking-v1:";

// ---- request ----

// The Anthropic Messages request for a Responses request: the conversation
// repaired so the upstream takes it, and thinking chosen from the effort,
// the model family and the tool history. Fails with InvalidRequest.
ProxyResult<boost::json::value> responses_to_anthropic(boost::json::value request, std::uint64_t default_max_tokens);

// The Anthropic messages of a Responses input list (developer and system
// items left out). Fails with InvalidRequest on function-call arguments
// that are no JSON object.
ProxyResult<boost::json::array> responses_input_to_anthropic_messages(boost::json::array items,
                                                                       const CodexToolIndex& tools);

// Appends the block to the last message when it has this role, else starts
// a new message.
void push_content_block(boost::json::array& messages, std::string_view role, boost::json::value block);

// The envelope of a signed "thinking" or a "redacted_thinking" block.
std::optional<std::string> encode_thinking_signature(const boost::json::value& block);

// The block inside an envelope, unchanged; nothing for any other text.
std::optional<boost::json::value> decode_thinking_signature(std::string_view text);

// The image block of an "input_image" part (a data URL or a web URL).
std::optional<boost::json::object> responses_image_to_anthropic(const boost::json::value& part);

// The document block of an "input_file" part ("file_url" before
// "file_data"), titled with its file name.
std::optional<boost::json::object> responses_file_to_anthropic(const boost::json::value& part);

// ---- answer ----

// The Responses response for a whole Anthropic message. Fails with
// TransformError for an error envelope.
ProxyResult<boost::json::value> anthropic_response_to_responses(boost::json::value message,
                                                                const CodexToolIndex& tools);

struct ResponsesStatus {
  std::string_view status;
  std::optional<std::string_view> incomplete_reason;
};

// "incomplete" for the token-limit and refusal stops, else "completed".
ResponsesStatus anthropic_stop_reason_to_status(std::optional<std::string_view> stop_reason);

// The Responses usage of an Anthropic usage object (null: none); input
// tokens include the cached ones.
boost::json::object anthropic_usage_to_responses(const boost::json::value* usage);

// The reasoning item carrying a signed thinking block; nothing for a block
// that cannot be replayed.
std::optional<boost::json::object> thinking_block_to_reasoning_item(std::string_view item_id,
                                                                    const boost::json::value& block);

// The state of folding one Anthropic event stream into one message.
struct AnthropicSseAggregate {
  std::optional<boost::json::value> message;
  std::map<std::uint64_t, boost::json::value> blocks;
  std::map<std::uint64_t, std::string> partial_inputs;
  std::optional<std::string> stop_reason;
  std::optional<std::uint64_t> output_tokens;
  bool saw_message_stop = false;
};

// The message an Anthropic event stream carries, as a non-streamed answer
// would have. Fails with TransformError.
ProxyResult<boost::json::value> aggregate_anthropic_sse(std::string_view body);

// Applies one event (without its closing blank line).
ProxyResult<void> apply_anthropic_sse_event(std::string_view event, AnthropicSseAggregate& aggregate);

}  // namespace velmora::proxy
