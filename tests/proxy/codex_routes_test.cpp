// The Responses and Chat Completions routes end to end: a real server on a
// scratch database, Codex providers of each dialect at scripted loopback
// upstreams, and the replies, upstream requests and request-log rows that
// come of them.

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/json/object.hpp>

#include <thread>

#include "base/log.hpp"
#include "deflate.hpp"
#include "forward_support.hpp"
#include "http_client.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/handlers/codex_errors.hpp"
#include "proxy/handlers/codex_routes.hpp"
#include "proxy/providers/codex_chat_history.hpp"
#include "proxy/server.hpp"
#include "proxy/sse.hpp"
#include "proxy/usage/logger.hpp"
#include "server_runtime.hpp"
#include "usage_support.hpp"

namespace velmora::proxy {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using testing::brotli;
using testing::gzip;
using testing::HttpConnection;
using velmora::testing::FakeUpstream;
using velmora::testing::http_reply;
using velmora::testing::Script;
using velmora::testing::ServerLoop;

using Reply = boost::beast::http::response<boost::beast::http::string_body>;

// One parsed event. data is the JSON value, or a JSON string with the raw text when the data does
// not parse, as with [DONE].
struct Event {
  std::string name;
  bj::value data;
};

// The events of an event-stream body, in order.
std::vector<Event> events_of(std::string text) {
  // text is a by-value copy that take_sse_event consumes block by block, so the caller's body
  // stays whole. Blocks that cannot be read or carry no data are skipped and do not show up in the
  // result.
  std::vector<Event> out;
  while (auto block = take_sse_event(text)) {
    SseEventFields fields;
    if (!read_sse_event(*block, fields) || !fields.has_data) continue;
    auto data = json::parse(fields.data);
    out.push_back({std::string(fields.event), data ? std::move(*data) : bj::value(bj::string(fields.data))});
  }
  return out;
}

// Reduces events to their names, so that a test can compare the whole order of a stream in one
// expectation.
std::vector<std::string> names_of(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name);
  return out;
}

// Sends head and body in a single step without delay. content_type can be overridden to label an
// event stream as something else, which the folding test relies on.
Script sse_reply(const std::string& body, std::string content_type = "text/event-stream") {
  return Script{{{std::chrono::milliseconds(0),
                  http_reply(200, {{"Content-Type", content_type}, {"Connection", "close"}}, body)}}};
}

// choices is the JSON text of the array. extra is spliced in before the closing brace, so it has
// to begin with a comma, as in ,"usage":{...}. The blank line at the end closes the event.
std::string chat_chunk(const std::string& choices, const std::string& extra = "") {
  return "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"up-model\","
         "\"choices\":" +
         choices + extra + "}\n\n";
}

// The text "Hello" split over two deltas, with the usage (3 in, 2 out) on the chunk that also
// carries the finish reason. The token counts differ between the canned replies, so a log row
// shows which reply it came from.
const std::string kChatStream = chat_chunk(R"([{"index":0,"delta":{"role":"assistant","content":"Hel"}}])") +
                                chat_chunk(R"([{"index":0,"delta":{"content":"lo"},"finish_reason":"stop"}])",
                                           R"(,"usage":{"prompt_tokens":3,"completion_tokens":2,"total_tokens":5})") +
                                "data: [DONE]\n\n";

// The call's arguments are cut in the middle: {"cmd": in the first chunk and "ls"} in the second.
// Only the first chunk has the id and name, so a converter must join the pieces by index to get
// {"cmd":"ls"}.
const std::string kChatToolStream =
    chat_chunk(
        R"([{"index":0,"delta":{"role":"assistant","tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"shell","arguments":"{\"cmd\":"}}]}}])") +
    chat_chunk(
        R"([{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\"ls\"}"}}]},"finish_reason":"tool_calls"}])",
        R"(,"usage":{"prompt_tokens":7,"completion_tokens":4,"total_tokens":11})") +
    "data: [DONE]\n\n";

const std::string kChatWhole =
    R"({"id":"chatcmpl-9","object":"chat.completion","created":1,"model":"up-model","choices":[{"index":0,)"
    R"("message":{"role":"assistant","content":"pong"},"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":6,"completion_tokens":1,"total_tokens":7}})";

const std::string kAnthropicWhole =
    R"({"id":"msg_1","type":"message","role":"assistant","model":"claude-up","content":[{"type":"text","text":"hi"}],)"
    R"("stop_reason":"end_turn","stop_sequence":null,"usage":{"input_tokens":4,"output_tokens":1}})";

std::string anthropic_event(const std::string& name, const std::string& data) {
  return "event: " + name + "\ndata: " + data + "\n\n";
}

// Usage is spread over two events: message_start gives 9 input tokens and a provisional 1 output
// token, message_delta the final 3. The log row is expected to read 9 and 3.
const std::string kAnthropicStream =
    anthropic_event(
        "message_start",
        R"({"type":"message_start","message":{"id":"msg_2","type":"message","role":"assistant","model":"claude-up","content":[],"stop_reason":null,"usage":{"input_tokens":9,"output_tokens":1}}})") +
    anthropic_event("content_block_start",
                    R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
    anthropic_event("content_block_delta",
                    R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"yo"}})") +
    anthropic_event("content_block_stop", R"({"type":"content_block_stop","index":0})") +
    anthropic_event("message_delta",
                    R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":3}})") +
    anthropic_event("message_stop", R"({"type":"message_stop"})");

