// An upstream that hangs up in the middle of a reply head, after its status
// line: the request ends, and nothing of it is left behind on the caller's
// event loop.

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "clients_servers.hpp"
#include "proxy/clients/curl_client.hpp"
#include "proxy/clients/http_client.hpp"

namespace velmora::proxy {
namespace {

using namespace velmora::testing;
using std::chrono::milliseconds;

struct HangupGot {
  std::uint16_t status = 0;
  std::size_t headers = 0;
  std::string body;
  std::optional<std::string> body_error;
};

boost::asio::awaitable<std::expected<HangupGot, HttpError>> read_reply(std::expected<HttpResponse, HttpError> reply) {
  if (!reply) co_return std::unexpected(reply.error());
  HangupGot got{reply->status, reply->headers.size(), {}, {}};
  while (auto chunk = co_await reply->body->next()) {
    if (!*chunk) {
      got.body_error = chunk->error();
      break;
    }
    got.body += **chunk;
  }
  co_return got;
}

boost::asio::awaitable<std::expected<HangupGot, HttpError>> fetch_kept(HttpClient client, HttpRequest request) {
  co_return co_await read_reply(co_await client.send(std::move(request)));
}

boost::asio::awaitable<std::expected<HangupGot, HttpError>> fetch_curl(std::shared_ptr<detail::CurlClient> curl,
                                                                       HttpRequest request) {
  co_return co_await read_reply(co_await detail::curl_send(std::move(curl), std::move(request)));
}

TEST(UpstreamHangup, AHeadCutAfterItsStatusLineEndsTheRequestAndLeavesNothingBehind) {
  CleanProxyEnv env;
  ServerLoop loop;
  const std::vector<std::string> cuts = {
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Cut",
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-Cut",
      "HTTP/1.1 200 OK\r\n",
  };
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut);
    FakeUpstream upstream(loop, [&](const std::string&) { return Script{{{milliseconds(0), cut}}}; });
    HttpRequest request;
    request.method = "GET";
    request.url = "http://127.0.0.1:" + std::to_string(upstream.port()) + "/";
    request.timeout = milliseconds(20000);

    HttpClientSettings settings;
    HttpClientHub hub(settings);
    auto curl = detail::make_curl_client(settings, detail::CurlProxy{});
    auto by_curl = run_async(fetch_curl(curl, request));
    // run_async returns once the loop has no work left: a socket or a
    // deadline wait left behind would hold it until the 20 s limit.
    auto began = std::chrono::steady_clock::now();
    auto kept = run_async(fetch_kept(*hub.build_http_client(std::nullopt), request));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    ASSERT_EQ(kept.has_value(), by_curl.has_value()) << (by_curl ? "" : by_curl.error().message);
    if (!kept) {
      EXPECT_EQ(kept.error().kind, by_curl.error().kind);
      EXPECT_EQ(kept.error().message, by_curl.error().message);
      continue;
    }
    EXPECT_EQ(kept->status, by_curl->status);
    EXPECT_EQ(kept->headers, by_curl->headers);
    EXPECT_EQ(kept->body, by_curl->body);
    EXPECT_EQ(kept->body_error.has_value(), by_curl->body_error.has_value());
  }
}

}  // namespace
}  // namespace velmora::proxy
