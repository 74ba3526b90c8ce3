/*
 * Runs the loopback servers that client tests talk to: a scripted upstream, an HTTP and a SOCKS5
 * proxy, a listener that never accepts and an nghttpd child process, with certificates made by the
 * openssl command. The upstream and both proxies share one pattern: the constructor fills a shared
 * State and spawns accept_loop on the ServerLoop, and each connection becomes a coroutine that
 * holds the State alive. Those coroutines run on the loop's thread and record what they see under
 * the State's mutex, while the test thread reads copies through the accessors. Settings must be in
 * the State before accept_loop is spawned, since they are read without the lock. The ServerLoop
 * must outlive its servers, because their destructors post to it.
 */
#include "clients_servers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <type_traits>

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// Passed to posix_spawnp so that children inherit this process's environment; POSIX leaves the
// declaration to the program.
extern char** environ;

namespace velmora::testing {

namespace {

// Makes each co_await return the error code as the first tuple element instead of throwing, so a
// dropped connection is an ordinary branch in the coroutines below.
constexpr auto kServerTuple = asio::as_tuple(asio::use_awaitable);

std::string lower(std::string s) {
  // The cast matters because tolower is undefined for negative values, which bytes above 127 can
  // be where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A header's value in a raw head, looked up without regard to case.
std::optional<std::string> header_value(const std::string& head, const std::string& name) {
  // The search runs on a lowered copy and the value is cut from the original, which works because
  // lowering keeps the length. The line break in front of the name stops "content-length" from
  // matching inside "x-content-length".
  std::string l = lower(head);
  auto pos = l.find("\r\n" + lower(name) + ":");
  if (pos == std::string::npos) return std::nullopt;
  // Skips the line break, the name and the colon: for "content-length" that is 2 + 14 + 1 = 17
  // characters.
  auto start = pos + 3 + name.size();
  auto end = head.find("\r\n", start);
  std::string value = head.substr(start, end - start);
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  return value;
}

tcp::acceptor listen_loopback(asio::io_context& io) {
  // Port 0 lets the kernel pick a free port, which the servers read back from local_endpoint. This
  // constructor also binds and listens, so clients can connect before accept_loop has started.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor;
}

// Reads until the blank line that ends a head; what came after stays in `extra`.
template <class Stream>
asio::awaitable<std::optional<std::string>> read_head(Stream& s, std::string& extra) {
  std::string buf;
  char chunk[4096];
  while (true) {
    // The whole buffer is searched again after each read, so a blank line split over two reads is
    // still found.
    auto end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      // A read can run past the head. Those bytes have left the socket, so the caller must treat
      // them as the start of the body or they are lost.
      extra = buf.substr(end + 4);
      co_return buf.substr(0, end + 4);
    }
    auto [ec, n] = co_await s.async_read_some(asio::buffer(chunk), kServerTuple);
    // A connection that ends before the blank line gives nullopt, and the partial head is dropped.
    if (ec) co_return std::nullopt;
    buf.append(chunk, n);
  }
}

template <class A, class B>
asio::awaitable<void> pump(A& from, B& to) {
  char chunk[16384];
  while (true) {
    auto [ec, n] = co_await from.async_read_some(asio::buffer(chunk), kServerTuple);
    // Data is passed on before the error is looked at, so bytes that arrive together with an error
    // are not lost.
    if (n > 0) {
      auto [wec, w] = co_await asio::async_write(to, asio::buffer(chunk, n), kServerTuple);
      if (wec) break;
    }
    if (ec) break;
  }
  error_code ignored;
  // Closes just the sending side, so the peer sees the end of this direction while the other pump
  // can still deliver. lowest_layer makes the call work for plain and TLS streams; on TLS it ends
  // the TCP direction without a TLS closing message.
  to.lowest_layer().shutdown(tcp::socket::shutdown_send, ignored);
}

template <class A, class B>
asio::awaitable<void> relay(A& a, B& b) {
  using namespace asio::experimental::awaitable_operators;
  // Waits for both directions, so one side finishing early does not cut off what the other still
  // has to send.
  co_await (pump(a, b) && pump(b, a));
}

// The strings are taken by value so that they live in the coroutine's frame across its
// suspensions.
asio::awaitable<std::optional<tcp::socket>> dial(std::string host, std::string port) {
  auto ex = co_await asio::this_coro::executor;
  // The resolver wants IPv6 literals without brackets: "[::1]" becomes "::1".
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(host, port, kServerTuple);
  if (rec) co_return std::nullopt;
  tcp::socket socket(ex);
  // Tries the resolved addresses in turn, so a name with both an IPv6 and an IPv4 address connects
  // even if the server listens on one of them.
  auto [cec, ep] = co_await asio::async_connect(socket, endpoints, kServerTuple);
  if (cec) co_return std::nullopt;
  co_return std::move(socket);
}

// Runs a command to its end and returns its exit code, or -1 if it could not be started or was
// ended by a signal. The calling thread blocks meanwhile.
int run_command(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow from args, which must stay unchanged until the spawn has been done. The
  // cast is there because the spawn interface takes non-const pointers.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output and errors go to /dev/null to keep the child's chatter out of the test log.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Probes with a real connection that is closed at once, so the server under test sees an extra
// client that sends nothing.
bool port_accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Serves every accepted connection with `serve` until the acceptor closes.
template <class State, class Serve>
asio::awaitable<void> accept_loop(std::shared_ptr<State> state, Serve serve) {
  while (true) {
    auto [ec, socket] = co_await state->acceptor.async_accept(kServerTuple);
    // Closing the acceptor completes the pending accept with an error, which ends the loop and
    // releases its hold on the State.
    if (ec) co_return;
    // Each connection gets its own coroutine, so a stalled one does not keep others from being
    // accepted. It shares the State and may outlive the server object.
    asio::co_spawn(state->acceptor.get_executor(), serve(std::move(socket), state), asio::detached);
  }
}

template <class State>
void close_acceptor(const std::shared_ptr<State>& state) {
  // The acceptor is in use on the loop's thread and is not made for concurrent calls, so the close
  // is posted there. The captured pointer keeps the State alive until the handler has run, and the
  // caller does not wait for it.
  asio::post(state->acceptor.get_executor(), [state] {
    error_code ignored;
    state->acceptor.close(ignored);
  });
}

}  // namespace

std::uint16_t closed_port() {
  // The socket is bound but never listens, so after the close a connection to the port is refused.
  // Http2Server uses the number as a free port.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // getsockname has replaced the 0 in addr by the port the kernel chose, in network byte order.
  return ntohs(addr.sin_port);
}

TestPki::TestPki() {
  auto d = [&](const char* name) { return (dir_ / name).string(); };
  write_file(dir_ / "server.ext",
             "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\nextendedKeyUsage=serverAuth\n"
             "basicConstraints=CA:FALSE\n");
  // The order is fixed: make the CA, make the server key and request, then sign the request with
  // the CA, each step using files written before it. "-nodes" leaves the keys without a
  // passphrase, so nothing stops to ask for one.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       d("ca.key"), "-out", d("ca.pem"), "-days", "2", "-subj", "/CN=Velmora Test CA", "-addext",
       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       d("server.key"), "-out", d("server.csr"), "-subj", "/CN=localhost"},
      {"openssl", "x509", "-req", "-in", d("server.csr"), "-CA", d("ca.pem"), "-CAkey", d("ca.key"),
       "-CAcreateserial", "-out", d("server.pem"), "-days", "2", "-extfile", d("server.ext")},
  };
  for (const auto& step : steps) {
    if (run_command(step) != 0) {
      // Failure is reported through error_ and not thrown. step[1] is the subcommand, so "req" can
      // mean either of the first two steps.
      error_ = "openssl failed: " + step[1];
      return;
    }
  }
  ok_ = true;
}

