// The failover loop against loopback upstreams: failover over faults, client
// errors returned at once, breakers and health rows, probes, the attempt
// limit, corrective retries and the status counters.

#include <gtest/gtest.h>

#include <atomic>

#include "base/log.hpp"
#include "forward_support.hpp"
#include "proxy/handler_context.hpp"
#include "proxy/thinking_rectifier.hpp"

namespace velmora::proxy {
namespace {

using namespace std::chrono_literals;
using base::log::Capture;
using base::log::Level;
using testing::FakeUpstream;
using testing::ForwardTest;
using testing::json_reply;
using testing::ServerLoop;
using testing::stalled;

// Doubles as the expected client body: the first test compares the forwarded bytes with it, so a
// reply that was parsed and written again with any difference would fail.
const std::string kOk = R"({"id":"msg_1","type":"message","content":[{"type":"text","text":"hi"}]})";

boost::json::value request_body() {
  return boost::json::object{{"model", "claude-sonnet-4"}, {"max_tokens", 16},
                             {"messages", boost::json::array{boost::json::object{{"role", "user"}, {"content", "hi"}}}}};
}

// The JSON body is not part of these items; forward_request takes it as a separate argument, which
// lets one test send its own conversation with the same endpoint and headers.
ForwardRequestItems messages_request() {
  ForwardRequestItems items;
  items.endpoint = "/v1/messages";
  items.headers.append("Content-Type", "application/json");
  items.headers.append("anthropic-version", "2023-06-01");
  return items;
}

// The codes of the forwarder's and breakers' numbered lines, in order.
std::vector<std::string> codes(const Capture& logs) {
  // Turns the captured log into a list of codes, so a test can check which numbered lines appeared
  // and in what order without repeating their texts.
  std::vector<std::string> out;
  for (const auto& line : logs.lines()) {
    auto open = line.message.find("] [");
    // Finds the bracket that opens the code. In "[claude] [FWD-001] ..." the "] [" is found at 7,
    // so at becomes 9, the second opening bracket. Without such a pair the first bracket of the
    // line is taken.
    auto at = open == std::string::npos ? line.message.find('[') : open + 2;
    // Breaker lines carry the code first, without a tool name, so a later "] [" in the same
    // message must not move the start away from 0.
    if (line.message.rfind("[CB-", 0) == 0) at = 0;
    if (at == std::string::npos) continue;
    auto close = line.message.find(']', at);
    // Takes the text between the brackets: with at 9 and close 17 the length is 17 - 9 - 1 = 7,
    // which gives "FWD-001".
    auto code = line.message.substr(at + 1, close - at - 1);
    // Other bracketed text is dropped here. "[claude] [RECT-002] ..." yields RECT-002 and
    // "[claude] 已达最大..." yields claude, and neither has a listed prefix.
    if (code.starts_with("FWD-") || code.starts_with("CB-") || code.starts_with("FO-")) out.push_back(code);
  }
  return out;
}

class LoopTest : public ForwardTest {
 protected:
  // Sends the standard request through the given chain and waits for the outcome. The chain is
  // passed in directly, so the order of the vector is the order in which providers are tried,
  // whatever the stored queue says.
  ForwardOutcome forward(const RequestForwarder& f, const std::vector<records::Provider>& chain,
                         records::AppType app = records::AppType::Claude) {
    return run(forward_request(f, app, messages_request(), request_body(), testing::shared_chain(chain)));
  }
  // A fixture member, so it outlives the FakeUpstream objects that the test bodies build on it.
  ServerLoop loop_;
};

TEST_F(LoopTest, FaultsFailOverToTheThirdProvider) {
  // A failure threshold of 1 lets a single fault open a breaker, which is what the Open states
  // below depend on.
  set_app_config("claude", true, 2, 1);
  FakeUpstream a(loop_, [](const std::string&) { return json_reply(500, R"({"error":{"message":"down"}})"); });
  // This upstream neither replies nor closes, so only the forwarder's one-second non-streaming
  // timeout ends the attempt.
  FakeUpstream b(loop_, [](const std::string&) { return stalled(); });
  FakeUpstream c(loop_, [](const std::string&) { return json_reply(200, kOk); });
  std::vector<records::Provider> chain{claude_provider("a", a.port()), claude_provider("b", b.port()),
                                       claude_provider("c", c.port())};
  for (const auto& p : chain) save("claude", p, true);

  Capture logs;
  auto f = forwarder(3, "a");
  auto outcome = forward(f, chain);
  ASSERT_TRUE(outcome) << outcome.error().error.to_string();
  EXPECT_EQ(outcome->provider->id, "c");
  EXPECT_EQ(outcome->response.response.status(), 200);
  EXPECT_EQ(outcome->response.api_format, std::optional<std::string>("anthropic"));
  // The connection is counted for as long as the outcome's guard lives, not just until the
  // response headers arrive. Reading the body does not release it; resetting the guard does, and
  // the count falls from 1 to 0.
  EXPECT_EQ(status_->read().active_connections, 1u);
  auto body = run(read_response_body(std::move(outcome->response.response)));
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, kOk);
  outcome->guard.reset();
  EXPECT_EQ(status_->read().active_connections, 0u);

