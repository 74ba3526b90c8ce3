#pragma once
// Pieces of HTTP request text that several features take apart the same
// way: header names and the parts of a query.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::core {

// The pieces of a query text between "&", without empty ones and without
// those that begin with "alt=" (case counts): the address builder of a
// Gemini provider decides on "alt" itself.
std::vector<std::string> gemini_query_without_alt(std::optional<std::string_view> query);

// An HTTP header name from a text: white space trimmed at both ends, a
// valid token, letters folded to lower case; none otherwise.
std::optional<std::string> parse_header_name(std::string_view text);

// The header names listed by the values of a Connection header, in order.
// A value holding a byte outside visible ASCII and tab is skipped whole.
std::vector<std::string> connection_header_names(std::span<const std::string_view> values);

}  // namespace velmora::core
