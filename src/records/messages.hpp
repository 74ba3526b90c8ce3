#pragma once
// The texts of the record readers' errors, built in one place so that every
// record and every source words its failures the same way.

#include <boost/json/value.hpp>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "json/reader.hpp"

namespace velmora::records {

// Found-texts: how an error shows the value it met.
std::string found_number(const json::Number& n);
std::string found_string(std::string_view s);  // string "..." with escapes
std::string found_value(const boost::json::value& v);
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";
inline std::string found_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view found, std::span<const std::string_view> expected);

// "struct Name"
std::string record_name_text(std::string_view name);
// "struct Name with K elements" ("element" when K is 1)
std::string record_length_text(std::string_view name, std::size_t count);
// "K elements in sequence" ("element" when K is 1)
std::string elements_in_sequence(std::size_t count);

// The accepted spellings as an unknown-variant error lists them: "`a`",
// "`a` or `b`", or "one of `a`, `b`, `c`".
std::string expected_list(std::span<const std::string_view> spellings);

}  // namespace velmora::records
