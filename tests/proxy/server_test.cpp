// The server on a real loopback socket: lifecycle, route table, service
// endpoints, request heads and streamed answers.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>

#include <pthread.h>

#include <atomic>
#include <set>
#include <thread>

#include "base/log.hpp"
#include "core/paths.hpp"
#include "core/test_support.hpp"
#include "json/reader.hpp"
#include "proxy/http_client.hpp"
#include "proxy/io_pool.hpp"
#include "proxy/server.hpp"
#include "server_runtime.hpp"
#include "usage_support.hpp"

namespace velmora::proxy {
namespace {

namespace asio = boost::asio;
using testing::HttpConnection;
using testing::request_text;

using Runtime = testing::ServerRuntime;

// Port 0 lets the system pick a free port, so tests do not collide with each other or with a
// running service. The real port is known only from the start result.
records::ProxyConfig loopback_config(std::string address = "127.0.0.1", std::uint16_t port = 0) {
  records::ProxyConfig c;
  c.listen_address = std::move(address);
  c.listen_port = port;
  return c;
}

// A handler that answers what it was given: method, path capture, body and
// the header casing record.
Handler echo_handler() {
  // The answer reads "METHOD capture query [body]" followed by one " lower=written" per recorded
  // header. An empty capture and query still leave their separators, which is why expected texts
  // begin with "POST   [" and its three spaces.
  return [](ProxyServerState, ProxyRequest req) -> asio::awaitable<ProxyResult<ProxyResponse>> {
    std::string text = std::string(http::to_string(req.message.method())) + " " + req.path_param + " " +
                       std::string(req.query()) + " [" + req.message.body() + "]";
    for (const auto& [lower, written] : req.header_cases) text.append(" ").append(lower).append("=").append(written);
    ProxyResponse res;
    res.body = text;
    co_return res;
  };
}

RouteHandlers echo_handlers() {
  auto h = echo_handler();
  // Filled by position, so the handlers follow the declaration order of RouteHandlers. Being
  // identical, they let a test ask whether a route is served without caring which handler it
  // reaches.
  return {h, h, h, h, h, h, h};
}

// The runtime is declared before the server and is therefore destroyed after it, so the loop
// outlives the server that was built on it.
class ServerTest : public ::testing::Test {
 protected:
  // The local variable hides the member of the same name, so a test has to assign the result to
  // "server" for TearDown to stop it. The port member is set here as a side effect.
  std::shared_ptr<ProxyServer> start(ServerDeps deps = {}, RouteHandlers handlers = {}) {
    auto server = new_proxy_server(rt.io, loopback_config(), nullptr, std::move(deps), std::move(handlers));
    auto info = rt.run(start_proxy_server_core(*server));
    // EXPECT is used because ASSERT needs a function returning void. The condition inside the
    // message avoids reading an error from a successful result.
    EXPECT_TRUE(info) << (info ? "" : info.error().to_string());
    if (info) port = info->port;
    return server;
  }
  void TearDown() override {
    // The result is dropped on purpose: stopping a server that is not running is an error, and
    // that is no concern of the clean-up.
    if (server) (void)rt.run(stop_proxy_server_core(*server));
  }
  Runtime rt;
  std::shared_ptr<ProxyServer> server;
  std::uint16_t port = 0;
};

TEST_F(ServerTest, StartsOnceStopsOnceAndReportsItsState) {
  // No port can equal -1, so a match later proves the callback was called. It is atomic because
  // the server runs on the loop's threads while the test reads the value here.
  std::atomic<int> told{-1};
  ServerDeps deps;
  deps.set_local_proxy_port = [&](std::uint16_t p) { told = p; };
  base::log::Capture capture;
  // A server that was built but not started already answers status queries, with zero uptime and
  // no targets.
  auto never = new_proxy_server(rt.io, loopback_config(), nullptr);
  auto idle = get_proxy_server_status(*never);
  EXPECT_FALSE(idle.running);
  EXPECT_EQ(idle.uptime_seconds, 0u);
  EXPECT_TRUE(idle.active_targets.empty());

  server = start(deps);
  ASSERT_NE(port, 0);
  EXPECT_EQ(told, port);
  auto status = get_proxy_server_status(*server);
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.address, "127.0.0.1");
  EXPECT_EQ(status.port, port);
  EXPECT_TRUE(capture.contains(base::log::Level::Info, "zembra_lib::proxy::server",
                               "[SRV-001] 代理服务器启动于 127.0.0.1:" + std::to_string(port)));

