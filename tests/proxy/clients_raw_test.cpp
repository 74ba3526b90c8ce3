// The raw HTTP/1.1 client against loopback upstreams and proxies.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "clients_servers.hpp"
#include "proxy/clients/byte_stream.hpp"
#include "proxy/clients/hyper_client.hpp"

namespace velmora::proxy {
namespace {

using base::log::Capture;
using base::log::Level;
using namespace velmora::testing;
using std::chrono::milliseconds;

struct RawGot {
  std::uint16_t status = 0;
  HeaderMap headers;
  std::string body;
};

boost::asio::awaitable<std::expected<RawGot, ProxyError>> raw_fetch(const HyperClient& client, std::string method,
                                                                    std::string uri, HeaderMap headers,
                                                                    std::optional<OriginalHeaderCases> cases,
                                                                    std::string body,
                                                                    std::optional<std::string> proxy = std::nullopt,
                                                                    milliseconds timeout = milliseconds(10000)) {
  RequestExtensions ext;
  ext.original_header_cases = std::move(cases);
  auto reply = co_await client.send(std::move(method), std::move(uri), std::move(headers), ext, std::move(body),
                                    timeout, std::move(proxy));
  if (!reply) co_return std::unexpected(reply.error());
  RawGot got;
  got.status = reply->status();
  got.headers = reply->headers();
  auto whole = co_await read_response_body(std::move(*reply));
  if (!whole) co_return std::unexpected(whole.error());
  got.body = std::move(*whole);
  co_return got;
}

Script ok_reply(const std::string& body = "ok") {
  return Script{{{milliseconds(0), http_reply(200, {{"X-Request-ID", "r1"}, {"Content-Length", std::to_string(body.size())}}, body)}}};
}

std::string base(std::uint16_t port, const char* host = "127.0.0.1", const char* scheme = "http") {
  return std::string(scheme) + "://" + host + ":" + std::to_string(port);
}

class RawClient : public ::testing::Test {
 protected:
  ServerLoop loop;
};

TEST_F(RawClient, HeadArrivesAsTheClientWroteItAndTheReplyIsReadOffTheSameConnection) {
  FakeUpstream upstream(loop, [](const std::string&) { return ok_reply("done"); });
  HyperClient client;
  const std::string host = "127.0.0.1:" + std::to_string(upstream.port());
  HeaderMap headers;
  headers.append("content-type", "application/json");
  headers.append("x-api-key", "sk-test");
  headers.append("anthropic-version", "2023-06-01");
  headers.append("x-dup", "a");
  headers.append("x-dup", "b");
  headers.append("content-length", "999");
  headers.append("host", host);
  headers.append("x-added", "1");
  OriginalHeaderCases cases = {{"content-type", "Content-Type"}, {"x-dup", "X-Dup"},
                               {"x-api-key", "X-Api-Key"},       {"anthropic-version", "anthropic-version"},
                               {"content-length", "Content-Length"}, {"x-dup", "x-dup"}};
  const std::string body = R"({"model":"m","stream":false})";
  auto got = run_async(raw_fetch(client, "POST", base(upstream.port()) + "/v1/messages?beta=true", headers, cases, body));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "done");
  ASSERT_EQ(got->headers.entries().size(), 2u);
  EXPECT_EQ(got->headers.entries()[0].name, "X-Request-ID");

  ASSERT_EQ(upstream.requests().size(), 1u);
  EXPECT_EQ(upstream.requests()[0],
            "POST /v1/messages?beta=true HTTP/1.1\r\n"
            "Content-Type: application/json\r\n"
            "X-Dup: a\r\n"
            "X-Api-Key: sk-test\r\n"
            "anthropic-version: 2023-06-01\r\n"
            "Content-Length: 28\r\n"
            "x-dup: b\r\n"
            "host: " + host + "\r\n"
            "x-added: 1\r\n"
            "\r\n" + body);
  // The connection carried the one request and nothing after it.
  EXPECT_EQ(upstream.connections(), 1u);
  EXPECT_EQ(upstream.trailing(), "");
}

TEST_F(RawClient, ChunkedAndCloseDelimitedRepliesAndInterimHeads) {
  const std::string replies[] = {
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
      "HTTP/1.0 200 OK\r\n\r\nhello world",
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world",
  };
  for (const auto& reply : replies) {
    FakeUpstream upstream(loop, [&](const std::string&) { return Script{{{milliseconds(0), reply}}}; });
    HyperClient client;
    auto got = run_async(raw_fetch(client, "GET", base(upstream.port()) + "/", {}, OriginalHeaderCases{{"accept", "Accept"}}, ""));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->body, "hello world") << reply;
  }
}

