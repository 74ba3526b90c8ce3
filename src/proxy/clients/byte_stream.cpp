/*
 * Builds the connections of the raw client as a stack of ByteStream layers. tcp_connect resolves
 * and connects a socket and wraps it as the bottom layer; tls_connect takes any ByteStream, runs a
 * handshake over it and returns another ByteStream that owns the one beneath. TLS can therefore
 * run inside a tunnel that is itself TLS. The trust settings come from a shared context made once
 * by make_tls_context, while the peer's name is set for each session before its handshake.
 * Failures come back as values in std::expected.
 */
#include "proxy/clients/byte_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstring>

#include "base/log.hpp"
#include "proxy/clients/url.hpp"

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace velmora::proxy::detail {

namespace {

// Makes the awaited operations return their error code as a value instead of throwing.
constexpr auto kStreamTuple = asio::as_tuple(asio::use_awaitable);

class TcpImpl final : public ByteStream::Impl {
 public:
  explicit TcpImpl(tcp::socket socket) : socket_(std::move(socket)) {}
  ByteStream::executor_type get_executor() override { return socket_.get_executor(); }
  void read_some(asio::mutable_buffer b, ByteStream::Handler h) override { socket_.async_read_some(b, std::move(h)); }
  void write_some(asio::const_buffer b, ByteStream::Handler h) override { socket_.async_write_some(b, std::move(h)); }
  void close() override {
    error_code ignored;
    socket_.close(ignored);
  }

 private:
  tcp::socket socket_;
};

// A TLS layer over another ByteStream, which it owns; that one may be plain TCP or TLS again.
class TlsImpl final : public ByteStream::Impl {
 public:
  TlsImpl(ByteStream next, std::shared_ptr<asio::ssl::context> context)
      : context_(std::move(context)), stream_(std::move(next), *context_) {}
  asio::ssl::stream<ByteStream>& stream() { return stream_; }
  ByteStream::executor_type get_executor() override { return stream_.get_executor(); }
  void read_some(asio::mutable_buffer b, ByteStream::Handler h) override { stream_.async_read_some(b, std::move(h)); }
  void write_some(asio::const_buffer b, ByteStream::Handler h) override { stream_.async_write_some(b, std::move(h)); }
  // Passes down layer by layer until the socket is closed; no TLS closing message is sent.
  void close() override { stream_.next_layer().close(); }

 private:
  // Must stay declared before stream_, whose constructor uses *context_, and it is destroyed after
  // it.
  std::shared_ptr<asio::ssl::context> context_;
  asio::ssl::stream<ByteStream> stream_;
};

// Accepts labels of 1 to 63 letters, digits, hyphens or underscores. One trailing dot is dropped
// first, so "example.com." passes, while "a..b" fails on its empty label.
bool is_dns_name(std::string_view host) noexcept {
  if (host.empty() || host.size() > 253) return false;
  if (host.back() == '.') host.remove_suffix(1);
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  return label > 0;
}

}  // namespace

void ByteStream::close() {
  if (impl_) impl_->close();
}

void ByteStream::start_read(asio::mutable_buffer buffer, Handler handler) {
  // With 10 bytes left over and room for 4, the reader gets 4 and the other 6 wait for the next
  // read. An empty buffer goes to the layer below, as it could take nothing from here.
  if (!leftover_.empty() && buffer.size() > 0) {
    std::size_t n = std::min(buffer.size(), leftover_.size());
    std::memcpy(buffer.data(), leftover_.data(), n);
    leftover_.erase(0, n);
    // Posted rather than called, so that the handler never runs inside the call that started the
    // read.
    asio::post(get_executor(), [h = std::move(handler), n]() mutable { std::move(h)(error_code{}, n); });
    return;
  }
  impl_->read_some(buffer, std::move(handler));
}

void ByteStream::start_write(asio::const_buffer buffer, Handler handler) { impl_->write_some(buffer, std::move(handler)); }

std::shared_ptr<asio::ssl::context> make_tls_context(const TlsTrust& trust, std::string_view log_tag) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* ctx = context->native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  // Without this a client handshake would succeed even when the peer's certificate fails
  // verification.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // The given file replaces the system's anchors rather than adding to them.
  if (trust.ca_file) {
    SSL_CTX_load_verify_locations(ctx, trust.ca_file->c_str(), nullptr);
  } else {
    // The system's bundle, loaded whole so that its anchors can be counted;
    // the hashed folder stays as a fallback lookup.
    SSL_CTX_load_verify_locations(ctx, X509_get_default_cert_file(), nullptr);
    SSL_CTX_load_verify_locations(ctx, nullptr, X509_get_default_cert_dir());
  }
  auto* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx));
  int count = 0;
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    // A store can hold revocation lists as well, so only certificates are counted. Those in the
    // hashed folder are looked up on demand and do not show in the number.
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) ++count;
  }
  base::log::debug("zembra_lib::proxy::hyper_client", "{} Loaded {} root certificates", log_tag, count);
  return context;
}