const std::string kResponsesWhole =
    R"({"id":"resp_up","object":"response","status":"completed","model":"resp-model","output":[],)"
    R"("usage":{"input_tokens":2,"output_tokens":2,"total_tokens":4}})";

// The body of a recorded upstream request.
std::string body_of(const std::string& raw) {
  // The head ends at the first empty line, and the 4 skips its two CRLF pairs. A request without
  // that line gives an empty body.
  auto at = raw.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : raw.substr(at + 4);
}
std::string request_line_of(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

// Fixture for the route tests. A test first creates its upstream to learn the port, registers it
// with add_provider, calls start, and then uses post and rows. The base class owns the database,
// so its SetUp runs first and its TearDown last.
class CodexRoutesTest : public testing::UsageDbTest {
 protected:
  void SetUp() override {
    UsageDbTest::SetUp();
    auto config = database::ProxyConfigStore(*db_).get_app_proxy_config("codex");
    ASSERT_TRUE(config);
    config->enabled = true;
    config->auto_failover_enabled = true;
    // The tests expect exact counts of upstream requests, so a failed attempt must not be
    // repeated.
    config->max_retries = 0;
    // A test sends only a handful of requests, far below 100, so a provider that answers with
    // errors is not shut out by the circuit breaker halfway through.
    config->circuit_failure_threshold = 100;
    config->circuit_min_requests = 100;
    config->non_streaming_timeout = 30;
    ASSERT_TRUE(database::ProxyConfigStore(*db_).update_app_proxy_config(*config));
  }
  void TearDown() override {
    // server_ is null if the test never got as far as start. The server is stopped while its loop
    // and database still exist, and a failed stop does not fail the test.
    if (server_) (void)rt_.run(stop_proxy_server_core(*server_));
    server_.reset();
    UsageDbTest::TearDown();
  }

  // A Codex provider of the given dialect ("" for a Responses one).
  void add_provider(const std::string& id, std::uint16_t port, std::string format) {
    records::Provider p;
    p.id = id;
    p.name = "Provider " + id;
    // The base URL already ends in /v1, so an endpoint such as /responses reaches the upstream as
    // /v1/responses.
    p.settings_config = bj::object{{"base_url", "http://127.0.0.1:" + std::to_string(port) + "/v1"},
                                   {"apiKey", "sk-" + id}};
    // Without a format, meta stays unset altogether, which is how a plain Responses provider
    // looks.
    if (!format.empty()) {
      p.meta = records::ProviderMeta{};
      p.meta->api_format = std::move(format);
    }
    ASSERT_TRUE(database::ProviderStore(*db_).save_provider("codex", p));
    // SetUp turns failover on, so the provider is put in the queue as well as saved. It is saved
    // first, so that the queue entry refers to an existing provider.
    ASSERT_TRUE(database::FailoverStore(*db_).add_to_failover_queue("codex", p.id));
  }

  // The server with the Codex routes, on the scratch database.
  void start(bool logging = true) {
    RouteHandlers handlers;
    handlers.responses = handlers::handle_responses;
    handlers.responses_compact = handlers::handle_responses_compact;
    handlers.chat_completions = handlers::handle_chat_completions;
    records::ProxyConfig config;
    config.listen_address = "127.0.0.1";
    // Port 0 lets the system choose a free port. The real one is known only after the start and is
    // read from info below.
    config.listen_port = 0;
    config.enable_logging = logging;
    server_ = new_proxy_server(rt_.io, config, db_, {}, std::move(handlers));
    auto info = rt_.run(start_proxy_server_core(*server_));
    ASSERT_TRUE(info) << info.error().to_string();
    port_ = info->port;
  }

  // Opens a new connection for each request. extra is pasted into the head as it stands, so each
  // header line in it must end with CRLF.
  Reply post(const std::string& target, const std::string& body, const std::string& extra = "") {
    HttpConnection c(port_);
    return c.request(testing::request_text("POST", target, "Content-Type: application/json\r\n" + extra, body));
  }

  // The request-log rows once every queued row is written.
  std::vector<std::vector<std::string>> rows(const std::vector<std::string>& columns) {
    // A streamed reply's row is queued when its stream ends, just before
    // the client reads the last chunk; give the handler that moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Writes out the rows still queued, since the query below sees only what has reached the
    // database.
    server_->state().request_log->flush();
    // Values come back as SQL literals, so text is expected in single quotes ('codex') and numbers
    // bare. Ordering by rowid gives the rows in the order they were written.
    return quoted(columns, "FROM proxy_request_logs ORDER BY rowid");
  }

  // Declared before server_, which runs on its io, so the loop is destroyed after the server.
  testing::ServerRuntime rt_;
  // The upstreams run on a thread of their own and can answer while the test thread waits in post.
  ServerLoop upstream_loop_;
  // Keeps a proxy set in the environment from catching the requests to the loopback upstreams.
  velmora::testing::CleanProxyEnv clean_env_;
  std::shared_ptr<ProxyServer> server_;
  std::uint16_t port_ = 0;
};

// ---------------------------------------------------------------- routes

TEST(CodexEndpoint, LiteralAndTheClientsQuery) {
  // The endpoint is the route's literal plus the query of the target. The prefix of the path is
  // dropped, while the query is kept as written: %20 is not decoded and a lone question mark
  // stays.
  struct Case {
    std::string_view target, literal, endpoint;
  } cases[] = {
      {"/v1/responses", "/responses", "/responses"},
      {"/v1/responses?foo=1", "/responses", "/responses?foo=1"},
      {"/codex/v1/responses/compact", "/responses/compact", "/responses/compact"},
      {"/v1/v1/chat/completions?x=%20a&b", "/chat/completions", "/chat/completions?x=%20a&b"},
      {"/responses?", "/responses", "/responses?"},
  };
  for (const auto& c : cases) EXPECT_EQ(handlers::endpoint_with_query(c.target, c.literal), c.endpoint) << c.target;
}

TEST_F(CodexRoutesTest, ResponsesProviderIsRelayedWithTheEndpointAndQuery) {
  FakeUpstream up(upstream_loop_, [](const std::string& raw) {
    // Matches the raw text, so it depends on the forwarded JSON having no space after the colon.
    if (body_of(raw).find("\"stream\":true") != std::string::npos)
      return sse_reply("event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":" +
                       kResponsesWhole + "}\n\n");
    return testing::json_reply(200, kResponsesWhole);
  });
  add_provider("resp", up.port(), "");
  start();

  // A doubled /v1 still finds the route, and the upstream sees a single one, from its base URL.
  auto whole = post("/v1/v1/responses?foo=1", R"({"model":"gpt-x","input":"hi"})");
  EXPECT_EQ(whole.result_int(), 200);
  EXPECT_EQ(whole.body(), kResponsesWhole);
  auto streamed = post("/codex/v1/responses/compact", R"({"model":"gpt-x","input":"hi","stream":true})");
  EXPECT_EQ(streamed.result_int(), 200);
  // The compact route relays a stream as well, and the event keeps its name.
  EXPECT_EQ(names_of(events_of(streamed.body())), std::vector<std::string>{"response.completed"});

  auto sent = up.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(request_line_of(sent[0]), "POST /v1/responses?foo=1 HTTP/1.1");
  EXPECT_EQ(request_line_of(sent[1]), "POST /v1/responses/compact HTTP/1.1");
  auto logged = rows({"app_type", "provider_id", "model", "input_tokens", "is_streaming"});
  ASSERT_EQ(logged.size(), 2u);
  for (const auto& row : logged) {
    EXPECT_EQ(row[0], "'codex'");
    EXPECT_EQ(row[1], "'resp'");
    // Both replies carry the same usage, once at the top level and once inside the
    // response.completed event, and both have to be found.
    EXPECT_EQ(row[3], "2");
  }
}

TEST_F(CodexRoutesTest, ChatCompletionsPassThroughUnchanged) {
  const std::string reply = kChatWhole;
  FakeUpstream up(upstream_loop_, [&](const std::string& raw) {
    if (body_of(raw).find("\"stream\":true") != std::string::npos) return sse_reply(kChatStream);
    return testing::json_reply(200, reply);
  });
  add_provider("chat", up.port(), "openai_chat");
  start();

  const std::string request = R"({"model":"m","messages":[{"role":"user","content":"hi"}]})";
  auto whole = post("/v1/chat/completions", request);
  EXPECT_EQ(whole.result_int(), 200);
  EXPECT_EQ(whole.body(), reply);
  // A stream is relayed byte for byte, never converted to Responses.
  auto streamed = post("/chat/completions", R"({"model":"m","messages":[],"stream":true})");
  EXPECT_EQ(streamed.body(), kChatStream);

  auto sent = up.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(request_line_of(sent[0]), "POST /v1/chat/completions HTTP/1.1");
  // Compared as JSON values, since the forwarded body may differ in spacing or member order
  // without changing its meaning.
  EXPECT_EQ(json::parse(body_of(sent[0])).value(), json::parse(request).value());
  auto logged = rows({"app_type", "input_tokens", "output_tokens", "is_streaming"});
  ASSERT_EQ(logged.size(), 2u);
  // 6 and 1 are the usage of the whole reply, 3 and 2 below that of the last chunk of the stream.
  // Relaying the bytes unchanged must not stop the usage from being read.
  EXPECT_EQ(logged[0], (std::vector<std::string>{"'codex'", "6", "1", "0"}));
  EXPECT_EQ(logged[1], (std::vector<std::string>{"'codex'", "3", "2", "1"}));
}

TEST_F(CodexRoutesTest, CompressedBodiesAreDecodedAndUnknownCodingsRefused) {
  FakeUpstream up(upstream_loop_, [](const std::string&) { return testing::json_reply(200, kResponsesWhole); });
  add_provider("resp", up.port(), "");
  start();
  const std::string request = R"({"model":"gpt-x","input":"héllo"})";
  struct Case {
    std::string coding, body;
  } cases[] = {{"gzip", gzip(request)}, {"br", brotli(request)}};
  for (const auto& c : cases) {
    auto reply = post("/v1/responses", c.body, "Content-Encoding: " + c.coding + "\r\n");
    EXPECT_EQ(reply.result_int(), 200) << c.coding << ": " << reply.body();
  }
  auto sent = up.requests();
  ASSERT_EQ(sent.size(), 2u);
  // The upstream must get the plain JSON without the coding header, or it would try to decode a
  // body that is no longer compressed.
  for (const auto& raw : sent) {
    EXPECT_EQ(json::parse(body_of(raw)).value(), json::parse(request).value());
    EXPECT_EQ(raw.find("Content-Encoding"), std::string::npos) << raw;
  }

  // One unknown coding in the list is enough for a refusal, even when it stands next to gzip.
  for (std::string coding : {"gzip, compress", "compress"}) {
    auto refused = post("/v1/responses", gzip(request), "Content-Encoding: " + coding + "\r\n");
    EXPECT_EQ(refused.result_int(), 400) << coding;
    EXPECT_NE(refused.body().find("\"type\":\"proxy_error\""), std::string::npos) << refused.body();
  }
  // A known coding whose data cannot be decoded is refused with the same status as an unknown one.
  auto corrupt = post("/v1/responses", "not gzip at all", "Content-Encoding: gzip\r\n");
  EXPECT_EQ(corrupt.result_int(), 400);
  // Still the two requests from above: the refused ones neither reached the upstream nor left a
  // row.
  EXPECT_EQ(up.requests().size(), 2u);
  EXPECT_EQ(rows({"request_id"}).size(), 2u);
}

TEST_F(CodexRoutesTest, FailuresBeforeForwardingGetTheStandardBodyAndNoRow) {
  // Started without add_provider, so there is nothing to forward to.
  start();
  // No provider for Codex yet.
  auto none = post("/v1/responses", R"({"model":"gpt-x","input":"hi"})");
  EXPECT_GE(none.result_int(), 500);
  EXPECT_NE(none.body().find("\"type\":\"proxy_error\""), std::string::npos) << none.body();
  // The endpoint member belongs to the error body of a failed forwarding. Its absence shows that
  // this failure took the standard path.
  EXPECT_EQ(none.body().find("\"endpoint\""), std::string::npos) << none.body();
  // An empty body fails to parse on all three routes, and the message tells this error apart from
  // the missing provider above.
  for (std::string target : {"/v1/responses", "/responses/compact", "/v1/chat/completions"}) {
    auto empty = post(target, "");
    EXPECT_EQ(empty.result_int(), 500) << target;
    EXPECT_NE(empty.body().find("Failed to parse request body"), std::string::npos) << empty.body();
  }
  EXPECT_TRUE(rows({"request_id"}).empty());
}

TEST_F(CodexRoutesTest, FailedForwardingAnswersTheCodexErrorBodyAndLogsOneRow) {
  FakeUpstream up(upstream_loop_, [](const std::string&) {
    return testing::json_reply(429, R"({"error":{"message":"slow down","type":"rate_limit_error","code":null}})");
  });
  add_provider("chat", up.port(), "openai_chat");
  start();

  // The client asks for a stream, but the failure comes before any event, so the answer is a plain
  // JSON error and not an event stream.
  auto reply = post("/v1/chat/completions?x=1", R"({"model":"m1","messages":[],"stream":true})");
  EXPECT_EQ(reply.result_int(), 429);
  EXPECT_EQ(reply[boost::beast::http::field::content_type], "application/json");
  auto body = json::parse(reply.body());
  ASSERT_TRUE(body) << reply.body();
  const auto& e = body->at("error").as_object();
  // The endpoint is named without /v1 but with the client's query. The cause is the message taken
  // out of the upstream's JSON, not the whole body.
  EXPECT_EQ(e.at("message").as_string(),
            "Zembra local proxy failed while handling Codex endpoint /chat/completions?x=1. Provider: Provider chat; "
            "model: m1; upstream_status: HTTP 429; cause: slow down");
  // The type is passed on from the upstream. Its code is null here, and the reply carries the
  // proxy's own code instead.
  EXPECT_EQ(e.at("type").as_string(), "rate_limit_error");
  EXPECT_EQ(e.at("code").as_string(), "zembra_upstream_error");
  EXPECT_EQ(e.at("endpoint").as_string(), "/chat/completions?x=1");
  EXPECT_EQ(e.at("upstream_status").as_int64(), 429);

  auto logged = rows({"app_type", "provider_id", "model", "status_code", "is_streaming", "input_tokens"});
  ASSERT_EQ(logged.size(), 1u);
  // The failure is logged although no tokens were used. The row has the requested model, and
  // is_streaming follows the request, not the JSON reply.
  EXPECT_EQ(logged[0], (std::vector<std::string>{"'codex'", "'chat'", "'m1'", "429", "1", "0"}));
}

// ---------------------------------------------------------------- over Chat Completions

TEST_F(CodexRoutesTest, ChatProviderAnswersAsResponsesEventsAndObjects) {
  FakeUpstream up(upstream_loop_, [](const std::string& raw) {
    const std::string body = body_of(raw);
    // The stream test comes first, so the tools test below only chooses between the two streams.
    if (body.find("\"stream\":true") == std::string::npos) return testing::json_reply(200, kChatWhole);
    if (body.find("\"tools\"") != std::string::npos) return sse_reply(kChatToolStream);
    return sse_reply(kChatStream);
  });
  add_provider("chat", up.port(), "openai_chat");
  start();

  // Whole: one Responses object, kept in the chat history.
  auto whole = post("/v1/responses", R"({"model":"gpt-x","input":"ping"})");
  ASSERT_EQ(whole.result_int(), 200) << whole.body();
  EXPECT_EQ(whole[boost::beast::http::field::content_type], "application/json");
  auto object = json::parse(whole.body()).value();
  EXPECT_EQ(object.at("object").as_string(), "response");
  EXPECT_NE(whole.body().find("\"pong\""), std::string::npos);
  const std::string id(object.at("id").as_string());
  // The history is keyed by the id the client received, which it can name in its next request.
  EXPECT_TRUE(server_->state().codex_chat_history->get(id));

  // Streamed text.
  auto text = post("/v1/responses", R"({"model":"gpt-x","input":"ping","stream":true})");
  ASSERT_EQ(text.result_int(), 200);
  EXPECT_EQ(text[boost::beast::http::field::content_type], "text/event-stream");
  EXPECT_EQ(text[boost::beast::http::field::cache_control], "no-cache");
  auto events = events_of(text.body());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name, "response.created");
  EXPECT_EQ(events.back().name, "response.completed");
  // The first delta is passed on as a piece of its own and not merged with the second.
  EXPECT_NE(text.body().find("\"delta\":\"Hel\""), std::string::npos);

  // A tool call round: the call comes back as a function_call item and is
  // remembered under the response id for the next request.
  auto tool = post("/v1/responses", R"({"model":"gpt-x","input":"list","stream":true,
      "tools":[{"type":"function","name":"shell","parameters":{"type":"object"}}]})");
  auto tool_events = events_of(tool.body());
  ASSERT_FALSE(tool_events.empty());
  const auto& done = tool_events.back();
  ASSERT_EQ(done.name, "response.completed") << tool.body();
  const auto& output = done.data.at("response").at("output").as_array();
  ASSERT_EQ(output.size(), 1u) << tool.body();
  EXPECT_EQ(output[0].at("type").as_string(), "function_call");
  EXPECT_EQ(output[0].at("name").as_string(), "shell");
  EXPECT_EQ(output[0].at("call_id").as_string(), "call_1");
  // The two argument pieces of the stream, joined into complete JSON text.
  EXPECT_EQ(output[0].at("arguments").as_string(), R"({"cmd":"ls"})");
  auto kept = server_->state().codex_chat_history->get(std::string(done.data.at("response").at("id").as_string()));
  ASSERT_TRUE(kept);
  // Only the output item is kept under this id, the one function call.
  EXPECT_EQ(kept->size(), 1u);

  // The last column is an SQL expression that gives 1 when a first-token time was stored. The
  // whole reply has none, so its row shows 0.
  auto logged = rows({"model", "input_tokens", "output_tokens", "is_streaming", "first_token_ms IS NOT NULL"});
  ASSERT_EQ(logged.size(), 3u);
  // The model is the one the upstream reported, up-model, and not the gpt-x of the request.
  EXPECT_EQ(logged[0], (std::vector<std::string>{"'up-model'", "6", "1", "0", "0"}));
  EXPECT_EQ(logged[1], (std::vector<std::string>{"'up-model'", "3", "2", "1", "1"}));
  EXPECT_EQ(logged[2], (std::vector<std::string>{"'up-model'", "7", "4", "1", "1"}));
}