  // Each failed provider gives a breaker line followed by its own FWD-001, because the failure is
  // recorded on the breaker before the loop reports it and moves on. The successful third provider
  // adds only FO-001.
  EXPECT_EQ(codes(logs), (std::vector<std::string>{"CB-004", "FWD-001", "CB-004", "FWD-001", "FO-001"}));
  EXPECT_TRUE(logs.contains(Level::Warn, kForwarderTarget,
                            "[claude] [FWD-001] Provider Provider a 失败，继续尝试下一个 (1/3): 上游 HTTP 500: down"));
  EXPECT_EQ(logs.count(Level::Warn, "[claude] [FWD-001] Provider Provider b 失败，继续尝试下一个 (2/3): 请求超时"), 1u);

  // Breakers are keyed "tool:provider id", so the same id under another tool would have a breaker
  // of its own.
  EXPECT_EQ(router_->find_breaker("claude:a")->state(), CircuitState::Open);
  EXPECT_EQ(router_->find_breaker("claude:b")->state(), CircuitState::Open);
  EXPECT_EQ(router_->find_breaker("claude:c")->state(), CircuitState::Closed);
  auto ha = health("claude", "a");
  EXPECT_FALSE(ha.is_healthy);
  EXPECT_EQ(ha.consecutive_failures, 1u);
  ASSERT_TRUE(ha.last_error);
  EXPECT_NE(ha.last_error->find("500"), std::string::npos);
  EXPECT_FALSE(health("claude", "b").is_healthy);
  auto hc = health("claude", "c");
  EXPECT_TRUE(hc.is_healthy);
  EXPECT_TRUE(hc.last_success_at);

  // The counters follow client requests, not attempts. Three providers were contacted, yet the
  // total is 1, the success count is 1 and the rate is 100 percent; the two faults on the way
  // leave no last_error because the request ended well.
  auto status = status_->read();
  EXPECT_EQ(status.total_requests, 1u);
  EXPECT_EQ(status.success_requests, 1u);
  EXPECT_EQ(status.failover_count, 1u);
  EXPECT_EQ(status.current_provider_id, std::optional<std::string>("c"));
  EXPECT_FALSE(status.last_error);
  EXPECT_FLOAT_EQ(status.success_rate, 100.0f);
  // The serving entry holds the id and the display name of the provider that answered, not of
  // provider a, with which the forwarder started.
  EXPECT_EQ(serving_->read().at("claude"), (std::pair<std::string, std::string>{"c", "Provider c"}));
}

// A 400 blames the request rather than the provider, so sending it to another provider would be
// pointless. The error must come back with the upstream body and the provider that gave it, and b
// must see no request.
TEST_F(LoopTest, ClientErrorsGoStraightBack) {
  set_app_config("claude", true, 3, 1);
  const std::string error = R"({"type":"error","error":{"type":"invalid_request_error","message":"bad"}})";
  FakeUpstream a(loop_, [&](const std::string&) { return json_reply(400, error); });
  FakeUpstream b(loop_, [](const std::string&) { return json_reply(200, kOk); });
  std::vector<records::Provider> chain{claude_provider("a", a.port()), claude_provider("b", b.port())};

  Capture logs;
  auto outcome = forward(forwarder(4, "a"), chain);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().error, ProxyError::upstream_error(400, error));
  ASSERT_TRUE(outcome.error().provider);
  EXPECT_EQ(outcome.error().provider->id, "a");
  EXPECT_TRUE(b.requests().empty());
  auto breaker = router_->find_breaker("claude:a");
  ASSERT_TRUE(breaker);
  // The threshold is 1, so counting this 400 even once would have opened the breaker and taken a
  // healthy provider out of use.
  EXPECT_EQ(breaker->stats().failed_requests, 0u);
  EXPECT_TRUE(codes(logs).empty());
  auto status = status_->read();
  // For the client the request still failed: it is counted as such and its text is kept as
  // last_error, although no breaker or failover line was logged.
  EXPECT_EQ(status.failed_requests, 1u);
  EXPECT_EQ(status.active_connections, 0u);
  EXPECT_EQ(status.last_error, std::optional<std::string>(outcome.error().error.to_string()));
}

