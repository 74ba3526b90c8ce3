#pragma once
// One fixed text per JSON value, whatever order its writer gave its
// members: used for bodies sent upstream, tool-call arguments across
// dialects and request fingerprints.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace velmora::json {

// Members of every object, at every depth, ordered by key bytes.
boost::json::value canonicalize_json(boost::json::value value);

// Compact text of the value with every object's members in key order.
void write_canonical_json(std::string& out, const boost::json::value& value);
std::string canonical_json_text(const boost::json::value& value);

// "absent" without a value; else the first 8 bytes of the SHA-256 of the
// canonical text as 16 lower-case hex digits.
std::string canonical_json_digest_or_absent(const boost::json::value* value);

// The first 8 bytes of the SHA-256 of the bytes as 16 lower-case hex digits.
std::string sha256_hex16(std::string_view bytes);

// "{}" without a value; a JSON string's content canonicalized as text; any
// other value's canonical text.
std::string canonical_arguments_json(const boost::json::value* value);

// "{}" for empty or blank text; else canonicalize_json_text_or_keep.
std::string canonicalize_json_text(std::string_view text);

// The canonical text of the JSON the text holds; the text unchanged when it
// is blank or not JSON.
std::string canonicalize_json_text_or_keep(std::string_view text);

}  // namespace velmora::json
