// The shared client's kept HTTP/1.1 connections for plain-http upstreams:
// reuse, what ends it, and that the requests and replies are the ones the
// libcurl road sends and gives.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <regex>
#include <set>
#include <thread>

#include "clients_servers.hpp"
#include "proxy/clients/curl_client.hpp"
#include "proxy/clients/http_client.hpp"

namespace velmora::proxy {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace velmora::testing;
using std::chrono::milliseconds;
constexpr auto kKeptTuple = asio::as_tuple(asio::use_awaitable);

// What the upstream does with one request.
struct Answer {
  std::string bytes;
  bool close_after = false;  // close the connection once the bytes are out
  bool silent = false;  // never answer, hold the connection
  milliseconds delay{0};  // after the head and a byte of the body
};

// An upstream serving any number of requests per connection, noting each
// request with the connection it came on and each connection the client
// closed.
class KeptUpstream {
 public:
  // (connection number from 0, request number on it from 0, raw request)
  using Responder = std::function<Answer(std::size_t, std::size_t, const std::string&)>;

  KeptUpstream(ServerLoop& loop, Responder responder)
      : state_(std::make_shared<State>(loop.io())) {
    state_->responder = std::move(responder);
    state_->acceptor.open(tcp::v4());
    state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    state_->acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    state_->acceptor.listen();
    port_ = state_->acceptor.local_endpoint().port();
    asio::co_spawn(loop.io(), accept_loop(state_), asio::detached);
  }
  ~KeptUpstream() {
    asio::post(state_->acceptor.get_executor(), [s = state_] {
      boost::system::error_code ignored;
      s->acceptor.close(ignored);
      for (auto& weak : s->sockets) {
        if (auto socket = weak.lock()) socket->close(ignored);
      }
    });
  }

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::size_t connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections;
  }
  // Connections the client ended.
  std::size_t closed_by_client() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed_by_client;
  }
  std::vector<std::pair<std::size_t, std::string>> requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
  }
  // Waits (briefly) until the client has ended this many connections.
  bool wait_closed(std::size_t n) const {
    for (int i = 0; i < 200 && closed_by_client() < n; ++i) std::this_thread::sleep_for(milliseconds(10));
    return closed_by_client() >= n;
  }

 private:
  struct State {
    explicit State(asio::io_context& io) : acceptor(io) {}
    tcp::acceptor acceptor;
    Responder responder;
    mutable std::mutex mutex;
    std::size_t connections = 0;
    std::size_t closed_by_client = 0;
    std::vector<std::pair<std::size_t, std::string>> requests;
    std::vector<std::weak_ptr<tcp::socket>> sockets;
  };

  static asio::awaitable<void> accept_loop(std::shared_ptr<State> state) {
    while (true) {
      auto [ec, socket] = co_await state->acceptor.async_accept(kKeptTuple);
      if (ec) co_return;
      std::size_t number;
      auto shared = std::make_shared<tcp::socket>(std::move(socket));
      {
        std::lock_guard lock(state->mutex);
        number = state->connections++;
        state->sockets.push_back(shared);
      }
      asio::co_spawn(state->acceptor.get_executor(), serve(state, shared, number), asio::detached);
    }
  }

  static asio::awaitable<void> serve(std::shared_ptr<State> state, std::shared_ptr<tcp::socket> socket,
                                     std::size_t number) {
    std::string in;
    char buffer[16384];
    for (std::size_t index = 0;; ++index) {
      std::size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        auto [ec, n] = co_await socket->async_read_some(asio::buffer(buffer), kKeptTuple);
        in.append(buffer, n);
        if (ec) {
          std::lock_guard lock(state->mutex);
          if (ec == asio::error::eof || ec == asio::error::connection_reset) ++state->closed_by_client;
          co_return;
        }
      }
      std::size_t length = 0;
      static const std::regex kLength("\r\ncontent-length: *([0-9]+)", std::regex::icase);
      std::smatch m;
      std::string head = in.substr(0, end + 4);
      if (std::regex_search(head, m, kLength)) length = std::stoul(m[1]);
      while (in.size() < end + 4 + length) {
        auto [ec, n] = co_await socket->async_read_some(asio::buffer(buffer), kKeptTuple);
        if (ec) co_return;
        in.append(buffer, n);
      }
      std::string raw = in.substr(0, end + 4 + length);
      in.erase(0, raw.size());
      {
        std::lock_guard lock(state->mutex);
        state->requests.emplace_back(number, raw);
      }
      Answer answer = state->responder(number, index, raw);
      if (answer.silent) {
        auto [ec, n] = co_await socket->async_read_some(asio::buffer(buffer), kKeptTuple);
        if (ec) {
          std::lock_guard lock(state->mutex);
          ++state->closed_by_client;
        }
        co_return;
      }
      std::size_t split = answer.bytes.size();
      if (answer.delay.count() > 0) split = std::min(split, answer.bytes.find("\r\n\r\n") + 5);
      co_await asio::async_write(*socket, asio::buffer(answer.bytes.data(), split), kKeptTuple);
      if (answer.delay.count() > 0) {
        asio::steady_timer pause(co_await asio::this_coro::executor, answer.delay);
        co_await pause.async_wait(kKeptTuple);
        co_await asio::async_write(*socket, asio::buffer(answer.bytes.data() + split, answer.bytes.size() - split),
                                   kKeptTuple);
      }
      if (answer.close_after) {
        boost::system::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
        socket->close(ignored);
        co_return;
      }
    }
  }

  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
};

