#pragma once
// The Anthropic event stream written for Claude-side clients: one writer
// per frame kind. Every frame is "event: NAME\ndata: JSON\n\n" with the
// payload's members in the order the Messages stream defines ("type"
// first); the bytes are the same as format_sse_event makes of the payload
// object, written here without building one, since deltas are the bulk of
// every stream.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::proxy::streaming {

// {"type":"error","error":{"type":error_type,"message":message}}: the
// message comes first among the arguments, the type first in the payload.
std::string anthropic_error_event(std::string_view message, std::string_view error_type);

// "message_start" with id, type, role, an empty content list, model and
// usage. The content list is what the official SDKs' stream accumulators
// append the blocks to: without it they fail on the first block.
std::string anthropic_message_start(const boost::json::value& id, const boost::json::value& model,
                                    const boost::json::value& usage);
// The same with usage {"input_tokens":0,"output_tokens":0}.
std::string anthropic_message_start_zero(std::string_view id, std::string_view model);

// "content_block_start" with the given block, written as it is.
std::string anthropic_block_start(std::uint32_t index, const boost::json::value& block);
// {"type":"text","text":""}, {"type":"thinking","thinking":""} and the
// stream converters' tool_use block (no "input").
std::string anthropic_text_block_start(std::uint32_t index);
std::string anthropic_thinking_block_start(std::uint32_t index);
std::string anthropic_tool_use_block_start(std::uint32_t index, std::string_view id, std::string_view name);

// "content_block_delta" of each kind.
std::string anthropic_text_delta(std::uint32_t index, std::string_view text);
std::string anthropic_thinking_delta(std::uint32_t index, std::string_view thinking);
std::string anthropic_signature_delta(std::uint32_t index, std::string_view signature);
std::string anthropic_input_json_delta(std::uint32_t index, std::string_view partial_json);

std::string anthropic_block_stop(std::uint32_t index);

// "message_delta" with the stop reason (a string, or null), stop_sequence
// null and the usage.
std::string anthropic_message_delta(const boost::json::value& stop_reason, const boost::json::value& usage);
std::string anthropic_message_stop();

// {"input_tokens":0,"output_tokens":0}.
boost::json::object anthropic_zero_usage();

}  // namespace velmora::proxy::streaming