TEST_F(CodexRoutesTest, ChatReplyShapesTheClientDidNotAskFor) {
  // Each request names the case in its model.
  FakeUpstream up(upstream_loop_, [](const std::string& raw) {
    const std::string body = body_of(raw);
    // A chunk with only the role, and then the connection closes: no finish reason and no [DONE].
    if (body.find("truncated") != std::string::npos)
      return sse_reply(chat_chunk(R"([{"index":0,"delta":{"role":"assistant"}}])"));
    if (body.find("unmarked") != std::string::npos) return sse_reply(kChatStream, "application/json");
    if (body.find("json-for-stream") != std::string::npos) return testing::json_reply(200, kChatWhole);
    if (body.find("zero") != std::string::npos)
      return testing::json_reply(
          200,
          R"({"id":"c","choices":[{"index":0,"message":{"role":"assistant","content":"x"},"finish_reason":"stop"}],)"
          R"("usage":{"prompt_tokens":0,"completion_tokens":0}})");
    // The fallback for the model "plain". The length of 9 matches the text, so the body arrives
    // complete and only its content is at fault.
    return Script{{{std::chrono::milliseconds(0),
                    http_reply(200, {{"Content-Type", "text/plain"}, {"Content-Length", "9"}}, "not json!")}}};
  });
  add_provider("chat", up.port(), "openai_chat");
  start();

  // A stream that ends before any finish reason ends with the truncation frame.
  auto cut = post("/v1/responses", R"({"model":"truncated","input":"x","stream":true})");
  auto cut_events = events_of(cut.body());
  ASSERT_FALSE(cut_events.empty());
  // The reply status has already gone out when the cut is noticed, so the failure can only be told
  // as a last event.
  EXPECT_EQ(cut_events.back().name, "response.failed") << cut.body();
  EXPECT_NE(json::write_compact(cut_events.back().data).find("stream_truncated"), std::string::npos) << cut.body();

  // An event stream labelled JSON for a whole request is folded.
  base::log::Capture logs;
  auto folded = post("/v1/responses", R"({"model":"unmarked","input":"x"})");
  ASSERT_EQ(folded.result_int(), 200) << folded.body();
  EXPECT_EQ(json::parse(folded.body()).value().at("object").as_string(), "response");
  // The two deltas are joined to one text in the folded answer.
  EXPECT_NE(folded.body().find("Hello"), std::string::npos);
  EXPECT_TRUE(logs.contains(base::log::Level::Warn, "zembra_lib::proxy::handlers",
                            "[Codex] 上游对非流请求返回未标记的 SSE 体，按 Chat SSE 聚合兜底"));

  // A stream request answered with a whole JSON answer is still answered
  // as a stream: the answer's items replayed as events.
  auto as_stream = post("/v1/responses", R"({"model":"json-for-stream","input":"x","stream":true})");
  EXPECT_EQ(as_stream.result_int(), 200);
  EXPECT_EQ(as_stream[boost::beast::http::field::content_type], "text/event-stream");
  auto replayed = events_of(as_stream.body());
  // There are no delta events, because the text is known in full and goes out with its item.
  EXPECT_EQ(names_of(replayed), (std::vector<std::string>{"response.created", "response.output_item.added",
                                                          "response.output_item.done", "response.completed"}))
      << as_stream.body();
  ASSERT_FALSE(replayed.empty());
  const auto& completed = replayed.back().data.at("response");
  EXPECT_NE(json::write_compact(completed.at("output")).find("pong"), std::string::npos) << as_stream.body();
  // The id is taken from the replayed event, so this path must store the answer under the same id
  // it sends.
  EXPECT_TRUE(server_->state().codex_chat_history->get(std::string(completed.at("id").as_string())));

  // A body that is neither JSON nor an event stream: the standard error
  // body with the parse error and the diagnostic.
  auto broken = post("/v1/responses", R"({"model":"plain","input":"x"})");
  // The upstream answered 200, so the error status comes from the failed conversion.
  EXPECT_EQ(broken.result_int(), 422);
  EXPECT_NE(broken.body().find("Failed to parse upstream chat response"), std::string::npos) << broken.body();
  EXPECT_NE(broken.body().find("(content-type: text/plain; content-encoding: <none>; body[..120]: 'not json!')"),
            std::string::npos)
      << broken.body();

  // Usage of all zeros writes nothing.
  auto zero = post("/v1/responses", R"({"model":"zero","input":"x"})");
  EXPECT_EQ(zero.result_int(), 200);
  auto logged = rows({"request_model", "input_tokens", "is_streaming"});
  // The zero request succeeded, so only its usage can be the reason that no row exists.
  for (const auto& row : logged) EXPECT_NE(row[0], "'zero'");
  // The row counts as streaming because the client asked for a stream, although the upstream sent
  // one JSON object.
  EXPECT_NE(std::find(logged.begin(), logged.end(), std::vector<std::string>{"'json-for-stream'", "6", "1"}),
            logged.end());
}

