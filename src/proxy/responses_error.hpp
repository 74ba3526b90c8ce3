#pragma once
// An upstream error body of any dialect folded into the one OpenAI-style
// error object that the Codex client reads.

#include <boost/json/value.hpp>

namespace velmora::proxy {

// `body`: none when the upstream sent no body, the parsed value when the
// body was JSON, else a JSON string holding its text. Gives
// {"error": {"message", "type", "code", "param"}}; never fails.
boost::json::value upstream_error_to_responses_error(const boost::json::value* body);

}  // namespace velmora::proxy
