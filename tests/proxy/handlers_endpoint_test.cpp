// The Messages, Claude Desktop and Gemini endpoints end to end: a real
// proxy server on loopback, providers in a scratch database, and loopback
// upstreams answering in each dialect, streamed and whole, with a tool
// call; then the reply the client got and the request-log rows.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/object.hpp>

#include <atomic>
#include <thread>

#include "base/log.hpp"
#include "clients_servers.hpp"
#include "database/dao/failover.hpp"
#include "database/dao/providers.hpp"
#include "database/dao/proxy_config.hpp"
#include "database/dao/settings.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/handlers/endpoints.hpp"
#include "proxy/http_client.hpp"
#include "proxy/server.hpp"
#include "proxy/usage/logger.hpp"
#include "server_runtime.hpp"
#include "usage_support.hpp"

namespace velmora::proxy::testing {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using velmora::testing::FakeUpstream;
using velmora::testing::Script;
using velmora::testing::ServerLoop;

// ---------------------------------------------------------------- upstream replies

std::string sse_of(const std::vector<std::pair<std::string, std::string>>& events) {
  // An empty name writes the data line alone, which is how the chat and Gemini streams below are
  // framed.
  std::string out;
  for (const auto& [name, data] : events) {
    if (!name.empty()) out += "event: " + name + "\n";
    out += "data: " + data + "\n\n";
  }
  return out;
}

// The reply goes out without delay, and its Content-Length is taken from the body, so even a
// streamed answer has a known end and does not depend on the connection closing.
Script reply(int status, std::string content_type, const std::string& body) {
  return Script{{{std::chrono::milliseconds(0),
                  velmora::testing::http_reply(status, {{"Content-Type", content_type},
                                                        {"Content-Length", std::to_string(body.size())}},
                                               body)}}};
}

// One whole and one streamed answer per dialect; each names the model
// "up-model", asks for the tool "read_file" and reports 11 input and 7
// output tokens.
struct DialectReplies {
  std::string whole;
  std::string stream;
};

// The streamed form carries the text block only and ends with end_turn; the tool call is in the
// whole form. Its output count starts at 1 in message_start and becomes 7 in message_delta.
DialectReplies anthropic_replies() {
  return {R"({"id":"msg_1","type":"message","role":"assistant","model":"up-model","content":[{"type":"text","text":"hi"},{"type":"tool_use","id":"tu_1","name":"read_file","input":{"path":"a.txt"}}],"stop_reason":"tool_use","stop_sequence":null,"usage":{"input_tokens":11,"output_tokens":7}})",
          sse_of({{"message_start",
                   R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","model":"up-model","content":[],"stop_reason":null,"usage":{"input_tokens":11,"output_tokens":1}}})"},
                  {"content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"},
                  {"content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"hi"}})"},
                  {"content_block_stop", R"({"type":"content_block_stop","index":0})"},
                  {"message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":7}})"},
                  {"message_stop", R"({"type":"message_stop"})"}})};
}

// The streamed tool arguments come in two pieces, {"path": and "a.txt"}, joined by their index 0,
// since only the first piece has the id and name. Usage follows the finish reason in a chunk with
// empty choices, so a reader that stops at finish_reason would miss the tokens.
DialectReplies chat_replies() {
  return {R"({"id":"chatcmpl-1","object":"chat.completion","created":1,"model":"up-model","choices":[{"index":0,"message":{"role":"assistant","content":"hi","tool_calls":[{"id":"call_1","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"a.txt\"}"}}]},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":11,"completion_tokens":7,"total_tokens":18}})",
          sse_of({{"", R"({"id":"chatcmpl-1","object":"chat.completion.chunk","created":1,"model":"up-model","choices":[{"index":0,"delta":{"role":"assistant","content":"hi"}}]})"},
                  {"", R"({"id":"chatcmpl-1","object":"chat.completion.chunk","created":1,"model":"up-model","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"read_file","arguments":"{\"path\":"}}]}}]})"},
                  {"", R"({"id":"chatcmpl-1","object":"chat.completion.chunk","created":1,"model":"up-model","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\"a.txt\"}"}}]},"finish_reason":"tool_calls"}]})"},
                  {"", R"({"id":"chatcmpl-1","object":"chat.completion.chunk","created":1,"model":"up-model","choices":[],"usage":{"prompt_tokens":11,"completion_tokens":7,"total_tokens":18}})"},
                  {"", "[DONE]"}})};
}