bool is_valid_server_name(std::string_view host) noexcept {
  error_code ec;
  auto bare = host_without_brackets(host);
  asio::ip::make_address(std::string(bare), ec);
  if (!ec) return true;
  // Gets the host with its brackets, so a bracketed text that is not an address fails on the "[".
  return is_dns_name(host);
}

namespace {

using Endpoints = tcp::resolver::results_type;
using ResolveChannel = asio::experimental::concurrent_channel<void(error_code, error_code, Endpoints)>;

// The system resolver cannot be cancelled per operation; it answers on a
// channel, which can.
asio::awaitable<std::expected<Endpoints, error_code>> resolve_host(std::string host, std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  // Room for one message lets the resolver's callback deliver its answer without a waiting
  // receiver, even after the wait was cancelled.
  auto channel = std::make_shared<ResolveChannel>(ex, 1);
  auto resolver = std::make_shared<tcp::resolver>(ex);
  // The callback holds both the channel and the resolver, which keeps them alive until the lookup
  // answers, however early the coroutine ends.
  resolver->async_resolve(host, std::to_string(port), [channel, resolver](error_code ec, Endpoints results) {
    channel->try_send(error_code{}, ec, std::move(results));
  });
  auto [wait_ec, ec, results] = co_await channel->async_receive(kStreamTuple);
  // wait_ec belongs to the wait on the channel, such as a cancellation; ec is the lookup's own
  // result.
  if (wait_ec) co_return std::unexpected(wait_ec);
  if (ec) co_return std::unexpected(ec);
  co_return results;
}

}  // namespace

asio::awaitable<std::expected<tcp::socket, TcpConnectFailure>> connect_tcp_socket(std::string_view host,
                                                                                 std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  std::string bare(host_without_brackets(host));
  tcp::socket socket(ex);
  error_code ec;
  auto address = asio::ip::make_address(bare, ec);
  // An address literal goes straight to the connect and never touches the resolver.
  if (!ec) {
    auto [connect_ec] = co_await socket.async_connect(tcp::endpoint(address, port), kStreamTuple);
    if (connect_ec) co_return std::unexpected(TcpConnectFailure{false, connect_ec});
  } else {
    auto endpoints = co_await resolve_host(bare, port);
    if (!endpoints) co_return std::unexpected(TcpConnectFailure{true, endpoints.error()});
    // Tries the resolved endpoints in turn until one accepts.
    auto [connect_ec, endpoint] = co_await asio::async_connect(socket, *endpoints, kStreamTuple);
    if (connect_ec) co_return std::unexpected(TcpConnectFailure{false, connect_ec});
  }
  co_return std::move(socket);
}

asio::awaitable<std::expected<ByteStream, std::string>> tcp_connect(std::string_view host, std::uint16_t port) {
  auto socket = co_await connect_tcp_socket(host, port);
  if (!socket) co_return std::unexpected(socket.error().error.message());
  error_code ec;
  // The result is not looked at: without the option the connection still works, only small writes
  // may be held back.
  socket->set_option(tcp::no_delay(true), ec);
  co_return ByteStream(std::make_unique<TcpImpl>(std::move(*socket)));
}

asio::awaitable<std::expected<ByteStream, TlsError>> tls_connect(ByteStream stream,
                                                                std::shared_ptr<asio::ssl::context> context,
                                                                std::string_view host) {
  // Checked before the handshake, so nothing is sent for a host that could not be verified.
  if (!is_valid_server_name(host)) {
    co_return std::unexpected(TlsError{TlsFailure::ServerName, "invalid dns name: " + std::string(host)});
  }
  std::string bare(host_without_brackets(host));
  auto impl = std::make_unique<TlsImpl>(std::move(stream), std::move(context));
  SSL* ssl = impl->stream().native_handle();
  error_code ec;
  asio::ip::make_address(bare, ec);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // An address is compared with the certificate's IP entries and sent without SNI, which carries
  // DNS names only. A name is both sent as SNI and matched against the certificate.
  if (!ec) {
    X509_VERIFY_PARAM_set1_ip_asc(param, bare.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, bare.c_str());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, bare.c_str(), bare.size());
  }
  auto [handshake_ec] = co_await impl->stream().async_handshake(asio::ssl::stream_base::client, kStreamTuple);
  if (handshake_ec) {
    std::string text = handshake_ec.message();
    // The handshake's message is general; the verify result adds the reason, such as an expired
    // certificate. ssl belongs to impl, so it is read while impl is alive.
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) text += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
    impl->close();
    co_return std::unexpected(TlsError{TlsFailure::Handshake, std::move(text)});
  }
  co_return ByteStream(std::move(impl));
}

std::string encode_base64(std::string_view bytes) {
  // Every started group of 3 bytes becomes 4 characters: 5 bytes give 4 * (7 / 3) = 8.
  // EVP_EncodeBlock also writes a NUL after the text, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace velmora::proxy::detail
