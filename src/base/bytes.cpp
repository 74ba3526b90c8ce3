/*
 * Turns bytes into lower-case hex and UUID text, and draws random version-4 UUIDs from a
 * per-thread pool that one RAND_bytes call fills for 64 of them. Because the pool and its position
 * are thread-local, drawing needs no lock.
 */
#include "base/bytes.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <random>

namespace velmora::base {

std::string hex_lower(std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

std::string uuid_text(const UuidBytes& bytes) {
  std::span<const unsigned char> all(bytes);
  return hex_lower(all.first(4)) + '-' + hex_lower(all.subspan(4, 2)) + '-' + hex_lower(all.subspan(6, 2)) + '-' +
         hex_lower(all.subspan(8, 2)) + '-' + hex_lower(all.subspan(10));
}

void mark_uuid_v4(UuidBytes& bytes) {
  // Only the high bits change: 0xff becomes 0x4f here and 0xbf at byte 8.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
}

UuidBytes random_uuid_v4() {
  // The proxy names every request and session with one: the generator's
  // bytes are drawn a few dozen identifiers at a time, per thread.
  constexpr std::size_t kBatch = 64 * sizeof(UuidBytes);
  thread_local std::array<unsigned char, kBatch> pool;
  // Starts as used up, so a thread's first call fills the pool.
  thread_local std::size_t used = kBatch;
  UuidBytes bytes{};
  if (used == kBatch) {
    if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) {
      // `used` stays at kBatch on this path, so the next call tries RAND_bytes again.
      std::random_device device;
      for (auto& b : bytes) b = static_cast<unsigned char>(device());
      mark_uuid_v4(bytes);
      return bytes;
    }
    used = 0;
  }
  std::copy_n(pool.begin() + static_cast<std::ptrdiff_t>(used), bytes.size(), bytes.begin());
  used += bytes.size();
  mark_uuid_v4(bytes);
  return bytes;
}

}  // namespace velmora::base
