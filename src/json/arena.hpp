#pragma once
// Storage for the JSON values of one request: its nodes are carved from
// one block (the first part held inline) and released together with the
// arena, instead of one heap allocation per string, key, array and object.
// Values in it are never freed one by one: destroying them does not even
// walk them, nor touch the arena.
//
// The arena must outlive every value built in it, so it lives where the
// request's body is parsed, declared before it, and no value in it is kept
// past the request: a value for a shared cache is copied into default
// storage first (the arena is not made for use from two threads either).
// Values keep their storage when moved or copied by construction, and
// take the target's storage when assigned: a value assigned into storage
// of another kind is copied there.

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/storage_ptr.hpp>

#include <cstddef>

namespace velmora::json {

// The first block: enough for a small request, its copies for the
// attempts, its translation and the answer. A larger request grows the
// arena by blocks from the default resource.
inline constexpr std::size_t kRequestArenaInlineBytes = 16 * 1024;

class RequestArena {
 public:
  // The block is left uninitialised: nothing reads it before writing.
  RequestArena() : mono_(block_, sizeof block_) {}
  RequestArena(const RequestArena&) = delete;
  RequestArena& operator=(const RequestArena&) = delete;

  // Not counted: the arena's owner keeps it alive.
  boost::json::storage_ptr storage() noexcept { return boost::json::storage_ptr(&mono_); }

 private:
  alignas(16) unsigned char block_[kRequestArenaInlineBytes];
  boost::json::monotonic_resource mono_;
};

}  // namespace velmora::json
