#include "proxy/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <atomic>
#include <charconv>
#include <ctime>

#include "base/exception_text.hpp"
#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/time.hpp"
#include "proxy/blocking.hpp"
#include "proxy/usage/logger.hpp"
#include "proxy/clients/http_client.hpp"
#include "proxy/failover_switch.hpp"
#include "proxy/io_pool.hpp"
#include "proxy/messages.hpp"
#include "proxy/provider_router.hpp"
#include "proxy/providers/codex_chat_history.hpp"
#include "proxy/providers/gemini_shadow.hpp"

namespace velmora::proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using base::msg::fill;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// Beast's default of 8 KiB is too small for the heads some tools send.
constexpr std::uint32_t kHeaderLimit = 256 * 1024;
// Room of a connection's read buffer. Beast reads at most what the buffer
// has room for (512 bytes at the least), and a buffer grown only as asked
// stays near that: a request of a few KiB took one read per 512 bytes.
// The buffer starts with room for a usual head and grows to hold a body of
// known length in one piece, up to the largest single read.
constexpr std::size_t kHeadReadRoom = 4 * 1024;
constexpr std::size_t kBodyReadRoom = 64 * 1024;
constexpr auto kStopWait = std::chrono::seconds(5);
constexpr auto kAcceptBackoff = std::chrono::milliseconds(50);
constexpr auto kLogRoomPoll = std::chrono::milliseconds(2);
constexpr auto kLogRoomLimit = std::chrono::seconds(1);

std::string error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category())
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  return ec.message();
}

std::string describe(std::exception_ptr e) {
  return base::exception_message(e).value_or("task ended by an exception that is not a std::exception");
}

// "listen_address:listen_port" read as a socket address: an IPv4 address
// or a bracketed IPv6 address, a colon and a decimal port.
std::optional<tcp::endpoint> parse_socket_address(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  std::uint16_t number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size()) return std::nullopt;
  boost::system::error_code parse_ec;
  asio::ip::address addr;
  if (text.starts_with('[')) addr = asio::ip::make_address_v6(std::string(host), parse_ec);
  else addr = asio::ip::make_address_v4(std::string(host), parse_ec);
  if (parse_ec) return std::nullopt;
  return tcp::endpoint(addr, number);
}

std::string endpoint_text(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

// The Date header value, formatted once a second per thread.
std::string_view http_date() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local std::time_t last = -1;
  thread_local char text[32];
  thread_local std::size_t length = 0;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    int n = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                          kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    length = n > 0 ? static_cast<std::size_t>(n) : 0;
    last = now;
  }
  return {text, length};
}

template <class Message>
void finish_head(Message& msg, const ProxyResponse& res, unsigned version, bool keep_alive) {
  msg.result(res.status);
  msg.version(version);
  msg.set(http::field::date, http_date());
  msg.keep_alive(keep_alive);
}

// A whole body, with its length.
asio::awaitable<bool> write_whole_response(tcp::socket& socket, ProxyResponse& res, unsigned version, bool keep_alive,
                                           bool head_only) {
  http::response<http::string_body, Fields> msg;
  static_cast<Fields&>(msg) = std::move(res.headers);
  finish_head(msg, res, version, keep_alive);
  msg.body() = std::move(res.body);
  msg.prepare_payload();
  if (head_only) msg.body().clear();
  auto [ec, n] = co_await http::async_write(socket, msg, tuple_awaitable);
  co_return !ec;
}

// A body sent as it is produced, in chunks.
asio::awaitable<bool> write_streamed_response(tcp::socket& socket, ProxyResponse& res, unsigned version,
                                              bool keep_alive, bool head_only) {
  http::response<http::empty_body, Fields> msg;
  static_cast<Fields&>(msg) = std::move(res.headers);
  finish_head(msg, res, version, keep_alive);
  msg.chunked(true);
  http::response_serializer<http::empty_body, Fields> serializer(msg);
  auto [head_ec, head_n] = co_await http::async_write_header(socket, serializer, tuple_awaitable);
  if (head_ec) co_return false;
  if (head_only) co_return true;
  for (;;) {
    ProxyResult<std::optional<std::string>> next = co_await res.stream->next();
    // A failed stream ends without its last chunk, so that the client sees
    // the stream broken rather than complete.
    if (!next) co_return false;
    if (!*next) break;
    if ((*next)->empty()) continue;
    auto [ec, n] = co_await asio::async_write(socket, http::make_chunk(asio::buffer(**next)), tuple_awaitable);
    if (ec) co_return false;
  }
  auto [end_ec, end_n] = co_await asio::async_write(socket, http::make_chunk_last(), tuple_awaitable);
  co_return !end_ec;
}