// The two finished items are shared between the whole answer and the stream's done events, and
// response.completed embeds the whole answer. That last event is the only place in the stream
// where usage appears.
DialectReplies responses_replies() {
  const std::string item_text =
      R"({"type":"message","id":"msg_1","status":"completed","role":"assistant","content":[{"type":"output_text","text":"hi","annotations":[]}]})";
  const std::string item_call =
      R"({"type":"function_call","id":"fc_1","call_id":"call_1","name":"read_file","arguments":"{\"path\":\"a.txt\"}","status":"completed"})";
  const std::string response = R"({"id":"resp_1","object":"response","status":"completed","model":"up-model","output":[)" +
                               item_text + "," + item_call +
                               R"(],"usage":{"input_tokens":11,"output_tokens":7,"total_tokens":18}})";
  return {response,
          sse_of({{"response.created", R"({"type":"response.created","response":{"id":"resp_1","object":"response","status":"in_progress","model":"up-model","output":[]}})"},
                  {"response.output_item.added", R"({"type":"response.output_item.added","output_index":0,"item":{"type":"message","id":"msg_1","role":"assistant","content":[]}})"},
                  {"response.content_part.added", R"({"type":"response.content_part.added","item_id":"msg_1","output_index":0,"content_index":0,"part":{"type":"output_text","text":""}})"},
                  {"response.output_text.delta", R"({"type":"response.output_text.delta","item_id":"msg_1","output_index":0,"content_index":0,"delta":"hi"})"},
                  {"response.output_text.done", R"({"type":"response.output_text.done","item_id":"msg_1","output_index":0,"content_index":0,"text":"hi"})"},
                  {"response.content_part.done", R"({"type":"response.content_part.done","item_id":"msg_1","output_index":0,"content_index":0,"part":{"type":"output_text","text":"hi"}})"},
                  {"response.output_item.done", R"({"type":"response.output_item.done","output_index":0,"item":)" + item_text + "}"},
                  {"response.output_item.added", R"({"type":"response.output_item.added","output_index":1,"item":{"type":"function_call","id":"fc_1","call_id":"call_1","name":"read_file","arguments":""}})"},
                  {"response.function_call_arguments.delta", R"({"type":"response.function_call_arguments.delta","item_id":"fc_1","output_index":1,"delta":"{\"path\":\"a.txt\"}"})"},
                  {"response.output_item.done", R"({"type":"response.output_item.done","output_index":1,"item":)" + item_call + "}"},
                  {"response.completed", R"({"type":"response.completed","response":)" + response + "}"}})};
}

// The stream has no event names and no end marker. The finish reason and the usage both come with
// the second chunk, next to the function call.
DialectReplies gemini_replies() {
  const std::string usage = R"("usageMetadata":{"promptTokenCount":11,"candidatesTokenCount":7,"totalTokenCount":18})";
  return {R"({"candidates":[{"content":{"role":"model","parts":[{"text":"hi"},{"functionCall":{"name":"read_file","args":{"path":"a.txt"}}}]},"finishReason":"STOP"}],"modelVersion":"up-model",)" +
              usage + "}",
          sse_of({{"", R"({"candidates":[{"content":{"role":"model","parts":[{"text":"hi"}]}}],"modelVersion":"up-model"})"},
                  {"", R"({"candidates":[{"content":{"role":"model","parts":[{"functionCall":{"name":"read_file","args":{"path":"a.txt"}}}]},"finishReason":"STOP"}],"modelVersion":"up-model",)" +
                           usage + "}"}})};
}

// Answers the request in the dialect: streamed when the body asks for it
// (or, for Gemini, when the path does).
// Each answer gets ids of its own ("msg_1" -> "msg_1_N"): a row's key
// follows the message id.
std::string with_fresh_ids(std::string text) {
  // Static, so numbers do not start over with the next upstream or test in the process, and
  // atomic, as responders may run on different threads. One suffix serves the whole reply, which
  // keeps an item_id equal to the id it refers to.
  static std::atomic<int> counter{0};
  const std::string suffix = "_" + std::to_string(++counter);
  for (std::string id : {"msg_1", "chatcmpl-1", "resp_1"}) {
    // The quotes are part of the search, so only a complete id matches, and "msg_1_4" is not found
    // again after its suffix went in. Gemini replies hold none of these ids and pass unchanged.
    for (std::size_t pos = 0; (pos = text.find("\"" + id + "\"", pos)) != std::string::npos; pos += id.size()) {
      // The suffix goes in front of the closing quote: with the opening quote at 6, "msg_1" fills
      // 7 to 11 and the insertion is at 12.
      text.insert(pos + 1 + id.size(), suffix);
    }
  }
  return text;
}

FakeUpstream::Responder dialect_upstream(DialectReplies replies) {
  // The replies are captured by value because the responder lives on after this function has
  // returned.
  return [replies](const std::string& raw) {
    // This is a plain text search over the raw request, so it finds the member only in compact
    // form; "stream": true with a space would get the whole answer.
    const bool stream = raw.find("\"stream\":true") != std::string::npos ||
                        raw.find(":streamGenerateContent") != std::string::npos;
    return stream ? reply(200, "text/event-stream", with_fresh_ids(replies.stream))
                  : reply(200, "application/json", with_fresh_ids(replies.whole));
  };
}

