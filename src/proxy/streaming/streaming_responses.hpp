#pragma once
// A Responses event stream as an Anthropic event stream, for Claude-side
// clients served by a provider that speaks Responses: the converter (run by
// the StreamDriver), its state and the block keys it uses.

#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "proxy/streaming/driver.hpp"
#include "proxy/streaming/responses_replay.hpp"

namespace velmora::proxy::streaming {

inline constexpr std::string_view kStreamingResponsesTarget = "zembra_lib::proxy::providers::streaming_responses";

// The whole memory of one conversion. Block indexes are handed out once,
// in order of first sight, to text, thinking and tool_use blocks alike.
struct ResponsesToAnthropicStreamState {
  std::optional<std::string> response_id;
  std::optional<std::string> response_model;
  std::uint32_t next_block_index = 0;
  std::unordered_map<std::string, std::uint32_t> block_index_by_key;
  std::unordered_set<std::uint32_t> open_blocks;
  std::unordered_map<std::string, std::uint32_t> tool_index_by_item_id;
  std::unordered_map<std::uint32_t, std::string> tool_name_by_index;
  std::unordered_map<std::uint32_t, std::string> tool_arguments_by_index;
  std::unordered_set<std::uint32_t> tools_with_argument_deltas;
  std::unordered_map<std::string, std::uint32_t> reasoning_index_by_item_id;
  std::unordered_map<std::uint32_t, boost::json::value> reasoning_item_by_index;
  std::unordered_map<std::uint32_t, std::string> thinking_text_by_index;
  std::optional<std::uint32_t> keyless_text_block;
  std::optional<std::uint32_t> current_text_block;
  std::optional<std::uint32_t> current_tool_block;
  std::optional<std::uint32_t> keyless_reasoning_block;
  bool message_start_sent = false;
  bool saw_tool_call = false;
  bool saw_content = false;
  bool finished = false;
};

// "part:ITEM:N" or "part:out:OUT:N"; none without those members.
std::optional<std::string> content_part_key(const boost::json::value& event);
// "reasoning:ID" (the item's id, else the event's item_id) or
// "reasoning:out:OUT"; none without those members.
std::optional<std::string> reasoning_block_key(const boost::json::value& event, const boost::json::value* item);
// The block of the content part the event names, allocated when new; parts
// without a key share one block until it is stopped.
std::uint32_t content_part_block_index(const boost::json::value& event, std::uint32_t& next_block_index,
                                       std::unordered_map<std::string, std::uint32_t>& block_index_by_key,
                                       std::optional<std::uint32_t>& keyless_text_block);

// The converter of a Responses event stream into an Anthropic one. A body
// that is one JSON document is replayed at its end. Every failure reaches
// the client as an "error" frame; after a normal completion, a read error
// only ends the stream.
std::unique_ptr<StreamConverter> responses_sse_to_anthropic_sse();

}  // namespace velmora::proxy::streaming