TEST_F(CodexRoutesTest, WithLoggingOffNoUsageRowIsWritten) {
  FakeUpstream up(upstream_loop_, [](const std::string& raw) {
    if (body_of(raw).find("\"stream\":true") != std::string::npos) return sse_reply(kChatStream);
    return testing::json_reply(200, kChatWhole);
  });
  add_provider("chat", up.port(), "openai_chat");
  // Switches off only the usage log. Both kinds of reply must still be converted as usual.
  start(false);
  EXPECT_EQ(post("/v1/responses", R"({"model":"gpt-x","input":"ping"})").result_int(), 200);
  auto streamed = post("/v1/responses", R"({"model":"gpt-x","input":"ping","stream":true})");
  auto events = events_of(streamed.body());
  ASSERT_FALSE(events.empty());
  // Seeing the last event shows that the stream ran to its end, the point at which a row would
  // have been queued.
  EXPECT_EQ(events.back().name, "response.completed");
  EXPECT_TRUE(rows({"request_id"}).empty());
}

// ---------------------------------------------------------------- over Anthropic

TEST_F(CodexRoutesTest, AnthropicProviderAnswersAsResponses) {
  FakeUpstream up(upstream_loop_, [](const std::string& raw) {
    const std::string body = body_of(raw);
    // Has to be tested before the stream flag, because the whole-json request asks for a stream
    // too and would otherwise get one.
    if (body.find("whole-json") != std::string::npos) return testing::json_reply(200, kAnthropicWhole);
    if (body.find("\"stream\":true") != std::string::npos) return sse_reply(kAnthropicStream);
    return testing::json_reply(200, kAnthropicWhole);
  });
  add_provider("claude", up.port(), "anthropic");
  start();

  auto whole = post("/v1/responses", R"({"model":"claude-x","input":"hi"})");
  ASSERT_EQ(whole.result_int(), 200) << whole.body();
  auto object = json::parse(whole.body()).value();
  EXPECT_EQ(object.at("object").as_string(), "response");
  EXPECT_NE(whole.body().find("\"hi\""), std::string::npos);

  auto streamed = post("/v1/responses", R"({"model":"claude-x","input":"hi","stream":true})");
  auto events = events_of(streamed.body());
  ASSERT_FALSE(events.empty()) << streamed.body();
  EXPECT_EQ(events.front().name, "response.created");
  EXPECT_EQ(events.back().name, "response.completed");
  // The text delta of the Anthropic stream comes out as a Responses delta.
  EXPECT_NE(streamed.body().find("\"delta\":\"yo\""), std::string::npos);

  // A stream request answered with JSON gets the whole message as events.
  auto synthesized = post("/v1/responses", R"({"model":"whole-json","input":"hi","stream":true})");
  EXPECT_EQ(synthesized[boost::beast::http::field::content_type], "text/event-stream");
  auto replayed = events_of(synthesized.body());
  ASSERT_FALSE(replayed.empty());
  EXPECT_EQ(replayed.front().name, "response.created");
  EXPECT_EQ(replayed.back().name, "response.completed");

  auto sent = up.requests();
  ASSERT_EQ(sent.size(), 3u);
  // The client posted to /v1/responses. The dialect of the provider decides the path the upstream
  // sees.
  EXPECT_EQ(request_line_of(sent[0]), "POST /v1/messages HTTP/1.1");
  // Anthropic replies are not kept in the chat history.
  EXPECT_FALSE(server_->state().codex_chat_history->get(std::string(object.at("id").as_string())));

  auto logged = rows({"request_model", "input_tokens", "output_tokens", "is_streaming"});
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0], (std::vector<std::string>{"'claude-x'", "4", "1", "0"}));
  // 9 comes from message_start and 3 from message_delta, which replaces the provisional 1. The
  // next row has the usage of the whole message but counts as streaming, as the client asked.
  EXPECT_EQ(logged[1], (std::vector<std::string>{"'claude-x'", "9", "3", "1"}));
  EXPECT_EQ(logged[2], (std::vector<std::string>{"'whole-json'", "4", "1", "1"}));
}