  // A second start is refused without disturbing the first, as the request below on the same port
  // shows.
  auto again = rt.run(start_proxy_server_core(*server));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), ProxyError::already_running());
  // Opened before the stop on purpose: this connection is used again afterwards, when new ones are
  // refused.
  HttpConnection conn(port);
  EXPECT_EQ(conn.request(request_text("GET", "/health")).result_int(), 200);

  // The status derives its active targets from this map. Here the entry gives the id before the
  // name, while ActiveTarget lists app, name and then id.
  server->state().current_providers->update([](ServingProviders& m) { m["claude"] = {"p1", "Provider One"}; });
  status = get_proxy_server_status(*server);
  ASSERT_EQ(status.active_targets.size(), 1u);
  EXPECT_EQ(status.active_targets[0], (ActiveTarget{"claude", "Provider One", "p1"}));

  auto stopped = rt.run(stop_proxy_server_core(*server));
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(capture.contains(base::log::Level::Info, "zembra_lib::proxy::server", "[SRV-002] 代理服务器已完全停止"));
  status = get_proxy_server_status(*server);
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.uptime_seconds, 0u);
  // A connection being served goes on after the stop.
  EXPECT_EQ(conn.request(request_text("GET", "/health")).result_int(), 200);
  // No new connection is taken.
  EXPECT_THROW(HttpConnection{port}, boost::system::system_error);

  auto twice = rt.run(stop_proxy_server_core(*server));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), ProxyError::not_running());
  // Dropped so that TearDown finds no server left to stop.
  server.reset();
}

TEST_F(ServerTest, RefusesAddressesItCannotOrMustNotBind) {
  // A running server is needed for the last case, which tries to bind the port this one already
  // holds.
  server = start();
  // Three kinds of refusal share one error kind: text that does not parse as an address with a
  // port, a valid address outside loopback, and a loopback address that is taken. The number 98 in
  // the last message is Linux's code for an address in use.
  struct Case {
    std::string address;
    std::uint16_t port;
    std::string message;
  } cases[] = {
      {"localhost", 15721, "地址绑定失败: 无效的地址: invalid socket address syntax"},
      {"::1", 15721, "地址绑定失败: 无效的地址: invalid socket address syntax"},
      {"127.0.0.1 ", 15721, "地址绑定失败: 无效的地址: invalid socket address syntax"},
      {"0.0.0.0", 0,
       "地址绑定失败: refusing to listen on 0.0.0.0: only loopback addresses (127.0.0.0/8, ::1) are served"},
      {"192.168.1.10", 0,
       "地址绑定失败: refusing to listen on 192.168.1.10: only loopback addresses (127.0.0.0/8, ::1) are served"},
      {"127.0.0.1", port, "地址绑定失败: Address already in use (os error 98)"},
  };
  for (const auto& c : cases) {
    auto other = new_proxy_server(rt.io, loopback_config(c.address, c.port), nullptr);
    auto info = rt.run(start_proxy_server_core(*other));
    ASSERT_FALSE(info) << c.address;
    EXPECT_EQ(info.error().kind(), ProxyErrorKind::BindFailed);
    EXPECT_EQ(info.error().to_string(), c.message);
    // Nothing was left behind: the server is still a stopped one.
    EXPECT_FALSE(get_proxy_server_status(*other).running);
    // A failed start must leave the server as if it had not been started, so stopping it reports
    // that it is not running.
    EXPECT_EQ(rt.run(stop_proxy_server_core(*other)).error(), ProxyError::not_running());
  }
}