// Needs the files of a successful constructor run, as these loading calls throw on failure. The
// server presents its own certificate, and a client has to trust ca.pem to accept it.
std::shared_ptr<asio::ssl::context> TestPki::server_context() const {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  ctx->use_certificate_chain_file((dir_ / "server.pem").string());
  ctx->use_private_key_file((dir_ / "server.key").string(), asio::ssl::context::pem);
  return ctx;
}

// The work guard keeps run from returning while no server has been started yet. Members are
// initialised in declaration order, so thread_ has to be declared after io_ and work_.
ServerLoop::ServerLoop() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}

ServerLoop::~ServerLoop() {
  work_.reset();
  // Dropping the guard is not enough, since a stalled connection would keep run busy for good. The
  // stop makes it return, and the join must come before io_ is destroyed.
  io_.stop();
  thread_.join();
}

// Adds no header of its own: a test that wants Content-Length or chunked framing passes it, and
// can just as well leave it out or make it disagree with the body.
std::string http_reply(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                       const std::string& body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  out += "\r\n" + body;
  return out;
}

// ---- scripted upstream ------------------------------------------------------

struct FakeUpstream::State {
  explicit State(asio::io_context& io) : acceptor(listen_loopback(io)) {}
  tcp::acceptor acceptor;
  Responder responder;
  std::shared_ptr<asio::ssl::context> tls;
  // Guards the four records below. responder and tls are set once by the constructor before any
  // connection is served, and are read without it.
  mutable std::mutex mutex;
  std::vector<std::string> requests;
  // One entry for each step whose write was attempted, over all connections.
  std::vector<std::chrono::steady_clock::time_point> sent;
  std::size_t connections = 0;
  std::string trailing;
};

