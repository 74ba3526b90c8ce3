/*
 * Accepts TCP and Unix socket connections and answers the HTTP requests that arrive on them.
 * bind() must succeed before start(), which runs one accept loop per listener; each accepted
 * connection then gets its own coroutine, which reads, routes and writes in turn. The coroutines
 * use this object, the router and the event hub by reference, so all three must outlive them.
 */
#include "shell/connection_loop.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "base/exception_text.hpp"
#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "shell/event_streamer.hpp"
#include "shell/ipc_router.hpp"
#include "shell/log_targets.hpp"

namespace velmora::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace msg = base::msg;

namespace {

using namespace std::chrono_literals;

// Covers the wait for a request as well as its reading, because the timer is set before each read.
constexpr auto kIdleTimeout = 120s;
constexpr auto kAnswerWriteTimeout = 30s;
// Makes an awaited operation return its error code as a value, so the loops can branch on it
// instead of catching exceptions.
constexpr auto answer_awaitable = asio::as_tuple(asio::use_awaitable);

// Asks the kernel for the credentials of the process at the other end. If the query fails, the
// peer counts as another user.
bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

}  // namespace

struct ConnectionLoop::Listeners {
  explicit Listeners(asio::io_context& io) : tcp(io), unix_socket(io) {}
  asio::ip::tcp::acceptor tcp;
  asio::local::stream_protocol::acceptor unix_socket;
};

ConnectionLoop::ConnectionLoop(asio::io_context& runtime, IpcRouter& router, EventHub& events, std::string token,
                               std::size_t max_body_bytes)
    : runtime_(runtime),
      router_(router),
      events_(events),
      token_(std::move(token)),
      max_body_bytes_(max_body_bytes),
      listeners_(std::make_unique<Listeners>(runtime)) {}

// Defined here because destroying the unique_ptr needs the complete Listeners type, which the
// header only declares.
ConnectionLoop::~ConnectionLoop() = default;

base::Result<void> ConnectionLoop::bind(std::uint16_t port, const std::filesystem::path& socket) {
  boost::system::error_code ec;
  auto& l = *listeners_;
  asio::ip::tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), port);
  l.tcp.open(where.protocol(), ec);
  // Lets a restarted program take the same port while old connections are still in TIME_WAIT. Each
  // step runs only if the ones before it succeeded, so the first error is the one reported.
  if (!ec) l.tcp.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) l.tcp.bind(where, ec);
  if (!ec) l.tcp.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(base::AppError::message(msg::fill(msg::kCannotListen, {std::to_string(port), ec.message()})));
  // With port 0 the system has chosen a number by now. It is read back for port() and for the
  // access data of each connection.
  port_ = l.tcp.local_endpoint().port();

  // The lock is ours, so a socket file left behind is a dead instance's.
  ::unlink(socket.c_str());
  asio::local::stream_protocol::endpoint socket_path(socket.native());
  l.unix_socket.open(socket_path.protocol(), ec);
  if (!ec) l.unix_socket.bind(socket_path, ec);
  // Placed after bind(), which creates the file, and before listen(), since no peer can connect
  // until then.
  if (!ec) ::chmod(socket.c_str(), 0600);
  if (!ec) l.unix_socket.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(base::AppError::io(socket, ec.message()));
  return {};
}

void ConnectionLoop::start() {
  auto on_error = [](std::exception_ptr e) {
    // A null pointer means that the loop ended normally, as it does after close().
    if (!e) return;
    base::log::error(kIpcTarget,
                     msg::fill(msg::kAcceptLoopEnded, {base::exception_message(e).value_or(std::string(msg::kNotAStdException))}));
  };
  asio::co_spawn(runtime_, accept_tcp(), on_error);
  asio::co_spawn(runtime_, accept_unix(), on_error);
}

void ConnectionLoop::close() {
  boost::system::error_code ignored;
  listeners_->tcp.close(ignored);
  listeners_->unix_socket.close(ignored);
}

asio::awaitable<void> ConnectionLoop::accept_tcp() {
  for (;;) {
    // Each socket gets its own strand, so the handlers of one connection do not run at the same
    // time even if several threads run the runtime.
    auto [ec, socket] = co_await listeners_->tcp.async_accept(asio::make_strand(runtime_), answer_awaitable);
    if (ec) {
      // close() cancels a waiting accept with operation_aborted; the is_open() test covers a close
      // that came when no accept was waiting.
      if (ec == asio::error::operation_aborted || !listeners_->tcp.is_open()) co_return;
      continue;
    }
    // Spawned and not awaited, so a long-lived connection does not hold up the next accept.
    asio::co_spawn(socket.get_executor(), serve(TcpConnection(std::move(socket)), Transport::Tcp), asio::detached);
  }
}

asio::awaitable<void> ConnectionLoop::accept_unix() {
  for (;;) {
    auto [ec, socket] = co_await listeners_->unix_socket.async_accept(asio::make_strand(runtime_), answer_awaitable);
    if (ec) {
      if (ec == asio::error::operation_aborted || !listeners_->unix_socket.is_open()) co_return;
      continue;
    }
    if (!peer_is_same_user(socket.native_handle())) continue;  // closed on scope exit
    asio::co_spawn(socket.get_executor(), serve(UnixConnection(std::move(socket)), Transport::Unix), asio::detached);
  }
}

template <class Connection>
asio::awaitable<void> ConnectionLoop::serve(Connection stream, Transport transport) {
  // Outlives the single request: a read may already take in the start of the next one, which the
  // following round parses from here. The parser, in contrast, is good for one message only.
  beast::flat_buffer buffer;
  IpcAccess access{transport, port_, token_};
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(max_body_bytes_);
    stream.expires_after(kIdleTimeout);
    auto [read_ec, read_n] = co_await http::async_read(stream, buffer, parser, answer_awaitable);
    // No complete request exists here, so the answer is built from an empty head marked as
    // HTTP/1.1. The rest of the body is still unread and would be taken for the next request, so
    // the connection ends after the answer.
    if (read_ec == http::error::body_limit) {
      IpcRequest head;
      head.version(11);
      auto res = text_response(head, http::status::payload_too_large, msg::kIpcPayloadTooLarge);
      res.keep_alive(false);
      stream.expires_after(kAnswerWriteTimeout);
      co_await http::async_write(stream, res, answer_awaitable);
      break;
    }
    // A peer that closed, a timeout and a malformed request all end the connection without an
    // answer.
    if (read_ec) break;
    IpcRequest req = parser.release();
    // The time a command takes must not count against the idle limit. An event stream also starts
    // with no deadline.
    stream.expires_never();

    auto route = co_await router_.route(req, access);
    if (route.kind == IpcRoute::Kind::Drop) break;
    if (route.kind == IpcRoute::Kind::EventStream) {
      co_await stream_events(stream, events_);
      break;
    }
    stream.expires_after(kAnswerWriteTimeout);
    // The answer decides whether the connection stays open, not the request.
    bool keep = route.response.keep_alive();
    auto [write_ec, written] = co_await http::async_write(stream, route.response, answer_awaitable);
    if (write_ec || !keep) break;
  }
  boost::system::error_code ignored;
  // Errors do not matter here, as the peer may have closed first.
  stream.socket().shutdown(asio::socket_base::shutdown_both, ignored);
}

}  // namespace velmora::shell
