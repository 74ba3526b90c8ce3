#pragma once
// Storage for the JSON values of one request: its nodes are carved from
// one block (the first part held inline) and released together when the
// last value using it is gone, instead of one heap allocation per string,
// key, array and object.
//
// Values keep their storage when moved or copied by construction, and
// take the target's storage when assigned: a value assigned into storage
// of another kind is copied there. A value meant to outlive the request in
// a shared cache is copied into default storage first (the arena is not
// made for use from two threads at once).

#include <boost/json/storage_ptr.hpp>

#include <cstddef>

namespace velmora::json {

// The first block, allocated with the arena itself: enough for a small
// request, its copies and its translation.
inline constexpr std::size_t kRequestArenaInlineBytes = 16 * 1024;

// A counted arena: one allocation, then larger blocks from the default
// resource as it grows.
boost::json::storage_ptr make_request_arena();

}  // namespace velmora::json
