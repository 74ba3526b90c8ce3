// The response relay against a loopback upstream, with the request log
// written into a real database and read back column by column.

#include "proxy/usage/relay.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "base/log.hpp"
#include "clients_servers.hpp"
#include "deflate.hpp"
#include "proxy/usage/logger.hpp"
#include "usage_support.hpp"

namespace velmora::proxy::usage {
namespace {

using namespace velmora::testing;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Tests index rows by position in this list: 0 is the request id, 6 the input tokens, 17 the
// status and 18 the error. Insert a column in the middle and those indexes and the expected rows
// must move too. The time to first token varies from run to run, so only its presence is read.
const std::vector<std::string> kColumns = {
    "request_id",     "provider_id",     "app_type",           "model",          "request_model",
    "pricing_model",  "input_tokens",    "output_tokens",      "cache_read_tokens", "cache_creation_tokens",
    "input_token_semantics", "input_cost_usd", "output_cost_usd", "cache_read_cost_usd", "cache_creation_cost_usd",
    "total_cost_usd", "first_token_ms IS NOT NULL", "status_code", "error_message", "session_id",
    "provider_type",  "is_streaming",    "cost_multiplier",    "data_source"};

// Frames data for chunked transfer encoding: the length in hex, CRLF, the bytes, CRLF. 26 bytes
// are announced as "1a". Empty data would give "0\r\n\r\n", which is the end of the body, so pass
// at least one byte.
std::string chunk(const std::string& data) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", data.size());
  return std::string(size) + "\r\n" + data + "\r\n";
}

// Carries the message id, the model and the input side of the usage. The output count comes only
// with kDelta, so a complete row needs both events.
const std::string kStart =
    "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_relay_1\",\"model\":"
    "\"claude-relay-model\",\"usage\":{\"input_tokens\":1000,\"cache_read_input_tokens\":2000}}}\n\n";
const std::string kText =
    "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"h\xc3\xa9llo\"}}\n\n";
// Ends its lines with CRLF while the other events use LF, so one stream exercises both separators.
const std::string kDelta =
    "event: message_delta\r\ndata: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":500}}\r\n\r\n";
const std::string kDone = "data:  [DONE] \n\n";

// What the client saw. A streamed body lands in pieces, each with its arrival time, while a whole
// body stays in response->body and leaves body() empty. The response starts as an error, so a
// relay that never ran cannot pass for a success.
struct Received {
  ProxyResult<ProxyResponse> response = std::unexpected(ProxyError::internal("not run"));
  std::vector<std::pair<std::string, Clock::time_point>> pieces;
  std::optional<ProxyError> stream_error;
  std::string body() const {
    std::string out;
    for (const auto& p : pieces) out += p.first;
    return out;
  }
};

class RelayTest : public proxy::testing::UsageDbTest {
 protected:
  void SetUp() override {
    UsageDbTest::SetUp();
    // Prices are per million tokens, in the order input, output, cache read, cache creation. At 3
    // for input, 1000 tokens cost 0.003.
    sql("INSERT OR REPLACE INTO model_pricing VALUES ('claude-relay-model', 'R', '3', '15', '0.30', '3.75')");
    sql("INSERT OR REPLACE INTO model_pricing VALUES ('gpt-relay-model', 'G', '2', '8', '0.5', '0')");
    records::ProxyConfig config;
    config.enable_logging = true;
    state_.db = db_;
    state_.config = std::make_shared<Guarded<records::ProxyConfig>>(config);
    state_.request_log = RequestLogWriter::start(db_);
    ctx_.tag = "t1";
    ctx_.app_type = "claude";
    ctx_.provider_id = "p1";
    ctx_.request_model = "req-model";
    ctx_.session_id = "sess-1";
  }
  void TearDown() override {
    // The writer was started on the base fixture's database, so it is released before the base
    // tears down.
    state_.request_log.reset();
    UsageDbTest::TearDown();
  }

  // Every row written so far, each as quoted column values.
  std::vector<std::vector<std::string>> rows() {
    // Rows go through the log writer, so flush before reading or the query may miss the newest
    // ones.
    state_.request_log->flush();
    return quoted(kColumns, "FROM proxy_request_logs ORDER BY created_at, request_id");
  }