// Writes the response; false when the connection cannot go on. The two
// forms are coroutines apart, so that a whole reply's frame does not carry
// the stream's serializer.
asio::awaitable<bool> write_response(tcp::socket& socket, ProxyResponse& res, unsigned version, bool keep_alive,
                                     bool head_only) {
  if (res.stream) return write_streamed_response(socket, res, version, keep_alive, head_only);
  return write_whole_response(socket, res, version, keep_alive, head_only);
}

// A body above the limit is answered 413 and the connection closed: the
// rest of the body is not read.
asio::awaitable<void> refuse_oversized(tcp::socket& socket, unsigned version) {
  auto text = fill(msg::kBodyTooLarge, {std::to_string(kRequestBodyLimit)});
  ProxyResponse res = ProxyResponse::json(413, proxy_error_into_response(ProxyError::invalid_request(text)).body);
  co_await write_response(socket, res, version, false, false);
}

bool quiet_end(const boost::system::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::connection_reset || ec == asio::error::eof ||
         ec == asio::error::operation_aborted;
}

bool is_loopback_peer(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
  return address.is_loopback();
}

// Compared in constant time, so that the answer's timing tells nothing.
bool token_matches(const Request& request, const std::string& token) {
  auto sent = request.find(kAccessTokenHeader);
  if (sent == request.end()) return false;
  std::string_view given(sent->value().data(), sent->value().size());
  if (given.size() != token.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

// While the request-log writer is behind by its whole capacity, a request
// waits for it (in short steps, at most kLogRoomLimit): under a load the
// database cannot follow, requests slow down to its pace instead of their
// rows being refused. A writer that is stuck (the database locked by
// another program) delays requests by the limit but never stops them.
asio::awaitable<void> wait_for_log_room(const ProxyServerState& state) {
  const auto& writer = state.request_log;
  if (!writer || !writer->backlogged()) co_return;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  const auto give_up = std::chrono::steady_clock::now() + kLogRoomLimit;
  while (writer->backlogged() && std::chrono::steady_clock::now() < give_up) {
    pause.expires_after(kLogRoomPoll);
    co_await pause.async_wait(tuple_awaitable);
  }
}

// One connection: requests one after another until the client closes,
// asks to close, or breaks the protocol.
asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<ProxyRouter> router) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  // A peer off loopback is served only with the access token; without a
  // token the server listens on loopback alone.
  bool remote = false;
  if (router->state().deps->remote_access_token) {
    auto peer = socket.remote_endpoint(ignored);
    remote = ignored || !is_loopback_peer(peer.address());
  }
  beast::flat_buffer buffer;
  buffer.reserve(kHeadReadRoom);
  // The header lines of this connection's requests. Each request is done
  // with (its handler's work ended) before the next is parsed, all on this
  // connection's thread, and the pool outlives them all.
  std::pmr::unsynchronized_pool_resource field_pool;
  std::string failure;
  try {
    for (;;) {
      http::request_parser<http::string_body, FieldsAllocator> parser(
          std::piecewise_construct, std::make_tuple(), std::make_tuple(FieldsAllocator(&field_pool)));
      parser.header_limit(kHeaderLimit);
      parser.body_limit(kRequestBodyLimit);
      auto [head_ec, head_n] = co_await http::async_read_header(socket, buffer, parser, tuple_awaitable);
      if (head_ec == http::error::body_limit) {
        co_await refuse_oversized(socket, parser.get().version());
        break;
      }
      if (head_ec) {
        if (!quiet_end(head_ec)) failure = head_ec.message();
        break;
      }
      unsigned version = parser.get().version();
      auto expect = parser.get().find(http::field::expect);
      if (expect != parser.get().end() && beast::iequals(expect->value(), "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [ec, n] = co_await asio::async_write(socket, asio::buffer(kContinue), tuple_awaitable);
        if (ec) break;
      }
      if (!parser.is_done()) {
        if (auto length = parser.content_length_remaining()) {
          const std::uint64_t want = std::min<std::uint64_t>(buffer.size() + *length, kBodyReadRoom);
          if (want > buffer.capacity()) buffer.reserve(static_cast<std::size_t>(want));
        }
        auto [body_ec, body_n] = co_await http::async_read(socket, buffer, parser, tuple_awaitable);
        if (body_ec == http::error::body_limit) {
          co_await refuse_oversized(socket, version);
          break;
        }
        if (body_ec) {
          if (!quiet_end(body_ec)) failure = body_ec.message();
          break;
        }
      }
      Request request = parser.release();
      if (remote && !token_matches(request, *router->state().deps->remote_access_token)) {
        ProxyResponse res = ProxyResponse::json(
            403, proxy_error_into_response(ProxyError::auth_error(std::string(msg::kAccessTokenRequired))).body);
        co_await write_response(socket, res, version, false, false);
        break;
      }
      bool keep_alive = request.keep_alive();
      bool head_only = request.method() == http::verb::head;
      co_await wait_for_log_room(router->state());
      ProxyResponse res = co_await router->serve(std::move(request));
      bool written = co_await write_response(socket, res, version, keep_alive, head_only);
      if (!written || !keep_alive) break;
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) base::log::debug(msg::kServerTarget, "{}", fill(msg::kConnectionError, {"SRV-006", failure}));
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

}  // namespace

struct ProxyServer::Running {
  explicit Running(asio::io_context& io) : ended(io, 1) {}
  std::shared_ptr<tcp::acceptor> acceptor;
  std::atomic<bool> stopping{false};
  // Receives one value when the accept loop ends: the failure text of an
  // abnormal end, else the empty text.
  asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)> ended;

  void signal_stop() {
    stopping = true;
    asio::post(acceptor->get_executor(), [acceptor = acceptor] {
      boost::system::error_code ignored;
      acceptor->close(ignored);
    });
  }
};

namespace {

// The connections never hold the pool: the loop does, so that the pool is
// never released on one of its own threads.
asio::awaitable<void> accept_loop(asio::io_context& io, std::shared_ptr<IoPool> pool,
                                  std::shared_ptr<tcp::acceptor> acceptor, const std::atomic<bool>& stopping,
                                  std::shared_ptr<ProxyRouter> router) {
  for (;;) {
    asio::any_io_executor home = pool ? asio::any_io_executor(pool->next().get_executor())
                                      : asio::any_io_executor(asio::make_strand(io));
    auto [ec, socket] = co_await acceptor->async_accept(home, tuple_awaitable);
    if (stopping) break;
    if (ec) {
      base::log::error(msg::kServerTarget, "{}", fill(msg::kAcceptFailed, {"SRV-005", error_text(ec)}));
      asio::steady_timer backoff(co_await asio::this_coro::executor, kAcceptBackoff);
      co_await backoff.async_wait(tuple_awaitable);
      if (stopping) break;
      continue;
    }
    auto executor = socket.get_executor();
    asio::co_spawn(executor, serve_connection(std::move(socket), router), asio::detached);
  }
  const auto& state = router->state();
  state.status->update([](ProxyStatus& s) { s.running = false; });
  state.start_time->write(std::nullopt);
}

}  // namespace

ProxyServer::ProxyServer(asio::io_context& io, records::ProxyConfig config, std::shared_ptr<database::Database> db,
                         ServerDeps deps, RouteHandlers handlers, std::shared_ptr<IoPool> pool)
    : io_(io), pool_(std::move(pool)), config_(config), handlers_(std::move(handlers)) {
  if (!deps.blocking) deps.blocking = std::make_shared<BlockingPool>();
  if (!deps.http_clients) {
    deps.http_clients = std::make_shared<HttpClientHub>();
    (void)deps.http_clients->init_http_client(std::nullopt);
  }
  if (!deps.hyper_client) deps.hyper_client = std::make_shared<const HyperClient>();
  state_.provider_router = std::make_shared<ProviderRouter>(db);
  state_.failover_manager = new_failover_switch_manager(db);
  state_.gemini_shadow = std::make_shared<GeminiShadowStore>();
  state_.codex_chat_history = std::make_shared<CodexChatHistoryStore>();
  state_.db = std::move(db);
  state_.config = std::make_shared<Guarded<records::ProxyConfig>>(std::move(config));
  state_.status = std::make_shared<Guarded<ProxyStatus>>();
  state_.start_time = std::make_shared<Guarded<std::optional<std::chrono::steady_clock::time_point>>>();
  state_.current_providers = std::make_shared<Guarded<ServingProviders>>();
  state_.deps = std::make_shared<const ServerDeps>(std::move(deps));
  if (state_.db) {
    state_.request_log = usage::RequestLogWriter::start(state_.db);
    state_.provider_router->attach_writer(state_.request_log);
  }
}

ProxyServer::~ProxyServer() {
  // Dropping the signal ends the accept loop.
  if (shutdown_) shutdown_->signal_stop();
}

std::shared_ptr<ProxyServer> new_proxy_server(asio::io_context& io, records::ProxyConfig config,
                                              std::shared_ptr<database::Database> db, ServerDeps deps,
                                              RouteHandlers handlers, std::shared_ptr<IoPool> pool) {
  return std::make_shared<ProxyServer>(io, std::move(config), std::move(db), std::move(deps), std::move(handlers),
                                       std::move(pool));
}

asio::awaitable<ProxyResult<ProxyServerInfo>> start_proxy_server_core(ProxyServer& server) {
  {
    std::lock_guard lock(server.mutex_);
    if (server.shutdown_) co_return std::unexpected(ProxyError::already_running());
  }
  const auto& config = server.config_;
  std::string address_text = config.listen_address + ":" + std::to_string(config.listen_port);
  auto endpoint = parse_socket_address(address_text);
  if (!endpoint)
    co_return std::unexpected(ProxyError::bind_failed(fill(msg::kInvalidAddress, {"invalid socket address syntax"})));
  // Served on loopback only unless the user opted in to more: the routes
  // take the tools' requests without authentication.
  if (!endpoint->address().is_loopback() && !server.state_.deps->remote_access_token)
    co_return std::unexpected(ProxyError::bind_failed(fill(msg::kNotLoopback, {config.listen_address})));

  auto running = std::make_shared<ProxyServer::Running>(server.io_);
  running->acceptor = std::make_shared<tcp::acceptor>(asio::make_strand(server.io_));
  auto& acceptor = *running->acceptor;
  boost::system::error_code ec;
  acceptor.open(endpoint->protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(*endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return std::unexpected(ProxyError::bind_failed(error_text(ec)));
  auto bound = acceptor.local_endpoint(ec);
  if (ec) co_return std::unexpected(ProxyError::bind_failed(error_text(ec)));

  base::log::info(msg::kServerTarget, "{}", fill(msg::kServerStarted, {"SRV-001", endpoint_text(bound)}));
  if (server.state_.deps->set_local_proxy_port) server.state_.deps->set_local_proxy_port(bound.port());
  {
    std::lock_guard lock(server.mutex_);
    server.shutdown_ = running;
  }
  server.state_.status->update([&](ProxyStatus& s) {
    s.running = true;
    s.address = config.listen_address;
    s.port = bound.port();
  });
  server.state_.start_time->write(std::chrono::steady_clock::now());

  auto router = build_proxy_router(server.state_, server.handlers_);
  auto loop = accept_loop(server.io_, server.pool_, running->acceptor, running->stopping, std::move(router));
  asio::co_spawn(running->acceptor->get_executor(), std::move(loop), [running](std::exception_ptr e) {
    running->ended.try_send(boost::system::error_code{}, e ? describe(e) : std::string());
  });
  {
    std::lock_guard lock(server.mutex_);
    server.loop_ = running;
  }
  co_return ProxyServerInfo{config.listen_address, bound.port(), base::format_rfc3339(base::utc_now())};
}

asio::awaitable<ProxyResult<void>> stop_proxy_server_core(ProxyServer& server) {
  std::shared_ptr<ProxyServer::Running> signal;
  {
    std::lock_guard lock(server.mutex_);
    signal = std::move(server.shutdown_);
  }
  if (!signal) co_return std::unexpected(ProxyError::not_running());
  signal->signal_stop();
  std::shared_ptr<ProxyServer::Running> loop;
  {
    std::lock_guard lock(server.mutex_);
    loop = std::move(server.loop_);
  }
  if (!loop) co_return ProxyResult<void>{};

  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer limit(co_await asio::this_coro::executor, kStopWait);
  auto which = co_await (loop->ended.async_receive(tuple_awaitable) || limit.async_wait(tuple_awaitable));
  if (which.index() == 1) {
    base::log::warn(msg::kServerTarget, "{}", fill(msg::kStopTimeoutWarn, {"SRV-003"}));
    co_return std::unexpected(ProxyError::stop_timeout());
  }
  auto [ec, failure] = std::get<0>(which);
  if (!failure.empty()) {
    base::log::warn(msg::kServerTarget, "{}", fill(msg::kStopTaskFailed, {"SRV-004", failure}));
    co_return std::unexpected(ProxyError::stop_failed(failure));
  }
  // The rows queued so far reach the database before the stop is
  // reported: a quit right after it loses none of them.
  if (auto writer = server.state_.request_log) {
    auto flush = [writer] { writer->flush(); };
    if (server.state_.deps->blocking) {
      co_await run_blocking(*server.state_.deps->blocking, flush);
    } else {
      flush();
    }
  }
  base::log::info(msg::kServerTarget, "{}", fill(msg::kServerStopped, {"SRV-002"}));
  co_return ProxyResult<void>{};
}

ProxyStatus get_proxy_server_status(const ProxyServer& server) {
  const auto& state = server.state();
  ProxyStatus copy = state.status->read();
  if (auto started = state.start_time->read())
    copy.uptime_seconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *started).count());
  state.current_providers->with_read([&](const ServingProviders& map) {
    for (const auto& [app, provider] : map) copy.active_targets.push_back({app, provider.second, provider.first});
  });
  return copy;
}

void update_server_config(ProxyServer& server, records::ProxyConfig config) {
  server.state().config->write(std::move(config));
}

}  // namespace velmora::proxy
