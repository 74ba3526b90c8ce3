#include "proxy/clients/h1_client.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "proxy/clients/byte_stream.hpp"
#include "proxy/clients/curl_client.hpp"
#include "proxy/clients/reply_parser.hpp"
#include "proxy/clients/url.hpp"

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace velmora::proxy::detail {

namespace {

using H1Clock = std::chrono::steady_clock;
constexpr auto kH1Tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kH1ReadSize = 16 * 1024;
constexpr int kH1MaxRedirects = 10;
// libcurl's default for how long an unused connection may be reused.
constexpr std::chrono::seconds kH1MaxIdleAge{118};
// How often idle connections of every host are looked over for age.
constexpr std::chrono::seconds kH1SweepEvery{5};

long h1_elapsed_ms(H1Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(H1Clock::now() - since).count());
}

// ---- URLs, read with libcurl's own parser so that the target and the Host
// line are the ones libcurl would write.

class CurlUrlHandle {
 public:
  CurlUrlHandle() : handle_(curl_url()) {}
  ~CurlUrlHandle() { curl_url_cleanup(handle_); }
  CurlUrlHandle(const CurlUrlHandle&) = delete;
  CurlUrlHandle& operator=(const CurlUrlHandle&) = delete;
  CURLU* get() const { return handle_; }

  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(handle_, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  }

 private:
  CURLU* handle_;
};

struct H1Url {
  std::string url;  // as libcurl writes it back
  std::string host;  // as in the URL: IPv6 in brackets
  std::uint16_t port = 80;
  std::string target;  // path and query
  std::string host_line;  // the Host value libcurl sends
};

bool plain_host(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == '%') return false;
  }
  return true;
}

// The URL when this road can serve it: http, an ASCII host, no user
// information (libcurl would turn it into credentials).
std::optional<H1Url> read_h1_url(const CurlUrlHandle& h) {
  auto scheme = h.part(CURLUPART_SCHEME);
  if (!scheme || *scheme != "http") return std::nullopt;
  if (h.part(CURLUPART_USER) || h.part(CURLUPART_PASSWORD) || h.part(CURLUPART_OPTIONS) || h.part(CURLUPART_ZONEID)) {
    return std::nullopt;
  }
  auto host = h.part(CURLUPART_HOST);
  auto port_text = h.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto path = h.part(CURLUPART_PATH);
  auto url = h.part(CURLUPART_URL);
  if (!host || !plain_host(*host) || !port_text || !path || !url) return std::nullopt;
  H1Url out;
  unsigned long port = std::strtoul(port_text->c_str(), nullptr, 10);
  if (port == 0 || port > 65535) return std::nullopt;
  out.port = static_cast<std::uint16_t>(port);
  for (char c : *path) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return std::nullopt;
  }
  out.target = *path;
  if (auto query = h.part(CURLUPART_QUERY)) {
    for (char c : *query) {
      auto u = static_cast<unsigned char>(c);
      if (u <= 0x20 || u >= 0x7f) return std::nullopt;
    }
    out.target += "?" + *query;
  }
  out.host = *host;
  out.host_line = out.port == 80 ? out.host : out.host + ":" + std::to_string(out.port);
  out.url = std::move(*url);
  return out;
}

