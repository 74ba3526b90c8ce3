// The shared pooled client against loopback upstreams, proxies and an
// HTTP/2 server.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>
#include <thread>

#include "base/log.hpp"
#include "clients_servers.hpp"
#include "proxy/clients/curl_client.hpp"
#include "proxy/clients/http_client.hpp"

namespace velmora::proxy {
namespace {

using base::log::Capture;
using base::log::Level;
using namespace velmora::testing;
using std::chrono::milliseconds;

struct PooledGot {
  std::uint16_t status = 0;
  HttpVersion version = HttpVersion::Http11;
  HeaderMap headers;
  std::string body;
};

boost::asio::awaitable<std::expected<PooledGot, HttpError>> pooled_fetch(HttpClient client, HttpRequest request,
                                                                         bool slow_reader = false) {
  auto reply = co_await client.send(std::move(request));
  if (!reply) co_return std::unexpected(reply.error());
  PooledGot got{reply->status, reply->version, reply->headers, {}};
  auto ex = co_await boost::asio::this_coro::executor;
  int pieces = 0;
  while (auto chunk = co_await reply->body->next()) {
    if (!*chunk) co_return std::unexpected(HttpError{HttpError::Kind::Request, chunk->error()});
    got.body += **chunk;
    if (slow_reader && ++pieces % 8 == 0) {
      boost::asio::steady_timer pause(ex, milliseconds(2));
      co_await pause.async_wait(boost::asio::use_awaitable);
    }
  }
  co_return got;
}

HttpRequest request(std::string method, std::string url, std::string body = {}) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  return r;
}

std::string url_of(std::uint16_t port, const std::string& path = "/", const char* host = "127.0.0.1",
                   const char* scheme = "http") {
  return std::string(scheme) + "://" + host + ":" + std::to_string(port) + path;
}

Script reply_with(const std::string& body) {
  return Script{{{milliseconds(0), http_reply(200, {{"X-Request-ID", "r1"}, {"Content-Length", std::to_string(body.size())}}, body)}}};
}

class PooledClient : public ::testing::Test {
 protected:
  CleanProxyEnv env;
  ServerLoop loop;
};

TEST_F(PooledClient, SendsWhatTheRequestSaysAndFollowsRedirects) {
  FakeUpstream upstream(loop, [](const std::string& raw) {
    if (raw.starts_with("POST /old")) {
      return Script{{{milliseconds(0), http_reply(307, {{"Location", "/new"}, {"Content-Length", "5"}}, "moved")}}};
    }
    return reply_with("fine");
  });
  HttpClientHub hub;
  auto client = hub.build_http_client(std::nullopt);
  ASSERT_TRUE(client);
  auto r = request("POST", url_of(upstream.port(), "/old"), "{}");
  r.headers.append("x-api-key", "k");
  r.headers.append("content-length", "999");
  auto got = run_async(pooled_fetch(*client, std::move(r)));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "fine");
  EXPECT_EQ(got->headers.entries().front().name, "X-Request-ID");
  ASSERT_EQ(upstream.requests().size(), 2u);
  const std::string sent = upstream.requests()[1];
  EXPECT_TRUE(sent.starts_with("POST /new HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(upstream.port()) + "\r\n")) << sent;
  EXPECT_NE(sent.find("\r\nx-api-key: k\r\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\r\nContent-Length: 2\r\n"), std::string::npos) << sent;
  // The caller's length is replaced, not sent beside the real one (the
  // port in Host can hold "999" too).
  EXPECT_EQ(sent.find(": 999\r\n"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("Expect"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("x-www-form-urlencoded"), std::string::npos) << sent;
  EXPECT_TRUE(sent.ends_with("\r\n\r\n{}")) << sent;

  auto refused = run_async(pooled_fetch(*client, [&] {
    auto bad = request("GET", url_of(upstream.port()));
    bad.headers.append("authorization", "Bearer a\r\nX-Evil: 1");
    return bad;
  }()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpError::Kind::Builder);
  EXPECT_EQ(upstream.requests().size(), 2u);
}

TEST_F(PooledClient, SlowReadersHoldBackTheUpstreamWithoutLosingBytes) {
  std::string big(3 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7919) % 26);
  FakeUpstream upstream(loop, [&](const std::string&) { return reply_with(big); });
  HttpClientHub hub;
  auto got = run_async(pooled_fetch(*hub.build_http_client(std::nullopt), request("GET", url_of(upstream.port())), true));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(got->body == big);
}

TEST_F(PooledClient, TlsAndHttp2) {
  TestPki pki;
  ASSERT_TRUE(pki.ok()) << pki.error();
  FakeUpstream upstream(loop, [](const std::string&) { return reply_with("tls"); }, pki.server_context());
  HttpClientSettings settings;
  settings.ca_file = pki.ca_file();
  HttpClientHub hub(settings);
  auto client = *hub.build_http_client(std::nullopt);
  auto got = run_async(pooled_fetch(client, request("GET", url_of(upstream.port(), "/", "localhost", "https"))));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->body, "tls");

  HttpClientHub system_trust;
  auto refused = run_async(pooled_fetch(*system_trust.build_http_client(std::nullopt),
                                        request("GET", url_of(upstream.port(), "/", "localhost", "https"))));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpError::Kind::Connect) << refused.error().message;

  TempDir htdocs;
  write_file(htdocs / "hello.txt", "over h2");
  Http2Server h2(pki, htdocs.path());
  ASSERT_TRUE(h2.ok()) << "nghttpd (Debian nghttp2-server) did not start; scripts/install-deps installs it";
  auto over_h2 = run_async(pooled_fetch(client, request("GET", url_of(h2.port(), "/hello.txt", "localhost", "https"))));
  ASSERT_TRUE(over_h2) << over_h2.error().message;
  EXPECT_EQ(over_h2->version, HttpVersion::Http2);
  EXPECT_EQ(over_h2->body, "over h2");
}

// A process that exits with a transfer in flight ends the client's thread
// first, so that no thread is still using libcurl and OpenSSL while their
// exit handlers free the libraries' state.
TEST(PooledClientExit, EndsTheClientThreadBeforeTheLibrariesExitHandlers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Registered before the client's own handler, so it runs after it.
        std::atexit([] { std::_Exit(detail::running_loop_threads() == 0 ? 0 : 3); });
        CleanProxyEnv env;
        ServerLoop loop;
        FakeUpstream stalled(loop, [](const std::string&) {
          Script script;
          script.hold_open = true;
          return script;
        });
        HttpClientHub hub;
        auto client = *hub.build_http_client(std::nullopt);
        auto* io = new boost::asio::io_context();
        boost::asio::co_spawn(*io, pooled_fetch(client, request("GET", url_of(stalled.port()))),
                              boost::asio::detached);
        std::thread([io] { io->run(); }).detach();
        for (int i = 0; i < 2000 && stalled.requests().empty(); ++i) std::this_thread::sleep_for(milliseconds(5));
        if (stalled.requests().empty()) std::_Exit(4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PooledClient, ThroughEveryKindOfProxy) {
  TestPki pki;
  ASSERT_TRUE(pki.ok()) << pki.error();
  FakeUpstream plain(loop, [](const std::string&) { return reply_with("plain"); });
  FakeUpstream secure(loop, [](const std::string&) { return reply_with("secure"); }, pki.server_context());
  HttpProxy open_proxy(loop);
  HttpProxy auth_proxy(loop, ProxyOptions{std::string("user@corp:p@ss"), nullptr, ""});
  HttpProxy tls_proxy(loop, ProxyOptions{std::nullopt, pki.server_context(), ""});
  Socks5Proxy socks(loop);
  Socks5Proxy socks_auth(loop, std::make_pair(std::string("u"), std::string("p w")));
  HttpClientSettings settings;
  settings.ca_file = pki.ca_file();
  HttpClientHub hub(settings);

  const std::string secure_url = url_of(secure.port(), "/s", "localhost", "https");
  const std::string plain_url = url_of(plain.port(), "/p");
  struct Case {
    std::string name;
    std::string proxy_url;
    std::string url;
    std::string body;
    std::function<std::string()> seen;  // what the proxy noted last
    std::string expect_seen;
  };
  auto last_head = [](const HttpProxy& p) { return [&p] { return p.heads().empty() ? "" : p.heads().back().substr(0, p.heads().back().find("\r\n")); }; };
  auto auth_line = [](const HttpProxy& p) {
    return [&p] {
      if (p.heads().empty()) return std::string();
      const std::string h = p.heads().back();
      auto at = h.find("Proxy-Authorization: ");
      return at == std::string::npos ? std::string() : h.substr(at, h.find("\r\n", at) - at);
    };
  };
  auto last_target = [](const Socks5Proxy& p) { return [&p] { return p.targets().empty() ? "" : p.targets().back(); }; };
  const std::vector<Case> cases = {
      {"http proxy, http upstream: absolute form", url_of(open_proxy.port(), ""), plain_url, "plain",
       last_head(open_proxy), "GET " + plain_url + " HTTP/1.1"},
      {"http proxy, https upstream: tunnel", url_of(open_proxy.port(), ""), secure_url, "secure", last_head(open_proxy),
       "CONNECT localhost:" + std::to_string(secure.port()) + " HTTP/1.1"},
      {"credentials from the URL, decoded", "http://user%40corp:p%40ss@127.0.0.1:" + std::to_string(auth_proxy.port()),
       secure_url, "secure", auth_line(auth_proxy), "Proxy-Authorization: Basic dXNlckBjb3JwOnBAc3M="},
      {"https proxy", url_of(tls_proxy.port(), "", "localhost", "https"), secure_url, "secure", last_head(tls_proxy),
       "CONNECT localhost:" + std::to_string(secure.port()) + " HTTP/1.1"},
      {"socks5 resolves locally", "socks5://127.0.0.1:" + std::to_string(socks.port()), secure_url, "secure",
       last_target(socks), "ipv4:127.0.0.1:" + std::to_string(secure.port())},
      {"socks5h hands the name to the proxy", "SOCKS5H://127.0.0.1:" + std::to_string(socks.port()), secure_url,
       "secure", last_target(socks), "domain:localhost:" + std::to_string(secure.port())},
      {"socks5 with user and password", "socks5h://u:p%20w@127.0.0.1:" + std::to_string(socks_auth.port()), plain_url,
       "plain", last_target(socks_auth), "ipv4:127.0.0.1:" + std::to_string(plain.port())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = hub.build_http_client(c.proxy_url);
    ASSERT_TRUE(client) << client.error();
    auto got = run_async(pooled_fetch(*client, request("GET", c.url)));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->body, c.body);
    EXPECT_EQ(c.seen(), c.expect_seen);
  }

  auto no_credentials = hub.build_http_client(url_of(auth_proxy.port(), ""));
  auto refused = run_async(pooled_fetch(*no_credentials, request("GET", secure_url)));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("407"), std::string::npos) << refused.error().message;
}

TEST_F(PooledClient, TheHubRoutesThroughTheProxyInForce) {
  FakeUpstream upstream(loop, [](const std::string&) { return reply_with("x"); });
  HttpProxy proxy(loop);
  HttpClientHub hub;
  ASSERT_TRUE(hub.init_http_client(std::nullopt));
  ASSERT_TRUE(run_async(pooled_fetch(hub.get_http_client(), request("GET", url_of(upstream.port())))));
  EXPECT_TRUE(proxy.heads().empty());
  ASSERT_TRUE(hub.apply_global_proxy_url(url_of(proxy.port(), "")));
  ASSERT_TRUE(run_async(pooled_fetch(hub.get_http_client(), request("GET", url_of(upstream.port())))));
  EXPECT_EQ(proxy.heads().size(), 1u);
  ASSERT_TRUE(hub.apply_global_proxy_url(std::nullopt));
  ASSERT_TRUE(run_async(pooled_fetch(hub.get_http_client(), request("GET", url_of(upstream.port())))));
  EXPECT_EQ(proxy.heads().size(), 1u);
  EXPECT_EQ(upstream.requests().size(), 3u);
}

TEST_F(PooledClient, EnvironmentProxiesAreFollowedUnlessTheyLoopBack) {
  FakeUpstream upstream(loop, [](const std::string&) { return reply_with("x"); });
  HttpProxy proxy(loop);
  HttpProxy local_proxy(loop);  // stands for our own proxy's port
  struct Case {
    std::string http_proxy;
    std::optional<std::string> no_proxy;
    std::size_t via_proxy;
    std::size_t via_local;
  };
  const Case cases[] = {
      {"127.0.0.1:" + std::to_string(proxy.port()), std::nullopt, 1, 0},
      {"127.0.0.1:" + std::to_string(proxy.port()), "127.0.0.1", 0, 0},
      {"http://localhost:" + std::to_string(local_proxy.port()), std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.http_proxy);
    ScopedEnv http("HTTP_PROXY", c.http_proxy);
    ScopedEnv no("NO_PROXY", c.no_proxy);
    auto proxy_before = proxy.heads().size();
    HttpClientHub hub;
    hub.set_local_proxy_port(local_proxy.port());
    auto got = run_async(pooled_fetch(*hub.build_http_client(std::nullopt), request("GET", url_of(upstream.port()))));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(proxy.heads().size() - proxy_before, c.via_proxy);
    EXPECT_EQ(local_proxy.heads().size(), c.via_local);
  }
}

TEST_F(PooledClient, ConnectAndTotalTimeoutsFire) {
  UnacceptingListener unaccepting;
  FakeUpstream silent(loop, [](const std::string&) { return Script{{}, false, true}; });
  HttpClientSettings settings;
  settings.connect_timeout = milliseconds(300);
  HttpClientHub hub(settings);
  auto client = *hub.build_http_client(std::nullopt);
  auto connect = run_async(pooled_fetch(client, request("GET", url_of(unaccepting.port()))));
  ASSERT_FALSE(connect);
  EXPECT_TRUE(connect.error().is_timeout()) << connect.error().message;

  auto r = request("POST", url_of(silent.port()), "{}");
  r.timeout = milliseconds(400);
  auto total = run_async(pooled_fetch(client, std::move(r)));
  ASSERT_FALSE(total);
  EXPECT_TRUE(total.error().is_timeout()) << total.error().message;
}

}  // namespace
}  // namespace velmora::proxy