std::string reply(int status, const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body,
                  const std::string& version = "HTTP/1.1") {
  std::string out = version + " " + std::to_string(status) + " X\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  return out + "\r\n" + body;
}

std::string sized(const std::string& body) { return reply(200, {{"Content-Length", std::to_string(body.size())}}, body); }

struct Got {
  std::uint16_t status = 0;
  HttpVersion version = HttpVersion::Http11;
  HeaderMap headers;
  std::string body;
  std::optional<std::string> body_error;
};

using Fetched = std::expected<Got, HttpError>;

// A reply read whole, its body error kept.
asio::awaitable<Fetched> read_whole(std::expected<HttpResponse, HttpError> answer) {
  if (!answer) co_return std::unexpected(answer.error());
  Got got{answer->status, answer->version, answer->headers, {}, {}};
  while (auto piece = co_await answer->body->next()) {
    if (!*piece) {
      got.body_error = piece->error();
      break;
    }
    got.body += **piece;
  }
  co_return got;
}

asio::awaitable<Fetched> fetch(HttpClient client, HttpRequest request) {
  co_return co_await read_whole(co_await client.send(std::move(request)));
}

// The same request on the libcurl road, bypassing the kept connections.
asio::awaitable<Fetched> fetch_by_curl(std::shared_ptr<detail::CurlClient> curl, HttpRequest request) {
  co_return co_await read_whole(co_await detail::curl_send(std::move(curl), std::move(request)));
}

HttpRequest make_request(std::string method, std::string url, std::string body = {},
                         std::vector<std::pair<std::string, std::string>> headers = {}) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  for (auto& [n, v] : headers) r.headers.append(n, v);
  return r;
}

class KeptConnections : public ::testing::Test {
 protected:
  HttpClient client(HttpClientSettings settings = {}) {
    hub.emplace(std::move(settings));
    return *hub->build_http_client(std::nullopt);
  }
  CleanProxyEnv env;
  ServerLoop loop;
  std::optional<HttpClientHub> hub;
};

TEST_F(KeptConnections, SequentialRequestsShareOneConnection) {
  KeptUpstream upstream(loop, [](std::size_t, std::size_t index, const std::string&) {
    return Answer{sized("reply " + std::to_string(index))};
  });
  auto c = client();
  auto all = run_async([&]() -> asio::awaitable<std::vector<Fetched>> {
    std::vector<Fetched> out;
    for (int i = 0; i < 5; ++i) {
      out.push_back(co_await fetch(c, make_request(i % 2 ? "POST" : "GET", upstream.url("/n"), i % 2 ? "{}" : "")));
    }
    co_return out;
  }());
  for (std::size_t i = 0; i < all.size(); ++i) {
    ASSERT_TRUE(all[i]) << all[i].error().message;
    EXPECT_EQ(all[i]->body, "reply " + std::to_string(i));
  }
  EXPECT_EQ(upstream.connections(), 1u);
  EXPECT_EQ(upstream.requests().size(), 5u);
}

