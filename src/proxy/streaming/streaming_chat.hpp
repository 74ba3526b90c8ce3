#pragma once
// A Chat Completions event stream as an Anthropic event stream, for
// Claude-side clients served by a provider that speaks Chat Completions:
// the chunk reader, the converter (run by the StreamDriver) and the
// mappings of finish reasons and usage it uses.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/streaming/driver.hpp"

namespace velmora::proxy::streaming {

inline constexpr std::string_view kStreamingChatTarget = "zembra_lib::proxy::providers::streaming";

// The usage of a chunk, as far as the converter reads it.
struct ChatStreamUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  bool has_prompt_tokens_details = false;
  std::uint32_t cached_tokens = 0;
  std::uint32_t cache_write_tokens = 0;
  std::optional<std::uint32_t> cache_read_input_tokens;
  std::optional<std::uint32_t> cache_creation_input_tokens;
};

struct ChatDeltaToolCall {
  std::uint64_t index = 0;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> arguments;
};

// One chunk of the stream; only its first choice is kept.
struct OpenAIStreamChunk {
  std::string id;
  std::string model;
  std::optional<ChatStreamUsage> usage;
  bool has_choice = false;
  std::optional<std::string> content;
  std::optional<std::string> reasoning;
  std::vector<ChatDeltaToolCall> tool_calls;
  std::optional<std::string> finish_reason;
};

// Reads one data line strictly: a listed member of the wrong kind, a
// listed member given twice ("reasoning" and "reasoning_content" are one
// member), a missing required member or text that is not one JSON object
// make the whole line unreadable (none). Unlisted members are ignored.
std::optional<OpenAIStreamChunk> parse_openai_stream_chunk(std::string_view text);

// "stop" end_turn, "length" max_tokens, "tool_calls" and "function_call"
// tool_use, "content_filter" end_turn; anything else end_turn with a
// warning. None for none.
std::optional<std::string> chat_finish_reason_to_stop_reason(std::optional<std::string_view> finish_reason);

// {"input_tokens", "output_tokens", then the cache counts when not 0};
// input tokens are the prompt tokens less both cache counts, not below 0.
boost::json::object build_anthropic_usage(const ChatStreamUsage& usage);

// The "message_delta" payload; a usage that is no object reads as zero.
boost::json::object build_message_delta_event(std::optional<std::string_view> stop_reason,
                                              const boost::json::value* usage);

// The converter of a Chat Completions event stream into an Anthropic one.
// Every failure reaches the client as an "error" frame: a read error as
// "stream_error", an upstream that ends with neither a finish reason nor
// the end marker as "stream_truncated". Nothing is written after the first
// "message_stop".
std::unique_ptr<StreamConverter> openai_chat_sse_to_anthropic_sse();

}  // namespace velmora::proxy::streaming