namespace {

// Serves one scripted exchange per connection: it reads a request, asks the responder for a
// Script, plays its steps and then listens until the client leaves.
template <class Stream>
asio::awaitable<void> serve_upstream(Stream& s, std::shared_ptr<FakeUpstream::State> state) {
  std::string extra;
  auto head = co_await read_head(s, extra);
  if (!head) co_return;
  // Stays 0 if the header is missing or is no number; the recorded request then holds the head and
  // whatever body bytes came in the same reads.
  std::size_t length = 0;
  // Read without throwing: an exception here would end the server's thread,
  // and with it the whole test program, over one odd request.
  if (auto cl = header_value(*head, "content-length")) std::from_chars(cl->data(), cl->data() + cl->size(), length);
  // Part of the body may already be in extra: with a length of 10 and 4 bytes read along with the
  // head, 6 are still awaited.
  while (extra.size() < length) {
    char chunk[16384];
    auto [ec, n] = co_await s.async_read_some(asio::buffer(chunk), kServerTuple);
    // Breaks instead of returning, so a request cut off in its body is still recorded and
    // answered.
    if (ec) break;
    extra.append(chunk, n);
  }
  std::string raw = *head + extra;
  {
    std::lock_guard lock(state->mutex);
    state->requests.push_back(raw);
  }
  // Runs on the loop's thread with the lock released, so a responder can call the server's
  // accessors without a deadlock. The request is recorded first, so it is there once the client
  // sees a reply.
  Script script = state->responder(raw);
  if (script.close_without_reply) co_return;
  auto ex = co_await asio::this_coro::executor;
  for (const auto& step : script.steps) {
    if (step.delay.count() > 0) {
      // The timer suspends this coroutine alone; other connections go on during the delay.
      asio::steady_timer timer(ex, step.delay);
      co_await timer.async_wait(kServerTuple);
    }
    auto [ec, n] = co_await asio::async_write(s, asio::buffer(step.bytes), kServerTuple);
    {
      std::lock_guard lock(state->mutex);
      // Taken once the write has finished, so tests can compare it with the time a piece reached
      // the client.
      state->sent.push_back(std::chrono::steady_clock::now());
    }
    if (ec) co_return;
  }
  if (!script.hold_open) {
    // Ends the reply for a client that reads until the connection closes, while this side can go
    // on reading. TLS streams have no such call, so it is compiled for plain sockets alone; over
    // TLS a reply needs its own length or chunked framing to have an end.
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      error_code ignored;
      s.shutdown(tcp::socket::shutdown_send, ignored);
    }
  }
  // Whatever else the client sends on this connection is noted; a stalled
  // upstream just waits here until the client goes.
  char chunk[4096];
  while (true) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(chunk), kServerTuple);
    if (n > 0) {
      std::lock_guard lock(state->mutex);
      state->trailing.append(chunk, n);
    }
    if (ec) break;
  }
}

asio::awaitable<void> upstream_connection(tcp::socket socket, std::shared_ptr<FakeUpstream::State> state) {
  {
    std::lock_guard lock(state->mutex);
    // Counted before the handshake, so clients that reject the certificate count too.
    ++state->connections;
  }
  if (state->tls) {
    asio::ssl::stream<tcp::socket> s(std::move(socket), *state->tls);
    auto [ec] = co_await s.async_handshake(asio::ssl::stream_base::server, kServerTuple);
    if (ec) co_return;
    co_await serve_upstream(s, state);
    error_code ignored;
    s.lowest_layer().close(ignored);
  } else {
    co_await serve_upstream(socket, state);
  }
}

}  // namespace

