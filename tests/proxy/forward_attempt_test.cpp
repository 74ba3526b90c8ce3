// One upstream attempt: the header policy per provider type (what a
// loopback upstream receives), the body it sends, the placeholder guard,
// the error statuses and the request-side helpers.

#include <gtest/gtest.h>

#include <boost/algorithm/string/replace.hpp>

#include "base/unicode.hpp"
#include "cases.hpp"
#include "core/app_type.hpp"
#include "forward_support.hpp"
#include "json/reader.hpp"
#include "proxy/body_transforms.hpp"
#include "proxy/forward_once.hpp"

namespace velmora::proxy {
namespace {

using testing::FakeUpstream;
using testing::ForwardTest;
using testing::json_reply;
using testing::ServerLoop;

// Put in place of {key} in the client headers of the case file, and later searched for in what the
// upstream received.
constexpr std::string_view kPlaceholder = "LPDAW_BWBUQZN";

// Headers stay in the order and spelling in which they arrived, because some cases check exactly
// that.
struct ReceivedRequest {
  std::string request_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Splits a raw request at the first blank line. Without one the whole text is the head and the
// body is empty.
ReceivedRequest parse_received(const std::string& raw) {
  ReceivedRequest out;
  auto head_end = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, head_end);
  out.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
  std::size_t pos = head.find("\r\n");
  out.request_line = head.substr(0, pos);
  // pos stands on the line break before the header to be read, hence the + 2. For "POST /
  // HTTP/1.1\r\nA: b" it is 15, the line starts at 17 and gives the name "A" and the value "b".
  while (pos != std::string::npos && pos < head.size()) {
    auto next = head.find("\r\n", pos + 2);
    auto line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    auto colon = line.find(':');
    // Only the first colon splits, so a host value with a port stays whole. A line without a colon
    // is dropped.
    if (colon != std::string::npos) {
      out.headers.emplace_back(line.substr(0, colon), std::string(base::trim(line.substr(colon + 1))));
    }
    pos = next;
  }
  return out;
}

// Returns the first match regardless of letter case. A missing header gives nullopt, which differs
// from one that is present but empty.
std::optional<std::string> header(const ReceivedRequest& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (iequals_ascii(n, name)) return v;
  }
  return std::nullopt;
}

// The loop serves the fake upstreams of a test. Those are locals of the test body, so they are
// gone before the fixture destroys the loop.
class AttemptTest : public ForwardTest {
 protected:
  ServerLoop loop_;
};

// Each row gives a provider, an app and the client's headers, and lists what the upstream must and
// must not receive. The request really goes over a loopback socket, so the checks see the bytes as
// sent.
TEST_F(AttemptTest, HeaderPolicyPerProviderType) {
  for (const auto& c : proxy::testing::load_cases("forward_headers.jsonl")) {
    const auto name = proxy::testing::str(c.row, "name");
    SCOPED_TRACE(name);
    // A new upstream for each row, so its list of requests holds nothing from the rows before.
    FakeUpstream upstream(loop_, [](const std::string&) { return json_reply(200, "{}"); });
    const std::string base = "http://127.0.0.1:" + std::to_string(upstream.port());
    auto provider_text = json::write_compact(c.row.at("provider"));
    // The port is known only once the upstream exists, so the address is filled into the
    // provider's JSON text before it is parsed.
    boost::replace_all(provider_text, "{base}", base);
    auto provider_value = json::parse(provider_text);
    ASSERT_TRUE(provider_value);
    auto provider = provider_from_json(*provider_value);
    ASSERT_TRUE(provider) << provider.error();
    auto app = core::app_type_from_str(proxy::testing::str(c.row, "app"));
    ASSERT_TRUE(app);

    ForwardRequestItems items;
    items.endpoint = proxy::testing::str(c.row, "endpoint");
    OriginalHeaderCases cases;
    for (const auto& pair : c.row.at("client").as_array()) {
      std::string n(pair.as_array()[0].as_string());
      std::string v(pair.as_array()[1].as_string());
      boost::replace_all(v, "{key}", kPlaceholder);
      // Pairs the lowercase name with the client's spelling. It has to come before the append
      // below, which moves n away.
      cases.emplace_back(base::ascii_lowercase(n), n);
      items.headers.append(std::move(n), std::move(v));
    }
    items.extensions.original_header_cases = cases;
    auto f = forwarder(1, provider->id);
    auto result = run(forward_once(f, *app, items, *provider, c.row.at("body"), adapter_for_app(*app)));
    ASSERT_TRUE(result) << result.error().to_string();
    auto sent = upstream.requests();
    // One attempt must send one request, with no hidden retry. It is an ASSERT because sent[0] is
    // read next.
    ASSERT_EQ(sent.size(), 1u);
    auto received = parse_received(sent[0]);

    EXPECT_EQ(received.request_line, "POST " + proxy::testing::str(c.row, "target") + " HTTP/1.1");
    EXPECT_EQ(header(received, "host"), "127.0.0.1:" + std::to_string(upstream.port()));
    // The length must fit the body that was sent, which need not be the one the client supplied.
    EXPECT_EQ(header(received, "content-length"), std::to_string(received.body.size()));
    // Searches the whole raw request, so the placeholder may not turn up in the request line or
    // the body either.
    EXPECT_EQ(sent[0].find(kPlaceholder), std::string::npos);
    for (const auto& pair : c.row.at("present").as_array()) {
      std::string n(pair.as_array()[0].as_string());
      EXPECT_EQ(header(received, n), std::optional<std::string>(pair.as_array()[1].as_string())) << n;
    }
    for (const auto& n : c.row.at("absent").as_array()) {
      EXPECT_FALSE(header(received, n.as_string())) << n.as_string();
    }
    // Only rows with this member check spelling and order. The comparison is exact, so a header
    // whose case was changed is not collected and the lists differ.
    if (const auto* cased = c.row.if_contains("cased")) {
      // The raw client writes these names as the client did, in its order.
      std::vector<std::string> expected, got;
      for (const auto& n : cased->as_array()) expected.emplace_back(n.as_string());
      for (const auto& [n, v] : received.headers) {
        for (const auto& e : expected) {
          if (n == e) got.push_back(n);
        }
      }
      EXPECT_EQ(got, expected);
    }
  }
}

// Shows three changes to one body. The member with the leading underscore is dropped, the model
// "claude-sonnet-4[1m]" becomes the provider's "glm-5", and the remaining members are sorted:
// stream, model, messages becomes messages, model, stream.
TEST_F(AttemptTest, TheBodyLeavesFilteredMappedAndInCanonicalOrder) {
  FakeUpstream upstream(loop_, [](const std::string&) { return json_reply(200, "{}"); });
  auto provider = claude_provider("a", upstream.port(), boost::json::object{{"ANTHROPIC_MODEL", "glm-5"}});
  ForwardRequestItems items;
  items.endpoint = "/v1/messages";
  boost::json::value body = boost::json::object{{"stream", false},
                                                {"model", "claude-sonnet-4[1m]"},
                                                {"_private", 1},
                                                {"messages", boost::json::array{}}};
  auto result = run(forward_once(forwarder(1, "a"), records::AppType::Claude, items, provider, body,
                                       adapter_for_app(records::AppType::Claude)));
  ASSERT_TRUE(result) << result.error().to_string();
  // The result reports the model that was sent, not the one the client asked for.
  EXPECT_EQ(result->effective_model, std::optional<std::string>("glm-5"));
  auto received = parse_received(upstream.requests().at(0));
  EXPECT_EQ(received.body, R"({"messages":[],"model":"glm-5","stream":false})");
}

TEST_F(AttemptTest, ErrorsOfTheAttempt) {
  // An error status arrives with its body.
  FakeUpstream failing(loop_, [](const std::string&) { return json_reply(429, R"({"error":{"message":"slow"}})"); });
  // Shared by all the attempts below, which differ only in their provider.
  ForwardRequestItems items;
  items.endpoint = "/v1/messages";
  auto claude = adapter_for_app(records::AppType::Claude).name();
  EXPECT_EQ(claude, "Claude");
  auto error = run(forward_once(forwarder(1, "a"), records::AppType::Claude, items,
                                      claude_provider("a", failing.port()), boost::json::object{},
                                      adapter_for_app(records::AppType::Claude)));
  ASSERT_FALSE(error);
  // Compares the whole error, so the status and the unchanged upstream body both have to match.
  EXPECT_EQ(error.error(), ProxyError::upstream_error(429, std::string(R"({"error":{"message":"slow"}})")));

  // Nothing listening: ForwardFailed; a provider without a base URL: ConfigError.
  auto closed = run(forward_once(forwarder(1, "a"), records::AppType::Claude, items,
                                       claude_provider("a", velmora::testing::closed_port()), boost::json::object{},
                                       adapter_for_app(records::AppType::Claude)));
  ASSERT_FALSE(closed);
  // A refused connection has its own kind, distinct from the time-out tested further down.
  EXPECT_EQ(closed.error().kind(), ProxyErrorKind::ForwardFailed);
  records::Provider bare;
  bare.id = "bare";
  // An empty object leaves no place for a base URL, so the attempt ends before any connection is
  // made.
  bare.settings_config = boost::json::object{};
  auto config = run(forward_once(forwarder(1, "a"), records::AppType::Claude, items, bare, boost::json::object{},
                                       adapter_for_app(records::AppType::Claude)));
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().kind(), ProxyErrorKind::ConfigError);