TEST_F(LoopTest, AHalfOpenBreakerAdmitsOneProbe) {
  set_app_config("claude", true, 3, 1);
  FakeUpstream a(loop_, [](const std::string&) { return json_reply(200, kOk); });
  FakeUpstream b(loop_, [](const std::string&) { return json_reply(200, kOk); });
  std::vector<records::Provider> chain{claude_provider("a", a.port()), claude_provider("b", b.port())};
  // The breaker is fetched from the router, so the state prepared here is the one the forwarder
  // meets at its gate.
  auto breaker = router_->get_or_create_breaker("claude:a");
  // With the threshold at 1 this one failure opens the breaker.
  breaker->on_failure(false);
  // The router reads its time from now_, so adding 61 seconds passes the 60-second circuit timeout
  // without sleeping.
  now_ += 61s;

  // Another request holds the probe: this one goes to b.
  auto held = breaker->try_acquire_attempt();
  // Confirms that the permit is really taken; otherwise the request below could probe a itself and
  // the test would prove nothing.
  ASSERT_TRUE(held.used_half_open_permit);
  auto first = forward(forwarder(2, "a"), chain);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->provider->id, "b");
  // The refusal happens before any connection is made, so a must not have been contacted.
  EXPECT_TRUE(a.requests().empty());

  // Once it is given back, the next request probes a and closes it.
  breaker->release_half_open_permit();
  auto second = forward(forwarder(2, "a"), chain);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->provider->id, "a");
  EXPECT_EQ(a.requests().size(), 1u);
  // The success threshold is 1, so one good probe closes the breaker, and the probe count is back
  // at 0 because the permit was returned with the result.
  EXPECT_EQ(breaker->state(), CircuitState::Closed);
  EXPECT_EQ(breaker->half_open_probes(), 0u);
}

TEST_F(LoopTest, AllBreakersOpenLeavesNoProvider) {
  set_app_config("claude", true, 3, 1);
  // No upstream is started. An open breaker refuses its provider before a connection is attempted,
  // so port 1 is never used.
  std::vector<records::Provider> chain{claude_provider("a", 1), claude_provider("b", 1)};
  for (const auto& p : chain) {
    // Saved and queued because the second half of the test lets the router build the queue from
    // the database, while the loop in the first half gets the chain directly.
    save("claude", p, true);
    router_->get_or_create_breaker(breaker_key("claude", p.id))->open_circuit();
  }
  // The loop: every provider refused at its gate.
  auto outcome = forward(forwarder(3, "a"), chain);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().error.kind(), ProxyErrorKind::NoAvailableProvider);
  EXPECT_EQ(outcome.error().error.to_string(), "无可用的Provider");
  // No provider was tried, so there is none to blame in the error.
  EXPECT_FALSE(outcome.error().provider);
  // The status text differs from the error given to the caller: the status names the breakers as
  // the cause, while the error only says that no provider is available.
  EXPECT_EQ(status_->read().last_error, std::optional<std::string>("所有供应商暂时不可用（熔断器限制）"));
  EXPECT_EQ(status_->read().failed_requests, 1u);

  // The request context: the router refuses the whole queue.
  ProxyServerState state;
  state.db = db_;
  state.provider_router = router_;
  // Here the refusal comes earlier, while the context is being built, and with its own error kind,
  // so a caller can tell an all-open queue from a loop that found no usable provider.
  auto context = new_request_context(state, request_body(), {}, records::AppType::Claude, "Claude", "claude");
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error().kind(), ProxyErrorKind::AllProvidersCircuitOpen);
  EXPECT_EQ(context.error().to_string(), "所有供应商已熔断，无可用渠道");
}

