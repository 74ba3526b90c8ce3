#pragma once
// Usage and status of a Responses answer in Anthropic terms, shared by the
// whole-response translation and the Responses stream converter.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string_view>

namespace velmora::proxy {

// {"input_tokens", "output_tokens"} from the Responses names (else the Chat
// names, else 0), then the cache counts the upstream reports
// ("cache_read_input_tokens", "cache_creation_input_tokens", "cache_creation");
// input tokens exclude the cached ones, as Anthropic counts them.
boost::json::object responses_usage_to_anthropic(const boost::json::value& usage);

// The Anthropic stop reason of a Responses status: none without a status;
// "max_tokens" for "incomplete" with no reason or a token-limit reason;
// "tool_use" for "completed" after a tool call; "end_turn" otherwise.
std::optional<std::string_view> responses_status_to_stop_reason(std::optional<std::string_view> status,
                                                                 bool saw_tool_call,
                                                                 std::optional<std::string_view> incomplete_reason);

}  // namespace velmora::proxy
