#pragma once
// Anthropic Messages <-> OpenAI Responses: the request of a Claude client
// for a Responses provider, and the provider's whole response back as an
// Anthropic message. A reasoning item reaches the client inside a thinking
// signature and comes back from it unchanged in the next request.

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <string_view>

#include "proxy/providers/anthropic_request.hpp"

namespace velmora::proxy {

// The text part that marks a tool output as the result of a failed call.
inline constexpr std::string_view kToolResultErrorTag = "[zembra:tool-result-error]";

// The Responses request for an Anthropic request. Fails with InvalidRequest
// when the request is not a usable Anthropic request.
ProxyResult<boost::json::value> anthropic_to_responses(boost::json::value body);

// The Responses input items for an Anthropic message list: message items,
// function calls and their outputs in conversation order (an error result
// carries the tool-result error tag), and the reasoning items that signed
// thinking blocks bring back. Fails with InvalidRequest for an unusable
// message list.
ProxyResult<boost::json::array> anthropic_to_responses_input(boost::json::value& messages);

// The Anthropic message for a Responses response object. Fails with
// TransformError for a cancelled or failed response, an error envelope, or
// a response without an output list.
ProxyResult<boost::json::value> responses_response_to_anthropic(boost::json::value response);

}  // namespace velmora::proxy