// ---------------------------------------------------------------- fixture

const std::vector<std::string> kRowColumns = {"provider_id", "app_type", "model",       "request_model",
                                              "input_tokens", "output_tokens", "status_code", "is_streaming",
                                              "error_message IS NOT NULL"};

// Gives each test a running proxy server on a scratch database. A test points a provider at a
// FakeUpstream with use_provider(), sends requests with post(), and reads the outcome from the
// reply, the upstream's recorded requests and rows(). The settings and providers are written to
// the same database the server was given, so they can change while it runs.
class EndpointTest : public UsageDbTest {
 protected:
  void SetUp() override {
    // The base fixture goes first because it provides db_, which the server is built with.
    UsageDbTest::SetUp();
    records::ProxyConfig config;
    config.listen_address = "127.0.0.1";
    // Port 0 lets the system pick a free port; the real one is known only after the start and is
    // taken from info->port.
    config.listen_port = 0;
    config.enable_logging = true;
    server_ = new_proxy_server(rt_.io, config, db_, {}, handlers::endpoint_route_handlers());
    auto info = rt_.run(start_proxy_server_core(*server_));
    ASSERT_TRUE(info) << info.error().to_string();
    port_ = info->port;
  }
  void TearDown() override {
    // server_ is still null if SetUp() ended before creating it. Otherwise the server is stopped
    // on its own runtime, then released, and only then does the database go.
    if (server_) (void)rt_.run(stop_proxy_server_core(*server_));
    server_.reset();
    UsageDbTest::TearDown();
  }

  // A provider of `app` at the upstream, made current.
  void use_provider(std::string_view app, std::string id, std::uint16_t upstream_port, std::string api_format) {
    records::Provider p;
    p.id = id;
    p.name = "Provider " + id;
    const std::string base = "http://127.0.0.1:" + std::to_string(upstream_port);
    // Gemini providers are configured by their own pair of variables. The other apps use the
    // Anthropic pair whatever dialect the upstream speaks, with the dialect named by api_format
    // alone.
    if (app == "gemini") {
      p.settings_config = bj::object{{"env", bj::object{{"GOOGLE_GEMINI_BASE_URL", base}, {"GEMINI_API_KEY", "gk"}}}};
    } else {
      bj::object settings{{"env", bj::object{{"ANTHROPIC_BASE_URL", base}, {"ANTHROPIC_API_KEY", "ak"}}}};
      // An empty format leaves the member out altogether; the tests use this for an upstream that
      // speaks the Anthropic dialect.
      if (!api_format.empty()) settings["api_format"] = api_format;
      p.settings_config = std::move(settings);
    }
    database::ProviderStore store(*db_);
    ASSERT_TRUE(store.save_provider(app, p));
    // Each call moves the app to the new provider, so a test can go through several upstreams in
    // turn. A test that needs an earlier one has to make it current again.
    ASSERT_TRUE(store.set_current_provider(app, id));
  }

  void set_setting(std::string_view key, std::string_view value) {
    ASSERT_TRUE(database::SettingsStore(*db_).set_setting(key, value));
  }

  boost::beast::http::response<boost::beast::http::string_body> post(const std::string& target, const std::string& body,
                                                                    const std::string& extra = {}) {
    // Each post opens its own connection, so a reply that ends badly cannot affect the next
    // request.
    HttpConnection conn(port_);
    return conn.request(request_text("POST", target, "Content-Type: application/json\r\n" + extra, body));
  }

  std::vector<std::vector<std::string>> rows() {
    // Flushed first, since a row the logger still holds would be missing from the query.
    server_->state().request_log->flush();
    // Values come back as SQL literals, in the order of kRowColumns: text keeps its quotes, as in
    // 'claude', while numbers are bare, as in 11. The checks index into this order, so a new
    // column belongs at the end.
    return quoted(kRowColumns, "FROM proxy_request_logs ORDER BY created_at, request_id");
  }

  // Members are destroyed in reverse order, so server_ is released before the runtime whose io it
  // was built on.
  ServerRuntime rt_;
  ServerLoop upstream_loop_;
  velmora::testing::CleanProxyEnv clean_env_;
  std::shared_ptr<ProxyServer> server_;
  std::uint16_t port_ = 0;
};

// The braces are left out on purpose: messages_body() adds them, with or without the stream
// member.
const std::string kToolsRequest =
    R"("model":"claude-test","max_tokens":64,"messages":[{"role":"user","content":"read a.txt"}],"tools":[{"name":"read_file","description":"reads","input_schema":{"type":"object","properties":{"path":{"type":"string"}},"required":["path"]}}])";

// A whole request omits "stream" instead of sending false.
std::string messages_body(bool stream) { return "{" + kToolsRequest + (stream ? R"(,"stream":true})" : "}"); }

