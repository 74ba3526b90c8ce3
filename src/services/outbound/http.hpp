#pragma once
// The outbound HTTP exchange the services need (usage scripts, the endpoint
// speed test), as the services see it. The shared upstream client lives in
// the proxy layer, below the services; the program's wiring implements this
// interface over it, and tests over loopback servers.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::services {

struct OutboundRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent unchanged; no content type is added
  // The whole exchange, from connecting until the body has been read.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // False: the exchange ends with the reply's head and the body is dropped.
  bool read_body = true;
  // A longer body fails the read instead of growing without bound.
  std::size_t max_body_bytes = 4u * 1024u * 1024u;
};

struct OutboundResponse {
  std::uint16_t status = 0;
  std::string body;
};

struct OutboundError {
  enum class Stage : std::uint8_t { Send, Body };
  enum class Kind : std::uint8_t { Timeout, Connect, Other };
  Stage stage = Stage::Send;  // Send: before the reply's head arrived
  Kind kind = Kind::Other;
  std::string message;  // the client's own text
};

class OutboundHttp {
 public:
  virtual ~OutboundHttp() = default;
  virtual boost::asio::awaitable<std::expected<OutboundResponse, OutboundError>> send(OutboundRequest request) = 0;
};

}  // namespace velmora::services
