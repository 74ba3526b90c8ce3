#pragma once
// The raw HTTP/1.1 upstream client: writes the request head by hand, in the
// client's header order and letter case, onto a fresh connection (direct,
// or through an HTTP proxy's CONNECT tunnel; TLS for https) and reads the
// reply from that same connection. Also the reply forms every handler uses
// on an upstream reply, whichever client produced it.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/clients/body.hpp"
#include "proxy/clients/header_map.hpp"
#include "proxy/error.hpp"

namespace velmora::proxy {

enum class UpstreamForm : std::uint8_t {
  Raw,       // from HyperClient::send
  Shared,    // from the shared pooled client
  Buffered,  // whole body in hand
  Streamed,  // a stream the upstream attempt made itself
};

// An upstream reply: status, protocol version, headers (the upstream's
// letter case kept, looked up without regard to case) and its body.
class UpstreamResponse {
 public:
  UpstreamResponse(UpstreamForm form, std::uint16_t status, HttpVersion version, HeaderMap headers, ChunkStream body);
  static UpstreamResponse buffered(std::uint16_t status, HeaderMap headers, std::string body);

  UpstreamForm form() const noexcept { return form_; }
  std::uint16_t status() const noexcept { return status_; }
  HttpVersion version() const noexcept { return version_; }
  const HeaderMap& headers() const noexcept { return headers_; }
  HeaderMap& headers() noexcept { return headers_; }

 private:
  friend ChunkStream into_client_body(UpstreamResponse response);
  friend boost::asio::awaitable<std::expected<std::string, ProxyError>> read_response_body(UpstreamResponse response);

  UpstreamForm form_;
  std::uint16_t status_;
  HttpVersion version_;
  HeaderMap headers_;
  // The Buffered form's whole body is a stream of one piece too: a reply
  // sits in several coroutine frames of every request, each kept within
  // what Asio recycles.
  ChunkStream body_;
};

UpstreamResponse streamed_response(std::uint16_t status, HeaderMap headers, ChunkStream stream);

// The first content-type value; none when absent or when it holds a byte
// outside visible ASCII and tab.
std::optional<std::string> content_type(const UpstreamResponse& response);
bool is_event_stream(const UpstreamResponse& response);
bool is_json_content_type(const UpstreamResponse& response);

// The reply's body for the client response; status and headers are left
// behind (the caller has read them).
ChunkStream into_client_body(UpstreamResponse response);
// The whole body as received (no decoding); ForwardFailed
// "Failed to read response body: {}" on an error.
boost::asio::awaitable<std::expected<std::string, ProxyError>> read_response_body(UpstreamResponse response);

// The complete request as one buffer: request line; the client's header
// names in its order and case, each taking the next value of its name;
// the attempt's other headers in lower case; then the body framed by its
// computed Content-Length. A Content-Length or Transfer-Encoding of the map
// is never copied (a stale length would cut the body); the computed length
// takes the client's Content-Length place when it had one. ForwardFailed
// when the method, the target or a header could end a line early.
std::expected<std::string, ProxyError> build_raw_request(std::string_view method, std::string_view target,
                                                         const HeaderMap& headers, const OriginalHeaderCases& cases,
                                                         std::string_view body);

struct HyperClientOptions {
  // Trust anchors in place of the system's bundle (tests).
  std::optional<std::filesystem::path> ca_file;
};

class HyperClient {
 public:
  explicit HyperClient(HyperClientOptions options = {});

  // One upstream exchange under `timeout`. With the client's header cases
  // in `extensions` the raw road is taken; without them, or when the raw
  // road fails before a byte of the request was written and no proxy is
  // in force, the request goes through the case-preserving fallback, which
  // always connects directly.
  boost::asio::awaitable<std::expected<UpstreamResponse, ProxyError>> send(
      std::string method, std::string uri, HeaderMap headers, const RequestExtensions& extensions, std::string body,
      std::chrono::milliseconds timeout, std::optional<std::string> proxy_url) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace velmora::proxy