// ---------------------------------------------------------------- error bodies

RequestContext context_for(std::string provider_name, std::string model) {
  // Builds a request context by hand, so that the error bodies can be tested without a server or
  // database.
  RequestContext c;
  records::Provider provider;
  provider.id = "p";
  provider.name = std::move(provider_name);
  c.provider = std::make_shared<const records::Provider>(std::move(provider));
  c.request_model = std::move(model);
  c.tag = "Codex";
  c.app_type_str = "codex";
  c.app_type = records::AppType::Codex;
  return c;
}

TEST(CodexErrorBody, ProxyFailuresOfEveryKind) {
  const auto ctx = context_for("Acme", "gpt-5");
  // The bodies are compared byte for byte, so member order counts. upstream_status appears only
  // for upstream errors. A 413 gets a message of its own with advice, and 1000, which is no valid
  // HTTP status, is answered as 500 while the body still reports 1000.
  struct Case {
    ProxyError error;
    unsigned status;
    std::string body;
  } cases[] = {
      {ProxyError::no_available_provider(), 503,
       R"({"error":{"message":"Zembra local proxy failed while handling Codex endpoint /responses?a=1. Provider: Acme; )"
       R"(model: gpt-5; cause: 无可用 Provider","type":"proxy_error","code":"zembra_no_available_provider",)"
       R"("param":null,"provider":"Acme","model":"gpt-5","endpoint":"/responses?a=1"}})"},
      {ProxyError::upstream_error(429,
                                  std::string(R"({"error":{"message":"too many","type":"rate_limit","param":"x"}})")),
       429,
       R"({"error":{"message":"Zembra local proxy failed while handling Codex endpoint /responses?a=1. Provider: Acme; )"
       R"(model: gpt-5; upstream_status: HTTP 429; cause: too many","type":"rate_limit",)"
       R"("code":"zembra_upstream_error","param":"x","provider":"Acme","model":"gpt-5","endpoint":"/responses?a=1",)"
       R"("upstream_status":429}})"},
      {ProxyError::upstream_error(413, std::nullopt), 413,
       R"({"error":{"message":"Upstream provider rejected the request with HTTP 413 (Payload Too Large). The request )"
       R"(body exceeds the upstream gateway's size limit; this is the provider's server-side limit, not a Zembra )"
       R"(limit. Provider: Acme; model: gpt-5; endpoint: /responses?a=1. To recover, shrink the request: run )"
       R"(/compact, remove large pasted logs or inline images, or ask the provider to raise its request body limit )"
       R"((e.g. nginx client_max_body_size).","type":"upstream_error","code":"zembra_upstream_error","param":null,)"
       R"("provider":"Acme","model":"gpt-5","endpoint":"/responses?a=1","upstream_status":413}})"},
      {ProxyError::upstream_error(1000, std::string("plain\n  text   body")), 500,
       R"({"error":{"message":"Zembra local proxy failed while handling Codex endpoint /responses?a=1. Provider: Acme; )"
       R"(model: gpt-5; upstream_status: HTTP 1000; cause: plain text body","type":"upstream_error",)"
       R"("code":"zembra_upstream_error","param":null,"provider":"Acme","model":"gpt-5","endpoint":"/responses?a=1",)"
       R"("upstream_status":1000}})"},
      {ProxyError::timeout("30s"), 504,
       R"({"error":{"message":"Zembra local proxy failed while handling Codex endpoint /responses?a=1. Provider: Acme; )"
       R"(model: gpt-5; cause: 请求超时: 30s","type":"proxy_error","code":"zembra_timeout","param":null,)"
       R"("provider":"Acme","model":"gpt-5","endpoint":"/responses?a=1"}})"},
  };
  for (const auto& c : cases) {
    auto reply = handlers::codex_proxy_error_response(ctx, "/responses?a=1", c.error);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    EXPECT_EQ(reply->headers[boost::beast::http::field::content_type], "application/json");
  }
}

