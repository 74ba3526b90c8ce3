// Reply bodies stream as the upstream sends them, through both clients,
// and a reader can give up on a body that stalls (the first-byte and idle
// limits of the relay race a timer against the next piece).

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "clients_servers.hpp"
#include "proxy/clients/http_client.hpp"
#include "proxy/clients/hyper_client.hpp"

namespace velmora::proxy {
namespace {

using namespace velmora::testing;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

enum class Road { Raw, Pooled };

// Opens a GET and hands back its body.
boost::asio::awaitable<std::expected<ChunkStream, std::string>> open_body(Road road, std::string url) {
  if (road == Road::Raw) {
    HyperClient client;
    RequestExtensions ext;
    ext.original_header_cases = OriginalHeaderCases{{"accept", "Accept"}};
    HeaderMap headers;
    headers.append("accept", "text/event-stream");
    auto reply = co_await client.send("GET", url, headers, ext, "", milliseconds(10000), std::nullopt);
    if (!reply) co_return std::unexpected(reply.error().text());
    if (!is_event_stream(*reply)) co_return std::unexpected(std::string("not an event stream"));
    co_return into_client_body(std::move(*reply));
  }
  HttpClientHub hub;
  auto client = hub.build_http_client(std::nullopt);
  HttpRequest request;
  request.url = url;
  auto reply = co_await client->send(std::move(request));
  if (!reply) co_return std::unexpected(reply.error().message);
  auto shared = shared_response(std::move(*reply));
  if (!is_event_stream(shared)) co_return std::unexpected(std::string("not an event stream"));
  co_return into_client_body(std::move(shared));
}

std::string chunk(const std::string& data) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", data.size());
  return std::string(size) + "\r\n" + data + "\r\n";
}

const std::string kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

class Streaming : public ::testing::TestWithParam<Road> {
 protected:
  ServerLoop loop;
  CleanProxyEnv env;
};

TEST_P(Streaming, EventsArriveAsTheyAreSent) {
  FakeUpstream upstream(loop, [](const std::string&) {
    Script s;
    s.steps.push_back({milliseconds(0), kStreamHead});
    for (int i = 0; i < 5; ++i) s.steps.push_back({milliseconds(100), chunk("data: " + std::to_string(i) + "\n\n")});
    s.steps.push_back({milliseconds(0), "0\r\n\r\n"});
    return s;
  });
  struct Piece {
    std::string bytes;
    Clock::time_point at;
  };
  auto pieces = run_async([&]() -> boost::asio::awaitable<std::expected<std::vector<Piece>, std::string>> {
    auto body = co_await open_body(GetParam(), "http://127.0.0.1:" + std::to_string(upstream.port()) + "/sse");
    if (!body) co_return std::unexpected(body.error());
    std::vector<Piece> out;
    while (auto c = co_await (*body)->next()) {
      if (!*c) co_return std::unexpected(c->error());
      out.push_back({**c, Clock::now()});
    }
    co_return out;
  }());
  ASSERT_TRUE(pieces) << pieces.error();
  std::string joined;
  for (const auto& p : *pieces) joined += p.bytes;
  EXPECT_EQ(joined, "data: 0\n\ndata: 1\n\ndata: 2\n\ndata: 3\n\ndata: 4\n\n");
  // Seen one at a time: the first event was in hand before the upstream
  // had sent the last one.
  EXPECT_GE(pieces->size(), 5u);
  // The last event's time is noted before the end of the body is written,
  // so it is there once the body has ended.
  auto sent = upstream.sent_times();
  ASSERT_GE(sent.size(), 6u);
  EXPECT_LT(pieces->front().at, sent[5]);
}

TEST_P(Streaming, ARaceAgainstATimerEndsAStalledBody) {
  // First byte never comes / one event, then silence.
  for (int events : {0, 1}) {
    SCOPED_TRACE(events);
    FakeUpstream upstream(loop, [&](const std::string&) {
      Script s;
      s.steps.push_back({milliseconds(0), kStreamHead});
      for (int i = 0; i < events; ++i) s.steps.push_back({milliseconds(0), chunk("data: x\n\n")});
      s.hold_open = true;
      return s;
    });
    auto outcome = run_async([&]() -> boost::asio::awaitable<std::string> {
      using namespace boost::asio::experimental::awaitable_operators;
      auto body = co_await open_body(GetParam(), "http://127.0.0.1:" + std::to_string(upstream.port()) + "/sse");
      if (!body) co_return "open failed: " + body.error();
      std::string seen;
      for (int i = 0; i < events; ++i) {
        auto c = co_await (*body)->next();
        if (!c || !*c) co_return "event missing";
        seen += **c;
      }
      boost::asio::steady_timer limit(co_await boost::asio::this_coro::executor, milliseconds(300));
      auto raced = co_await ((*body)->next() || limit.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
      co_return seen + (raced.index() == 1 ? "timer" : "piece");
    }());
    EXPECT_EQ(outcome, events == 0 ? "timer" : "data: x\n\ntimer");
  }
}

INSTANTIATE_TEST_SUITE_P(BothClients, Streaming, ::testing::Values(Road::Raw, Road::Pooled),
                         [](const auto& info) { return info.param == Road::Raw ? "Raw" : "Pooled"; });

}  // namespace
}  // namespace velmora::proxy
