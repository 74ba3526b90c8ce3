// What the clients write and how replies are read, without a network.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>

#include "cases.hpp"
#include "clients_servers.hpp"
#include "proxy/clients/header_map.hpp"
#include "proxy/clients/hyper_client.hpp"
#include "proxy/clients/url.hpp"

namespace velmora::proxy {
namespace {

using velmora::testing::run_async;

std::string as_text(const boost::json::value& v) { return std::string(v.as_string()); }

TEST(ClientsRequest, RawRequestCaseTable) {
  // The table drives the success and failure paths alike: a line with an "error" key must fail
  // with exactly that text, and a line without one must give the exact bytes in "expect".
  auto cases = testing::load_cases("clients_raw_request.jsonl");
  ASSERT_FALSE(cases.empty());
  for (const auto& [line, c] : cases) {
    SCOPED_TRACE(as_text(c.at("name")));
    HeaderMap headers;
    // Headers come as an array of pairs, not as an object, so a case can repeat a name and fix the
    // order of the lines.
    for (const auto& h : c.at("headers").as_array()) headers.append(as_text(h.at(0)), as_text(h.at(1)));
    OriginalHeaderCases original;
    for (const auto& p : c.at("cases").as_array()) original.emplace_back(as_text(p.at(0)), as_text(p.at(1)));
    auto built = build_raw_request(as_text(c.at("method")), as_text(c.at("target")), headers, original, as_text(c.at("body")));
    if (c.contains("error")) {
      // A fatal assertion, because the next lines read the error; it leaves the whole test, so
      // later cases are not run after it fails.
      ASSERT_FALSE(built);
      EXPECT_EQ(built.error().kind(), ProxyErrorKind::ForwardFailed);
      EXPECT_EQ(built.error().text(), as_text(c.at("error")));
    } else {
      ASSERT_TRUE(built) << built.error().text();
      EXPECT_EQ(*built, as_text(c.at("expect")));
    }
  }
}

TEST(ClientsRequest, ContentTypeTests) {
  struct Case {
    std::optional<std::string> type;
    bool event_stream;
    bool json;
  };
  // The mixed line shows that an event stream wins over JSON when both are named, and the line
  // ending in a control byte shows that a malformed value is not taken for JSON. A bare "+json"
  // suffix is enough.
  const Case cases[] = {
      {"application/json", false, true},
      {"Application/JSON; charset=utf-8", false, true},
      {"application/problem+json; charset=utf-8", false, true},
      {"+json", false, true},
      {"text/plain", false, false},
      {"text/event-stream", true, false},
      {"application/json, text/event-stream", true, false},
      {"application/json\x01", false, false},
      {std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type.value_or("(none)"));
    HeaderMap headers;
    // With nullopt the header is left out altogether, which is a different case from an empty
    // value.
    if (c.type) headers.append("Content-Type", *c.type);
    auto reply = UpstreamResponse::buffered(200, std::move(headers), "");
    EXPECT_EQ(is_event_stream(reply), c.event_stream);
    EXPECT_EQ(is_json_content_type(reply), c.json);
  }
}

TEST(ClientsRequest, LoggedUrlsHideKeysAndUserInformation) {
  // Parameter names match as whole words without regard to case: "Token" is masked and keeps its
  // spelling, while "tokens" is left alone. User information goes together with its "@", and the
  // fragment stays.
  const std::pair<std::string, std::string> cases[] = {
      {"https://g.example/v1beta/models/m:generateContent?key=AIzaSECRET&alt=sse",
       "https://g.example/v1beta/models/m:generateContent?key=***&alt=sse"},
      {"https://h/p?api_key=1&Token=2&access_token=3&tokens=4#f", "https://h/p?api_key=***&Token=***&access_token=***&tokens=4#f"},
      {"https://user:pw@h/p", "https://h/p"},
      {"https://h/p", "https://h/p"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_url_for_log(in), out);
}

TEST(ClientsRequest, ReplyFormsGiveTheirBodies) {
  auto buffered = UpstreamResponse::buffered(200, {}, "whole");
  EXPECT_EQ(buffered.form(), UpstreamForm::Buffered);
  auto body = run_async(read_response_body(std::move(buffered)));
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "whole");

  // A streamed body that fails half-way: the pieces before the error come
  // out of the client body, and a whole read reports the error.
  class Failing final : public ChunkSource {
   public:
    boost::asio::awaitable<std::optional<Chunk>> next() override {
      // The counter moves on in this test, so the first call sees 0 and gives "part", the second
      // compares the new value 2 and gives the error, and the third reaches 3 and ends the stream.
      if (step_++ == 0) co_return Chunk("part");
      if (step_ == 2) co_return Chunk(std::unexpected(std::string("connection reset")));
      co_return std::nullopt;
    }

   private:
    int step_ = 0;
  };
  // The piece read before the failure must not come back as a short but successful body.
  auto whole = run_async(read_response_body(streamed_response(200, {}, std::make_unique<Failing>())));
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), ProxyError::forward_failed("Failed to read response body: connection reset"));