  // A stalled upstream: the attempt's time-out.
  FakeUpstream stalled(loop_, [](const std::string&) { return testing::stalled(); });
  auto late = run(forward_once(forwarder(1, "a"), records::AppType::Claude, items,
                                     claude_provider("a", stalled.port()), boost::json::object{},
                                     adapter_for_app(records::AppType::Claude)));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind(), ProxyErrorKind::Timeout);
}

TEST_F(AttemptTest, ThePlaceholderNeverReachesASignedInAccount) {
  ForwardRequestItems items;
  items.endpoint = "/v1/messages";
  // Builds a provider from an address and a token and only prepares the request. Nothing is sent,
  // so the addresses need no listener.
  auto attempt = [&](std::string base_url, std::string token) {
    records::Provider p;
    p.id = "p";
    p.settings_config = boost::json::object{
        {"env", boost::json::object{{"ANTHROPIC_BASE_URL", base_url}, {"ANTHROPIC_AUTH_TOKEN", token}}}};
    return prepare_upstream_request(forwarder(1, "x"), records::AppType::Claude, items, p,
                                    boost::json::object{{"model", "m"}, {"messages", boost::json::array{}}},
                                    adapter_for_app(records::AppType::Claude));
  };
  // The account endpoints refuse a credential that is still the placeholder.
  for (const auto* base : {"https://chatgpt.com/backend-api/codex", "http://127.0.0.1:1/backend-api/codex/v1"}) {
    // The second address is on loopback, so the refusal does not depend on the host name alone;
    // the path they share is enough.
    auto refused = attempt(base, std::string(kPlaceholder));
    ASSERT_FALSE(refused) << base;
    EXPECT_EQ(refused.error(), ProxyError::auth_error(std::string(kPlaceholderGuardText))) << base;
  }
  // The same address with another token is accepted, which shows that the credential is refused
  // and not the endpoint.
  EXPECT_TRUE(attempt("https://chatgpt.com/backend-api/codex", "real-token"));
  // A signed-in account without its token cannot be served here.
  records::Provider account;
  account.id = "acc";
  account.settings_config = boost::json::object{{"env", boost::json::object{{"ANTHROPIC_BASE_URL", "https://api.githubcopilot.com"}}}};
  // The metadata is optional and must be created before its provider type can be set.
  account.meta.emplace();
  account.meta->provider_type = "github_copilot";
  auto no_token = prepare_upstream_request(forwarder(1, "x"), records::AppType::Claude, items, account,
                                           boost::json::object{{"model", "m"}, {"messages", boost::json::array{}}},
                                           adapter_for_app(records::AppType::Claude));
  ASSERT_FALSE(no_token);
  // The missing token is reported while the request is being prepared, as an authentication error.
  EXPECT_EQ(no_token.error().kind(), ProxyErrorKind::AuthError);
}