  // One request to the upstream through the raw client, relayed; a streamed
  // body is read to its end or its first error, stopping after `max_pieces`.
  Received relay(FakeUpstream& upstream, const UsageParserProfile& profile, std::size_t max_pieces = 100) {
    // The lambda captures by reference and is itself a temporary, which is sound because run_async
    // hands back the finished result before this statement ends.
    return run_async([&]() -> boost::asio::awaitable<Received> {
      Received out;
      HyperClient client;
      RequestExtensions ext;
      HeaderMap headers;
      auto reply = co_await client.send("POST", "http://127.0.0.1:" + std::to_string(upstream.port()) + "/v1/x",
                                        headers, ext, "{}", milliseconds(10000), std::nullopt);
      if (!reply) {
        out.response = std::unexpected(reply.error());
        co_return out;
      }
      out.response = co_await process_response(std::move(*reply), ctx_, state_, profile);
      // Errors and whole bodies are complete here; only a streamed response has pieces to pull.
      if (!out.response || !out.response->stream) co_return out;
      while (out.pieces.size() < max_pieces) {
        // Three outcomes: an error ends the loop and is kept, an empty optional is the normal end,
        // and a string is the next piece.
        auto next = co_await out.response->stream->next();
        if (!next) {
          out.stream_error = next.error();
          break;
        }
        if (!*next) break;
        out.pieces.emplace_back(std::move(**next), Clock::now());
      }
      // The client goes away: the body is dropped here.
      out.response->stream.reset();
      co_return out;
    }());
  }

  ProxyServerState state_;
  RelayContext ctx_;
  // Members are destroyed in reverse order, so the loop goes before the context and state. A
  // test's own FakeUpstream is a local and is gone before any of them.
  ServerLoop loop_;
  CleanProxyEnv env_;
};

// X-Hop is dropped only because Connection names it; X-Other is the control that must survive.
const std::string kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
    "Connection: keep-alive, X-Hop\r\nX-Hop: 1\r\nKeep-Alive: timeout=5\r\nX-Other: kept\r\n\r\n";

TEST_F(RelayTest, StreamPassesUnchangedAndIncrementallyAndLogsOneRow) {
  // Cuts inside an event, inside a two-byte character and between CRLF events.
  const std::string all = kStart + kText + kDelta + kDone;
  const std::size_t cut1 = kStart.size() / 2;
  // The +1 lands between the bytes C3 and A9 of the accented letter, so neither piece is valid
  // UTF-8 alone. A relay that decoded piece by piece would damage the text.
  const std::size_t cut2 = kStart.size() + kText.find("\xc3\xa9") + 1;
  // Falls ten bytes into kDelta, right after "event: mes", so the event name itself is split.
  const std::size_t cut3 = kStart.size() + kText.size() + 10;
  FakeUpstream upstream(loop_, [&](const std::string&) {
    Script s;
    s.steps.push_back({milliseconds(0), kStreamHead});
    s.steps.push_back({milliseconds(0), chunk(all.substr(0, cut1))});
    s.steps.push_back({milliseconds(100), chunk(all.substr(cut1, cut2 - cut1))});
    s.steps.push_back({milliseconds(100), chunk(all.substr(cut2, cut3 - cut2))});
    s.steps.push_back({milliseconds(100), chunk(all.substr(cut3))});
    s.steps.push_back({milliseconds(0), "0\r\n\r\n"});
    return s;
  });
  auto got = relay(upstream, kClaudeProfile);
  ASSERT_TRUE(got.response) << got.response.error().text();
  EXPECT_FALSE(got.stream_error);
  EXPECT_EQ(got.body(), all);
  // Relayed as it came: the first piece was in hand before the last was sent.
  auto sent = upstream.sent_times();
  // Step 0 is the head and steps 1 to 4 are the data chunks, so sent[4] is the last data, due
  // about 300 ms after the first. A relay that buffered the body would deliver its first piece
  // after that.
  ASSERT_GE(sent.size(), 5u);
  ASSERT_GE(got.pieces.size(), 2u);
  EXPECT_LT(got.pieces.front().second, sent[4]);
  // Hop-by-hop headers and the one Connection names are gone, the rest kept.
  const auto& h = got.response->headers;
  EXPECT_EQ(h.count("x-hop"), 0u);
  EXPECT_EQ(h.count("keep-alive"), 0u);
  EXPECT_EQ(h.count("connection"), 0u);
  EXPECT_EQ(h.count("transfer-encoding"), 0u);
  EXPECT_EQ(h["x-other"], "kept");
  EXPECT_EQ(h["content-type"], "text/event-stream");

  // The costs follow from the prices: 1000 at 3 is 0.003, 500 at 15 is 0.0075 and 2000 cached at
  // 0.30 is 0.0006, 0.0111 in all. Claude's cached tokens are billed beside the 1000 input tokens,
  // not taken out of them.
  const std::vector<std::vector<std::string>> expected = {
      {"'session:msg_relay_1'", "'p1'", "'claude'", "'claude-relay-model'", "'req-model'", "'claude-relay-model'",
       "1000", "500", "2000", "0", "2", "'0.003'", "'0.0075'", "'0.0006'", "'0'", "'0.0111'", "1", "200", "NULL",
       "'sess-1'", "NULL", "1", "'1'", "'proxy'"}};
  EXPECT_EQ(rows(), expected);
}

