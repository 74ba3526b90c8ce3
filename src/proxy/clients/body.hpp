#pragma once
// Bodies that arrive a piece at a time: the upstream replies of both
// clients, and what the proxy relays to its own clients.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::proxy {

enum class HttpVersion : std::uint8_t { Http09, Http10, Http11, Http2, Http3 };

// "HTTP/1.1", "HTTP/2" and so on.
std::string_view http_version_text(HttpVersion version) noexcept;

// A piece of a body, or the display text of the error that ended it.
using Chunk = std::expected<std::string, std::string>;

// Pulls a body one piece at a time. `next` gives nothing at the end; after
// an error item nothing more follows. A waiting `next` can be cancelled
// (through the awaiting coroutine's cancellation slot, as a timer raced
// against it does), which ends the body. Dropping the source before its
// end drops the connection behind it.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  virtual boost::asio::awaitable<std::optional<Chunk>> next() = 0;
};

using ChunkStream = std::unique_ptr<ChunkSource>;

// A body of bytes already in hand: one piece (none when empty), then the end.
ChunkStream buffered_chunks(std::string bytes);

// Every piece joined; the first error item's text on failure.
boost::asio::awaitable<std::expected<std::string, std::string>> read_all(ChunkSource& source);

}  // namespace velmora::proxy