  auto pieces = run_async([]() -> boost::asio::awaitable<std::vector<Chunk>> {
    auto stream = into_client_body(streamed_response(200, {}, std::make_unique<Failing>()));
    // An error arrives as a chunk of its own and does not end the loop; nullopt does. Hence two
    // entries, the second with the source's bare text and no added prefix.
    std::vector<Chunk> out;
    while (auto c = co_await stream->next()) out.push_back(*c);
    co_return out;
  }());
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].value(), "part");
  EXPECT_EQ(pieces[1].error(), "connection reset");
}

TEST(ClientsRequest, HeaderMapKeepsCaseAndOrder) {
  HeaderMap m;
  m.append("X-Request-ID", "1");
  m.append("content-type", "a");
  m.append("x-request-id", "2");
  // With two lines of the same name, get gives the first one, and names lists the name once in its
  // first spelling.
  EXPECT_EQ(m.get("X-REQUEST-ID"), "1");
  EXPECT_EQ(m.get_all("x-request-id"), (std::vector<std::string_view>{"1", "2"}));
  EXPECT_EQ(m.names(), (std::vector<std::string_view>{"X-Request-ID", "content-type"}));
  // Inserting over an existing name changes the value but keeps the line's place and its old
  // spelling.
  m.insert("CONTENT-TYPE", "b");
  EXPECT_EQ(m.entries()[1].name, "content-type");
  EXPECT_EQ(m.get("content-type"), "b");
  EXPECT_EQ(m.erase("x-request-id"), 2u);
  EXPECT_EQ(title_case_header("x-api-key"), "X-Api-Key");
}

// The lines share one buffer: a line copied from the map into itself must
// survive the buffer moving while it grows, and values replaced or erased
// must leave the other lines intact, in a copy too.
TEST(ClientsRequest, HeaderMapLinesSurviveItsOwnGrowth) {
  HeaderMap m;
  // Long enough to force the buffer to grow: 40 copies of 13 name bytes and 207 value bytes add
  // 8,800 bytes.
  const std::string long_value(200, 'v');
  m.append("Authorization", "Bearer " + long_value);
  m.append("x-trace", "t1");
  for (int i = 0; i < 40; ++i) {
    auto first = m.entries()[0];
    m.append(first.name, first.value);  // both views point into the map
  }
  ASSERT_EQ(m.size(), 42u);
  for (const auto& e : m.entries()) {
    if (e.name == "x-trace") continue;
    EXPECT_EQ(e.name, "Authorization");
    EXPECT_EQ(e.value, "Bearer " + long_value);
  }
  auto trace = *m.get("x-trace");
  m.insert("X-TRACE", trace);  // the value is a view into the map as well
  // Replaces all 41 Authorization lines by one with a longer value, so 42 lines shrink to 2.
  m.insert("authorization", std::string(300, 'w'));
  EXPECT_EQ(m.size(), 2u);
  // Erasing from the original afterwards proves that the copy does not read from the original's
  // buffer.
  HeaderMap copy = m;
  m.erase("x-trace");
  EXPECT_EQ(copy.entries()[0].name, "Authorization");
  EXPECT_EQ(copy.entries()[0].value, std::string(300, 'w'));
  EXPECT_EQ(copy.entries()[1].name, "x-trace");
  EXPECT_EQ(copy.get("x-trace"), "t1");
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m.get("AUTHORIZATION"), std::string(300, 'w'));
}

}  // namespace
}  // namespace velmora::proxy
