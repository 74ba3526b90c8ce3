#pragma once
// An Anthropic Messages answer as the Responses event stream Codex reads:
// the streamed answer through the converter (run by the StreamDriver), and
// a complete message replayed through the same event handlers.

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proxy/providers/codex_tools.hpp"
#include "proxy/streaming/driver.hpp"

namespace velmora::proxy::streaming {

// The message and the error type of an Anthropic error payload (its
// "error" member, else the value itself).
std::pair<std::string, std::optional<std::string>> anthropic_stream_error_details(const boost::json::value& value);

// The text without its leading white space when that begins with "{" or
// "[", else none.
std::optional<std::string_view> leading_json_text(std::string_view text);

// The whole Responses stream of a complete Anthropic message, or one
// "response.failed" for an error object.
std::vector<std::string> anthropic_message_to_responses_events(const boost::json::value& message,
                                                               CodexToolIndex tools);

// The converter of an Anthropic event stream into a Responses one. A body
// that is one JSON document is replayed at its end. An upstream that ends
// without message_stop is closed with its stop reason, as an incomplete
// answer, or with a "stream_truncated" failure when it produced nothing.
// Nothing is written after "response.completed" or "response.failed".
std::unique_ptr<StreamConverter> anthropic_sse_to_responses_sse(CodexToolIndex tools);

}  // namespace velmora::proxy::streaming
