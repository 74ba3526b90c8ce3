#pragma once
// A complete Responses object, sent by the upstream in place of an event
// stream, replayed as the Anthropic event stream a Claude-side client
// expects; and the texts of the error frame for an error that a Responses
// upstream reports.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace velmora::proxy::streaming {

// The whole Anthropic event sequence of a complete Responses object, or one
// "error" frame of type "response_transform_error" when it cannot be
// converted. Never empty.
std::vector<std::string> responses_object_to_anthropic_sse(boost::json::value response);

struct EventError {
  std::string message;
  std::string type;
};

// The message and error type of an error the upstream reports in an event
// or a response: read from its "response", then "error" member; the
// default message when there is no usable text, "upstream_error" when
// there is no "type" or "code" text.
EventError responses_event_error(const boost::json::value& value, std::string_view default_message);

}  // namespace velmora::proxy::streaming