// Each way a reply ends its body, and whether the connection serves the
// next request afterwards.
TEST_F(KeptConnections, BodyFramingsAndWhetherTheConnectionIsKept) {
  struct Case {
    std::string name;
    std::string method;
    std::string reply;
    std::string body;
    std::optional<std::string> error;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"content-length", "GET", sized("hello"), "hello", std::nullopt, true},
      {"chunked, extensions and trailers", "GET",
       reply(200, {{"Transfer-Encoding", "chunked"}}, "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n"),
       "hello world", std::nullopt, true},
      {"until close", "GET", reply(200, {}, "to the end"), "to the end", std::nullopt, false},
      {"HTTP/1.0 until close", "GET", reply(200, {}, "old", "HTTP/1.0"), "old", std::nullopt, false},
      {"HTTP/1.0 keep-alive", "GET",
       reply(200, {{"Connection", "keep-alive"}, {"Content-Length", "2"}}, "ka", "HTTP/1.0"), "ka", std::nullopt, true},
      {"Connection: close", "GET", reply(200, {{"Connection", "close"}, {"Content-Length", "2"}}, "cc"), "cc",
       std::nullopt, false},
      {"HEAD with a length", "HEAD", reply(200, {{"Content-Length", "99"}}, ""), "", std::nullopt, true},
      {"204", "DELETE", reply(204, {}, ""), "", std::nullopt, true},
      {"304", "GET", reply(304, {{"ETag", "x"}}, ""), "", std::nullopt, true},
      {"interim replies skipped", "POST",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" + sized("after"), "after", std::nullopt, true},
      {"length cut short", "GET", reply(200, {{"Content-Length", "10"}}, "abc"), "abc",
       "transfer closed with 7 bytes remaining to read", false},
      {"chunks cut short", "GET", reply(200, {{"Transfer-Encoding", "chunked"}}, "5\r\nhel"), "hel",
       "transfer closed with outstanding read data remaining", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool cut = c.error.has_value() || !c.kept;
    KeptUpstream upstream(loop, [&](std::size_t conn, std::size_t index, const std::string&) {
      if (conn == 0 && index == 0) return Answer{c.reply, cut};
      return Answer{sized("next")};
    });
    auto http = client();
    auto [first, second] = run_async([&]() -> asio::awaitable<std::pair<Fetched, Fetched>> {
      auto a = co_await fetch(http, make_request(c.method, upstream.url()));
      auto b = co_await fetch(http, make_request("GET", upstream.url()));
      co_return std::make_pair(std::move(a), std::move(b));
    }());
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->body, c.body);
    EXPECT_EQ(first->body_error, c.error);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->body, "next");
    EXPECT_EQ(upstream.connections(), c.kept ? 1u : 2u);
  }
}

TEST_F(KeptConnections, AKeptConnectionTheUpstreamClosedIsReplacedOnce) {
  // Connection 0 answers its first request and is then closed by the
  // upstream while idle; connection 1 takes the next request but closes
  // without a word on the one after, which arrives before the client can
  // notice. Both requests still succeed, each on a new connection.
  KeptUpstream upstream(loop, [](std::size_t conn, std::size_t index, const std::string&) {
    if (conn == 0) return Answer{sized("a"), true};
    if (conn == 1 && index == 1) return Answer{"", true};
    return Answer{sized("b" + std::to_string(conn))};
  });
  auto http = client();
  auto got = run_async([&]() -> asio::awaitable<std::vector<Fetched>> {
    std::vector<Fetched> out;
    out.push_back(co_await fetch(http, make_request("GET", upstream.url())));
    asio::steady_timer pause(co_await asio::this_coro::executor, milliseconds(50));
    co_await pause.async_wait(asio::use_awaitable);
    out.push_back(co_await fetch(http, make_request("POST", upstream.url(), "{}")));
    out.push_back(co_await fetch(http, make_request("POST", upstream.url(), "{}")));
    co_return out;
  }());
  ASSERT_EQ(got.size(), 3u);
  for (auto& g : got) ASSERT_TRUE(g) << g.error().message;
  EXPECT_EQ(got[1]->body, "b1");
  EXPECT_EQ(got[2]->body, "b2");
  EXPECT_EQ(upstream.connections(), 3u);

  // On a new connection the same silence is an error, not a retry.
  KeptUpstream mute(loop, [](std::size_t, std::size_t, const std::string&) { return Answer{"", true}; });
  auto empty = run_async(fetch(http, make_request("GET", mute.url())));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, HttpError::Kind::Request);
  EXPECT_EQ(empty.error().message, "Empty reply from server");
  EXPECT_EQ(mute.connections(), 1u);
}