// The event names of an Anthropic event stream, in order, and the JSON of
// its data lines.
std::vector<std::string> event_names(const std::string& text) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while ((pos = text.find("event: ", pos)) != std::string::npos) {
    // If the last line has no newline, end is npos: the name takes the rest of the text, and the
    // next find from npos ends the loop.
    auto end = text.find('\n', pos);
    names.push_back(text.substr(pos + 7, end - pos - 7));
    pos = end;
  }
  return names;
}

// ---------------------------------------------------------------- Messages

struct DialectCase {
  // The empty format stands for a provider without the api_format setting.
  const char* api_format;
  DialectReplies (*replies)();
  const char* upstream_path;
};

TEST_F(EndpointTest, MessagesReachEveryDialectAndComeBackAsAnthropic) {
  const DialectCase cases[] = {
      {"", anthropic_replies, "/v1/messages"},
      {"openai_chat", chat_replies, "/v1/chat/completions"},
      {"openai_responses", responses_replies, "/v1/responses"},
      {"gemini_native", gemini_replies, "/v1beta/models/"},
  };
  for (const auto& c : cases) {
    for (bool stream : {false, true}) {
      SCOPED_TRACE(std::string(c.api_format) + (stream ? " streamed" : " whole"));
      // A new upstream for each pass starts with no recorded requests, so the count below is
      // exactly what this pass sent.
      FakeUpstream upstream(upstream_loop_, dialect_upstream(c.replies()));
      // The provider id is built from the format, so the row shows which provider served the pass;
      // for the empty format it is just "p-".
      use_provider("claude", std::string("p-") + c.api_format, upstream.port(), c.api_format);
      auto res = post("/v1/messages", messages_body(stream));
      ASSERT_EQ(res.result_int(), 200) << res.body();
      ASSERT_EQ(upstream.requests().size(), 1u);
      // The leading space ties the match to the start of the request target, so a longer path that
      // merely contains this one does not pass. For Gemini only the beginning is checked, as the
      // model name and action follow it.
      EXPECT_NE(upstream.requests()[0].find(" " + std::string(c.upstream_path)), std::string::npos)
          << upstream.requests()[0].substr(0, 200);
      if (stream) {
        EXPECT_EQ(res[boost::beast::http::field::content_type], "text/event-stream");
        auto names = event_names(res.body());
        ASSERT_FALSE(names.empty()) << res.body();
        // The first and last names show that the client got a complete Anthropic stream, even from
        // the dialects whose own streams have no event names.
        EXPECT_EQ(names.front(), "message_start") << res.body();
        EXPECT_EQ(names.back(), "message_stop") << res.body();
        EXPECT_NE(res.body().find("\"hi\""), std::string::npos) << res.body();
      } else {
        EXPECT_EQ(res[boost::beast::http::field::content_type], "application/json");
        auto message = json::parse(res.body());
        ASSERT_TRUE(message && message->is_object()) << res.body();
        EXPECT_EQ(message->at("type"), "message");
        EXPECT_EQ(message->at("role"), "assistant");
        const auto& content = message->at("content").as_array();
        // Text comes first and the tool call second, also for chat, where the two sit in separate
        // members of the message.
        ASSERT_EQ(content.size(), 2u) << res.body();
        EXPECT_EQ(content[0].at("text"), "hi");
        EXPECT_EQ(content[1].at("type"), "tool_use");
        EXPECT_EQ(content[1].at("name"), "read_file");
        // Chat and Responses send the arguments as a JSON string; by now they must be an object
        // again, or the written text would differ.
        EXPECT_EQ(json::write_compact(content[1].at("input")), R"({"path":"a.txt"})");
        // Each dialect has its own way to end with a tool call: Gemini says just "STOP" and
        // Responses "completed", yet the client must see "tool_use".
        EXPECT_EQ(message->at("stop_reason"), "tool_use");
      }
      auto logged = rows();
      // Rows are removed in every pass, so the next one again expects exactly one.
      sql("DELETE FROM proxy_request_logs");
      ASSERT_EQ(logged.size(), 1u);
      const auto& row = logged[0];
      EXPECT_EQ(row[0], "'p-" + std::string(c.api_format) + "'");
      EXPECT_EQ(row[1], "'claude'");
      // request_model keeps the name the client sent, although every upstream answer calls itself
      // "up-model".
      EXPECT_EQ(row[3], "'claude-test'");
      EXPECT_EQ(row[4], "11");
      // For the streamed Anthropic answer this is the later count: message_start said 1 and
      // message_delta 7.
      EXPECT_EQ(row[5], "7");
      EXPECT_EQ(row[6], "200");
      EXPECT_EQ(row[7], stream ? "1" : "0");
    }
  }
}

