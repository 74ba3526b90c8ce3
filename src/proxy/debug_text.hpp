#pragma once
// The debug rendering of texts that some log lines carry: the text in
// double quotes, with backslash, double quote, tab, carriage return and line
// feed escaped by a backslash and other non-printable characters written as
// \u{hex}; an optional value as Some(...) or None.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::proxy {

std::string debug_quoted(std::string_view text);

// Some("text") or None.
std::string debug_optional_text(const std::optional<std::string>& text);

}  // namespace velmora::proxy