TEST_F(RawClient, TlsIsVerifiedAgainstTheTrustAnchors) {
  TestPki pki;
  ASSERT_TRUE(pki.ok()) << pki.error();
  FakeUpstream upstream(loop, [](const std::string&) { return ok_reply(); }, pki.server_context());
  HyperClient trusting(HyperClientOptions{pki.ca_file()});
  for (const char* host : {"localhost", "127.0.0.1"}) {
    auto got = run_async(raw_fetch(trusting, "GET", base(upstream.port(), host, "https") + "/x", {},
                                   OriginalHeaderCases{{"accept", "Accept"}}, ""));
    ASSERT_TRUE(got) << host << ": " << got.error().text();
    EXPECT_EQ(got->body, "ok");
  }

  // The system's anchors do not know the test CA: nothing is sent, and
  // the fallback meets the same refusal.
  Capture log;
  HyperClient system_trust;
  auto refused = run_async(raw_fetch(system_trust, "GET", base(upstream.port(), "localhost", "https") + "/x", {},
                                     OriginalHeaderCases{{"accept", "Accept"}}, ""));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ProxyErrorKind::ForwardFailed);
  EXPECT_TRUE(refused.error().text().starts_with("上游请求失败: TLS handshake failed: ")) << refused.error().text();
  EXPECT_EQ(log.count(Level::Warn, "[HyperClient] Raw write failed, falling back to case-preserving client: "
                                   "请求转发失败: TLS handshake failed: "),
            1u);
  EXPECT_EQ(upstream.requests().size(), 2u);  // the two trusted ones
}