TEST_F(EndpointTest, ConvertedStreamIsFollowedByTheUpstreamContentTypeNotTheRequest) {
  // A whole request answered with a labelled event stream is streamed back.
  FakeUpstream upstream(upstream_loop_, [](const std::string&) {
    return reply(200, "text/event-stream", chat_replies().stream);
  });
  use_provider("claude", "chat", upstream.port(), "openai_chat");
  auto res = post("/v1/messages", messages_body(false));
  ASSERT_EQ(res.result_int(), 200);
  EXPECT_EQ(res[boost::beast::http::field::content_type], "text/event-stream");
  // The upstream's chat chunks have no event names, so this one shows that the stream was
  // converted and not passed through.
  EXPECT_EQ(event_names(res.body()).back(), "message_stop");
}

TEST_F(EndpointTest, ACutConvertedStreamStaysA200StreamAndWritesNoRowWithoutUsage) {
  // The first chunk only: no finish reason, no usage, no [DONE].
  const std::string cut =
      "data: " + std::string(R"({"id":"chatcmpl-cut","model":"up-model","choices":[{"index":0,"delta":{"content":"par"}}]})") +
      "\n\n";
  // reply() announces the length of the cut text, so the HTTP message itself is complete and only
  // the chat stream inside it lacks its end.
  FakeUpstream upstream(upstream_loop_, [&](const std::string&) { return reply(200, "text/event-stream", cut); });
  use_provider("claude", "chat", upstream.port(), "openai_chat");
  auto res = post("/v1/messages", messages_body(true));
  ASSERT_EQ(res.result_int(), 200);
  EXPECT_EQ(res[boost::beast::http::field::content_type], "text/event-stream");
  EXPECT_EQ(res[boost::beast::http::field::cache_control], "no-cache");
  auto names = event_names(res.body());
  ASSERT_FALSE(names.empty()) << res.body();
  EXPECT_EQ(names.front(), "message_start");
  // The text that did arrive must reach the client, although the stream never finished.
  EXPECT_NE(res.body().find("\"par\""), std::string::npos) << res.body();
  // Usage is what the row depends on here: the request succeeded with 200, but the only chunk
  // reported no tokens.
  EXPECT_TRUE(rows().empty());
}

TEST_F(EndpointTest, AGeminiStreamThatBreaksOffEndsTheClientStreamAndWritesNoRow) {
  // The head promises more bytes than arrive; then the upstream hangs up.
  const std::string first = "data: " + std::string(R"({"candidates":[{"content":{"role":"model","parts":[{"text":"hi"}]}}]})") + "\n\n";
  // With 5000 bytes announced and one short event sent, the break is in the HTTP body itself,
  // unlike the cut stream above, whose length was right.
  FakeUpstream upstream(upstream_loop_, [&](const std::string&) {
    return Script{{{std::chrono::milliseconds(0),
                    velmora::testing::http_reply(200, {{"Content-Type", "text/event-stream"}, {"Content-Length", "5000"}},
                                                 first)}}};
  });
  use_provider("claude", "gem", upstream.port(), "gemini_native");
  {
    // The connection is driven by hand because receive() may throw. The inner scope closes it
    // before the rows are read.
    HttpConnection conn(port_);
    conn.send(request_text("POST", "/v1/messages", "Content-Type: application/json\r\n", messages_body(true)));
    try {
      auto res = conn.receive();
      // Both outcomes are accepted, a shortened body or an exception; what may not happen is a
      // message_stop, which would present the broken answer as complete.
      EXPECT_EQ(res.body().find("message_stop"), std::string::npos) << res.body();
    } catch (const std::exception&) {
      // The stream ended with the connection, as a broken stream does.
    }
  }
  EXPECT_TRUE(rows().empty());
  // The server goes on serving.
  HttpConnection again(port_);
  // A new connection is used, as the first one may have ended with the stream.
  EXPECT_EQ(again.request(request_text("GET", "/health")).result_int(), 200);
}