TEST_F(ServerTest, EveryRouteAnswersItsMethodsAndNoOthers) {
  server = start({}, echo_handlers());
  // The requests of this test share one connection, so answers with 405 and 404 must leave it
  // usable for the next request.
  HttpConnection conn(port);
  // The loop walks the server's own route table, so a route added there is covered without a
  // change here.
  for (const auto& route : proxy_routes()) {
    std::string path(route.path);
    // A catch-all route needs something after its prefix to match. This remainder is what the
    // handler receives as its path capture.
    if (route.catch_all) path += "models/x:generateContent";
    SCOPED_TRACE(path);
    auto get = conn.request(request_text("GET", path));
    auto post = conn.request(request_text("POST", path, {}, "{}"));
    auto del = conn.request(request_text("DELETE", path));
    switch (route.method) {
      case RouteMethod::Get:
        EXPECT_EQ(get.result_int(), 200);
        EXPECT_EQ(post.result_int(), 405);
        // A wrong method is answered with the permitted ones and an empty body. HEAD is listed
        // beside GET because GET routes serve it too, as shown further down.
        EXPECT_EQ(post[http::field::allow], "GET,HEAD");
        EXPECT_TRUE(post.body().empty());
        EXPECT_EQ(del.result_int(), 405);
        break;
      case RouteMethod::Post:
        EXPECT_EQ(get.result_int(), 405);
        EXPECT_TRUE(get.body().empty());
        EXPECT_EQ(post.result_int(), 200);
        EXPECT_EQ(del.result_int(), 405);
        break;
      case RouteMethod::Any:
        EXPECT_EQ(get.result_int(), 200);
        EXPECT_EQ(post.result_int(), 200);
        EXPECT_EQ(del.result_int(), 200);
        // The capture excludes the route's prefix. Two spaces precede the brackets because the
        // query between them is empty.
        EXPECT_TRUE(del.body().starts_with("DELETE models/x:generateContent  []")) << del.body();
        break;
    }
  }
  // Matching is exact: a trailing slash, another letter case, an extra segment or a longer word is
  // a different path. A catch-all prefix with nothing after it does not match either.
  for (auto path : {"/v1/messages/", "/", "/v1beta", "/v1beta/", "/gemini", "/healthz", "/v1/chat/completions/x",
                    "/V1/messages"}) {
    auto res = conn.request(request_text("POST", path, {}, "{}"));
    EXPECT_EQ(res.result_int(), 404) << path;
    EXPECT_TRUE(res.body().empty());
  }
  // The query plays no part in matching and stays for the handler.
  auto query = conn.request(request_text("POST", "/v1/responses?x=1&y", {}, "{}"));
  // The double space after POST is the empty path capture. The query arrives undecoded and without
  // its question mark.
  EXPECT_EQ(query.body(), "POST  x=1&y [{}] host=Host content-length=Content-Length");
  // HEAD on a GET route: the head of the GET answer without its body.
  auto head = conn.request(request_text("HEAD", "/health"), true);
  EXPECT_EQ(head.result_int(), 200);
  // The length announced is that of the body GET would send, so it is not zero although no body
  // follows.
  EXPECT_NE(head[http::field::content_length], "0");
  // Had HEAD sent a body after all, its bytes would be read as the start of this answer.
  EXPECT_EQ(conn.request(request_text("GET", "/health")).result_int(), 200);
}