TEST_F(RelayTest, TimeoutsEndTheStreamWithTheirTextAndTheRowKeepsIt) {
  struct Case {
    const char* name;
    bool failover;
    // Zero events leaves the first-byte limit to fire; one event satisfies it and leaves the idle
    // limit.
    int events_before_silence;
    const char* error;  // the stream's error text, "" for a normal end
  };
  const Case cases[] = {{"first byte", true, 0, "流式响应首字节超时"},
                        {"idle", true, 1, "流式响应静默期超时"},
                        {"no limit without failover", false, 1, ""}};
  // Both limits are set for all three cases. The last one still outlasts its pause, because they
  // apply only when automatic failover is on.
  ctx_.streaming_first_byte_timeout = 1;
  ctx_.streaming_idle_timeout = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case expects exactly one row, so the previous case's row has to go first.
    sql("DELETE FROM proxy_request_logs");
    ctx_.auto_failover_enabled = c.failover;
    FakeUpstream upstream(loop_, [&](const std::string&) {
      Script s;
      s.steps.push_back({milliseconds(0), kStreamHead});
      for (int i = 0; i < c.events_before_silence; ++i) s.steps.push_back({milliseconds(0), chunk(kStart)});
      if (c.failover) {
        // Keeping the connection open makes the silence a timeout; closing it would end the body
        // in another way.
        s.hold_open = true;
      } else {
        // Silent for longer than both limits, then the rest.
        s.steps.push_back({milliseconds(1500), chunk(kDelta)});
        s.steps.push_back({milliseconds(0), "0\r\n\r\n"});
      }
      return s;
    });
    auto got = relay(upstream, kClaudeProfile);
    ASSERT_TRUE(got.response);
    if (*c.error) {
      ASSERT_TRUE(got.stream_error);
      EXPECT_EQ(got.stream_error->text(), c.error);
    } else {
      EXPECT_FALSE(got.stream_error);
      EXPECT_EQ(got.body(), kStart + kDelta);
    }
    auto logged = rows();
    ASSERT_EQ(logged.size(), 1u);
    const auto& row = logged[0];
    EXPECT_EQ(row[6], c.events_before_silence ? "1000" : "0");
    // The upstream's head had already arrived, so the row keeps status 200 even when the stream
    // then times out. The failure shows only in the error column.
    EXPECT_EQ(row[17], "200");
    EXPECT_EQ(row[18], *c.error ? "'" + std::string(c.error) + "'" : "NULL");
    // The request id is built from the message id once kStart has been seen. Without one it is a
    // UUID, 36 characters plus two quotes.
    EXPECT_EQ(row[0].size(), c.events_before_silence ? std::string("'session:msg_relay_1'").size() : 38u);
  }
}