TEST_F(EndpointTest, UnlabelledEventStreamsAreFoldedForChatButNotForGemini) {
  FakeUpstream chat(upstream_loop_, [](const std::string&) {
    // The body is an event stream, but the label says JSON, so only the body's content can give it
    // away.
    return reply(200, "application/json", chat_replies().stream);
  });
  use_provider("claude", "chat", chat.port(), "openai_chat");
  base::log::Capture logs;
  auto res = post("/v1/messages", messages_body(false));
  ASSERT_EQ(res.result_int(), 200) << res.body();
  auto message = json::parse(res.body());
  ASSERT_TRUE(message);
  // The chunks are folded into one message with both blocks, the tool call having been put
  // together from its two argument pieces.
  EXPECT_EQ(message->at("content").as_array().size(), 2u) << res.body();
  EXPECT_TRUE(logs.contains(base::log::Level::Warn, "zembra_lib::proxy::handlers",
                            "[Claude] 上游对非流请求返回未标记的 SSE 体（api_format=openai_chat），按 SSE 聚合兜底"));

  FakeUpstream gemini(upstream_loop_, [](const std::string&) {
    return reply(200, "application/json", gemini_replies().stream);
  });
  // The same mislabelled answer from a Gemini provider is not folded: it is parsed as one JSON
  // value, fails, and becomes a 422.
  use_provider("claude", "gem", gemini.port(), "gemini_native");
  auto refused = post("/v1/messages", messages_body(false));
  EXPECT_EQ(refused.result_int(), 422);
  EXPECT_NE(refused.body().find("Failed to parse upstream response: "), std::string::npos) << refused.body();
  // The error quotes the start of the upstream's body, so the "data: " prefix shows what really
  // arrived.
  EXPECT_NE(refused.body().find("body[..120]: 'data: "), std::string::npos) << refused.body();
}

TEST_F(EndpointTest, ZeroUsageWritesNoRowAndAnUpstream429WritesAFailedRow) {
  FakeUpstream zero(upstream_loop_, [](const std::string&) {
    // A valid answer whose token counts are both 0: the client gets its 200, but there is nothing
    // to log.
    return reply(200, "application/json",
                 R"({"id":"c","object":"chat.completion","model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"ok"},"finish_reason":"stop"}],"usage":{"prompt_tokens":0,"completion_tokens":0}})");
  });
  use_provider("claude", "zero", zero.port(), "openai_chat");
  EXPECT_EQ(post("/v1/messages", messages_body(false)).result_int(), 200);
  EXPECT_TRUE(rows().empty());

  const std::string limited = R"({"error":{"message":"slow down","type":"rate_limit_error"}})";
  FakeUpstream busy(upstream_loop_, [&](const std::string&) { return reply(429, "application/json", limited); });
  // Without api_format the upstream speaks the client's dialect, and its error body comes back
  // byte for byte.
  use_provider("claude", "busy", busy.port(), "");
  auto res = post("/v1/messages", messages_body(true));
  EXPECT_EQ(res.result_int(), 429);
  EXPECT_EQ(res.body(), limited);
  auto logged = rows();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0][0], "'busy'");
  // A failed request gets its row even with 0 tokens, unlike the successful zero-usage answer
  // above.
  EXPECT_EQ(logged[0][4], "0");
  EXPECT_EQ(logged[0][6], "429");
  // The streaming flag follows the request here, as the upstream's error was plain JSON.
  EXPECT_EQ(logged[0][7], "1");
  EXPECT_EQ(logged[0][8], "1");
}

TEST_F(EndpointTest, AFailureAfterFailoverNamesTheLastProviderTried) {
  const std::string broken = R"({"error":{"message":"boom","type":"api_error"}})";
  FakeUpstream first(upstream_loop_, [&](const std::string&) { return reply(500, "application/json", broken); });
  FakeUpstream second(upstream_loop_, [&](const std::string&) { return reply(503, "application/json", broken); });
  use_provider("claude", "first", first.port(), "");
  use_provider("claude", "second", second.port(), "");
  // The second use_provider() left "second" current, so "first" is put back to make it the one
  // that is tried first.
  ASSERT_TRUE(database::ProviderStore(*db_).set_current_provider("claude", "first"));
  for (const char* id : {"first", "second"})
    ASSERT_TRUE(database::FailoverStore(*db_).add_to_failover_queue("claude", id));
  // The stored configuration is read, changed and written back, so the fields not touched here
  // keep their values.
  auto config = database::ProxyConfigStore(*db_).get_app_proxy_config("claude");
  ASSERT_TRUE(config);
  config->auto_failover_enabled = true;
  // One retry is enough for both queued providers: one request to each, as the counts below check.
  config->max_retries = 1;
  ASSERT_TRUE(database::ProxyConfigStore(*db_).update_app_proxy_config(*config));

  auto res = post("/v1/messages", messages_body(false));
  // Only the class of the status is fixed, not which of the two upstream errors, 500 or 503, is
  // passed on.
  EXPECT_GE(res.result_int(), 500) << res.body();
  EXPECT_EQ(first.requests().size(), 1u);
  EXPECT_EQ(second.requests().size(), 1u);
  auto logged = rows();
  // Two attempts make a single row, since the row stands for the client's request and not for each
  // try.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0][0], "'second'");
  EXPECT_EQ(logged[0][8], "1");
}

TEST_F(EndpointTest, BadBodiesEndBeforeForwardingWithoutARow) {
  auto res = post("/v1/messages", "{oops");
  // A malformed body is answered with 500 here, not with 400.
  EXPECT_EQ(res.result_int(), 500);
  EXPECT_NE(res.body().find("Failed to parse request body: "), std::string::npos) << res.body();
  // No provider configured: the context cannot be built.
  auto none = post("/claude/v1/messages", messages_body(false));
  EXPECT_GE(none.result_int(), 400);
  // Neither request got as far as an upstream, and neither may leave a row, not even a failed one.
  EXPECT_TRUE(rows().empty());
}

