#pragma once
// Inside the raw client: one byte-stream type for every way a connection
// is layered (plain TCP, TLS, TLS inside a tunnel's TLS), so that the
// request writer, the reply reader and the TLS layer are compiled once.
// Asio-heavy: include only from the clients' own .cpp files and tests.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/error.hpp"

namespace velmora::proxy::detail {

class ByteStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using lowest_layer_type = ByteStream;
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;

  class Impl {
   public:
    virtual ~Impl() = default;
    virtual executor_type get_executor() = 0;
    virtual void read_some(boost::asio::mutable_buffer buffer, Handler handler) = 0;
    virtual void write_some(boost::asio::const_buffer buffer, Handler handler) = 0;
    virtual void close() = 0;
  };

  ByteStream() = default;
  explicit ByteStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

  executor_type get_executor() { return impl_->get_executor(); }
  lowest_layer_type& lowest_layer() { return *this; }
  const lowest_layer_type& lowest_layer() const { return *this; }
  explicit operator bool() const noexcept { return impl_ != nullptr; }
  // Closes the connection beneath every layer.
  void close();

  // Bytes already read from the connection that belong to the next reader:
  // they are served before anything more is read.
  void unread(std::string bytes) { leftover_ = std::move(bytes) + leftover_; }

  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, boost::asio::mutable_buffer buffer) { start_read(buffer, Handler(std::move(handler))); },
        token, first_buffer<boost::asio::mutable_buffer>(buffers));
  }

  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, boost::asio::const_buffer buffer) { start_write(buffer, Handler(std::move(handler))); },
        token, first_buffer<boost::asio::const_buffer>(buffers));
  }

 private:
  template <class Buffer, class Sequence>
  static Buffer first_buffer(const Sequence& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      Buffer b(*it);
      if (b.size() > 0) return b;
    }
    return Buffer();
  }
  void start_read(boost::asio::mutable_buffer buffer, Handler handler);
  void start_write(boost::asio::const_buffer buffer, Handler handler);

  std::unique_ptr<Impl> impl_;
  std::string leftover_;
};

// Where the clients' TLS trust comes from: the system's certificate
// bundle, or (tests) the certificates of one PEM file instead.
struct TlsTrust {
  std::optional<std::filesystem::path> ca_file;
};

// A client TLS context: TLS 1.2 and 1.3, peers verified against the trust
// anchors, no client certificate, no ALPN. `log_tag` names the client in
// the debug line that counts the anchors.
std::shared_ptr<boost::asio::ssl::context> make_tls_context(const TlsTrust& trust, std::string_view log_tag);

// Whether the text can be a TLS server name: a DNS name or an IP address.
bool is_valid_server_name(std::string_view host) noexcept;

// A connected TCP socket to (host, port), an IP address or a name the
// system resolver looks up (brackets of an IPv6 literal removed first).
// Cancellable at every step; an abandoned lookup ends on its own. The
// failure says whether the name could not be resolved or the connection
// not be made, with the system's error.
struct TcpConnectFailure {
  bool resolving = false;
  boost::system::error_code error;
};
boost::asio::awaitable<std::expected<boost::asio::ip::tcp::socket, TcpConnectFailure>> connect_tcp_socket(
    std::string_view host, std::uint16_t port);

// A TCP connection to (host, port); the host is resolved by the system
// resolver. Cancellable at every step. The error is the system's text.
boost::asio::awaitable<std::expected<ByteStream, std::string>> tcp_connect(std::string_view host, std::uint16_t port);

enum class TlsFailure { ServerName, Handshake };
struct TlsError {
  TlsFailure failure;
  std::string text;
};

// A TLS client session over the stream, verifying the peer's chain and
// its name against `host` (brackets of an IPv6 literal removed).
boost::asio::awaitable<std::expected<ByteStream, TlsError>> tls_connect(
    ByteStream stream, std::shared_ptr<boost::asio::ssl::context> context, std::string_view host);

// Standard Base64 with padding.
std::string encode_base64(std::string_view bytes);

// A tunnel to (host, port) through the HTTP proxy of `proxy_url`: TCP to
// the proxy (TLS when its scheme is https), CONNECT with Basic credentials
// from the URL, the proxy's reply checked and read up to its blank line.
// Bytes the proxy sent after that line are kept for the tunnel's reader.
boost::asio::awaitable<std::expected<ByteStream, ProxyError>> connect_via_proxy(
    std::string_view proxy_url, std::string_view host, std::uint16_t port,
    std::shared_ptr<boost::asio::ssl::context> tls);

}  // namespace velmora::proxy::detail