TEST_F(ServerTest, EndpointsThatAreNotBuiltAnswerWithTheErrorBody) {
  // Started without handlers, so the route is known but has nothing behind it: the answer is a 500
  // with the error body, not a 404.
  server = start();
  HttpConnection conn(port);
  auto res = conn.request(request_text("POST", "/v1/messages", {}, "{}"));
  EXPECT_EQ(res.result_int(), 500);
  EXPECT_EQ(res[http::field::content_type], "application/json");
  EXPECT_EQ(res.body(),
            R"({"error":{"message":"内部错误: endpoint /v1/messages is not available in this version","type":"proxy_error"}})");
}

TEST_F(ServerTest, HealthAndStatusBodies) {
  server = start();
  HttpConnection conn(port);
  auto health = conn.request(request_text("GET", "/health"));
  EXPECT_EQ(health[http::field::content_type], "application/json");
  EXPECT_FALSE(health[http::field::date].empty());
  auto h = json::parse(health.body());
  ASSERT_TRUE(h);
  // The size and the first key pin down the exact shape and order of the object, while the
  // timestamp can only be checked by its UTC suffix.
  ASSERT_EQ(h->as_object().size(), 2u);
  EXPECT_EQ(h->as_object().begin()->key(), "status");
  EXPECT_EQ(h->at("status"), "healthy");
  EXPECT_TRUE(h->at("timestamp").as_string().ends_with("Z"));

  server->state().status->update([](ProxyStatus& s) {
    s.total_requests = 3;
    s.success_requests = 2;
    s.failed_requests = 1;
    // Computed in float, which is why the body below shows 66.66667 rather than the longer digits
    // of a double.
    s.success_rate = 2.0f / 3.0f * 100.0f;
    s.last_error = "x";
  });
  server->state().current_providers->update([](ServingProviders& m) { m["codex"] = {"p", "P"}; });
  // Longer than a second, so that a live uptime would be at least 1 by the time the body is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto status = conn.request(request_text("GET", "/status"));
  // The body is the stored status as it stands: uptime 0 and no active targets, although a second
  // has passed and a provider was set above. get_proxy_server_status works the uptime out when
  // asked, so the last check gets at least 1.
  EXPECT_EQ(status.body(), R"({"running":true,"address":"127.0.0.1","port":)" + std::to_string(port) +
                               R"(,"active_connections":0,"total_requests":3,"success_requests":2,"failed_requests":1,)"
                               R"("success_rate":66.66667,"uptime_seconds":0,"current_provider":null,)"
                               R"("current_provider_id":null,"last_request_at":null,"last_error":"x",)"
                               R"("failover_count":0,"active_targets":[]})");
  EXPECT_GE(get_proxy_server_status(*server).uptime_seconds, 1u);
}