TEST_F(RelayTest, GzipJsonArrivesDecodedAndIsPricedFromTheDecodedBody) {
  const std::string json =
      R"({"id":"chatcmpl-1","model":"gpt-relay-model","usage":{"prompt_tokens":1000,"completion_tokens":10,)"
      R"("prompt_tokens_details":{"cached_tokens":200}}})";
  const std::string packed = proxy::testing::gzip(json);
  FakeUpstream upstream(loop_, [&](const std::string&) {
    Script s;
    s.steps.push_back({milliseconds(0), http_reply(200,
                                                   {{"Content-Type", "application/json"},
                                                    {"Content-Encoding", "gzip"},
                                                    {"X-Request-Id", "r1"}},
                                                   packed)});
    return s;
  });
  ctx_.app_type = "codex";
  auto got = relay(upstream, kChatCompletionsProfile);
  ASSERT_TRUE(got.response) << got.response.error().text();
  EXPECT_EQ(got.response->status, 200u);
  EXPECT_EQ(got.response->body, json);
  // These headers described the packed bytes. Passing them on with the decoded body would make the
  // client unpack plain JSON or expect the wrong length.
  EXPECT_EQ(got.response->headers.count("content-encoding"), 0u);
  EXPECT_EQ(got.response->headers.count("content-length"), 0u);
  EXPECT_EQ(got.response->headers.count("transfer-encoding"), 0u);
  EXPECT_EQ(got.response->headers["x-request-id"], "r1");
  auto logged = rows();
  ASSERT_EQ(logged.size(), 1u);
  auto row = logged[0];
  EXPECT_EQ(row[0].size(), 38u);  // a quoted UUID
  // The id differs on every run, so it is replaced by a fixed word to let the whole row be
  // compared at once.
  row[0] = "id";
  // Codex input includes its cached tokens: 800 are billed.
  const std::vector<std::string> expected = {"id",     "'p1'",    "'codex'", "'gpt-relay-model'", "'req-model'",
                                             "'gpt-relay-model'", "1000", "10", "200", "0", "1", "'0.0016'",
                                             "'0.00008'", "'0.0001'", "'0'", "'0.00178'", "0", "200", "NULL",
                                             "'sess-1'", "NULL", "0", "'1'", "'proxy'"};
  // 800 uncached tokens at 2 cost 0.0016, 10 output at 8 cost 0.00008 and 200 cached at 0.5 cost
  // 0.0001, which adds up to 0.00178.
  EXPECT_EQ(row, expected);
}

TEST_F(RelayTest, ABodyThatDoesNotArriveInTimeIsATimeoutWithoutARow) {
  FakeUpstream upstream(loop_, [&](const std::string&) {
    Script s;
    // Promises 100 bytes, sends 11 and then stays open, so the body read can only end by its time
    // limit.
    s.steps.push_back({milliseconds(0), "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100"
                                        "\r\n\r\n{\"partial\":"});
    s.hold_open = true;
    return s;
  });
  ctx_.auto_failover_enabled = true;
  ctx_.non_streaming_timeout = 1;
  auto got = relay(upstream, kClaudeProfile);
  // A whole body is read before the response is returned, so the timeout replaces the response,
  // despite the 200 already received, and no usage is logged.
  ASSERT_FALSE(got.response);
  EXPECT_EQ(got.response.error().kind(), ProxyErrorKind::Timeout);
  EXPECT_EQ(got.response.error().text(), "响应体读取超时: 1s（上游发完响应头后 body 未到达）");
  EXPECT_TRUE(rows().empty());
}

