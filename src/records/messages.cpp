/*
 * Builds the error texts of the record readers by plain concatenation. The found_ functions first
 * turn a met value into a short description, which a caller then hands to functions such as
 * invalid_type together with a text of what was expected. Nothing is stored between calls, and
 * each result is a fresh string.
 */
#include "records/messages.hpp"

#include <cstdio>

#include "base/unicode.hpp"
#include "json/number.hpp"

namespace velmora::records {

// The kind decides which member is read, so it must match the member that was filled. A NegInt
// holding -5 gives "integer `-5`".
std::string found_number(const json::Number& n) {
  switch (n.kind) {
    case json::Number::Kind::PosInt: return "integer `" + std::to_string(n.u) + "`";
    case json::Number::Kind::NegInt: return "integer `" + std::to_string(n.i) + "`";
    case json::Number::Kind::Float: return "floating point `" + json::double_text(n.f) + "`";
  }
  // Reached only if the kind holds a value outside the three cases.
  return {};
}

namespace {

// Characters a debug rendering shows as escapes: controls, and the
// invisible format and separator characters.
bool shown_escaped(char32_t c) {
  // The bounds are inclusive where `<=` is used: U+001F is escaped, but U+0020, the plain space,
  // is not.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

}  // namespace

// Walks the text one code point at a time and picks a short escape, a hex escape or the unchanged
// bytes for each. The input a"b comes out as string "a\"b".
std::string found_string(std::string_view s) {
  std::string out = "string \"";
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t start = pos;
    // The decoder moves `pos` past the character, so `start` to `pos` spans exactly its source
    // bytes.
    char32_t c = base::utf8_decode(s, pos);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (shown_escaped(c)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  out += "\"";
  return out;
}

// Matches the wording of found_number for numbers, so signed and unsigned integers look alike.
// Arrays and objects are named by kind only; their contents never enter the message.
std::string found_value(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return std::string(kFoundNull);
    case boost::json::kind::bool_: return found_bool(v.get_bool());
    case boost::json::kind::int64: return "integer `" + std::to_string(v.get_int64()) + "`";
    case boost::json::kind::uint64: return "integer `" + std::to_string(v.get_uint64()) + "`";
    case boost::json::kind::double_: return "floating point `" + json::double_text(v.get_double()) + "`";
    case boost::json::kind::string: return found_string(v.get_string());
    case boost::json::kind::array: return std::string(kFoundSequence);
    case boost::json::kind::object: return std::string(kFoundMap);
  }
  return {};
}

// Both arguments go in verbatim, so `found` must already be a finished description: "null" and "a
// string" give "invalid type: null, expected a string".
std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out.append(found).append(", expected ").append(expected);
  return out;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out.append(found).append(", expected ").append(expected);
  return out;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  std::string out = "invalid length " + std::to_string(length) + ", expected ";
  out.append(expected);
  return out;
}

std::string missing_field(std::string_view key) {
  std::string out = "missing field `";
  out.append(key).append("`");
  return out;
}

std::string duplicate_field(std::string_view key) {
  std::string out = "duplicate field `";
  out.append(key).append("`");
  return out;
}

// An empty list still yields a readable phrase, so unknown_variant needs no special case for it.
// From three spellings on, the separator is a comma throughout, with no "or" before the last.
std::string expected_list(std::span<const std::string_view> spellings) {
  std::string out;
  if (spellings.empty()) return "no variants";
  if (spellings.size() == 1) return "`" + std::string(spellings[0]) + "`";
  if (spellings.size() == 2) {
    return "`" + std::string(spellings[0]) + "` or `" + std::string(spellings[1]) + "`";
  }
  out = "one of ";
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    if (i) out += ", ";
    out.append("`").append(spellings[i]).append("`");
  }
  return out;
}

// `found` is the bare spelling; a found_string result would bring its own quotes inside the
// backticks.
std::string unknown_variant(std::string_view found, std::span<const std::string_view> expected) {
  std::string out = "unknown variant `";
  out.append(found).append("`, expected ").append(expected_list(expected));
  return out;
}

std::string record_name_text(std::string_view name) {
  std::string out = "struct ";
  out.append(name);
  return out;
}

// Only a count of 1 takes the singular, so zero reads "with 0 elements".
std::string record_length_text(std::string_view name, std::size_t count) {
  return record_name_text(name) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

std::string elements_in_sequence(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace velmora::records