// Covers small decisions taken from the app, the provider's settings and the API format. The
// provider values are built in memory and nothing is sent.
TEST(AttemptHelpersTest, ClientChoiceAndStrategies) {
  records::Provider plain;
  plain.settings_config = boost::json::object{{"env", boost::json::object{{"ANTHROPIC_BASE_URL", "https://a.example"}}}};
  // Exact header case is kept for "Claude" with no format or with "anthropic". Another format, a
  // true last argument or another app name each turn it off.
  EXPECT_TRUE(preserve_exact_header_case("Claude", plain, std::nullopt, false));
  EXPECT_TRUE(preserve_exact_header_case("Claude", plain, std::string("anthropic"), false));
  EXPECT_FALSE(preserve_exact_header_case("Claude", plain, std::string("openai_chat"), false));
  EXPECT_FALSE(preserve_exact_header_case("Claude", plain, std::nullopt, true));
  EXPECT_FALSE(preserve_exact_header_case("Codex", plain, std::nullopt, false));
  EXPECT_FALSE(preserve_exact_header_case("Gemini", plain, std::nullopt, false));

  // The same provider gives a different strategy number depending on the app, so the app alone can
  // decide the result.
  EXPECT_EQ(auth_strategy_of(records::AppType::Claude, plain), 0);
  EXPECT_EQ(auth_strategy_of(records::AppType::Codex, plain), 2);
  EXPECT_EQ(auth_strategy_of(records::AppType::Hermes, plain), 2);
  records::Provider bearer = plain;
  // Changes only the copy; plain keeps its settings.
  bearer.settings_config.as_object()["auth_mode"] = "bearer_only";
  EXPECT_EQ(auth_strategy_of(records::AppType::ClaudeDesktop, bearer), 1);
  records::Provider router;
  // The host is written in mixed case on purpose: it has to be recognised whatever its letter
  // case, and gives a number of its own.
  router.settings_config = boost::json::object{{"env", boost::json::object{{"ANTHROPIC_BASE_URL", "https://OpenRouter.ai/api"}}}};
  EXPECT_EQ(auth_strategy_of(records::AppType::Claude, router), 5);

  records::Provider bedrock;
  // Only the string "1" switches this on. The number 1 and the string "true" do not.
  for (auto [value, expected] : {std::pair{boost::json::value("1"), true}, std::pair{boost::json::value(1), false},
                                 std::pair{boost::json::value("true"), false}}) {
    bedrock.settings_config = boost::json::object{{"env", boost::json::object{{"CLAUDE_CODE_USE_BEDROCK", value}}}};
    EXPECT_EQ(is_bedrock_provider(bedrock), expected);
  }
}