TEST_F(LoopTest, EndOfTheChainAndTheAttemptLimit) {
  // A threshold of 10 keeps the breakers closed through the few failures of this test, so no CB
  // code mixes into the expected lists.
  set_app_config("claude", true, 3, 10);
  FakeUpstream down(loop_, [](const std::string&) { return json_reply(503, R"({"message":"busy"})"); });
  std::vector<records::Provider> two{claude_provider("a", down.port()), claude_provider("b", down.port())};
  {
    Capture logs;
    // The limit is 4 but the chain has two providers, so the log counts to the smaller number,
    // min(4, 2) = 2, and says "(2/2)".
    auto outcome = forward(forwarder(4, "a"), two);
    ASSERT_FALSE(outcome);
    // The caller receives the last provider's error, while the status below keeps only the general
    // text that all providers failed.
    EXPECT_EQ(outcome.error().provider->id, "b");
    EXPECT_EQ(outcome.error().error.upstream_status(), 503);
    EXPECT_EQ(codes(logs), (std::vector<std::string>{"FWD-001", "FWD-001", "FWD-002"}));
    EXPECT_EQ(logs.count(Level::Warn, "(2/2): 上游 HTTP 503: busy"), 1u);
    EXPECT_EQ(logs.count(Level::Warn, "[claude] [FWD-002] 已尝试 2/2 个 Provider，均失败。最后错误: 上游 HTTP 503: busy"), 1u);
    EXPECT_EQ(status_->read().last_error, std::optional<std::string>("所有供应商都失败"));
  }
  {
    // One provider, failover off: FWD-003 and no FWD-002.
    Capture logs;
    auto outcome = forward(forwarder(1, "a"), {two[0]});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(codes(logs), (std::vector<std::string>{"FWD-003"}));
  }
  {
    // A refused provider takes no attempt; the limit stops before the third.
    Capture logs;
    // New ids give these providers unused breakers, so the failures counted for a and b above have
    // no effect here.
    std::vector<records::Provider> three{claude_provider("x", down.port()), claude_provider("y", down.port()),
                                         claude_provider("z", down.port())};
    router_->get_or_create_breaker("claude:x")->open_circuit();
    // The upstream has already served the blocks above, so only the increase in its request count
    // is meaningful.
    auto before = down.requests().size();
    auto outcome = forward(forwarder(1, "x"), three);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().provider->id, "y");
    // With a limit of 1, x is refused at no cost, y uses the only attempt and z is never reached.
    // Had the refusal counted, there would have been no request at all.
    EXPECT_EQ(down.requests().size(), before + 1);
    EXPECT_EQ(logs.count(Level::Warn, "[claude] 已达最大尝试次数上限 (1/1), 停止故障转移"), 1u);
  }
}

TEST_F(LoopTest, OneCorrectiveRetryOnTheSameProvider) {
  set_app_config("claude", true, 3, 10);
  const std::string signature_error =
      R"({"type":"error","error":{"type":"invalid_request_error","message":"messages.1.content.0: Invalid `signature` in `thinking` block"}})";
  // Lets an upstream answer the first request with the signature error and later ones differently.
  // The loop further down reuses it and must set it back to 0 for each new upstream.
  std::atomic<int> calls{0};
  FakeUpstream a(loop_, [&](const std::string&) {
    return ++calls == 1 ? json_reply(400, signature_error) : json_reply(200, kOk);
  });
  // The assistant turn carries a signed thinking block, which gives the corrective retry something
  // to remove.
  auto body = boost::json::object{
      {"model", "claude-sonnet-4"},
      {"max_tokens", 16},
      {"messages", boost::json::array{
                       boost::json::object{{"role", "user"}, {"content", "hi"}},
                       boost::json::object{{"role", "assistant"},
                                           {"content", boost::json::array{boost::json::object{
                                                           {"type", "thinking"}, {"thinking", "t"}, {"signature", "s"}}}}},
                       boost::json::object{{"role", "user"}, {"content", "again"}}}}};
  Capture logs;
  // The attempt limit is 1, yet two requests reach the upstream: the corrective retry belongs to
  // the same attempt and does not use up another.
  auto outcome = run(forward_request(forwarder(1, "a"), records::AppType::Claude, messages_request(), body,
                                           testing::shared_chain({claude_provider("a", a.port())})));
  ASSERT_TRUE(outcome) << outcome.error().error.to_string();
  auto sent = a.requests();
  ASSERT_EQ(sent.size(), 2u);
  // The search includes the quotes, so it matches the block's type as well as its key. The first
  // request must hold the block and the retry must have lost it.
  EXPECT_NE(sent[0].find("\"thinking\""), std::string::npos);
  EXPECT_EQ(sent[1].find("\"thinking\""), std::string::npos);
  EXPECT_EQ(logs.count(Level::Info, "[claude] [RECT-002] 整流重试成功"), 1u);

  // A retry that fails with 429 is the client's answer; with 502 it fails over.
  for (auto [retry_status, fails_over] : {std::pair{429, false}, std::pair{502, true}}) {
    // Without this the new upstream would skip its 400 and no corrective retry would take place.
    calls = 0;
    FakeUpstream r(loop_, [&, retry_status = retry_status](const std::string&) {
      return ++calls == 1 ? json_reply(400, signature_error) : json_reply(retry_status, R"({"error":{"message":"x"}})");
    });
    FakeUpstream next(loop_, [](const std::string&) { return json_reply(200, kOk); });
    // A limit of 3 leaves room for the second provider, so when 429 ends the request it is the
    // error that decides and not the limit.
    auto result = run(forward_request(forwarder(3, "r"), records::AppType::Claude, messages_request(), body,
                                            testing::shared_chain({claude_provider("r", r.port()), claude_provider("n", next.port())})));
    // An ordinary 429 may fail over, as the table in the next test shows. After a corrective retry
    // it goes to the client instead, so next sees 0 requests for 429 and 1 for 502.
    EXPECT_EQ(result.has_value(), fails_over) << retry_status;
    EXPECT_EQ(next.requests().size(), fails_over ? 1u : 0u) << retry_status;
  }
}