TEST_F(KeptConnections, ABodyLeftUnfinishedClosesItsConnection) {
  const std::string big(256 * 1024, 'x');
  KeptUpstream upstream(loop, [&](std::size_t conn, std::size_t index, const std::string&) {
    return Answer{conn == 0 && index == 0 ? sized(big) : sized("small")};
  });
  auto http = client();
  auto second = run_async([&]() -> asio::awaitable<Fetched> {
    {
      auto answer = co_await http.send(make_request("GET", upstream.url()));
      EXPECT_TRUE(answer);
      if (answer) auto first_piece = co_await answer->body->next();
    }
    co_return co_await fetch(http, make_request("GET", upstream.url()));
  }());
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->body, "small");
  EXPECT_EQ(upstream.connections(), 2u);
  EXPECT_TRUE(upstream.wait_closed(1));

  // A reply held unread leaves no work on the loop: the loop's run ends.
  asio::io_context io;
  std::optional<HttpResponse> held;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto answer = co_await http.send(make_request("GET", upstream.url()));
    if (answer) held.emplace(std::move(*answer));
  }, asio::detached);
  auto began = std::chrono::steady_clock::now();
  io.run_for(std::chrono::seconds(5));
  EXPECT_TRUE(held.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(4));
  held.reset();
}

TEST_F(KeptConnections, ConnectionsStayWithTheirExecutionContext) {
  KeptUpstream upstream(loop, [](std::size_t conn, std::size_t, const std::string&) {
    return Answer{sized("c" + std::to_string(conn))};
  });
  auto http = client();
  auto on = [&](asio::io_context& io) {
    auto future = asio::co_spawn(io, fetch(http, make_request("GET", upstream.url())), asio::use_future);
    io.restart();
    io.run();
    return future.get();
  };
  auto a = std::make_unique<asio::io_context>();
  asio::io_context b;
  auto a1 = on(*a);
  auto b1 = on(b);
  auto a2 = on(*a);
  ASSERT_TRUE(a1 && b1 && a2);
  EXPECT_EQ(a1->body, "c0");
  EXPECT_EQ(b1->body, "c1");
  EXPECT_EQ(a2->body, "c0");
  EXPECT_EQ(upstream.connections(), 2u);

  // Two threads at once, each with its own context: never one connection.
  std::vector<std::string> seen(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      asio::io_context own;
      for (int i = 0; i < 20; ++i) {
        auto got = on(own);
        if (got) seen[t] += got->body + " ";
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < 2; ++t) {
    std::string first = seen[t].substr(0, seen[t].find(' '));
    EXPECT_NE(first, "c0");
    EXPECT_NE(first, "c1");
    std::string repeated;
    for (int i = 0; i < 20; ++i) repeated += first + " ";
    EXPECT_EQ(seen[t], repeated) << "thread " << t;
  }
  EXPECT_NE(seen[0].substr(0, seen[0].find(' ')), seen[1].substr(0, seen[1].find(' ')));

  // A context that goes away closes its kept connections.
  ASSERT_TRUE(upstream.wait_closed(2));  // the two threads' contexts
  const auto closed_before = upstream.closed_by_client();
  a.reset();
  EXPECT_TRUE(upstream.wait_closed(closed_before + 1));
}

// The kept road and the libcurl road side by side: the same bytes reach the
// upstream, the same reply reaches the caller, the same failures come back.
TEST_F(KeptConnections, IndistinguishableFromTheLibcurlRoad) {
  std::atomic<std::uint16_t> own_port{0};
  KeptUpstream upstream(loop, [&](std::size_t, std::size_t, const std::string& raw) {
    if (raw.find(" /redirect ") != std::string::npos) {
      return Answer{reply(302, {{"Location", "/landed?x=1"}, {"Content-Length", "3"}}, "moo")};
    }
    for (const char* code : {"300", "301", "302", "303", "304", "305", "306", "307", "308", "399"}) {
      if (raw.find(std::string("/to-") + code + " ") != std::string::npos) {
        return Answer{reply(std::stoi(code), {{"Location", "../landed"}, {"Content-Length", "0"}}, "")};
      }
    }
    if (raw.find(" /blank-location ") != std::string::npos) {
      return Answer{reply(302, {{"Location", " "}, {"Content-Length", "5"}}, "moved")};
    }
    if (raw.find(" /blank-then-location ") != std::string::npos) {
      return Answer{reply(300, {{"Location", ""}, {"Location", "../landed"}, {"Content-Length", "5"}}, "moved")};
    }
    if (raw.find(" /elsewhere ") != std::string::npos) {
      // Another host name for the same upstream: credentials stay behind.
      return Answer{reply(301, {{"Location", "http://localhost:" + std::to_string(own_port.load()) + "/there"},
                                {"Content-Length", "0"}}, "")};
    }
    if (raw.find(" /loop") != std::string::npos) {
      return Answer{reply(302, {{"Location", "/loop"}, {"Transfer-Encoding", "chunked"}}, "4\r\nloop\r\n0\r\n\r\n")};
    }
    if (raw.find(" /chunked ") != std::string::npos) {
      return Answer{reply(201, {{"transfer-encoding", "chunked"}, {"X-Dup", "1"}, {"x-dup", "2"}}, "3\r\nabc\r\n0\r\n\r\n")};
    }
    if (raw.find(" /old ") != std::string::npos) {
      return Answer{reply(200, {{"Server", "old"}}, "old body", "HTTP/1.0"), true};
    }
    return Answer{reply(200, {{"Content-Type", "application/json"}, {"Content-Length", "2"}, {"Set-Cookie", "a=1"},
                              {"Set-Cookie", "b=2"}},
                        "{}")};
  });
  own_port = upstream.port();
  auto http = client();
  auto curl = detail::make_curl_client(HttpClientSettings{}, detail::CurlProxy{});
  const std::vector<HttpRequest> requests = {
      make_request("GET", upstream.url()),
      make_request("POST", upstream.url("/v1/messages?beta=true"), "{\"a\":1}",
                   {{"Content-Type", "application/json"}, {"x-api-key", "k"}, {"anthropic-version", "2023-06-01"}}),
      make_request("POST", upstream.url("/p"), "", {{"Accept", "text/event-stream"}, {"X-Empty", ""}, {"X-Blank", "  "}}),
      make_request("GET", upstream.url("/a/../b/./c"), "", {{"Host", "example.test"}, {"accept-encoding", "gzip"}}),
      make_request("DELETE", upstream.url("/d")),
      make_request("PUT", upstream.url("/u")),
      make_request("PATCH", upstream.url("/u"), "patch"),
      make_request("GET", upstream.url("/g"), "body on a GET"),
      make_request("HEAD", upstream.url("/h")),
      make_request("OPTIONS", upstream.url("/o")),
      make_request("GET", "HTTP://127.0.0.1:" + std::to_string(upstream.port()) + "/case#frag"),
      make_request("GET", upstream.url("/x?"), "", {{"X-Repeat", "1"}, {"x-repeat", "2"}, {"User-Agent", "ua/1"}}),
      make_request("POST", upstream.url("/redirect"), "{}", {{"Authorization", "Bearer t"}}),
      make_request("GET", upstream.url("/chunked")),
      make_request("POST", upstream.url("/a/to-301"), "{}", {{"Content-Type", "application/json"}}),
      make_request("POST", upstream.url("/a/to-302"), "{}"),
      make_request("POST", upstream.url("/a/to-303"), "{}"),
      make_request("HEAD", upstream.url("/a/to-303")),
      make_request("PUT", upstream.url("/a/to-303"), "{}"),
      make_request("POST", upstream.url("/a/to-307"), "{}"),
      make_request("PATCH", upstream.url("/a/to-308"), "{}"),
      make_request("POST", upstream.url("/a/to-300"), "{}", {{"Content-Type", "application/json"}}),
      make_request("GET", upstream.url("/a/to-304")),
      make_request("POST", upstream.url("/a/to-305"), "{}"),
      make_request("PUT", upstream.url("/a/to-306"), "{}"),
      make_request("HEAD", upstream.url("/a/to-399")),
      make_request("POST", upstream.url("/blank-location"), "{}"),
      make_request("POST", upstream.url("/blank-then-location"), "{}"),
      make_request("POST", upstream.url("/elsewhere"), "{}",
                   {{"Authorization", "Bearer t"}, {"Cookie", "c=1"}, {"Host", "custom.test"}, {"X-Keep", "1"}}),
      make_request("GET", upstream.url("/loop")),
      make_request("GET", upstream.url("/old")),
  };
  for (const auto& r : requests) {
    SCOPED_TRACE(r.method + " " + r.url);
    auto before = upstream.requests().size();
    auto by_curl = run_async(fetch_by_curl(curl, r));
    auto mid = upstream.requests().size();
    auto kept = run_async(fetch(http, r));
    auto after = upstream.requests();
    ASSERT_TRUE(by_curl) << by_curl.error().message;
    ASSERT_TRUE(kept) << kept.error().message;
    ASSERT_EQ(mid - before, after.size() - mid);
    for (std::size_t i = 0; i < mid - before; ++i) EXPECT_EQ(after[mid + i].second, after[before + i].second);
    EXPECT_EQ(kept->status, by_curl->status);
    EXPECT_EQ(kept->version, by_curl->version);
    EXPECT_EQ(kept->headers.entries().size(), by_curl->headers.entries().size());
    for (std::size_t i = 0; i < std::min(kept->headers.size(), by_curl->headers.size()); ++i) {
      EXPECT_EQ(kept->headers.entries()[i].name, by_curl->headers.entries()[i].name);
      EXPECT_EQ(kept->headers.entries()[i].value, by_curl->headers.entries()[i].value);
    }
    EXPECT_TRUE(kept->body == by_curl->body) << kept->body.substr(0, 200) << " | " << by_curl->body.substr(0, 200);
    EXPECT_EQ(kept->body_error, by_curl->body_error);
  }
}

// Which replies are redirects to follow, checked on each road by itself:
// libcurl follows any 3xx that names a non-blank Location, with the first
// such Location, and the caller sees only the reply it lands on.
TEST_F(KeptConnections, EveryThreeHundredWithALocationIsFollowed) {
  struct Case {
    int code;
    std::string method;
    std::vector<std::string> locations;
    std::string landed_method;  // empty: not followed, the caller gets the 3xx itself
    std::string landed_body;
  };
  const std::vector<std::string> to_landed = {"/landed"};
  const std::vector<Case> cases = {
      {300, "GET", to_landed, "GET", ""},
      {300, "POST", to_landed, "POST", "{}"},
      {301, "GET", to_landed, "GET", ""},
      {301, "POST", to_landed, "GET", ""},
      {301, "PUT", to_landed, "PUT", ""},
      {302, "GET", to_landed, "GET", ""},
      {302, "POST", to_landed, "GET", ""},
      {303, "GET", to_landed, "GET", ""},
      {303, "POST", to_landed, "GET", ""},
      {303, "PUT", to_landed, "PUT", ""},
      {303, "HEAD", to_landed, "HEAD", ""},
      {304, "GET", to_landed, "GET", ""},
      {304, "POST", to_landed, "POST", "{}"},
      {305, "GET", to_landed, "GET", ""},
      {305, "POST", to_landed, "POST", "{}"},
      {306, "GET", to_landed, "GET", ""},
      {306, "POST", to_landed, "POST", "{}"},
      {307, "GET", to_landed, "GET", ""},
      {307, "POST", to_landed, "POST", "{}"},
      {308, "GET", to_landed, "GET", ""},
      {308, "POST", to_landed, "POST", "{}"},
      {399, "POST", to_landed, "POST", "{}"},
      {302, "POST", {"", "/landed", "/elsewhere"}, "GET", ""},
      {302, "POST", {" "}, "", ""},
      {300, "GET", {}, "", ""},
      {201, "POST", to_landed, "", ""},
  };
  KeptUpstream upstream(loop, [&](std::size_t, std::size_t, const std::string& raw) {
    if (raw.find(" /landed ") != std::string::npos) return Answer{sized("landed")};
    static const std::regex kCase(" /case-([0-9]+) ");
    std::smatch m;
    if (!std::regex_search(raw, m, kCase)) return Answer{sized("lost")};
    const auto& c = cases[std::stoul(m[1])];
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& l : c.locations) headers.emplace_back("Location", l);
    headers.emplace_back("Content-Length", "5");
    // A 304 has no body, whatever its length says.
    return Answer{reply(c.code, headers, c.code == 304 ? "" : "moved")};
  });
  auto http = client();
  auto curl = detail::make_curl_client(HttpClientSettings{}, detail::CurlProxy{});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    std::string trace = c.method + " to a " + std::to_string(c.code) + ", Location:";
    for (const auto& l : c.locations) trace += " \"" + l + "\"";
    SCOPED_TRACE(trace);
    const bool followed = !c.landed_method.empty();
    const bool head = c.method == "HEAD";
    auto request = make_request(c.method, upstream.url("/case-" + std::to_string(i)), c.method == "GET" || head ? "" : "{}");
    for (bool by_curl : {true, false}) {
      SCOPED_TRACE(by_curl ? "libcurl road" : "kept road");
      auto before = upstream.requests().size();
      auto got = run_async(by_curl ? fetch_by_curl(curl, request) : fetch(http, request));
      auto seen = upstream.requests();
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_FALSE(got->body_error) << *got->body_error;
      ASSERT_EQ(seen.size() - before, followed ? 2u : 1u);
      if (followed) {
        EXPECT_EQ(got->status, 200);
        EXPECT_EQ(got->body, head ? "" : "landed");
        const std::string& raw = seen.back().second;
        EXPECT_TRUE(raw.starts_with(c.landed_method + " /landed HTTP/1.1\r\n")) << raw;
        EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), c.landed_body);
      } else {
        EXPECT_EQ(got->status, c.code);
        EXPECT_EQ(got->body, c.code == 304 || head ? "" : "moved");
      }
    }
  }
}