FakeUpstream::FakeUpstream(ServerLoop& loop, Responder responder, std::shared_ptr<asio::ssl::context> tls)
    : state_(std::make_shared<State>(loop.io())) {
  // Both settings go in before accept_loop is spawned, because the loop's thread may serve a
  // client right after that.
  state_->responder = std::move(responder);
  state_->tls = std::move(tls);
  port_ = state_->acceptor.local_endpoint().port();
  asio::co_spawn(loop.io(), accept_loop(state_, upstream_connection), asio::detached);
}

FakeUpstream::~FakeUpstream() { close_acceptor(state_); }

std::vector<std::string> FakeUpstream::requests() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy made under the lock, as the loop's thread may add to the list at any moment.
  return state_->requests;
}

std::size_t FakeUpstream::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

std::string FakeUpstream::trailing() const {
  std::lock_guard lock(state_->mutex);
  return state_->trailing;
}

std::vector<std::chrono::steady_clock::time_point> FakeUpstream::sent_times() const {
  std::lock_guard lock(state_->mutex);
  return state_->sent;
}

// ---- HTTP proxy -------------------------------------------------------------

struct HttpProxy::State {
  explicit State(asio::io_context& io) : acceptor(listen_loopback(io)) {}
  tcp::acceptor acceptor;
  ProxyOptions options;
  mutable std::mutex mutex;
  // Filled before the credentials are checked, so requests answered with 407 are listed too.
  std::vector<std::string> heads;
};

namespace {

// Encodes the proxy credentials for comparison. Three bytes become four characters of six bits
// each: "a:b" gives "YTpi".
std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  while (i + 2 < in.size()) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    i += 3;
  }
  // One byte left over gives two characters and two "=", as "a" gives "YQ=="; two bytes give three
  // characters and one "=". With nothing left neither branch runs.
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

template <class Stream>
asio::awaitable<void> serve_proxy(Stream& client, std::shared_ptr<HttpProxy::State> state) {
  std::string extra;
  auto head = co_await read_head(client, extra);
  if (!head) co_return;
  {
    std::lock_guard lock(state->mutex);
    state->heads.push_back(*head);
  }
  if (state->options.credentials) {
    auto given = header_value(*head, "proxy-authorization");
    // A missing header is nullopt, which differs from any string, so it is refused like a wrong
    // one. The connection ends after the 407, and a retry needs a new one.
    if (given != "Basic " + base64(*state->options.credentials)) {
      std::string reply = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"t\"\r\n"
                          "Content-Length: 0\r\n\r\n";
      co_await asio::async_write(client, asio::buffer(reply), kServerTuple);
      co_return;
    }
  }
  // Splits the request line at its first two spaces. For "CONNECT h:443 HTTP/1.1" they are at 7
  // and 13, so the target is the 5 characters from 8.
  auto sp1 = head->find(' ');
  auto sp2 = head->find(' ', sp1 + 1);
  std::string method = head->substr(0, sp1);
  std::string target = head->substr(sp1 + 1, sp2 - sp1 - 1);
  std::string authority = target;
  if (method != "CONNECT") {
    auto start = target.find("://");
    authority = target.substr(start + 3, target.find('/', start + 3) - start - 3);
  }
  // Uses the last colon so that "[::1]:443" splits before the port; dial takes the brackets off.
  auto colon = authority.rfind(':');
  std::string host = authority.substr(0, colon);
  std::string port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
  // Dials before answering, so that an unreachable target gives a 502 and not a tunnel that breaks
  // at once.
  auto upstream = co_await dial(host, port);
  if (!upstream) {
    std::string reply = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    co_await asio::async_write(client, asio::buffer(reply), kServerTuple);
    co_return;
  }
  if (method == "CONNECT") {
    // reply_extra goes out in the same write, right behind the blank line, so a client may receive
    // its first tunnel bytes together with the reply head and must keep them.
    std::string reply = "HTTP/1.1 200 Connection established\r\nProxy-Agent: test\r\nX-Note: ok\r\n\r\n" +
                        state->options.reply_extra;
    co_await asio::async_write(client, asio::buffer(reply), kServerTuple);
  } else {
    // The request is passed on as it came, with the full URL and the proxy headers. Body bytes
    // already read with the head have to be included, since relay sees just what is still in the
    // socket.
    std::string forward = *head + extra;
    co_await asio::async_write(*upstream, asio::buffer(forward), kServerTuple);
  }
  co_await relay(client, *upstream);
}

