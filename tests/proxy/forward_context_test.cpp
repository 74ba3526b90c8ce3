// The request context: session identity, request model, the forwarder's
// limits and the chain from the router.

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "cases.hpp"
#include "forward_support.hpp"
#include "proxy/handler_context.hpp"
#include "proxy/session.hpp"

namespace velmora::proxy {
namespace {

using testing::ForwardTest;

// Each row of the case file is one extraction: headers, body and kind go in, and the id, its
// source and whether the client supplied it are compared. The row's line number goes into the
// trace, so a failure points at its row.
TEST(SessionTest, IdentityFromHeadersMetadataOrGenerated) {
  for (const auto& c : testing::load_cases("forward_sessions.jsonl")) {
    SCOPED_TRACE(c.line);
    HeaderMap headers;
    // Headers come as an array of pairs, which keeps their order and lets a row repeat a name.
    for (const auto& pair : c.row.at("headers").as_array()) {
      headers.append(std::string(pair.as_array()[0].as_string()), std::string(pair.as_array()[1].as_string()));
    }
    auto identity = extract_session_id(headers, c.row.at("body"), testing::str(c.row, "kind"));
    const auto id = testing::str(c.row, "id");
    // A generated id differs on each run, so "*" checks only the shape of a version 4 UUID: 36
    // characters with the version digit at index 14.
    if (id == "*") {
      EXPECT_EQ(identity.session_id.size(), 36u);
      EXPECT_EQ(identity.session_id[14], '4');
    } else {
      EXPECT_EQ(identity.session_id, id);
    }
    EXPECT_EQ(identity.client_provided, c.row.at("client").as_bool());
    EXPECT_EQ(session_source_name(identity.source), testing::str(c.row, "source"));
  }
  // Nothing after the marker means no session. With two markers the first one splits, so the rest
  // keeps the second.
  EXPECT_EQ(session_from_user_id("a_session_"), std::nullopt);
  EXPECT_EQ(session_from_user_id("x_session_y_session_z"), std::optional<std::string>("y_session_z"));
}

TEST(RequestModelTest, FromTheBodyOrTheGeminiPath) {
  // A body that is no object and a model that is no string both give "unknown", but an empty
  // string is kept as it is.
  EXPECT_EQ(request_model_of(boost::json::array{}), "unknown");
  EXPECT_EQ(request_model_of(boost::json::object{{"model", ""}}), "");
  EXPECT_EQ(request_model_of(boost::json::object{{"model", 5}}), "unknown");
  // The name runs from the first "/models/" to the next slash or colon, so
  // "/a/models/m1/models/m2" gives "m1"; an empty name gives "unknown".
  struct Case {
    std::string_view uri;
    std::string_view model;
  } cases[] = {
      {"/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse", "gemini-2.5-pro"},
      {"/v1beta/models", "unknown"},
      {"/v1beta/models/", "unknown"},
      {"/v1beta/models/:generate", "unknown"},
      {"/a/models/m1/models/m2", "m1"},
      {"http://h:1/v1/models/m3:x", "m3"},
      {"/v1/other", "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_model_from_path(RequestContext{}, c.uri).request_model, c.model) << c.uri;
  }
}

TEST_F(ForwardTest, ContextAndForwarderFollowTheToolSettings) {
  set_app_config("claude", true, 0);
  save("claude", claude_provider("a", 1), true);
  save("claude", claude_provider("b", 1), true);
  ProxyServerState state;
  state.db = db_;
  state.provider_router = router_;
  state.status = status_;
  HeaderMap headers;
  headers.append("X-Claude-Code-Session-Id", "s-1");
  base::log::Capture logs;
  auto context = new_request_context(state, boost::json::object{{"model", "claude-opus"}}, headers,
                                     records::AppType::Claude, "Claude", "claude");
  ASSERT_TRUE(context) << context.error().to_string();
  EXPECT_EQ(context->providers.size(), 2u);
  EXPECT_EQ(context->provider->id, "a");
  EXPECT_EQ(context->request_model, "claude-opus");
  EXPECT_EQ(context->session_id, "s-1");
  EXPECT_TRUE(context->session_client_provided);
  EXPECT_TRUE(logs.contains(base::log::Level::Debug, kHandlerContextTarget,
                            "[Claude] Session ID: s-1 (from Header, client_provided: true)"));

  // The limits are read from the context's app_config on each build, so the steps below edit the
  // context and build again without saving settings.
  auto forwarder = build_forwarder(*context, state);
  EXPECT_EQ(forwarder.max_attempts, 1u);  // 0 retries
  // Attempts are retries plus one. At the 32-bit maximum the sum needs 64 bits; in 32 bits it
  // would wrap to 0 attempts.
  context->app_config.max_retries = 4294967295u;
  EXPECT_EQ(build_forwarder(*context, state).max_attempts, 4294967296ull);
  context->app_config.non_streaming_timeout = 30;
  context->app_config.streaming_first_byte_timeout = 10;
  EXPECT_EQ(build_forwarder(*context, state).non_streaming_timeout, std::chrono::seconds(30));
  // The large retry count and both time-outs are still set here, yet without failover they give
  // one attempt and zero time-outs.
  context->app_config.auto_failover_enabled = false;
  auto off = build_forwarder(*context, state);
  EXPECT_EQ(off.max_attempts, 1u);
  EXPECT_EQ(off.non_streaming_timeout, std::chrono::seconds(0));
  EXPECT_EQ(off.streaming_first_byte_timeout, std::chrono::seconds(0));
}

}  // namespace
}  // namespace velmora::proxy
