// Tunnels through HTTP proxies for the raw client.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "proxy/clients/byte_stream.hpp"
#include "proxy/clients/url.hpp"

namespace asio = boost::asio;

namespace velmora::proxy::detail {

namespace {

constexpr std::string_view kTunnelLog = "zembra_lib::proxy::hyper_client";
// A proxy's reply head larger than this is not a proxy speaking HTTP.
constexpr std::size_t kMaxConnectReply = 64 * 1024;

// Reads lines off the stream; what follows the last line taken stays in
// `buffer`.
class LineReader {
 public:
  // Keeps a reference, so the stream must outlive the reader and stay in place.
  explicit LineReader(ByteStream& stream) : stream_(stream) {}

  // The next line with its line ending; at the end of the stream, whatever
  // is left (possibly nothing).
  asio::awaitable<std::expected<std::string, std::string>> read_line() {
    while (true) {
      // Starts where the last search ended, so a long line arriving in small reads is not searched
      // from the start each time.
      auto nl = buffer_.find('\n', scanned_);
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl + 1);
        buffer_.erase(0, nl + 1);
        // The bytes after the line have not been searched yet and now begin at 0.
        scanned_ = 0;
        co_return line;
      }
      scanned_ = buffer_.size();
      // Tested only after the search, so full lines come out first: "a\nb" at the end of the
      // stream gives "a\n", then "b", then empty strings.
      if (eof_) {
        std::string rest = std::move(buffer_);
        buffer_.clear();
        scanned_ = 0;
        co_return rest;
      }
      if (buffer_.size() >= kMaxConnectReply) co_return std::unexpected(std::string("reply head too long"));
      char chunk[8192];
      auto [ec, n] = co_await stream_.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::eof) {
        eof_ = true;
      } else if (ec) {
        co_return std::unexpected(ec.message());
      }
      // At the end of the stream n is 0, so nothing is added and the next round hands out the
      // rest.
      buffer_.append(chunk, n);
    }
  }

  // Meant as the last call, since it moves the buffer out.
  std::string take_rest() { return std::move(buffer_); }

 private:
  ByteStream& stream_;
  std::string buffer_;
  std::size_t scanned_ = 0;
  bool eof_ = false;
};

}  // namespace

// Works in a fixed order: parse the URL, connect, add TLS if asked for, send CONNECT, then read
// the reply head. A 407 reply becomes an auth_error and the other failures a forward_failed, so
// callers can tell bad credentials from a broken road.
asio::awaitable<std::expected<ByteStream, ProxyError>> connect_via_proxy(std::string_view proxy_url,
                                                                        std::string_view host, std::uint16_t port,
                                                                        std::shared_ptr<asio::ssl::context> tls) {
  auto fail = [](std::string text) { return std::unexpected(ProxyError::forward_failed(std::move(text))); };
  auto url = parse_url(proxy_url);
  if (!url) co_return fail("Invalid proxy URL: " + url.error());
  if (url->host.empty()) co_return fail("Proxy URL has no host");
  const bool https = url->scheme == "https";
  // A port in the URL wins; without one, https means 443 and any other scheme 80.
  const std::uint16_t proxy_port = url->port.value_or(https ? 443 : 80);

  // The credentials are decoded as the pooled client decodes the same URL,
  // so one proxy setting authenticates the same way on both roads.
  std::string auth_line;
  // Without a user no header is sent, even if the URL has a password. Decoding comes before
  // joining, so "a%40b" as user is sent as "a@b".
  if (!url->user.empty()) {
    std::string credentials = percent_decode(url->user) + ":" + percent_decode(url->password);
    auth_line = "Proxy-Authorization: Basic " + encode_base64(credentials) + "\r\n";
  }

  auto tcp = co_await tcp_connect(url->host, proxy_port);
  if (!tcp) co_return fail("Proxy TCP connect failed: " + tcp.error());
  ByteStream stream = std::move(*tcp);
  if (https) {
    // Verifies the proxy's own name; the target's TLS, if there is any, is a later layer over the
    // returned stream.
    auto tls_stream = co_await tls_connect(std::move(stream), std::move(tls), url->host);
    if (!tls_stream) {
      const auto& e = tls_stream.error();
      co_return fail((e.failure == TlsFailure::ServerName ? "Invalid proxy server name: " : "Proxy TLS handshake failed: ") +
                     e.text);
    }
    // The new stream owns the TCP stream beneath it, so returning it hands over the whole stack.
    stream = std::move(*tls_stream);
  }

  std::string target = std::string(host) + ":" + std::to_string(port);
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" + auth_line + "\r\n";
  // async_write repeats until the whole request is out, where a single async_write_some may send
  // only part of it.
  auto [write_ec, written] = co_await asio::async_write(stream, asio::buffer(request), asio::as_tuple(asio::use_awaitable));
  if (write_ec) co_return fail("CONNECT write failed: " + write_ec.message());

  LineReader reader(stream);
  auto status = co_await reader.read_line();
  if (!status) co_return fail("CONNECT read failed: " + status.error());
  // "HTTP/1.1 200 Connection established" passes. A proxy that closes without answering gives an
  // empty line, which is reported as a rejection.
  if (status->find(" 200 ") == std::string::npos) {
    std::string shown(base::trim(*status));
    if (status->find(" 407 ") != std::string::npos) {
      co_return std::unexpected(ProxyError::auth_error("Proxy authentication required (407): " + shown));
    }
    co_return fail("Proxy CONNECT rejected: " + shown);
  }
  // The headers are of no use here but must be taken off the stream, or the tunnel's reader would
  // get them as its first bytes.
  while (true) {
    auto line = co_await reader.read_line();
    if (!line) co_return fail("CONNECT header read: " + line.error());
    if (base::trim(*line).empty()) break;
  }
  // The reader fetches up to 8192 bytes at a time and may already hold the tunnel's first bytes,
  // which would otherwise be lost with it.
  stream.unread(reader.take_rest());
  base::log::debug(kTunnelLog, "[HyperClient] CONNECT tunnel established via {}:{} -> {}:{}", url->host, proxy_port, host,
                   port);
  co_return stream;
}

}  // namespace velmora::proxy::detail
