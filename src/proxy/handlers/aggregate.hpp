#pragma once
// Folding a whole upstream event stream into the one JSON reply that a
// non-streaming client expects: some upstreams answer a non-stream request
// with an event stream anyway, often labelled as JSON. Both folders read
// the whole body text (the last event may lack its blank line; that tail
// is ignored when it does not parse) and fail with a TransformError.

#include <boost/json/value.hpp>

#include <string_view>

#include "proxy/error.hpp"

namespace velmora::proxy::handlers {

// A Chat Completions stream -> one "chat.completion" object: content,
// reasoning and tool-call deltas of choice 0 merged, the first id, created,
// model and finish_reason, the last usage.
ProxyResult<boost::json::value> aggregate_chat_sse(std::string_view body);

// A Responses stream -> the response of its last "response.completed",
// with "output" replaced by the items of "response.output_item.done" when
// any arrived.
ProxyResult<boost::json::value> aggregate_responses_sse(std::string_view body);

}  // namespace velmora::proxy::handlers
