// Folding upstream event streams into one reply, and the diagnostics that
// name a reply the proxy could not read.

#include <gtest/gtest.h>

#include <regex>

#include "cases.hpp"
#include "json/writer.hpp"
#include "proxy/handlers/aggregate.hpp"
#include "proxy/handlers/common.hpp"

namespace velmora::proxy::testing {
namespace {

namespace bj = boost::json;
using handlers::aggregate_chat_sse;
using handlers::aggregate_responses_sse;

// A row's "fold" picks the chat fold when it is "chat" and the responses fold for any other value.
// The row then names either a failure or the exact reply.
TEST(HandlersFold, CaseTable) {
  test_support::for_each_case("handlers_aggregate.jsonl", [](const bj::object& row) {
    SCOPED_TRACE(test_support::str(row, "name"));
    const std::string body = test_support::str(row, "body");
    auto folded = test_support::str(row, "fold") == "chat" ? aggregate_chat_sse(body) : aggregate_responses_sse(body);
    // "error" demands the whole text and "error_prefix" only its beginning. The return leaves the
    // lambda, so it ends this row and not the table.
    if (row.contains("error") || row.contains("error_prefix")) {
      // The streamed part is evaluated only when the assertion fails, which is when folded holds a
      // value to print.
      ASSERT_FALSE(folded) << json::write_compact(*folded);
      EXPECT_EQ(folded.error().kind(), ProxyErrorKind::TransformError);
      if (row.contains("error")) EXPECT_EQ(folded.error().text(), test_support::str(row, "error"));
      else EXPECT_TRUE(folded.error().text().starts_with(test_support::str(row, "error_prefix"))) << folded.error().text();
      return;
    }
    ASSERT_TRUE(folded) << folded.error().text();
    // A copy, because a random id is overwritten below before the comparison.
    bj::value got = *folded;
    // A generated id cannot be written in the table, so its version-4 form is checked and a fixed
    // "<uuid>" takes its place. Assigning to an existing key keeps its position, so the order
    // check below still holds.
    if (row.contains("random_id")) {
      const auto& id = got.as_object().at("id");
      ASSERT_TRUE(id.is_string());
      EXPECT_TRUE(std::regex_match(std::string(id.get_string()),
                                   std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
          << id;
      got.as_object()["id"] = "<uuid>";
    }
    // Member order is part of the reply the client sees.
    EXPECT_EQ(json::write_compact(got), json::write_compact(row.at("expect")));
  });
}

// The chunk carries no id, so the fold has to supply one. Folding the same bytes twice shows that
// the id is not derived from the body.
TEST(HandlersFold, RandomIdsDiffer) {
  const std::string body = "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\ndata: [DONE]\n\n";
  auto a = aggregate_chat_sse(body);
  auto b = aggregate_chat_sse(body);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->at("id"), b->at("id"));
}

// Rows come in two shapes: "sse_text" rows test only the stream detection, the others give headers
// and a body and expect the full diagnostic text.
TEST(HandlersDiagnostics, CaseTable) {
  test_support::for_each_case("handlers_diagnostic.jsonl", [](const bj::object& row) {
    if (row.contains("sse_text")) {
      EXPECT_EQ(handlers::looks_like_sse(test_support::str(row, "sse_text")), row.at("sse").as_bool()) << test_support::str(row, "sse_text");
      return;
    }
    HeaderMap headers;
    for (const auto& h : row.at("headers").as_array())
      headers.append(std::string(h.as_array()[0].as_string()), std::string(h.as_array()[1].as_string()));
    EXPECT_EQ(handlers::upstream_body_diagnostic(headers, test_support::str(row, "body")), test_support::str(row, "expect"));
  });
}

TEST(HandlersDiagnostics, ErrorsCarryTheDiagnostic) {
  HeaderMap headers;
  headers.append("Content-Type", "application/json");
  const std::string diag = "(content-type: application/json; content-encoding: <none>; body[..120]: 'x')";
  EXPECT_EQ(handlers::transform_error_with_diagnostic(ProxyError::transform_error("bad"), headers, "x").text(),
            "bad " + diag);
  // Other variants contribute their display text.
  auto timeout = handlers::transform_error_with_diagnostic(ProxyError::timeout("slow"), headers, "x");
  // The timeout's kind is replaced by TransformError, so its display text is what still tells the
  // reader that it was a timeout.
  EXPECT_EQ(timeout.kind(), ProxyErrorKind::TransformError);
  EXPECT_EQ(timeout.text(), ProxyError::timeout("slow").to_string() + " " + diag);
  EXPECT_EQ(handlers::parse_error_with_diagnostic("Failed to parse upstream response", "eof", headers, "x").text(),
            "Failed to parse upstream response: eof " + diag);
}

TEST(HandlersRequest, StreamFlagIsTheJsonValueTrue) {
  // Only a boolean true under "stream" counts. The array [true] parses as valid JSON, so the check
  // must also answer false for a body that is not an object.
  for (auto [text, expected] : {std::pair{R"({"stream":true})", true}, std::pair{R"({"stream":"true"})", false},
                                std::pair{R"({"stream":1})", false}, std::pair{R"([true])", false},
                                std::pair{R"({})", false}}) {
    auto body = handlers::parse_request_body(text);
    ASSERT_TRUE(body);
    EXPECT_EQ(handlers::is_stream_request(*body), expected) << text;
  }
  auto bad = handlers::parse_request_body("{oops");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ProxyErrorKind::Internal);
  EXPECT_TRUE(bad.error().text().starts_with("Failed to parse request body: ")) << bad.error().text();
}

}  // namespace
}  // namespace velmora::proxy::testing
