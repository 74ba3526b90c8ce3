/*
 * Checks the proxy's error texts and statuses, and the reshaping of upstream error bodies into the
 * Responses format. The first test is driven by a case file: make turns a row into an error value,
 * which is then put through the display, status, message and reply functions. The second uses a
 * table in the code, with an upstream body on one side and the exact compact JSON on the other.
 */
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/cases.hpp"
#include "proxy/error.hpp"
#include "proxy/responses_error.hpp"

namespace velmora::proxy {
namespace {

using testing::load_cases;
using testing::str;

// Picks the factory by the row's kind. The text is read up front but used only by the kinds that
// carry one.
ProxyError make(const boost::json::object& row) {
  auto kind = str(row, "kind");
  auto text = str(row, "text");
  if (kind == "AlreadyRunning") return ProxyError::already_running();
  if (kind == "NotRunning") return ProxyError::not_running();
  if (kind == "BindFailed") return ProxyError::bind_failed(text);
  if (kind == "StopTimeout") return ProxyError::stop_timeout();
  if (kind == "StopFailed") return ProxyError::stop_failed(text);
  if (kind == "ForwardFailed") return ProxyError::forward_failed(text);
  if (kind == "NoAvailableProvider") return ProxyError::no_available_provider();
  if (kind == "AllProvidersCircuitOpen") return ProxyError::all_providers_circuit_open();
  if (kind == "NoProvidersConfigured") return ProxyError::no_providers_configured();
  if (kind == "ProviderUnhealthy") return ProxyError::provider_unhealthy(text);
  if (kind == "MaxRetriesExceeded") return ProxyError::max_retries_exceeded();
  if (kind == "DatabaseError") return ProxyError::database_error(text);
  if (kind == "ConfigError") return ProxyError::config_error(text);
  if (kind == "TransformError") return ProxyError::transform_error(text);
  if (kind == "InvalidRequest") return ProxyError::invalid_request(text);
  if (kind == "Timeout") return ProxyError::timeout(text);
  if (kind == "StreamIdleTimeout") return ProxyError::stream_idle_timeout(row.at("seconds").to_number<std::uint64_t>());
  if (kind == "AuthError") return ProxyError::auth_error(text);
  if (kind == "Internal") return ProxyError::internal(text);
  // Whatever matched nothing above must be UpstreamError, so a misspelled kind in the case file is
  // reported here. It has to be EXPECT, because ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_EQ(kind, "UpstreamError");
  std::optional<std::string> body;
  // Without the member the error has no body at all, which is different from an empty one.
  if (row.contains("body")) body = str(row, "body");
  return ProxyError::upstream_error(row.at("upstream_status").to_number<std::uint16_t>(), body);
}

TEST(ProxyError, TextsStatusesAndResponses) {
  for (const auto& c : load_cases("proxy_errors.jsonl")) {
    // Adds the row's place in the case file to any failure message.
    SCOPED_TRACE("proxy_errors.jsonl:" + std::to_string(c.line));
    ProxyError e = make(c.row);
    // Each expectation is optional, so a row checks just the columns it has. A row with "reply"
    // must also have "reply_status", because at throws when a member is missing.
    if (c.row.contains("display")) {
      EXPECT_EQ(fmt_proxy_error(e), str(c.row, "display"));
    }
    if (c.row.contains("status")) {
      EXPECT_EQ(proxy_error_status(e), c.row.at("status").to_number<int>());
    }
    if (c.row.contains("user")) {
      EXPECT_EQ(proxy_error_message(e), str(c.row, "user"));
    }
    if (c.row.contains("reply")) {
      auto reply = proxy_error_into_response(e);
      EXPECT_EQ(reply.status, c.row.at("reply_status").to_number<int>());
      EXPECT_EQ(reply.body, str(c.row, "reply"));
    }
  }
}

// Each expected reply has message, type, code and param in this order. A type that is not a string
// gives way to "upstream_error", while a code keeps its JSON type: type 5 with code 7 becomes
// "upstream_error" and 7. An explicit null code counts as found, so the status_code 3 next to it
// is not used.
TEST(ResponsesError, FoldsEveryUpstreamShape) {
  struct Case {
    const char* body;  // JSON; nullptr: no body
    const char* expected;
  } cases[] = {
      {nullptr,
       R"({"error":{"message":"Upstream returned an empty error response","type":"upstream_error","code":null,"param":null}})"},
      {R"({"error":{"message":"m","type":"invalid_request_error","code":"c","param":"p"}})",
       R"({"error":{"message":"m","type":"invalid_request_error","code":"c","param":"p"}})"},
      {R"({"error":"plain"})", R"({"error":{"message":"plain","type":"upstream_error","code":null,"param":null}})"},
      {R"({"detail":"d"})", R"({"error":{"message":"d","type":"upstream_error","code":null,"param":null}})"},
      {R"({"base_resp":{"status_msg":"quota","status_code":1008}})",
       R"({"error":{"message":"quota","type":"upstream_error","code":1008,"param":null}})"},
      // A null message is present and stops the search: the whole object is the message.
      {R"({"error":{"message":null,"detail":"d"}})",
       R"({"error":{"message":"{\"message\":null,\"detail\":\"d\"}","type":"upstream_error","code":null,"param":null}})"},
      {R"({"error":{"z":1,"type":"t","a":2}})",
       R"({"error":{"message":"{\"z\":1,\"type\":\"t\",\"a\":2}","type":"t","code":null,"param":null}})"},
      {R"({"error":{"message":"m","type":5,"code":7}})",
       R"({"error":{"message":"m","type":"upstream_error","code":7,"param":null}})"},
      {R"({"error":{"message":"m","code":null,"base_resp":{"status_code":3}}})",
       R"({"error":{"message":"m","type":"upstream_error","code":null,"param":null}})"},
      {R"([1,2])", R"({"error":{"message":"[1,2]","type":"upstream_error","code":null,"param":null}})"},
      {R"(42)", R"({"error":{"message":"42","type":"upstream_error","code":null,"param":null}})"},
      {R"("<html>bad gateway</html>")",
       R"({"error":{"message":"<html>bad gateway</html>","type":"upstream_error","code":null,"param":null}})"},
  };
  for (const auto& c : cases) {
    std::optional<boost::json::value> body;
    if (c.body) body = *json::parse(c.body);
    // A null pointer stands for no body and gives the fixed text for an empty response.
    auto out = upstream_error_to_responses_error(body ? &*body : nullptr);
    // Compared as text, so the order of members counts too.
    EXPECT_EQ(json::write_compact(out), c.expected) << (c.body ? c.body : "(none)");
  }
}

}  // namespace
}  // namespace velmora::proxy
