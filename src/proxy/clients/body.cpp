/*
 * Wraps bytes already in memory as a one-shot ChunkSource and, the other way round, drains a
 * ChunkSource into a single string. Both ends keep the same contract: pieces, then nothing.
 */
#include "proxy/clients/body.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace velmora::proxy {

namespace {

class BufferedChunks final : public ChunkSource {
 public:
  explicit BufferedChunks(std::string bytes) : bytes_(std::move(bytes)) {}
  boost::asio::awaitable<std::optional<Chunk>> next() override {
    // An empty body ends at once, so readers never get an empty piece from here.
    if (done_ || bytes_.empty()) {
      done_ = true;
      co_return std::nullopt;
    }
    done_ = true;
    co_return Chunk(std::move(bytes_));
  }

 private:
  std::string bytes_;
  bool done_ = false;
};

}  // namespace

std::string_view http_version_text(HttpVersion version) noexcept {
  switch (version) {
    case HttpVersion::Http09: return "HTTP/0.9";
    case HttpVersion::Http10: return "HTTP/1.0";
    case HttpVersion::Http11: return "HTTP/1.1";
    case HttpVersion::Http2: return "HTTP/2";
    case HttpVersion::Http3: return "HTTP/3";
  }
  return "HTTP/1.1";
}

ChunkStream buffered_chunks(std::string bytes) { return std::make_unique<BufferedChunks>(std::move(bytes)); }

boost::asio::awaitable<std::expected<std::string, std::string>> read_all(ChunkSource& source) {
  std::string out;
  while (auto chunk = co_await source.next()) {
    // Pieces gathered before the error are dropped; the caller gets the error text alone.
    if (!*chunk) co_return std::unexpected(std::move(chunk->error()));
    // A body of one piece, the usual whole reply, is taken as it is.
    if (out.empty()) out = std::move(**chunk);
    else out.append(**chunk);
  }
  co_return out;
}

}  // namespace velmora::proxy
