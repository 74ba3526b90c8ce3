#pragma once
// One server-sent event frame as the converters write it.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace velmora::proxy {

// "event: NAME\ndata: JSON\n\n", the value as compact JSON with its members
// in their stored order and non-ASCII characters as UTF-8.
std::string format_sse_event(std::string_view name, const boost::json::value& data);

}  // namespace velmora::proxy