asio::awaitable<void> proxy_connection(tcp::socket socket, std::shared_ptr<HttpProxy::State> state) {
  // This TLS is between the client and the proxy itself. A tunnelled TLS session then runs inside
  // it, and relay carries its bytes without looking at them.
  if (state->options.tls) {
    asio::ssl::stream<tcp::socket> s(std::move(socket), *state->options.tls);
    auto [ec] = co_await s.async_handshake(asio::ssl::stream_base::server, kServerTuple);
    if (ec) co_return;
    co_await serve_proxy(s, state);
  } else {
    co_await serve_proxy(socket, state);
  }
}

}  // namespace

HttpProxy::HttpProxy(ServerLoop& loop, ProxyOptions options) : state_(std::make_shared<State>(loop.io())) {
  state_->options = std::move(options);
  port_ = state_->acceptor.local_endpoint().port();
  asio::co_spawn(loop.io(), accept_loop(state_, proxy_connection), asio::detached);
}

HttpProxy::~HttpProxy() { close_acceptor(state_); }

std::vector<std::string> HttpProxy::heads() const {
  std::lock_guard lock(state_->mutex);
  return state_->heads;
}

// ---- SOCKS5 proxy -----------------------------------------------------------

struct Socks5Proxy::State {
  explicit State(asio::io_context& io) : acceptor(listen_loopback(io)) {}
  tcp::acceptor acceptor;
  std::optional<std::pair<std::string, std::string>> credentials;
  mutable std::mutex mutex;
  std::vector<std::string> targets;
};

namespace {

std::string address_text(int family, const std::string& bytes) {
  // Sized for the longest IPv6 text, so it fits both families. bytes must hold 4 bytes for AF_INET
  // and 16 for AF_INET6.
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(family, bytes.data(), text, sizeof text);
  return text;
}

asio::awaitable<bool> read_exact(tcp::socket& s, std::string& out, std::size_t n) {
  out.assign(n, '\0');
  // async_read completes once the whole buffer is filled or an error comes, so a short message
  // gives false. A length of 0 succeeds at once, which lets empty user names and passwords
  // through.
  auto [ec, got] = co_await asio::async_read(s, asio::buffer(out), kServerTuple);
  co_return !ec;
}

// Follows the SOCKS5 exchange in order: greeting, choice of method, optional login, request,
// reply, then the tunnel. Every field is read at its exact length, so tunnel bytes sent early stay
// in the socket for relay.
asio::awaitable<void> socks_connection(tcp::socket client, std::shared_ptr<Socks5Proxy::State> state) {
  std::string b;
  if (!co_await read_exact(client, b, 2) || b[0] != 5) co_return;
  std::string methods;
  // The second byte is a count. Without the unsigned cast, values above 127 could turn negative
  // and then into a huge length.
  if (!co_await read_exact(client, methods, static_cast<unsigned char>(b[1]))) co_return;
  // In SOCKS5, method 0 is no login and 2 is user name and password. The client must offer the one
  // this proxy was set up for; offering just the other is refused.
  const char wanted = state->credentials ? 2 : 0;
  if (methods.find(wanted) == std::string::npos) {
    std::string refusal("\x05\xff", 2);
    co_await asio::async_write(client, asio::buffer(refusal), kServerTuple);
    co_return;
  }
  // Built from a list of characters, so that method 0 counts as a byte instead of ending the
  // string.
  std::string choice = {'\x05', wanted};
  co_await asio::async_write(client, asio::buffer(choice), kServerTuple);
  if (state->credentials) {
    std::string user, pass;
    if (!co_await read_exact(client, b, 2)) co_return;
    if (!co_await read_exact(client, user, static_cast<unsigned char>(b[1]))) co_return;
    if (!co_await read_exact(client, b, 1)) co_return;
    if (!co_await read_exact(client, pass, static_cast<unsigned char>(b[0]))) co_return;
    bool good = user == state->credentials->first && pass == state->credentials->second;
    // In the login reply 0 means success and any other value failure.
    std::string verdict = {'\x01', good ? '\x00' : '\x01'};
    co_await asio::async_write(client, asio::buffer(verdict), kServerTuple);
    if (!good) co_return;
  }
  // The four bytes are version, command, a reserved byte and the address type. Command 1 is
  // CONNECT; others are dropped without a reply.
  if (!co_await read_exact(client, b, 4) || b[1] != 1) co_return;
  std::string host, kind;
  if (b[3] == 1) {
    std::string a;
    if (!co_await read_exact(client, a, 4)) co_return;
    host = address_text(AF_INET, a);
    // The kind goes into the record so that tests can tell whether the client resolved the name
    // itself or left that to the proxy.
    kind = "ipv4";
  } else if (b[3] == 3) {
    std::string len;
    if (!co_await read_exact(client, len, 1)) co_return;
    if (!co_await read_exact(client, host, static_cast<unsigned char>(len[0]))) co_return;
    kind = "domain";
  } else if (b[3] == 4) {
    std::string a;
    if (!co_await read_exact(client, a, 16)) co_return;
    host = address_text(AF_INET6, a);
    kind = "ipv6";
  } else {
    co_return;
  }
  std::string p;
  if (!co_await read_exact(client, p, 2)) co_return;
  // The port has its high byte first: 0x01 0xBB is 1 * 256 + 187 = 443.
  unsigned port = (static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]);
  {
    std::lock_guard lock(state->mutex);
    // Recorded before dialling, so targets that cannot be reached are listed too. An entry looks
    // like "domain:localhost:443".
    state->targets.push_back(kind + ":" + host + ":" + std::to_string(port));
  }
  auto upstream = co_await dial(host, std::to_string(port));
  std::string reply("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  // Code 5 is "connection refused" and stands for any failed dial, a failed name lookup included.
  if (!upstream) reply[1] = 5;
  co_await asio::async_write(client, asio::buffer(reply), kServerTuple);
  if (!upstream) co_return;
  co_await relay(client, *upstream);
}

}  // namespace