// Each case is checked against two providers, as the same error can be final for one and worth a
// failover for the other.
TEST(ForwardErrorsTest, WhatGoesBackToTheClient) {
  records::Provider plain;
  plain.id = "p";
  records::Provider official;
  official.id = "codex-official";
  official.category = "official";
  // true means the error is returned to the client at once, false that the next provider may be
  // tried. The two columns differ only for 401, 403 and auth_error, which are final for the
  // official provider alone.
  struct Case {
    ProxyError error;
    bool plain_result;
    bool official_result;
  } cases[] = {
      {ProxyError::upstream_error(400, std::nullopt), true, true},
      {ProxyError::upstream_error(422, std::nullopt), true, true},
      {ProxyError::upstream_error(501, std::nullopt), true, true},
      {ProxyError::upstream_error(401, std::nullopt), false, true},
      {ProxyError::upstream_error(403, std::nullopt), false, true},
      {ProxyError::upstream_error(404, std::nullopt), false, false},
      {ProxyError::upstream_error(429, std::nullopt), false, false},
      {ProxyError::upstream_error(503, std::nullopt), false, false},
      {ProxyError::auth_error("x"), false, true},
      {ProxyError::timeout("x"), false, false},
      {ProxyError::forward_failed("x"), false, false},
      {ProxyError::transform_error("x"), false, false},
      {ProxyError::invalid_request("x"), true, true},
      {ProxyError::internal("x"), true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_non_retryable_error(c.error, plain), c.plain_result) << c.error.to_string();
    EXPECT_EQ(is_non_retryable_error(c.error, official), c.official_result) << c.error.to_string();
  }
  // A JSON body adds its message to the text, here from the "detail" member; a body that does not
  // parse leaves just the status.
  EXPECT_EQ(describe_forward_error(ProxyError::upstream_error(502, std::string("{\"detail\":\"gw\"}"))), "上游 HTTP 502: gw");
  EXPECT_EQ(describe_forward_error(ProxyError::upstream_error(502, std::string("not json"))), "上游 HTTP 502");
  EXPECT_EQ(describe_forward_error(ProxyError::transform_error("t")), "响应转换失败: t");
  EXPECT_EQ(error_text_for_rectifiers(ProxyError::upstream_error(400, std::nullopt)), std::nullopt);
  EXPECT_EQ(error_text_for_rectifiers(ProxyError::upstream_error(400, std::string("b"))), std::optional<std::string>("b"));
  // With a single provider there is no summary, which is why the one-provider block above logs no
  // FWD-002. With two providers and no recorded error, the summary falls back to an "unknown
  // error" text.
  EXPECT_FALSE(all_providers_failed_error(1, 1, std::nullopt));
  EXPECT_EQ(all_providers_failed_error(0, 2, std::nullopt)->message, "已尝试 0/2 个 Provider，均失败。最后错误: 未知错误");
}

}  // namespace
}  // namespace velmora::proxy