std::optional<H1Url> read_h1_url_text(const std::string& text) {
  // libcurl would guess a scheme for a URL without one; such rare URLs
  // stay with it.
  if (text.find("://") == std::string::npos) return std::nullopt;
  CurlUrlHandle h;
  if (curl_url_set(h.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  return read_h1_url(h);
}

// The reading depends on the text alone, and a tool sends its requests to
// one or two upstream URLs: the last few readings of each thread are kept.
std::optional<H1Url> parse_h1_url(const std::string& text) {
  struct Reading {
    std::string text;
    std::optional<H1Url> url;
  };
  constexpr std::size_t kKept = 8;
  thread_local std::array<Reading, kKept> kept;
  thread_local std::size_t next = 0;
  for (const auto& r : kept)
    if (!r.text.empty() && r.text == text) return r.url;
  auto url = read_h1_url_text(text);
  kept[next] = Reading{text, url};
  next = (next + 1) % kKept;
  return url;
}

// Where a Location leads from `base`, resolved as libcurl resolves it.
std::expected<std::string, std::string> resolve_location(const std::string& base, const std::string& location) {
  CurlUrlHandle h;
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_OK) rc = curl_url_set(h.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  auto url = h.part(CURLUPART_URL);
  if (!url) return std::unexpected(std::string(curl_url_strerror(CURLUE_MALFORMED_INPUT)));
  return std::move(*url);
}

std::string h1_host_name(std::string_view host) { return std::string(host_without_brackets(host)); }

// ---- the request head, in libcurl's order: request line, Host, Accept,
// the request's own headers in their order and case, Content-Length.

bool curl_blank(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

struct HeadRules {
  bool own_host = true;  // the request's Host header is written in place of ours
  bool credentials = true;  // Authorization and Cookie go to this host
};

// The head alone: the body is written after it from where it lies, in the
// same write, rather than copied behind it.
std::string build_h1_head(const std::string& method, const H1Url& url, const HeaderMap& headers,
                          const HeadRules& rules, const std::string* body) {
  std::string out;
  out.reserve(256 + url.target.size() + headers.text_size() + headers.size() * 4);
  out.append(method).append(" ").append(url.target).append(" HTTP/1.1\r\n");
  // The request's own Host takes the place of ours, under our name.
  auto custom_host = rules.own_host ? headers.get("host") : std::nullopt;
  if (!custom_host) out.append("Host: ").append(url.host_line).append("\r\n");
  else if (custom_host->empty()) out.append("Host:\r\n");
  else out.append("Host: ").append(*custom_host).append("\r\n");
  if (!headers.contains("accept")) out.append("Accept: */*\r\n");
  for (const auto& h : headers.entries()) {
    if (iequals_ascii(h.name, "content-length") || iequals_ascii(h.name, "transfer-encoding")) continue;
    if (iequals_ascii(h.name, "host")) continue;
    if (!rules.credentials && (iequals_ascii(h.name, "authorization") || iequals_ascii(h.name, "cookie"))) continue;
    if (h.value.empty()) {
      out.append(h.name).append(":\r\n");
      continue;
    }
    // A value of white space alone is how a header is removed.
    if (curl_blank(h.value)) continue;
    out.append(h.name).append(": ").append(h.value).append("\r\n");
  }
  if (body) out.append("Content-Length: ").append(std::to_string(body->size())).append("\r\n");
  out.append("\r\n");
  return out;
}

// ---- connections

struct H1Conn {
  H1Conn(tcp::socket s, const void* ctx, std::string h, std::uint16_t p)
      : socket(std::move(s)), timer(socket.get_executor()), context(ctx), host(std::move(h)), port(p),
        buffer(new char[kH1ReadSize]) {}
  tcp::socket socket;
  asio::steady_timer timer;
  // The deadline's handler may run on another thread of a context run by
  // several: it and close() meet under this lock, never on a closed socket.
  std::mutex guard;
  std::uint64_t armed = 0;  // the deadline wait in force; older ones do nothing
  std::atomic<bool> timed_out{false};
  bool closed = false;
  const void* context;
  std::string host;
  std::uint16_t port;
  H1Clock::time_point idle_since{};
  std::unique_ptr<char[]> buffer;

  void close() {
    {
      std::lock_guard lock(guard);
      closed = true;
      ++armed;
    }
    error_code ignored;
    timer.cancel();
    socket.close(ignored);
  }
};

using ConnPtr = std::shared_ptr<H1Conn>;

// The request's deadline on its connection: when it passes, whatever the
// connection is doing is cancelled and ends as a timeout.
void arm(const ConnPtr& c, std::optional<H1Clock::time_point> deadline, const asio::any_io_executor& ex) {
  std::uint64_t mine;
  {
    std::lock_guard lock(c->guard);
    c->timed_out = false;
    mine = ++c->armed;
  }
  if (!deadline) return;
  c->timer.expires_at(*deadline);
  c->timer.async_wait(asio::bind_executor(ex, [c, mine](error_code ec) {
    if (ec) return;
    std::lock_guard lock(c->guard);
    if (c->armed != mine || c->closed) return;
    c->timed_out = true;
    error_code ignored;
    c->socket.cancel(ignored);
  }));
}

void disarm(const ConnPtr& c) {
  {
    std::lock_guard lock(c->guard);
    ++c->armed;
  }
  c->timer.cancel();
}

// Whether a kept connection still looks usable: the peer has not closed
// it and sent nothing unasked.
bool still_open(H1Conn& c) {
  char probe;
  ssize_t n = ::recv(c.socket.native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
  return false;
}

}  // namespace

// Idle connections per (execution context, host, port). Each execution
// context has a part of its own, so that the threads of the proxy, one
// context each, never wait on one another for a connection. The limit on a
// part's idle connections follows the most of its requests that ran at once
// since its last look-over, plus the client's idle allowance: every
// connection of a burst is kept for its next round, and a quiet pool sheds
// them by age.
class H1Pool : public std::enable_shared_from_this<H1Pool> {
 public:
  explicit H1Pool(HttpClientSettings settings) : settings_(std::move(settings)), id_(next_id()) {}
  ~H1Pool() {
    for (auto& [ctx, part] : parts_) {
      for (auto& idle : part->idle) {
        for (auto& c : idle.list) c->close();
      }
    }
  }

  const HttpClientSettings& settings() const { return settings_; }

  ConnPtr take(const void* ctx, const std::string& host, std::uint16_t port) {
    Part& part = part_of(ctx);
    std::vector<ConnPtr> dropped;
    ConnPtr found;
    {
      std::lock_guard lock(part.mutex);
      auto it = part.idle_for(host, port);
      if (it != part.idle.end()) {
        auto& list = it->list;
        auto now = H1Clock::now();
        while (!list.empty()) {
          ConnPtr c = std::move(list.back());
          list.pop_back();
          --part.idle_count;
          if (now - c->idle_since > kH1MaxIdleAge) {
            // Every one before it is older still.
            dropped.push_back(std::move(c));
            for (auto& older : list) dropped.push_back(std::move(older));
            part.idle_count -= list.size();
            list.clear();
            break;
          }
          if (!still_open(*c)) {
            dropped.push_back(std::move(c));
            continue;
          }
          found = std::move(c);
          break;
        }
        if (list.empty()) part.idle.erase(it);
      }
      if (found) part.checked_out();
    }
    for (auto& c : dropped) c->close();
    return found;
  }

  void opened(const void* ctx) {
    Part& part = part_of(ctx);
    std::lock_guard lock(part.mutex);
    part.checked_out();
  }

  // A connection whose reply was read to its end and that both sides keep.
  void give(ConnPtr c) {
    disarm(c);
    Part& part = part_of(c->context);
    std::vector<ConnPtr> dropped;
    bool kept = false;
    bool enroll = false;
    auto now = H1Clock::now();
    {
      std::lock_guard lock(part.mutex);
      if (part.in_use > 0) --part.in_use;
      if (now - part.last_sweep > kH1SweepEvery) {
        part.last_sweep = now;
        part.sweep(now, dropped);
        // The allowance follows what ran at once since the last look-over.
        part.peak = part.in_use;
      }
      if (part.idle_count < part.peak + static_cast<std::size_t>(std::max(0L, settings_.max_idle_connections))) {
        c->idle_since = now;
        auto it = part.idle_for(c->host, c->port);
        if (it == part.idle.end()) it = part.idle.insert(part.idle.end(), Idle{c->host, c->port, {}});
        it->list.push_back(c);
        ++part.idle_count;
        kept = true;
        enroll = !part.enrolled;
        part.enrolled = true;
      }
    }
    if (!kept) c->close();
    for (auto& d : dropped) d->close();
    if (enroll) enroll_with(*static_cast<asio::execution_context*>(const_cast<void*>(c->context)));
  }

  // A connection that ends with its request.
  void discard(const ConnPtr& c) {
    c->close();
    Part& part = part_of(c->context);
    std::lock_guard lock(part.mutex);
    if (part.in_use > 0) --part.in_use;
  }

  // The execution context is going away: its connections go with it.
  void drop_context(const void* ctx) {
    std::vector<ConnPtr> dropped;
    {
      std::lock_guard parts_lock(parts_mutex_);
      auto found = parts_.find(ctx);
      if (found == parts_.end()) return;
      Part& part = *found->second;
      std::lock_guard lock(part.mutex);
      for (auto& idle : part.idle) {
        for (auto& c : idle.list) dropped.push_back(std::move(c));
      }
      part.idle.clear();
      part.idle_count = 0;
      part.enrolled = false;
    }
    for (auto& c : dropped) c->close();
  }

 private:
  struct Idle {
    std::string host;
    std::uint16_t port;
    std::vector<ConnPtr> list;  // oldest first
  };

  struct Part {
    std::mutex mutex;
    std::vector<Idle> idle;  // one entry per host and port, a handful at most
    std::size_t idle_count = 0;
    std::size_t in_use = 0;
    std::size_t peak = 0;
    bool enrolled = false;  // its context closes its connections when it goes
    H1Clock::time_point last_sweep = H1Clock::now();

    std::vector<Idle>::iterator idle_for(const std::string& host, std::uint16_t port) {
      return std::find_if(idle.begin(), idle.end(), [&](const Idle& i) { return i.port == port && i.host == host; });
    }

    void checked_out() {
      ++in_use;
      peak = std::max(peak, in_use);
    }

    void sweep(H1Clock::time_point now, std::vector<ConnPtr>& dropped) {
      for (auto it = idle.begin(); it != idle.end();) {
        auto& list = it->list;
        auto fresh = std::find_if(list.begin(), list.end(),
                                  [&](const ConnPtr& c) { return now - c->idle_since <= kH1MaxIdleAge; });
        for (auto old = list.begin(); old != fresh; ++old) dropped.push_back(std::move(*old));
        idle_count -= static_cast<std::size_t>(fresh - list.begin());
        list.erase(list.begin(), fresh);
        it = list.empty() ? idle.erase(it) : std::next(it);
      }
    }
  };

  static std::uint64_t next_id() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
  }

  // The context's part. Parts live as long as the pool, so each thread
  // keeps the last one it used without a lock; pool ids are never reused,
  // so a kept part never outlives its pool's use.
  Part& part_of(const void* ctx) {
    struct Last {
      std::uint64_t pool = 0;
      const void* ctx = nullptr;
      Part* part = nullptr;
    };
    thread_local Last last;
    if (last.pool == id_ && last.ctx == ctx) return *last.part;
    std::lock_guard lock(parts_mutex_);
    auto& slot = parts_[ctx];
    if (!slot) slot = std::make_unique<Part>();
    last = Last{id_, ctx, slot.get()};
    return *slot;
  }

  void enroll_with(asio::execution_context& ctx);

  HttpClientSettings settings_;
  const std::uint64_t id_;
  std::mutex parts_mutex_;
  std::map<const void*, std::unique_ptr<Part>> parts_;
};

namespace {

// Lives in each execution context that holds kept connections, so that they
// are closed while the context can still close them.
class H1PoolService final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit H1PoolService(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  void enroll(std::weak_ptr<H1Pool> pool) {
    std::lock_guard lock(mutex_);
    std::erase_if(pools_, [](const std::weak_ptr<H1Pool>& p) { return p.expired(); });
    pools_.push_back(std::move(pool));
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<H1Pool>> pools;
    {
      std::lock_guard lock(mutex_);
      pools.swap(pools_);
    }
    for (auto& weak : pools) {
      if (auto pool = weak.lock()) pool->drop_context(&context());
    }
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<H1Pool>> pools_;
};

}  // namespace

void H1Pool::enroll_with(asio::execution_context& ctx) { asio::use_service<H1PoolService>(ctx).enroll(weak_from_this()); }

std::shared_ptr<H1Pool> make_h1_pool(const HttpClientSettings& settings) { return std::make_shared<H1Pool>(settings); }

namespace {

// A connection held by one request; closed unless handed back.
class Lease {
 public:
  Lease() = default;
  Lease(std::shared_ptr<H1Pool> pool, ConnPtr conn) : pool_(std::move(pool)), conn_(std::move(conn)) {}
  Lease(Lease&& other) noexcept = default;
  Lease& operator=(Lease&& other) noexcept {
    if (this != &other) {
      end();
      pool_ = std::move(other.pool_);
      conn_ = std::move(other.conn_);
    }
    return *this;
  }
  ~Lease() { end(); }

  H1Conn* operator->() const { return conn_.get(); }
  const ConnPtr& conn() const { return conn_; }
  explicit operator bool() const { return conn_ != nullptr; }

  void keep() {
    if (conn_) pool_->give(std::move(conn_));
    conn_.reset();
  }
  void end() {
    if (conn_) pool_->discard(conn_);
    conn_.reset();
  }

 private:
  std::shared_ptr<H1Pool> pool_;
  ConnPtr conn_;
};

// One request's clock, and libcurl's texts for how it ran out.
struct H1Timing {
  H1Clock::time_point start;
  std::optional<H1Clock::time_point> deadline;
  std::chrono::milliseconds connect_timeout;

  bool expired() const { return deadline && H1Clock::now() >= *deadline; }

  HttpError timeout(std::uint64_t received, std::optional<std::uint64_t> size) const {
    std::string text = "Operation timed out after " + std::to_string(h1_elapsed_ms(start)) + " milliseconds with " +
                       std::to_string(received);
    if (size) text += " out of " + std::to_string(*size);
    return HttpError{HttpError::Kind::Timeout, text + " bytes received"};
  }
};

HttpError h1_request_error(std::string text) { return HttpError{HttpError::Kind::Request, std::move(text)}; }

void tune_socket(tcp::socket& socket, const HttpClientSettings& settings) {
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  int seconds = static_cast<int>(settings.tcp_keepalive.count());
  if (seconds > 0) {
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
  }
}

using Opened = std::expected<tcp::socket, HttpError>;

asio::awaitable<Opened> dial(std::string host, std::uint16_t port) {
  const auto began = H1Clock::now();
  std::string bare = h1_host_name(host);
  auto socket = co_await connect_tcp_socket(host, port);
  if (socket) co_return std::move(*socket);
  if (socket.error().resolving)
    co_return std::unexpected(HttpError{HttpError::Kind::Connect, "Could not resolve host: " + bare});
  co_return std::unexpected(HttpError{HttpError::Kind::Connect, "Failed to connect to " + bare + " port " +
                                                                    std::to_string(port) + " after " +
                                                                    std::to_string(h1_elapsed_ms(began)) +
                                                                    " ms: Couldn't connect to server"});
}

// A new connection under the connect limit (and the request's own).
asio::awaitable<Opened> open_connection(const H1Url& url, const H1Timing& timing) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  const auto began = H1Clock::now();
  auto limit = began + timing.connect_timeout;
  if (timing.deadline && *timing.deadline < limit) limit = *timing.deadline;
  asio::steady_timer timer(ex, limit);
  auto dialing = dial(url.host, url.port);
  auto raced = co_await (std::move(dialing) || timer.async_wait(kH1Tuple));
  if (raced.index() == 0) co_return std::move(std::get<0>(raced));
  co_return std::unexpected(HttpError{HttpError::Kind::Timeout, "Failed to connect to " + h1_host_name(url.host) +
                                                                    " port " + std::to_string(url.port) + " after " +
                                                                    std::to_string(h1_elapsed_ms(began)) +
                                                                    " ms: Timeout was reached"});
}

// A reply head read off a connection, with what followed it.
struct Reply {
  Lease lease;
  std::unique_ptr<ReplyParser> parser;
  std::string in;
  // The upstream hung up while the head came: the reply is whole as it
  // stands. The socket is not read again, as a read after the end would
  // wait for a wake-up that never comes.
  bool ended = false;
};

// libcurl's words for a reply body cut short by the upstream.
std::string cut_short_text(const ReplyParser& parser) {
  if (parser.chunked()) return "transfer closed with outstanding read data remaining";
  if (auto left = parser.content_length_remaining()) {
    return "transfer closed with " + std::to_string(*left) + " bytes remaining to read";
  }
  return "Recv failure: connection closed";
}

// Why a reply could not be read, in libcurl's words where it has them.
std::string broken_reply_text(const error_code& ec) {
  namespace http = boost::beast::http;
  if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension) {
    return "Illegal or missing hexadecimal sequence in chunked-encoding";
  }
  if (ec == http::error::bad_version) return "Received HTTP/0.9 when not allowed";
  if (ec == http::error::bad_status) return "Unsupported response code in HTTP response";
  if (ec == http::error::bad_content_length) return "Invalid Content-Length: value";
  if (ec == http::error::header_limit) return "Too large response headers";
  return "Weird server reply";
}

// The request written on a connection and the reply head read back; a
// kept connection the upstream has closed meanwhile is replaced once by a
// new one, provided not a byte of reply came on it.
asio::awaitable<std::expected<Reply, HttpError>> exchange(const std::shared_ptr<H1Pool>& pool, const H1Url& url,
                                                          const std::string& head, std::string_view body,
                                                          bool head_request,
                                                          const H1Timing& timing) {
  auto ex = co_await asio::this_coro::executor;
  const void* ctx = &asio::query(ex, asio::execution::context);
  for (int attempt = 0;; ++attempt) {
    Lease lease;
    bool reused = false;
    if (attempt == 0) {
      if (auto kept = pool->take(ctx, url.host, url.port)) {
        lease = Lease(pool, std::move(kept));
        reused = true;
      }
    }
    if (!lease) {
      auto opened = co_await open_connection(url, timing);
      if (!opened) co_return std::unexpected(std::move(opened.error()));
      tune_socket(*opened, pool->settings());
      pool->opened(ctx);
      lease = Lease(pool, std::make_shared<H1Conn>(std::move(*opened), ctx, url.host, url.port));
    }
    arm(lease.conn(), timing.deadline, ex);

    const std::array<asio::const_buffer, 2> bytes{asio::buffer(head), asio::buffer(body.data(), body.size())};
    auto [write_ec, written] = co_await asio::async_write(lease->socket, bytes, kH1Tuple);
    if (write_ec) {
      if (lease->timed_out) co_return std::unexpected(timing.timeout(0, std::nullopt));
      if (reused) continue;
      co_return std::unexpected(h1_request_error("Send failure: " + write_ec.message()));
    }

    Reply reply;
    reply.parser = std::make_unique<ReplyParser>();
    reply.parser->skip(head_request);
    bool any = false;
    bool retry = false;
    bool head_cut = false;
    while (true) {
      error_code ec;
      if (feed(*reply.parser, reply.in, ec) || ec) {
        if (ec) co_return std::unexpected(h1_request_error(broken_reply_text(ec)));
        if (!reply.parser->is_header_done()) continue;
        // Interim replies (100 Continue and the like) precede the real one.
        if (reply.parser->status < 200) {
          reply.parser = std::make_unique<ReplyParser>();
          reply.parser->skip(head_request);
          continue;
        }
        break;
      }
      // A deadline that passed between two operations cancelled nothing.
      if (timing.expired()) co_return std::unexpected(timing.timeout(0, std::nullopt));
      auto [read_ec, n] = co_await lease->socket.async_read_some(asio::buffer(lease->buffer.get(), kH1ReadSize), kH1Tuple);
      if (n > 0) {
        any = true;
        reply.in.append(lease->buffer.get(), n);
        continue;
      }
      if (lease->timed_out) co_return std::unexpected(timing.timeout(0, std::nullopt));
      if (!any && reused) {
        retry = true;
        break;
      }
      if (read_ec == asio::error::eof && !head_cut && reply.parser->status != 0) {
        // A head the upstream hung up in after its status line: its
        // complete lines are the head, as libcurl takes them, and the body
        // runs to the close. The parser has taken some lines already; it
        // starts again on the head made whole.
        auto last = reply.in.rfind("\r\n");
        std::string head = reply.parser->version == HttpVersion::Http10 ? "HTTP/1.0 " : "HTTP/1.1 ";
        head += std::to_string(reply.parser->status) + " X\r\n";
        for (const auto& h : reply.parser->headers.entries()) head.append(h.name).append(": ").append(h.value).append("\r\n");
        if (last != std::string::npos) head.append(reply.in, 0, last + 2);
        reply.in = head + "\r\n";
        reply.parser = std::make_unique<ReplyParser>();
        reply.parser->skip(head_request);
        head_cut = true;
        continue;
      }
      if (read_ec == asio::error::eof) {
        co_return std::unexpected(h1_request_error(any ? "Weird server reply" : "Empty reply from server"));
      }
      co_return std::unexpected(h1_request_error("Recv failure: " + read_ec.message()));
    }
    if (retry) continue;
    // The deadline is only watched while an operation waits: a caller that
    // holds the reply without reading leaves no work behind on the loop.
    disarm(lease.conn());
    if (head_cut) {
      // Nothing more comes: the reply ends here, or fails before its head
      // is handed on, as libcurl has it.
      error_code ec;
      reply.parser->put_eof(ec);
      if (ec) co_return std::unexpected(h1_request_error(cut_short_text(*reply.parser)));
      reply.ended = true;
    }
    reply.lease = std::move(lease);
    co_return reply;
  }
}

// The body of a reply on a kept connection, read as the caller pulls. The
// connection goes back to the pool the moment the body is complete (when
// both sides keep it), and is closed when the body fails or is dropped
// unfinished.
class H1Body final : public ChunkSource {
 public:
  H1Body(Reply reply, H1Timing timing, bool request_close)
      : lease_(std::move(reply.lease)), parser_(std::move(reply.parser)), in_(std::move(reply.in)), timing_(timing),
        request_close_(request_close), ended_(reply.ended) {
    parser_->eager(true);
    if (auto length = parser_->content_length()) size_ = *length;
    settle();
  }

  asio::awaitable<std::optional<Chunk>> next() override {
    // The deadline is watched while this waits for bytes, and only then.
    bool watching = false;
    auto pause = [&] {
      if (watching && lease_) disarm(lease_.conn());
      watching = false;
    };
    while (true) {
      if (finished_) {
        pause();
        co_return std::nullopt;
      }
      if (!parser_->pending.empty()) {
        pause();
        std::string piece = std::move(parser_->pending);
        parser_->pending.clear();
        received_ += piece.size();
        co_return Chunk(std::move(piece));
      }
      if (parser_->is_done()) {
        pause();
        finished_ = true;
        co_return std::nullopt;
      }
      error_code ec;
      if (feed(*parser_, in_, ec)) {
        settle();
        continue;
      }
      if (ec) co_return fail(broken_reply_text(ec));
      if (timing_.expired()) co_return fail_timeout();
      if (!watching) {
        auto ex = co_await asio::this_coro::executor;
        arm(lease_.conn(), timing_.deadline, ex);
        watching = true;
      }
      auto [read_ec, n] = co_await lease_->socket.async_read_some(asio::buffer(lease_->buffer.get(), kH1ReadSize), kH1Tuple);
      if (n > 0) {
        in_.append(lease_->buffer.get(), n);
        continue;
      }
      if (lease_->timed_out) co_return fail_timeout();
      if (read_ec == asio::error::eof) {
        parser_->put_eof(ec);
        if (ec) co_return fail(cut_short_text(*parser_));
        settle();
        continue;
      }
      co_return fail("Recv failure: " + read_ec.message());
    }
  }

 private:
  // The connection's fate once the reply is complete.
  void settle() {
    if (!lease_ || !parser_->is_done()) return;
    if (parser_->keep_alive() && !request_close_ && in_.empty() && !ended_) lease_.keep();
    else lease_.end();
  }

  std::optional<Chunk> fail(std::string text) {
    finished_ = true;
    lease_.end();
    return Chunk(std::unexpected(std::move(text)));
  }

  std::optional<Chunk> fail_timeout() {
    return fail(timing_.timeout(received_, size_).message);
  }

  Lease lease_;
  std::unique_ptr<ReplyParser> parser_;
  std::string in_;
  H1Timing timing_;
  bool request_close_;
  bool ended_;
  std::optional<std::uint64_t> size_;
  std::uint64_t received_ = 0;
  bool finished_ = false;
};

// A body that is only an error.
class FailedBody final : public ChunkSource {
 public:
  explicit FailedBody(std::string text) : text_(std::move(text)) {}
  asio::awaitable<std::optional<Chunk>> next() override {
    if (done_) co_return std::nullopt;
    done_ = true;
    co_return Chunk(std::unexpected(text_));
  }

 private:
  std::string text_;
  bool done_ = false;
};

// Where a reply redirects to, as libcurl decides it: any 3xx, with its
// first Location that is not blank.
std::optional<std::string_view> redirect_location(std::uint16_t status, const HeaderMap& headers) {
  if (status < 300 || status > 399) return std::nullopt;
  for (auto value : headers.get_all("location")) {
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

bool connection_close_requested(const HeaderMap& headers) {
  for (auto value : headers.get_all("connection")) {
    std::string_view rest = value;
    while (!rest.empty()) {
      auto comma = rest.find(',');
      auto token = rest.substr(0, comma);
      while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
      while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
      if (iequals_ascii(token, "close")) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

}  // namespace

namespace {

// Where a request stands between its redirects: what the next request on
// this road sends, and the facts of the first one that decide what a
// redirect keeps.
struct H1Route {
  std::optional<H1Url> url;
  std::string method;
  bool send_body = false;
  bool head_request = false;
  bool request_close = false;
  std::string first_host;
  std::uint16_t first_port = 0;
  HeadRules rules;
};

using H1Outcome = std::expected<HttpResponse, HttpError>;

std::unique_ptr<H1Outcome> road_ends(H1Outcome outcome) { return std::make_unique<H1Outcome>(std::move(outcome)); }

// One redirect followed: the redirect's body read and dropped, then the
// route turned to the new address. An outcome when the request ends here
// (an error, or libcurl carrying on off this road); nothing when the next
// request goes on kept connections. Apart from h1_send, so that the frame
// of every request does not carry the room of the rare redirect; the
// outcome on the heap for the same reason.
asio::awaitable<std::unique_ptr<H1Outcome>> follow_redirect(Reply reply, std::uint16_t status, std::string location,
                                                            H1Route& route, const HttpRequest& request,
                                                            const H1Timing& timing, std::shared_ptr<CurlClient>& curl) {
  std::string next_url_text;
  {
    auto resolved = resolve_location(route.url->url, location);
    if (!resolved) co_return road_ends(std::unexpected(h1_request_error(resolved.error())));
    next_url_text = std::move(*resolved);
  }
  // The redirect's own body is read and dropped; its connection may
  // serve the next request.
  H1Body skipped(std::move(reply), timing, route.request_close);
  while (auto piece = co_await skipped.next()) {
    if (!*piece) {
      if (timing.expired()) {
        co_return road_ends(std::unexpected(HttpError{HttpError::Kind::Timeout, piece->error()}));
      }
      co_return road_ends(std::unexpected(h1_request_error(piece->error())));
    }
  }
  // What libcurl does on a redirect: 301 and 302 turn a POST into a
  // GET, 303 anything but HEAD; the body goes with the change.
  if ((status == 303 && !route.head_request) || ((status == 301 || status == 302) && route.send_body)) {
    if (route.send_body && route.method == "POST") route.method = "GET";
    route.send_body = false;
  }
  auto next_url = parse_h1_url(next_url_text);
  if (next_url) {
    route.rules.own_host = iequals_ascii(h1_host_name(next_url->host), route.first_host);
    route.rules.credentials = route.rules.own_host && next_url->port == route.first_port;
  }
  if (!next_url || !curl_goes_direct(*curl, next_url_text)) {
    // Off this road (https, a proxy): libcurl carries on from here.
    HttpRequest follow;
    follow.method = route.method;
    follow.url = std::move(next_url_text);
    auto follow_host = parse_url(follow.url);
    bool same_host = follow_host && iequals_ascii(h1_host_name(follow_host->host), route.first_host);
    bool same_origin = same_host && follow_host->scheme == "http" && follow_host->port.value_or(80) == route.first_port;
    for (const auto& h : request.headers.entries()) {
      if (!same_host && iequals_ascii(h.name, "host")) continue;
      if (!same_origin && (iequals_ascii(h.name, "authorization") || iequals_ascii(h.name, "cookie"))) continue;
      follow.headers.append(h.name, h.value);
    }
    if (route.send_body) follow.body = request.body;
    if (timing.deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*timing.deadline - H1Clock::now());
      follow.timeout = std::max(left, std::chrono::milliseconds(1));
    }
    co_return road_ends(co_await curl_send(std::move(curl), std::move(follow)));
  }
  route.url = std::move(next_url);
  co_return nullptr;
}

}  // namespace

namespace {

asio::awaitable<H1Outcome> h1_refused(HttpError error) { co_return std::unexpected(std::move(error)); }

// The response of a reply that ends the road. Not in h1_road itself: the
// response would take room in its frame, which otherwise stays small
// enough for Asio to reuse instead of taking it from malloc per request.
H1Outcome reply_response(Reply reply, bool redirect_left, const H1Timing& timing, bool request_close) {
  HttpResponse response;
  response.status = reply.parser->status;
  response.version = reply.parser->version;
  response.headers = std::move(reply.parser->headers);
  reply.parser->headers = HeaderMap();
  if (redirect_left) {
    // The head of the redirect not followed, its body left unread.
    response.body = std::make_unique<FailedBody>("Maximum (" + std::to_string(kH1MaxRedirects) + ") redirects followed");
  } else {
    response.body = std::make_unique<H1Body>(std::move(reply), timing, request_close);
  }
  return response;
}

// The request and its redirects on kept connections.
asio::awaitable<H1Outcome> h1_road(std::shared_ptr<H1Pool> pool, std::shared_ptr<CurlClient> curl, HttpRequest request,
                                   H1Route route, H1Timing timing) {
  for (int redirects = 0;; ++redirects) {
    const std::string head =
        build_h1_head(route.method, *route.url, request.headers, route.rules, route.send_body ? &request.body : nullptr);
    const std::string_view body = route.send_body ? std::string_view(request.body) : std::string_view();
    auto reply = co_await exchange(pool, *route.url, head, body, route.head_request, timing);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    const std::uint16_t status = reply->parser->status;
    auto location = redirect_location(status, reply->parser->headers);
    if (location && redirects < kH1MaxRedirects) {
      auto ended = co_await follow_redirect(std::move(*reply), status, std::string(*location), route, request, timing,
                                            curl);
      if (ended) co_return std::move(*ended);
      continue;
    }
    co_return reply_response(std::move(*reply), location.has_value(), timing, route.request_close);
  }
}

}  // namespace

// Not a coroutine itself: the road is chosen at the call, and a request
// that goes to libcurl awaits it directly.
asio::awaitable<std::expected<HttpResponse, HttpError>> h1_send(std::shared_ptr<H1Pool> pool,
                                                                std::shared_ptr<CurlClient> curl,
                                                                HttpRequest request) {
  if (auto refused = request_builder_error(request)) return h1_refused(std::move(*refused));
  H1Route route;
  // A request that asks for 100-continue is left to libcurl, which waits
  // for the go-ahead before sending the body.
  if (pool && !request.headers.contains("expect")) route.url = parse_h1_url(request.url);
  if (!route.url || !curl_goes_direct(*curl, request.url)) return curl_send(std::move(curl), std::move(request));

  const auto& settings = pool->settings();
  H1Timing timing;
  timing.start = H1Clock::now();
  auto total = request.timeout.value_or(settings.timeout);
  if (total.count() > 0) timing.deadline = timing.start + total;
  timing.connect_timeout = settings.connect_timeout.count() > 0 ? settings.connect_timeout : std::chrono::hours(24 * 365);

  route.method = request.method;
  route.head_request = route.method == "HEAD";
  route.send_body = !route.head_request &&
                    (!request.body.empty() ||
                     (route.method != "GET" && route.method != "DELETE" && route.method != "OPTIONS"));
  route.first_host = h1_host_name(route.url->host);
  route.first_port = route.url->port;
  route.request_close = connection_close_requested(request.headers);
  return h1_road(std::move(pool), std::move(curl), std::move(request), std::move(route), timing);
}

}  // namespace velmora::proxy::detail