TEST(CodexErrorBody, MessagesAreOneLineAndBounded) {
  // Runs of white space shrink to one blank and the ends are trimmed. The ideographic space U+3000
  // counts as white space too.
  EXPECT_EQ(handlers::normalize_codex_error_message("  a\n\tb   c \u3000 d  "), "a b c d");
  // The limit is 1800 characters. With " y" the text has 1801, so the y is cut and the blank
  // before it stays in front of the marker. With "y" alone it has exactly 1800 and is left as it
  // is.
  const std::string long_text(1799, 'x');
  EXPECT_EQ(handlers::normalize_codex_error_message(long_text + " y"), long_text + " …(truncated)");
  EXPECT_EQ(handlers::normalize_codex_error_message(long_text + "y"), long_text + "y");
  const std::string wide = std::string(1800, 'x') + "中文";
  EXPECT_EQ(handlers::normalize_codex_error_message(wide), std::string(1800, 'x') + "…(truncated)");
  // Shows that characters are counted and not bytes: each of these takes three bytes in UTF-8, yet
  // 1800 of the 1900 are kept.
  std::string chinese;
  for (int i = 0; i < 1900; ++i) chinese += "中";
  std::string kept;
  for (int i = 0; i < 1800; ++i) kept += "中";
  EXPECT_EQ(handlers::normalize_codex_error_message(chinese), kept + "…(truncated)");

  // A text body is cut on a character boundary.
  std::string text(1023, 'a');
  text += "é…";
  EXPECT_EQ(handlers::truncate_text_bytes(text, 1024), std::string(1023, 'a') + "…(truncated)");
  EXPECT_EQ(handlers::truncate_text_bytes("short", 1024), "short");
}