// The list mixes usable items with ones that must be skipped: a bare string, a type that is not a
// string, and a call without any id.
TEST(AttemptHelpersTest, CallIdsAndQueryParts) {
  auto items = json::parse(R"([{"type":"function_call","call_id":"c1"},{"type":"function_call_output","call_id":"c1"},
    {"type":"message"},"text",{"type":"custom_tool_call","id":"x"},{"type":"custom_tool_call"},{"type":7,"call_id":"n"},
    {"type":"tool_search_output","call_id":"s"}])");
  ASSERT_TRUE(items);
  std::set<std::string> calls, outputs;
  collect_tool_call_ids(items->as_array(), calls);
  collect_tool_output_ids(items->as_array(), outputs);
  // "x" comes from a custom tool call that has only an id, which is used when call_id is missing.
  EXPECT_EQ(calls, (std::set<std::string>{"c1", "x"}));
  // Outputs are collected separately, so "c1" is in both sets. The output of a tool search counts
  // as well.
  EXPECT_EQ(outputs, (std::set<std::string>{"c1", "s"}));

  // Each string is split at "&" and empty parts are dropped, so "key=a&&alt=sse" leaves only
  // "key=a".
  EXPECT_EQ(query_parts_without_alt({"key=a&&alt=sse", "alt=json&b=2"}), (std::vector<std::string>{"key=a", "b=2"}));
  // Only parts that start with exactly "alt=" are removed. A bare "alt" and the uppercase "ALT=x"
  // stay.
  EXPECT_EQ(query_parts_without_alt({"a", "alt", "ALT=x"}), (std::vector<std::string>{"a", "alt", "ALT=x"}));
}

// Headers named in a Connection value apply to one hop only and must not be passed on. Both
// Connection fields count, and names match regardless of case, so "x-b" removes "X-B".
TEST(ForwardableHeadersTest, ConnectionListsMoreHopHeaders) {
  HeaderMap client;
  client.append("Connection", "close, X-A");
  client.append("connection", "x-b");
  client.append("X-A", "1");
  client.append("X-B", "2");
  // This one and Trailer are dropped without being listed in Connection.
  client.append("Proxy-Connection", "keep-alive");
  client.append("Trailer", "x");
  client.append("X-Keep", "3");
  client.append("anthropic-beta", "b");
  auto kept = forwardable_client_headers(client, false);
  // The two headers that remain keep the client's order and spelling.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept.entries()[0].name, "X-Keep");
  EXPECT_EQ(kept.entries()[1].name, "anthropic-beta");
  // With the flag set, one header fewer is passed on from the same input.
  EXPECT_EQ(forwardable_client_headers(client, true).size(), 1u);
}

}  // namespace
}  // namespace velmora::proxy
