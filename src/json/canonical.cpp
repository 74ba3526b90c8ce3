/*
 * Turns JSON values, or text holding JSON, into compact text with sorted keys, so inputs that
 * differ only in member order or spacing give equal text and equal digests. Text is trimmed and
 * parsed first, then takes the same path as a value. Text that does not parse is passed on rather
 * than reported, so callers get no sign of it.
 */
#include "json/canonical.hpp"

#include <openssl/sha.h>

#include "base/bytes.hpp"
#include "base/unicode.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace velmora::json {

boost::json::value canonicalize_json(boost::json::value value) {
  sort_json_keys_in_place(value);
  return value;
}

void write_canonical_json(std::string& out, const boost::json::value& value) { append_sorted_compact(out, value); }

std::string canonical_json_text(const boost::json::value& value) {
  std::string out;
  write_canonical_json(out, value);
  return out;
}

std::string canonical_json_digest_or_absent(const boost::json::value* value) {
  if (!value) return "absent";
  return sha256_hex16(canonical_json_text(*value));
}

std::string sha256_hex16(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return base::hex_lower(std::span<const unsigned char>(digest, 8));
}

std::string canonical_arguments_json(const boost::json::value* value) {
  if (!value) return "{}";
  // Arguments sent as a string of JSON text and as an object thus meet in one form.
  if (value->is_string()) return canonicalize_json_text(value->get_string());
  return canonical_json_text(*value);
}

std::string canonicalize_json_text(std::string_view text) {
  if (base::trim(text).empty()) return "{}";
  return canonicalize_json_text_or_keep(text);
}

std::string canonicalize_json_text_or_keep(std::string_view text) {
  std::string_view trimmed = base::trim(text);
  if (trimmed.empty()) return std::string(text);
  auto parsed = parse(trimmed);
  if (!parsed) return std::string(text);
  return canonical_json_text(*parsed);
}

}  // namespace velmora::json
