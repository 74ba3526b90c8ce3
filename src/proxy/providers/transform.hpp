#pragma once
// Anthropic Messages <-> OpenAI Chat Completions: the request of a Claude
// client for a Chat Completions provider, and the provider's whole answer
// back as an Anthropic message. The streamed answer takes the same mappings
// (stop reasons, usage, block order), so both forms reach the client alike.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string_view>

#include "proxy/providers/anthropic_request.hpp"

namespace velmora::proxy {

// The Chat Completions request for an Anthropic request. Fails with
// InvalidRequest when the request is not a usable Anthropic request.
ProxyResult<boost::json::value> anthropic_to_openai_chat(boost::json::value body);

// The Anthropic message for a Chat Completions response object. Fails with
// TransformError "No choices in response" or "No message in response choice".
ProxyResult<boost::json::value> openai_chat_response_to_anthropic(boost::json::value body);

// "stop" -> "end_turn", "length" -> "max_tokens", "tool_calls" and
// "function_call" -> "tool_use", "content_filter" -> "end_turn"; any other
// text -> "end_turn" with a warning; none -> none.
std::optional<std::string_view> chat_finish_reason_to_stop_reason(std::optional<std::string_view> finish_reason);

// The Anthropic usage of a Chat Completions usage object: input tokens
// without the cached ones, output tokens, then the cache-read and
// cache-creation counts when they are not 0.
// Built in `sp`.
boost::json::object chat_usage_to_anthropic(const boost::json::value& usage, boost::json::storage_ptr sp = {});

}  // namespace velmora::proxy
