#pragma once
// Base64 texts (RFC 4648): the standard alphabet with "=" padding, and the
// URL-safe alphabet ("-" and "_") without padding, whose decoder is strict.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::base {

// Standard alphabet (A-Z, a-z, 0-9, "+", "/"), padded with "=".
std::string base64_encode(std::string_view bytes);

// URL-safe alphabet, no padding.
std::string base64url_encode_unpadded(std::string_view bytes);

// The inverse of base64url_encode_unpadded. Nothing for a "=" pad, a
// character outside the URL-safe alphabet ("+" and "/" included), a length
// that no encoding has (one character left over) or non-zero trailing bits.
std::optional<std::string> base64url_decode_unpadded(std::string_view text);

}  // namespace velmora::base