// ---------------------------------------------------------------- Claude Desktop

TEST_F(EndpointTest, DesktopGatewayNeedsTheSwitchThenTheToken) {
  // No format is set for this provider, so the accepted requests are passed on in the Anthropic
  // dialect.
  FakeUpstream upstream(upstream_loop_, dialect_upstream(anthropic_replies()));
  use_provider("claude-desktop", "desk", upstream.port(), "");
  // This is the value the Authorization headers below are compared with.
  set_setting("kfnsrm_zamszqw_vyqbvzr_lggtw", "secret-token");

  // Off: 400 before the token is looked at.
  auto off = post("/claude-desktop/v1/messages", messages_body(false));
  // The request carries no Authorization header, yet the answer is 400 and not 401, which proves
  // that the switch is checked first.
  EXPECT_EQ(off.result_int(), 400);
  EXPECT_NE(off.body().find("Claude Desktop 本地路由未开启"), std::string::npos) << off.body();

  set_setting("claude_desktop_route_enabled", "true");
  // The cases fix how the header is read. The scheme may be "Bearer" or "bearer" but not "BEARER",
  // and a token without a scheme is refused. Spaces and tabs around the token are dropped. Bytes
  // outside ASCII give the format message instead of the wrong-token one.
  struct AuthCase {
    std::string header;
    unsigned status;
    std::string message;
  } cases[] = {
      {"", 401, "Claude Desktop gateway 缺少 Authorization 头"},
      {"Authorization: Bearer wrong\r\n", 401, "Claude Desktop gateway token 无效"},
      {"Authorization: BEARER secret-token\r\n", 401, "Claude Desktop gateway token 无效"},
      {"Authorization: secret-token\r\n", 401, "Claude Desktop gateway token 无效"},
      {"Authorization: Bearer secret-token\xc3\xa9\r\n", 401, "Authorization 头格式无效"},
      {"Authorization: Bearer  secret-token \t\r\n", 200, ""},
      {"authorization: bearer secret-token\r\n", 200, ""},
  };
  // Started before the requests so that the check after them sees what both refused and accepted
  // tokens caused to be logged.
  base::log::Capture logs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto res = post("/claude-desktop/v1/messages", messages_body(false), c.header);
    EXPECT_EQ(res.result_int(), c.status) << res.body();
    if (!c.message.empty()) {
      EXPECT_NE(res.body().find(c.message), std::string::npos) << res.body();
    }
  }
  // Only the accepted requests reached the upstream, on the path without the prefix.
  ASSERT_EQ(upstream.requests().size(), 2u);
  EXPECT_TRUE(upstream.requests()[0].starts_with("POST /v1/messages ")) << upstream.requests()[0].substr(0, 80);
  // Only the two accepted requests are logged; a refusal at the gateway leaves no row.
  EXPECT_EQ(rows().size(), 2u);
  // The token may not appear in any log line, whatever its level or target.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.message.find("secret-token"), std::string::npos) << line.message;

  // The models list takes the same checks, then lists the routes of the
  // provider that would serve the next request.
  auto models = [&](const std::string& header) {
    HttpConnection conn(port_);
    return conn.request(request_text("GET", "/claude-desktop/v1/models", header));
  };
  EXPECT_EQ(models("Authorization: Bearer nope\r\n").result_int(), 401);
  auto no_routes = models("Authorization: Bearer secret-token\r\n");
  // The token was right this time, so 400 instead of 401 means that the provider has no routes to
  // list.
  EXPECT_EQ(no_routes.result_int(), 400) << no_routes.body();
  // The lookup takes the id first and the app second, the reverse of the other store calls here.
  // The provider is read back and saved whole, which keeps its upstream settings.
  records::Provider routed = *database::ProviderStore(*db_).get_provider_by_id("desk", "claude-desktop").value();
  // meta is optional and has to exist before a route can be added; emplace() starts it empty.
  routed.meta.emplace();
  records::ClaudeDesktopModelRoute route;
  route.model = "up-model";
  // The key is the model name on the client's side, and the route's model is the upstream's name
  // for it.
  routed.meta->claude_desktop_model_routes.insert_or_assign("claude-sonnet-4-5", route);
  ASSERT_TRUE(database::ProviderStore(*db_).save_provider("claude-desktop", routed));
  auto listed = models("Authorization: Bearer secret-token\r\n");
  EXPECT_EQ(listed.result_int(), 200) << listed.body();
  auto list = json::parse(listed.body());
  ASSERT_TRUE(list && list->is_object()) << listed.body();
  // One route gives exactly one entry in the list.
  ASSERT_EQ(list->at("data").as_array().size(), 1u) << listed.body();
  EXPECT_EQ(list->at("data").as_array()[0].at("type"), "model");

  set_setting("claude_desktop_route_enabled", "false");
  // Turning the switch off takes effect on the running server, and again the 400 comes before any
  // complaint about the missing header.
  EXPECT_EQ(models("").result_int(), 400);
}