// While the request-log writer is behind by its whole capacity, a request
// waits for it instead of its row being refused; it is answered as soon as
// the writer catches up.
TEST_F(ServerTest, RequestsWaitWhileTheRequestLogIsBehind) {
  velmora::testing::TempDir tmp;
  // Set before the database is opened, so that its files go into the temporary directory.
  core::set_app_config_dir_override(tmp.path() / "data");
  auto db = database::Database::init();
  ASSERT_TRUE(db) << db.error().to_string();
  server = new_proxy_server(rt.io, loopback_config(), *db);
  auto info = rt.run(start_proxy_server_core(*server));
  ASSERT_TRUE(info);
  auto writer = server->state().request_log;
  ASSERT_TRUE(writer);
  // The held job occupies the writer and counts towards its capacity. That is why the loop below
  // starts at 1: capacity minus one further jobs make it exactly full.
  testing::WriterHold hold(*writer, "held");
  for (std::size_t i = 1; i < usage::RequestLogWriter::kDefaultCapacity; ++i)
    ASSERT_TRUE(writer->submit(testing::sample_log_job("r" + std::to_string(i))));
  ASSERT_TRUE(writer->backlogged());

  HttpConnection conn(info->port);
  conn.send(request_text("GET", "/health"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The pause gives the server time to answer if it were going to. No bytes waiting on the socket
  // means that the request is being held back.
  EXPECT_EQ(conn.socket().available(), 0u);
  // Letting the writer go is what frees the request; receive then blocks until its answer comes.
  hold.release();
  auto health = conn.receive();
  EXPECT_EQ(health.result_int(), 200);
  // The flush waits for the queued jobs, so the backlog check after it does not race with the
  // writer.
  writer->flush();
  EXPECT_FALSE(writer->backlogged());
  // The override is shared by the whole process, so it is cleared for the tests that follow.
  core::set_app_config_dir_override(std::nullopt);
}

// With the proxy's own threads, each connection is served wholly on one of
// them, in turn.
TEST_F(ServerTest, ConnectionsAreServedOnThePoolsThreadsInTurn) {
  auto pool = std::make_shared<IoPool>(2);
  // Answers with the name of the thread it runs on, which lets the client see where its connection
  // is served.
  Handler named = [](ProxyServerState, ProxyRequest) -> asio::awaitable<ProxyResult<ProxyResponse>> {
    // Linux limits a thread name to 16 bytes including the terminating zero, so the buffer always
    // has room for it.
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    ProxyResponse res;
    res.body = name;
    co_return res;
  };
  server = new_proxy_server(rt.io, loopback_config(), nullptr, {}, {named, named, named, named, named, named, named},
                            pool);
  auto info = rt.run(start_proxy_server_core(*server));
  ASSERT_TRUE(info);
  const std::string post = "POST /v1/messages HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n";
  HttpConnection first(info->port);
  HttpConnection second(info->port);
  std::set<std::string> names;
  // Both connections are open before the first request, so they are placed on the pool
  // independently of the order of use.
  for (auto* conn : {&first, &second, &first}) {
    auto answer = conn->request(post);
    ASSERT_EQ(answer.result_int(), 200);
    EXPECT_TRUE(answer.body().starts_with("proxy-io-")) << answer.body();
    names.insert(answer.body());
  }
  // Two names for two connections means that they were given different threads of the pool of two.
  EXPECT_EQ(names.size(), 2u);
}

TEST_F(ServerTest, EachRequestCarriesItsOwnHeaderCasing) {
  server = start({}, echo_handlers());
  HttpConnection conn(port);
  auto first = conn.request(
      "POST /v1/messages HTTP/1.1\r\nHost: localhost\r\nX-Api-Key: k\r\nanthropic-Version: 1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(first.body(),
            "POST   [] host=Host x-api-key=X-Api-Key anthropic-version=anthropic-Version content-length=Content-Length");
  // Comes over the same connection with other casing, so nothing recorded for the first request
  // may reappear. The repeated x-dup gives two pairs, in the order and spelling sent.
  auto second = conn.request(
      "POST /v1/messages HTTP/1.1\r\nhost: localhost\r\nx-api-key: k\r\nANTHROPIC-VERSION: 1\r\nx-dup: a\r\nX-Dup: "
      "b\r\ncontent-length: 2\r\n\r\nhi");
  EXPECT_EQ(second.body(),
            "POST   [hi] host=host x-api-key=x-api-key anthropic-version=ANTHROPIC-VERSION x-dup=x-dup x-dup=X-Dup "
            "content-length=content-length");

  std::string many = "POST /v1/messages HTTP/1.1\r\nHost: localhost\r\n";
  // With Host and Content-Length this makes 131 headers, more than the record holds. Going over
  // the limit must not refuse the request; only the casing of the surplus headers is lost.
  for (int i = 0; i < 129; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
  many += "Content-Length: 0\r\n\r\n";
  auto capped = conn.request(many);
  EXPECT_EQ(capped.result_int(), 200);
  std::size_t pairs = 0;
  // Each pair puts one equals sign into the echo, and header values are not echoed, so counting
  // the signs counts the pairs. Stepping past each match keeps the search from finding it again.
  for (std::size_t at = 0; (at = capped.body().find('=', at)) != std::string::npos; ++at) ++pairs;
  EXPECT_EQ(pairs, kMaxHeaderCasePairs);
}

// The read buffer grows to a body's length (up to a cap) and keeps its
// room: bodies of every size around the head's room and the cap, sent as
// one piece, arrive whole, and so do the small requests after them on the
// same connection.
TEST_F(ServerTest, BodiesOfAnySizeArriveWholeOnAKeptConnection) {
  server = start({}, echo_handlers());
  HttpConnection conn(port);
  // The sizes rise to 300000 and then drop to 10, so the last request is read through a buffer
  // that has already grown and must not pick up leftovers.
  for (std::size_t size : {0u, 1u, 4000u, 4096u, 5000u, 65536u, 70000u, 300000u, 10u}) {
    std::string body(size, 'b');
    // A distinct last byte reveals a body that is cut short or shifted, which a run of equal
    // letters could hide. An empty string has no last byte, hence the condition.
    if (size > 0) body.back() = 'e';
    auto answer = conn.request("POST /v1/messages HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                               std::to_string(size) + "\r\n\r\n" + body);
    ASSERT_EQ(answer.result_int(), 200) << size;
    EXPECT_NE(answer.body().find("[" + body + "]"), std::string::npos) << size;
  }
}

TEST(RawRequestHead, CapturesNamesAsWritten) {
  // Pairs hold the lower-case name and the name as written, repeats included. Bare line feeds are
  // accepted and a blank line ends the head, so "B: 3" after it is not taken. A malformed request
  // line or header name empties the whole result: "C" after "Bad Name" is not reported.
  struct Case {
    std::string head;
    OriginalHeaderCases pairs;
  } cases[] = {
      {"POST /v1/messages HTTP/1.1\r\nX-Api-Key: k\r\nanthropic-Version: 1\r\n\r\n",
       {{"x-api-key", "X-Api-Key"}, {"anthropic-version", "anthropic-Version"}}},
      // A head cut off in the middle: the complete lines only.
      {"POST / HTTP/1.1\r\nHost: a\r\nX-Par", {{"host", "Host"}}},
      {"POST / HTTP/1.1\r\n", {}},
      {"POST / HTT", {}},
      {"garbage\r\nX-A: 1\r\n\r\n", {}},
      {"", {}},
      {"GET / HTTP/1.0\nA: 1\nA: 2\n\nB: 3\n", {{"a", "A"}, {"a", "A"}}},
      {"GET / HTTP/1.1\r\nBad Name: 1\r\nC: 2\r\n\r\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_raw_request_head(c.head), c.pairs) << c.head;
  std::string many = "GET / HTTP/1.1\r\n";
  // Two more than the limit of 128, counted here without any header that the client would add.
  for (int i = 0; i < 130; ++i) many += "H" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(parse_raw_request_head(many).size(), 128u);
}

TEST_F(ServerTest, RoutesWithoutAuthenticationServeOnlyLocalClients) {
  server = start({}, echo_handlers());
  // A host passes if it is localhost in any letter case or a loopback address, whatever its port;
  // a missing Host passes too. An Origin header is refused even beside a local Host, and "null" is
  // treated like any other origin. The desktop gateway route is exempt from both rules.
  struct Case {
    std::string path;
    std::string headers;
    int status;
  } cases[] = {
      {"/health", "Host: localhost:1\r\n", 200},
      {"/health", "Host: LOCALHOST\r\n", 200},
      {"/health", "Host: 127.0.0.2\r\n", 200},
      {"/health", "Host: [::1]:15721\r\n", 200},
      {"/health", "", 200},
      {"/health", "Host: attacker.example:15721\r\n", 403},
      {"/health", "Host: 10.0.0.1\r\n", 403},
      {"/health", "Host: localhost\r\nOrigin: https://attacker.example\r\n", 403},
      {"/v1/messages", "Host: 127.0.0.1\r\nOrigin: null\r\n", 403},
      {"/v1/messages", "Host: rebind.attacker.example\r\n", 403},
      // The gateway routes check their own token.
      {"/claude-desktop/v1/messages", "Host: desktop.example\r\nOrigin: app://x\r\n", 200},
  };
  HttpConnection conn(port);
  for (const auto& c : cases) {
    bool get = c.path == "/health";
    std::string raw = std::string(get ? "GET " : "POST ") + c.path + " HTTP/1.1\r\n" + c.headers +
                      (get ? "" : "Content-Length: 0\r\n") + "\r\n";
    // HTTP/1.1 requires a Host header, so the case without one is sent as HTTP/1.0. That version
    // closes after each answer by default, and keep-alive holds the connection open for the cases
    // that follow.
    if (c.headers.empty()) raw = "GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
    auto res = conn.request(raw);
    EXPECT_EQ(res.result_int(), c.status) << c.path << " " << c.headers;
    if (c.status == 403) {
      EXPECT_EQ(res.body(), R"({"error":{"message":"无效的请求: request refused: a browser origin or a foreign Host is not served on this route","type":"proxy_error"}})");
    }
  }
}

// A scripted body: hands out its chunks one per call, then signals a normal end with an empty
// optional or, if told to fail, reports an idle timeout instead.
class ChunkStream : public BodyStream {
 public:
  explicit ChunkStream(std::vector<std::string> chunks, bool fail = false) : chunks_(std::move(chunks)), fail_(fail) {}
  asio::awaitable<ProxyResult<std::optional<std::string>>> next() override {
    // The chunk is wrapped explicitly so that even an empty string counts as a chunk and not as
    // the end of the stream.
    if (next_ < chunks_.size()) co_return std::optional<std::string>(chunks_[next_++]);
    if (fail_) co_return std::unexpected(ProxyError::stream_idle_timeout(1));
    co_return std::optional<std::string>();
  }

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
  bool fail_;
};

TEST_F(ServerTest, StreamedAnswersAreSentInChunks) {
  RouteHandlers handlers;
  handlers.responses = [](ProxyServerState, ProxyRequest req) -> asio::awaitable<ProxyResult<ProxyResponse>> {
    ProxyResponse res;
    res.headers.set(http::field::content_type, "text/event-stream");
    bool fail = req.message.body() == "fail";
    // The empty chunk in the middle matters: in chunked encoding a chunk of size zero ends the
    // body, so writing it out as it is would lose "data: 2".
    res.stream = std::make_shared<ChunkStream>(std::vector<std::string>{"data: 1\n\n", "", "data: 2\n\n"}, fail);
    co_return res;
  };
  server = start({}, handlers);
  HttpConnection conn(port);
  auto res = conn.request(request_text("POST", "/v1/responses", {}, "{}"));
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_TRUE(res.chunked());
  EXPECT_EQ(res[http::field::content_type], "text/event-stream");
  EXPECT_EQ(res.body(), "data: 1\n\ndata: 2\n\n");
  // A stream that fails ends the connection without the last chunk.
  conn.send(request_text("POST", "/v1/responses", {}, "fail"));
  // By the time the stream fails the 200 head may already be sent, so a missing last chunk is how
  // the client learns that the answer is incomplete.
  EXPECT_THROW(conn.receive(), boost::system::system_error);
}

TEST_F(ServerTest, OversizedBodiesAndExpectContinue) {
  server = start({}, echo_handlers());
  {
    HttpConnection conn(port);
    // The declared length is 200 MiB plus one byte, 209715200 + 1, while two bytes are sent. The
    // refusal thus rests on the header alone, and the connection must close because the announced
    // body will not be read.
    auto res = conn.request("POST /v1/responses HTTP/1.1\r\nHost: localhost\r\nContent-Length: 209715201\r\n\r\n{}");
    EXPECT_EQ(res.result_int(), 413);
    EXPECT_TRUE(conn.closed());
  }
  HttpConnection conn(port);
  conn.send("POST /v1/responses HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  // The body is withheld until this interim answer arrives, so a server that waited for the body
  // first would stall here.
  auto interim = conn.receive(true);
  EXPECT_EQ(interim.result_int(), 100);
  conn.send("ok");
  EXPECT_TRUE(conn.receive().body().starts_with("POST   [ok]"));
  // Garbage ends the connection.
  conn.send("NOT HTTP AT ALL\r\n\r\n");
  // Text that does not parse as a request leaves no known point at which the next one begins, so
  // the connection cannot go on.
  EXPECT_TRUE(conn.closed());
}

TEST_F(ServerTest, TheModelCatalogueIsServedOnlyWhileCodexPointsAtIt) {
  velmora::testing::TempDir dir;
  auto managed = dir / "zembra-model-catalog.json";
  // The callbacks capture this by reference, so assigning a new text changes what the running
  // server reads. It is changed only between requests, as the server runs on other threads.
  std::string config_text;
  ServerDeps deps;
  deps.codex_catalog.managed_catalog_path = [&] { return managed; };
  deps.codex_catalog.read_config_text = [&]() -> base::Result<std::string> {
    // The word stands for a configuration that cannot be read, which lets one string drive both
    // outcomes of the callback.
    if (config_text == "unreadable") return std::unexpected(base::AppError::message("unreadable"));
    return config_text;
  };
  deps.codex_catalog.managed_model_catalog_path = [](std::string_view text,
                                                     const std::filesystem::path& path) -> std::optional<std::filesystem::path> {
    // Stands in for the real parser: the text points at the managed catalogue if it contains the
    // file's name, and otherwise there is no path to serve.
    if (text.find("zembra-model-catalog.json") == std::string_view::npos) return std::nullopt;
    return path;
  };
  server = start(deps);
  HttpConnection conn(port);
  // The file is served only if the configuration names it. A foreign or unreadable configuration
  // gives an empty list and a log line even though a file exists; a missing or broken file gives
  // the empty list without that line. A valid file is sent in compact form, so its spaces are
  // gone.
  struct Case {
    std::string config;
    std::optional<std::string> file;
    std::string body;
    bool logged;
  } cases[] = {
      {"model_catalog_json = \"other.json\"", "{\"models\":[1]}", R"({"models":[]})", true},
      {"unreadable", "{\"models\":[1]}", R"({"models":[]})", true},
      {"model_catalog_json = \"zembra-model-catalog.json\"", "{ \"models\" : [ {\"slug\":\"m\"} ] }",
       R"({"models":[{"slug":"m"}]})", false},
      {"model_catalog_json = \"zembra-model-catalog.json\"", std::nullopt, R"({"models":[]})", false},
      {"model_catalog_json = \"zembra-model-catalog.json\"", "{not json", R"({"models":[]})", false},
  };
  // The guard logs at Debug, so the level is raised for this test and put back at the end.
  base::log::set_max_level(base::log::LevelFilter::Debug);
  for (const auto& c : cases) {
    config_text = c.config;
    // Removes the previous case's catalogue, so a case without a file really finds none.
    std::filesystem::remove(managed);
    if (c.file) velmora::testing::write_file(managed, *c.file);
    // A new capture for each case starts the count at zero. Two paths are requested per case,
    // hence the expected count of 2 when the guard applies.
    base::log::Capture capture;
    for (auto path : {"/models", "/v1/models"}) {
      auto res = conn.request(request_text("GET", path));
      EXPECT_EQ(res.result_int(), 200);
      EXPECT_EQ(res.body(), c.body) << c.config;
    }
    EXPECT_EQ(capture.count(base::log::Level::Debug, "[models] stale guard"), c.logged ? 2u : 0u) << c.config;
  }
  base::log::set_max_level(base::log::LevelFilter::Info);
}

}  // namespace
}  // namespace velmora::proxy
