#pragma once
// Bytes as lower-case hex, and the random version-4 UUID bytes that ids
// and tokens are made of.

#include <array>
#include <span>
#include <string>

namespace velmora::base {

using UuidBytes = std::array<unsigned char, 16>;

// Two lower-case hex digits per byte.
std::string hex_lower(std::span<const unsigned char> bytes);

// Sets the version (4) and variant bits of a UUID.
void mark_uuid_v4(UuidBytes& bytes);

// 16 bytes from OpenSSL's generator (the kernel's through std::random_device
// if it fails), marked as a version-4 UUID. For ids that only need to be
// unique; secrets check RAND_bytes themselves.
UuidBytes random_uuid_v4();

// The 36-character lower-case hyphenated form (8-4-4-4-12).
std::string uuid_text(const UuidBytes& bytes);

}  // namespace velmora::base