// ---------------------------------------------------------------- Gemini

TEST_F(EndpointTest, GeminiCallsAreRelayedAndLogged) {
  FakeUpstream upstream(upstream_loop_, dialect_upstream(gemini_replies()));
  use_provider("gemini", "gem", upstream.port(), "");
  const std::string body = R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}]})";

  // The row of the last request alone.
  auto only_row = [&] {
    // A lambda that returns a value cannot use ASSERT, so the count is only expected, and blank
    // columns stand in for a missing row to keep the index checks below in range.
    auto logged = rows();
    sql("DELETE FROM proxy_request_logs");
    EXPECT_EQ(logged.size(), 1u);
    return logged.empty() ? std::vector<std::string>(kRowColumns.size()) : logged[0];
  };

  auto streamed = post("/gemini/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse", body);
  ASSERT_EQ(streamed.result_int(), 200) << streamed.body();
  EXPECT_EQ(streamed[boost::beast::http::field::content_type], "text/event-stream");
  // The Gemini client gets the upstream's bytes unchanged. This comparison holds because the
  // Gemini replies contain none of the ids that with_fresh_ids() alters.
  EXPECT_EQ(streamed.body(), gemini_replies().stream);
  auto row = only_row();
  EXPECT_EQ(row[1], "'gemini'");
  // The body names no model, so this comes from the path, without the action after the colon and
  // without the query.
  EXPECT_EQ(row[3], "'gemini-2.5-pro'");
  EXPECT_EQ(row[4], "11");
  EXPECT_EQ(row[7], "1");

  // The same route also answers without the /gemini prefix.
  auto whole = post("/v1beta/models/gemini-2.5-pro:generateContent", body);
  ASSERT_EQ(whole.result_int(), 200);
  EXPECT_EQ(whole.body(), gemini_replies().whole);
  row = only_row();
  EXPECT_EQ(row[5], "7");
  EXPECT_EQ(row[7], "0");

  // A call without a body, on the route's other method.
  HttpConnection conn(port_);
  // The request has no body and no streaming action, so the upstream gives its whole answer, and
  // the proxy must not fail on the empty body.
  auto listed = conn.request(request_text("GET", "/v1beta/models"));
  EXPECT_EQ(listed.result_int(), 200) << listed.body();

  ASSERT_EQ(upstream.requests().size(), 3u);
  // The query has to survive the forwarding, as alt=sse is what asks Gemini for an event stream.
  EXPECT_NE(upstream.requests()[0].find(":streamGenerateContent?alt=sse"), std::string::npos)
      << upstream.requests()[0].substr(0, 200);
  EXPECT_TRUE(upstream.requests()[2].starts_with("GET /v1beta/models")) << upstream.requests()[2].substr(0, 80);
}

TEST_F(EndpointTest, GeminiFailuresAnswerTheUpstreamErrorAndWriteAFailedRow) {
  const std::string limited = R"({"error":{"code":429,"message":"quota","status":"RESOURCE_EXHAUSTED"}})";
  FakeUpstream upstream(upstream_loop_, [&](const std::string&) { return reply(429, "application/json", limited); });
  use_provider("gemini", "gem", upstream.port(), "");
  // The path asks for a whole answer while the body says "stream":true, so the row below shows
  // which of the two sets the flag.
  auto res = post("/v1beta/models/gemini-2.5-pro:generateContent", R"({"stream":true,"contents":[]})");
  EXPECT_EQ(res.result_int(), 429);
  EXPECT_EQ(res.body(), limited);
  auto logged = rows();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0][6], "429");
  // The body's stream member is enough to mark the row as streaming, even with the generateContent
  // action and a JSON error as the answer.
  EXPECT_EQ(logged[0][7], "1");

  // A compressed body is not undone: it is no JSON.
  HttpConnection conn(port_);
  // The length 4 is given explicitly because the literal contains a zero byte, at which a plain C
  // string would end.
  auto gz = conn.request(request_text("POST", "/v1beta/models/m:generateContent", "Content-Encoding: gzip\r\n",
                                      std::string("\x1f\x8b\x08\x00", 4)));
  // The same status and message as for a malformed Messages body.
  EXPECT_EQ(gz.result_int(), 500);
  EXPECT_NE(gz.body().find("Failed to parse request body"), std::string::npos) << gz.body();
}

}  // namespace
}  // namespace velmora::proxy::testing