TEST(CodexErrorBody, UpstreamErrorRepliesKeepStatusAndHeaders) {
  // Six bytes over the limit of 1024, so that the text case is cut.
  std::string text(1030, 'e');
  struct Case {
    std::string content_type, body, expected;
  } cases[] = {
      {"application/json", R"({"error":{"message":"bad key","type":"auth","code":"k1"}})",
       R"({"error":{"message":"bad key","type":"auth","code":"k1","param":null}})"},
      {"text/plain", text,
       R"({"error":{"message":")" + std::string(1024, 'e') +
           R"x(…(truncated)","type":"upstream_error","code":null,"param":null}})x"},
  };
  for (const auto& c : cases) {
    HeaderMap headers;
    headers.append("Content-Type", c.content_type);
    headers.append("X-Request-Id", "r1");
    // The length of the upstream's body. The body is rewritten, so passing this header on would
    // give the client a wrong length.
    headers.append("Content-Length", std::to_string(c.body.size()));
    // Connection names X-Hop as a header for this one hop, so both must be missing from the reply,
    // while X-Request-Id is kept.
    headers.append("Connection", "keep-alive, X-Hop");
    headers.append("X-Hop", "1");
    auto ctx = context_for("Acme", "m");
    auto reply = velmora::testing::run_async(
        handlers::convert_codex_error_response(UpstreamResponse::buffered(401, headers, c.body), ctx));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401u);
    EXPECT_EQ(reply->body, c.expected);
    EXPECT_EQ(reply->headers["X-Request-Id"], "r1");
    // Holds for the text case too: its body was wrapped in JSON, so the upstream's text/plain no
    // longer fits.
    EXPECT_EQ(reply->headers["content-type"], "application/json");
    EXPECT_EQ(reply->headers.count("content-length"), 0u);
    EXPECT_EQ(reply->headers.count("X-Hop"), 0u);
    EXPECT_EQ(reply->headers.count("Connection"), 0u);
  }
}

}  // namespace
}  // namespace velmora::proxy