TEST_F(RawClient, ThroughHttpProxies) {
  TestPki pki;
  ASSERT_TRUE(pki.ok()) << pki.error();
  FakeUpstream plain(loop, [](const std::string&) { return ok_reply("plain"); });
  FakeUpstream secure(loop, [](const std::string&) { return ok_reply("secure"); }, pki.server_context());
  HttpProxy open_proxy(loop);
  HttpProxy auth_proxy(loop, ProxyOptions{std::string("user@corp:p@ss:word"), nullptr, ""});
  HttpProxy tls_proxy(loop, ProxyOptions{std::nullopt, pki.server_context(), ""});
  HyperClient client(HyperClientOptions{pki.ca_file()});

  struct Case {
    std::string name;
    std::string uri;
    std::string proxy_url;
    const HttpProxy* proxy;
    std::string expect_head;  // the CONNECT request as the proxy read it
    std::string expect_body;
  };
  const std::string plain_target = "127.0.0.1:" + std::to_string(plain.port());
  const std::string secure_target = "localhost:" + std::to_string(secure.port());
  const Case cases[] = {
      {"plain upstream, open proxy", base(plain.port()) + "/v1", base(open_proxy.port()), &open_proxy,
       "CONNECT " + plain_target + " HTTP/1.1\r\nHost: " + plain_target + "\r\n\r\n", "plain"},
      {"credentials percent-decoded as the pooled client does", base(plain.port()) + "/v1",
       "http://user%40corp:p%40ss%3Aword@127.0.0.1:" + std::to_string(auth_proxy.port()), &auth_proxy,
       "CONNECT " + plain_target + " HTTP/1.1\r\nHost: " + plain_target +
           "\r\nProxy-Authorization: Basic dXNlckBjb3JwOnBAc3M6d29yZA==\r\n\r\n",
       "plain"},
      {"TLS to the upstream inside the tunnel", base(secure.port(), "localhost", "https") + "/v1",
       base(open_proxy.port()), &open_proxy,
       "CONNECT " + secure_target + " HTTP/1.1\r\nHost: " + secure_target + "\r\n\r\n", "secure"},
      {"TLS to an https proxy and TLS inside it", base(secure.port(), "localhost", "https") + "/v1",
       base(tls_proxy.port(), "localhost", "https"), &tls_proxy,
       "CONNECT " + secure_target + " HTTP/1.1\r\nHost: " + secure_target + "\r\n\r\n", "secure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = c.proxy->heads().size();
    auto got = run_async(raw_fetch(client, "POST", c.uri, {}, OriginalHeaderCases{{"accept", "Accept"}}, "{}", c.proxy_url));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->body, c.expect_body);
    ASSERT_EQ(c.proxy->heads().size(), before + 1);
    EXPECT_EQ(c.proxy->heads().back(), c.expect_head);
  }
  EXPECT_EQ(plain.requests().back(), "POST /v1 HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
}

TEST_F(RawClient, ProxyFailuresAreReturnedWithoutFallback) {
  FakeUpstream upstream(loop, [](const std::string&) { return ok_reply(); });
  HttpProxy auth_proxy(loop, ProxyOptions{std::string("u:p"), nullptr, ""});
  HttpProxy open_proxy(loop);
  HyperClient client;
  struct Case {
    std::string uri;
    std::string proxy_url;
    ProxyError expect;
  };
  const Case cases[] = {
      {base(upstream.port()), base(auth_proxy.port()),
       ProxyError::auth_error("Proxy authentication required (407): HTTP/1.1 407 Proxy Authentication Required")},
      {base(upstream.port()), "http://u:wrong@127.0.0.1:" + std::to_string(auth_proxy.port()),
       ProxyError::auth_error("Proxy authentication required (407): HTTP/1.1 407 Proxy Authentication Required")},
      {base(closed_port()), base(open_proxy.port()), ProxyError::forward_failed("Proxy CONNECT rejected: HTTP/1.1 502 Bad Gateway")},
      {base(upstream.port()), base(closed_port()), ProxyError::forward_failed("Proxy TCP connect failed: Connection refused")},
      {base(upstream.port()), "http://", ProxyError::forward_failed("Invalid proxy URL: empty host")},
  };
  Capture log;
  for (const auto& c : cases) {
    auto got = run_async(raw_fetch(client, "GET", c.uri + "/", {}, OriginalHeaderCases{{"accept", "Accept"}}, "", c.proxy_url));
    ASSERT_FALSE(got) << c.proxy_url;
    EXPECT_EQ(got.error(), c.expect);
  }
  EXPECT_EQ(upstream.connections(), 0u);
  EXPECT_EQ(log.count(Level::Warn, "falling back"), 0u);
}

TEST_F(RawClient, TunnelKeepsBytesThatFollowTheProxyReply) {
  // The proxy's reply and the first bytes of the tunnel arrive together.
  HttpProxy proxy(loop, ProxyOptions{std::nullopt, nullptr, "EARLY"});
  FakeUpstream upstream(loop, [](const std::string&) { return ok_reply(); });
  auto read = run_async([&]() -> boost::asio::awaitable<std::string> {
    auto tunnel = co_await detail::connect_via_proxy(base(proxy.port()), "127.0.0.1", upstream.port(), nullptr);
    if (!tunnel) co_return "error: " + tunnel.error().text();
    char buf[16];
    auto [ec, n] = co_await tunnel->async_read_some(boost::asio::buffer(buf), boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return std::string(buf, n);
  }());
  EXPECT_EQ(read, "EARLY");
}

TEST_F(RawClient, WithoutClientCasesTheFallbackWritesTitleCaseAndConnectsDirectly) {
  FakeUpstream upstream(loop, [](const std::string&) { return ok_reply(); });
  HttpProxy proxy(loop);
  HyperClient client;
  HeaderMap headers;
  headers.append("content-type", "application/json");
  headers.append("x-api-key", "k");
  headers.append("content-length", "5");
  for (auto cases : {std::optional<OriginalHeaderCases>(), std::optional<OriginalHeaderCases>(OriginalHeaderCases{})}) {
    auto got = run_async(raw_fetch(client, "POST", base(upstream.port()) + "/v1/messages", headers, cases, "{}",
                                   base(proxy.port())));
    ASSERT_TRUE(got) << got.error().text();
  }
  EXPECT_TRUE(proxy.heads().empty());
  ASSERT_EQ(upstream.requests().size(), 2u);
  EXPECT_EQ(upstream.requests()[0],
            "POST /v1/messages HTTP/1.1\r\nContent-Type: application/json\r\nX-Api-Key: k\r\nHost: 127.0.0.1:" +
                std::to_string(upstream.port()) + "\r\nContent-Length: 2\r\n\r\n{}");
}

TEST_F(RawClient, FallsBackOnlyWhenNothingWasWritten) {
  Capture log;
  HyperClient client;
  // Nothing listens: the raw road fails before writing, the fallback
  // tries once more and its own failure is returned.
  auto refused = run_async(raw_fetch(client, "POST", base(closed_port()) + "/", {}, OriginalHeaderCases{{"accept", "Accept"}}, "{}"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ProxyError::forward_failed("上游请求失败: TCP connect failed: Connection refused"));
  EXPECT_EQ(log.count(Level::Warn, "[HyperClient] Raw write failed, falling back to case-preserving client: "
                                   "请求转发失败: TCP connect failed: Connection refused"),
            1u);

  // The upstream read the request and hung up: sending it again could
  // bill it twice, so the failure is returned as it is.
  FakeUpstream hangs_up(loop, [](const std::string&) { return Script{{}, true}; });
  auto lost = run_async(raw_fetch(client, "POST", base(hangs_up.port()) + "/", {}, OriginalHeaderCases{{"accept", "Accept"}}, "{}"));
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), ProxyError::forward_failed("Response parse failed: connection closed before message completed"));
  EXPECT_EQ(hangs_up.connections(), 1u);
  EXPECT_EQ(hangs_up.requests().size(), 1u);
}

TEST_F(RawClient, UnsafeValuesNeverReachTheWire) {
  FakeUpstream upstream(loop, [](const std::string&) { return ok_reply(); });
  HyperClient client;
  HeaderMap headers;
  headers.append("x-api-key", "sk\r\nX-Evil: 1");
  for (auto cases : {std::optional<OriginalHeaderCases>(OriginalHeaderCases{{"x-api-key", "X-Api-Key"}}),
                     std::optional<OriginalHeaderCases>()}) {
    auto got = run_async(raw_fetch(client, "POST", base(upstream.port()) + "/", headers, cases, "{}"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), ProxyError::forward_failed("Failed to build request: invalid value of header x-api-key"));
  }
  auto no_host = run_async(raw_fetch(client, "GET", "/v1/messages", {}, OriginalHeaderCases{{"a", "A"}}, ""));
  ASSERT_FALSE(no_host);
  EXPECT_EQ(no_host.error(), ProxyError::forward_failed("URI has no host"));
  EXPECT_EQ(upstream.connections(), 0u);
}

TEST_F(RawClient, TheWholeSendRunsUnderTheTimeout) {
  FakeUpstream silent(loop, [](const std::string&) { return Script{{}, false, true}; });
  UnacceptingListener unaccepting;
  HyperClient client;
  for (std::uint16_t port : {silent.port(), unaccepting.port()}) {
    Capture log;
    auto got = run_async(raw_fetch(client, "POST", base(port) + "/", {}, OriginalHeaderCases{{"accept", "Accept"}}, "{}",
                                   std::nullopt, milliseconds(1000)));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), ProxyError::timeout("请求超时: 1s"));
    EXPECT_EQ(log.count(Level::Warn, "falling back"), 0u);
  }
  EXPECT_EQ(silent.connections(), 1u);
}

}  // namespace
}  // namespace velmora::proxy