std::string without_digits(std::string text) {
  return std::regex_replace(text, std::regex("[0-9]+"), "N");
}

TEST_F(KeptConnections, FailuresMatchTheLibcurlRoad) {
  UnacceptingListener unaccepting;
  KeptUpstream upstream(loop, [](std::size_t, std::size_t, const std::string& raw) {
    if (raw.find(" /silent ") != std::string::npos) return Answer{"", false, true};
    if (raw.find(" /slow-body ") != std::string::npos) {
      return Answer{reply(200, {{"Content-Length", "8"}}, "12345678"), false, false, milliseconds(2000)};
    }
    if (raw.find(" /slow-chunks ") != std::string::npos) {
      return Answer{reply(200, {{"Transfer-Encoding", "chunked"}}, "8\r\n12345678\r\n0\r\n\r\n"), false, false,
                    milliseconds(2000)};
    }
    if (raw.find(" /bad-chunk ") != std::string::npos) {
      return Answer{reply(200, {{"Transfer-Encoding", "chunked"}}, "zz\r\nabc\r\n0\r\n\r\n"), true};
    }
    if (raw.find(" /empty ") != std::string::npos) return Answer{"", true};
    if (raw.find(" /not-http ") != std::string::npos) return Answer{"SSH-2.0-OpenSSH_9.2\r\n\r\n", true};
    if (raw.find(" /bad-status ") != std::string::npos) return Answer{"HTTP/1.1 2x0 Odd\r\n\r\n", true};
    if (raw.find(" /bad-length ") != std::string::npos) {
      return Answer{reply(200, {{"Content-Length", "abc"}}, "x"), true};
    }
    return Answer{sized("ok")};
  });
  HttpClientSettings settings;
  settings.connect_timeout = milliseconds(300);
  auto http = client(settings);
  auto curl = detail::make_curl_client(settings, detail::CurlProxy{});
  auto timed = [](HttpRequest r) {
    r.timeout = milliseconds(400);
    return r;
  };
  struct Case {
    std::string name;
    HttpRequest request;
    bool before_head;  // the failure comes instead of a reply
  };
  const std::vector<Case> cases = {
      {"refused", make_request("GET", "http://127.0.0.1:" + std::to_string(closed_port()) + "/"), true},
      {"connect timeout", make_request("GET", "http://127.0.0.1:" + std::to_string(unaccepting.port()) + "/"), true},
      {"no reply in time", timed(make_request("POST", upstream.url("/silent"), "{}")), true},
      {"empty reply", make_request("GET", upstream.url("/empty")), true},
      {"not http", make_request("GET", upstream.url("/not-http")), true},
      {"bad status", make_request("GET", upstream.url("/bad-status")), true},
      {"bad length", make_request("GET", upstream.url("/bad-length")), true},
      {"body late", timed(make_request("GET", upstream.url("/slow-body"))), false},
      {"chunks late", timed(make_request("GET", upstream.url("/slow-chunks"))), false},
      {"bad chunk", make_request("GET", upstream.url("/bad-chunk")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto by_curl = run_async(fetch_by_curl(curl, c.request));
    auto kept = run_async(fetch(http, c.request));
    ASSERT_EQ(by_curl.has_value(), !c.before_head);
    ASSERT_EQ(kept.has_value(), !c.before_head) << (kept ? "" : kept.error().message);
    if (c.before_head) {
      EXPECT_EQ(kept.error().kind, by_curl.error().kind) << kept.error().message << " | " << by_curl.error().message;
      // libcurl words a connect time-out two ways, by which of its timers
      // fires first: either is its text for the case.
      static const std::set<std::string> kConnectTimeouts = {
          "Connection timeout after N ms", "Failed to connect to N.N.N.N port N after N ms: Timeout was reached"};
      if (kConnectTimeouts.contains(without_digits(by_curl.error().message))) {
        EXPECT_TRUE(kConnectTimeouts.contains(without_digits(kept.error().message))) << kept.error().message;
      } else {
        EXPECT_EQ(without_digits(kept.error().message), without_digits(by_curl.error().message));
      }
    } else {
      EXPECT_EQ(kept->status, by_curl->status);
      EXPECT_EQ(kept->headers.size(), by_curl->headers.size());
      EXPECT_TRUE(kept->body == by_curl->body);
      EXPECT_EQ(kept->body_error.has_value(), by_curl->body_error.has_value());
      if (kept->body_error && by_curl->body_error) {
        EXPECT_EQ(without_digits(*kept->body_error), without_digits(*by_curl->body_error));
      }
    }
  }
}

// An upstream that hangs up in the middle of a reply head, after its status
// line: the request ends as on the libcurl road, and nothing of it is left
// behind on the caller's event loop.
TEST_F(KeptConnections, AHeadCutAfterItsStatusLineEndsTheRequestAndLeavesNothingBehind) {
  const std::vector<std::string> cuts = {
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Cut",
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-Cut",
      "HTTP/1.1 200 OK\r\n",
  };
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut);
    FakeUpstream upstream(loop, [&](const std::string&) { return Script{{{milliseconds(0), cut}}}; });
    HttpRequest request = make_request("GET", "http://127.0.0.1:" + std::to_string(upstream.port()) + "/");
    request.timeout = milliseconds(20000);

    HttpClientSettings settings;
    auto http = client(settings);
    auto curl = detail::make_curl_client(settings, detail::CurlProxy{});
    auto by_curl = run_async(fetch_by_curl(curl, request));
    // run_async returns once the loop has no work left: a socket or a
    // deadline wait left behind would hold it until the 20 s limit.
    auto began = std::chrono::steady_clock::now();
    auto kept = run_async(fetch(http, request));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    ASSERT_EQ(kept.has_value(), by_curl.has_value()) << (by_curl ? "" : by_curl.error().message);
    if (!kept) {
      EXPECT_EQ(kept.error().kind, by_curl.error().kind);
      EXPECT_EQ(kept.error().message, by_curl.error().message);
      continue;
    }
    EXPECT_EQ(kept->status, by_curl->status);
    EXPECT_EQ(kept->headers.size(), by_curl->headers.size());
    EXPECT_EQ(kept->body, by_curl->body);
    EXPECT_EQ(kept->body_error.has_value(), by_curl->body_error.has_value());
  }
}

}  // namespace
}  // namespace velmora::proxy