Socks5Proxy::Socks5Proxy(ServerLoop& loop, std::optional<std::pair<std::string, std::string>> credentials)
    : state_(std::make_shared<State>(loop.io())) {
  state_->credentials = std::move(credentials);
  port_ = state_->acceptor.local_endpoint().port();
  asio::co_spawn(loop.io(), accept_loop(state_, socks_connection), asio::detached);
}

Socks5Proxy::~Socks5Proxy() { close_acceptor(state_); }

std::vector<std::string> Socks5Proxy::targets() const {
  std::lock_guard lock(state_->mutex);
  return state_->targets;
}

// ---- a listener that never accepts ------------------------------------------

UnacceptingListener::UnacceptingListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd_, 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  // addr now carries the real port, and the filling connections below use it as their destination.
  port_ = ntohs(addr.sin_port);
  // Fill the accept queue; further handshakes are dropped by the kernel.
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because a connect to a full queue would otherwise hang the constructor.
    // Several are made since a backlog of 0 still lets a connection through on Linux.
    int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Kept open until the destructor so that they hold their places in the queue.
    fillers_.push_back(f);
  }
  ::usleep(50 * 1000);
}

UnacceptingListener::~UnacceptingListener() {
  for (int f : fillers_) ::close(f);
  ::close(fd_);
}

// ---- nghttpd ------------------------------------------------------------------

Http2Server::Http2Server(const TestPki& pki, const std::filesystem::path& htdocs) {
  port_ = closed_port();
  // Relies on TestPki having put the server's key and certificate next to the CA file.
  const auto dir = pki.ca_file().parent_path();
  // nghttpd takes the port, then the private key, then the certificate, in this order.
  std::vector<std::string> args = {"nghttpd", "-d", htdocs.string(), std::to_string(port_),
                                   (dir / "server.key").string(), (dir / "server.pem").string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // pid_ is set just when the spawn worked; otherwise the wait below is skipped and ready_ is not
  // set.
  if (posix_spawnp(&pid, "nghttpd", &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  // Starting the process does not mean that it listens yet, so the port is probed up to 100 times
  // with 50 ms between tries, about 5 seconds in all. Running out of tries does not throw.
  for (int i = 0; i < 100 && pid_ > 0; ++i) {
    if (port_accepts(port_)) {
      ready_ = true;
      break;
    }
    ::usleep(50 * 1000);
  }
}

Http2Server::~Http2Server() {
  // The check also protects other processes, since kill treats 0 and negative numbers as whole
  // groups.
  if (pid_ > 0) {
    ::kill(static_cast<pid_t>(pid_), SIGTERM);
    // Waiting reaps the child and makes sure it has gone before the next test starts.
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid_), &status, 0);
  }
}

}  // namespace velmora::testing