TEST_F(RelayTest, AFailedInsertIsLoggedAndTheAnswerStands) {
  // Dropping the table makes the insert fail while the relay itself works normally.
  sql("DROP TABLE proxy_request_logs");
  const std::string json = R"({"id":"msg_x","model":"claude-relay-model","usage":{"input_tokens":5,"output_tokens":6}})";
  FakeUpstream upstream(loop_, [&](const std::string&) {
    Script s;
    s.steps.push_back({milliseconds(0), http_reply(200, {{"Content-Type", "application/json"}}, json)});
    return s;
  });
  base::log::Capture capture;
  auto got = relay(upstream, kClaudeProfile);
  ASSERT_TRUE(got.response);
  EXPECT_EQ(got.response->body, json);
  // The insert is attempted by the writer, so its warning is certain to be there only after the
  // flush.
  state_.request_log->flush();
  EXPECT_TRUE(capture.contains(base::log::Level::Warn, kRelayTarget,
                               "[USG-001] 记录使用量失败: 数据库错误: 记录请求日志失败: no such table: "
                               "proxy_request_logs"));
}

TEST_F(RelayTest, OneRowWhenTheClientLeavesOrTheCollectorFinishesTwice) {
  // The client reads the first event and goes away while the upstream is
  // still open: the row holds what that event said.
  FakeUpstream upstream(loop_, [&](const std::string&) {
    Script s;
    s.steps.push_back({milliseconds(0), kStreamHead});
    s.steps.push_back({milliseconds(0), chunk(kStart)});
    s.hold_open = true;
    return s;
  });
  // Stops after one piece, and relay then drops the stream. That drop is what finishes the row,
  // since the upstream neither ends nor fails; a client leaving is not recorded as an error.
  auto got = relay(upstream, kClaudeProfile, 1);
  ASSERT_EQ(got.pieces.size(), 1u);
  auto logged = rows();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0][0], "'session:msg_relay_1'");
  EXPECT_EQ(logged[0][6], "1000");
  EXPECT_EQ(logged[0][18], "NULL");

  sql("DELETE FROM proxy_request_logs");
  auto collector = create_usage_collector(ctx_, state_, 200, kClaudeProfile);
  ASSERT_TRUE(collector);
  collector->push(boost::json::parse(R"({"type":"message_start","message":{"usage":{"input_tokens":7}}})"));
  // The copy shares its state with the original, so three calls to finish through two handles
  // still write a single row.
  auto copy = *collector;
  collector->finish();
  copy.finish();
  collector->finish(std::string("late"));
  logged = rows();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0][6], "7");

  // With request logging off there is no collector and no buffered row.
  state_.config->update([](records::ProxyConfig& c) { c.enable_logging = false; });
  // The switch is read from the shared config when a collector is created, so the update takes
  // effect without rebuilding the state.
  EXPECT_FALSE(create_usage_collector(ctx_, state_, 200, kClaudeProfile));
  spawn_response_usage_log(state_, ctx_, TokenUsage{}, "m", "m", 200, false);
  // The one row left is from the collector above; the direct log call added nothing.
  EXPECT_EQ(rows().size(), 1u);
}

TEST(RelayHeaders, HopByHopAndLogRendering) {
  HeaderMap h;
  h.append("Content-Type", "text/event-stream");
  // Names in Connection are split at commas, trimmed and matched without regard to case, over both
  // Connection headers. "bad name" is no valid header name and must not disturb the others.
  h.append("Connection", "close, X-Named ,bad name");
  h.append("connection", "X-Second");
  h.append("X-NAMED", "1");
  h.append("x-second", "2");
  h.append("TE", "trailers");
  h.append("Upgrade", "h2c");
  h.append("Set-Cookie", "session=secret");
  h.append("X-Auth-Token", "abc");
  h.append("X-Bin", "caf\xc3\xa9");
  strip_hop_by_hop_headers(h);
  // The rest keeps its insertion order. Cookie and token values are masked so that they never
  // reach the log, and a value with bytes outside ASCII gets a placeholder.
  EXPECT_EQ(format_headers_for_log(h),
            "Content-Type=text/event-stream, Set-Cookie=<masked>, X-Auth-Token=<masked>, X-Bin=<non-utf8>");
  // Surrounding spaces are trimmed before the check; an inner space or a name that is blank after
  // trimming gives no result.
  EXPECT_EQ(parse_header_name("  x-ok "), "x-ok");
  EXPECT_FALSE(parse_header_name("bad name"));
  EXPECT_FALSE(parse_header_name(" "));
}

}  // namespace
}  // namespace velmora::proxy::usage
