// The usage commands through the dispatcher against loopback servers: the
// script test and the usage query with the shared upstream client, and the
// endpoint speed test.

#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include "commands/builtin.hpp"
#include "commands/harness.hpp"
#include "commands/provider_usage.hpp"
#include "commands/states.hpp"
#include "core/settings_store.hpp"
#include "database/db_support.hpp"
#include "json/writer.hpp"
#include "proxy/clients/http_client.hpp"
#include "proxy/clients_servers.hpp"
#include "records/io.hpp"

namespace velmora::commands {
namespace {

namespace bj = boost::json;
using database::testing::DataDirTest;
using velmora::testing::FakeUpstream;
using velmora::testing::Script;
using velmora::testing::ServerLoop;

// A whole answer that ends the connection.
Script reply(int status, const std::string& body, std::chrono::milliseconds delay = {}) {
  std::string bytes = velmora::testing::http_reply(
      status, {{"Content-Length", std::to_string(body.size())}, {"Connection", "close"}}, body);
  // The delay precedes the single chunk, so status line and headers are held back together with
  // the body.
  return Script{{{delay, bytes}}};
}

// Quotes and escapes a text so that it can be spliced into hand-built JSON; scripts and URLs go
// through it.
std::string json_text(std::string_view text) {
  std::string out;
  json::append_string_literal(out, text);
  return out;
}

// Runs the commands on a real AppState with database, usage cache and HTTP client, against servers
// on the loopback interface. Usage results come back as answers even when they say
// "success":false; only errors of the command itself are rejections, and the tests tell the two
// apart.
class ProviderUsageCommands : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    core::reload_settings();
    auto failures = register_built_commands(h.registry);
    ASSERT_TRUE(failures.empty()) << failures.front();
    db_ = open();
    ASSERT_TRUE(db_);
    // The client hub is left null here and set on the next line, before the state is handed to the
    // harness.
    state_ = std::make_shared<core::AppState>(core::AppState{db_, nullptr, core::new_usage_cache(), nullptr});
    state_->http_clients = std::make_shared<proxy::HttpClientHub>();
    ASSERT_TRUE(state_->http_clients->init_http_client(std::nullopt));
    h.states.manage(state_);
    h.states.manage(provider_usage::unavailable_copilot_usage());
  }
  void TearDown() override {
    state_.reset();
    db_.reset();
    DataDirTest::TearDown();
  }
  // A Claude provider whose endpoint is the given base URL, with usage
  // settings (JSON) or none.
  void add_provider(const std::string& id, const std::string& base_url, const std::string& usage_script = "") {
    // The URL is escaped, but the id and the usage settings are inserted as they are: the id must
    // need no escaping and the settings must be valid JSON.
    std::string text = R"({"id": ")" + id + R"(", "name": ")" + id +
                       R"(", "settingsConfig": {"env": {"ANTHROPIC_BASE_URL": )" + json_text(base_url) +
                       R"(, "ANTHROPIC_AUTH_TOKEN": "sk-test"}})" +
                       (usage_script.empty() ? "" : R"(, "meta": {"usage_script": )" + usage_script + "}") + "}";
    auto provider = records::from_text<records::Provider>(text);
    ASSERT_TRUE(provider) << provider.error().to_string();
    ASSERT_TRUE(database::ProviderStore(*db_).save_provider("claude", *provider));
  }
  // Folds the three outcomes into one string: the JSON of a success, "rejected: " with the plain
  // text, or "unknown" for a name the dispatcher does not have.
  std::string call(std::string name, const bj::value& payload) {
    auto a = h.call(std::move(name), Payload::json(payload));
    return a ? (a->ok ? a->json : "rejected: " + a->text()) : "unknown";
  }
  // Extra arguments such as timeout or baseUrl are kept, while the three set here replace members
  // of the same name.
  std::string test_script(const std::string& code, bj::object extra = {}) {
    extra["providerId"] = "p";
    extra["app"] = "claude";
    extra["scriptCode"] = code;
    return call("testUsageScript", extra);
  }
  std::string base_of(const FakeUpstream& server) { return "http://127.0.0.1:" + std::to_string(server.port()); }

  velmora::testing::CleanProxyEnv clean_env_;
  // Failed results speak the interface's language: Chinese here.
  velmora::testing::ScopedEnv language_{"LC_ALL", std::string("zh_CN.UTF-8")};
  testing::Harness h{false};
  std::shared_ptr<database::Database> db_;
  std::shared_ptr<core::AppState> state_;
  // The servers are local to each test, so they are gone before the loop they were given is
  // destroyed.
  ServerLoop loop_;
};

// Modern syntax throughout: arrow functions, template literals, optional
// chaining and nullish coalescing.
constexpr const char* kScript =
    "({request: {url: `{{baseUrl}}/user/balance`, method: 'GET', headers: {Authorization: `Bearer {{apiKey}}`}},"
    " extractor: (r) => r?.data?.accounts?.map(a => ({planName: a.name, remaining: a.left ?? 0, unit: 'CNY'}))"
    " ?? {isValid: false, invalidMessage: r?.error?.message}})";

TEST_F(ProviderUsageCommands, ScriptTestAgainstALoopbackBalanceEndpoint) {
  FakeUpstream server(loop_, [](const std::string&) {
    return reply(200, R"({"data": {"accounts": [{"name": "main", "left": 12.5}, {"name": "gift"}]}})");
  });
  // The stored base URL ends in a slash and the script adds "/user/balance". The request line
  // checked below has a single slash, so the trailing one is dropped before substitution.
  add_provider("p", base_of(server) + "/");
  EXPECT_EQ(test_script(kScript), R"({"success":true,"data":[{"planName":"main","remaining":12.5,"unit":"CNY"},)"
                                  R"({"planName":"gift","remaining":0.0,"unit":"CNY"}]})");
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string raw = server.requests().front();
  EXPECT_EQ(raw.rfind("GET /user/balance HTTP/1.1\r\n", 0), 0u) << raw;
  EXPECT_NE(raw.find("\r\nAuthorization: Bearer sk-test\r\n"), std::string::npos) << raw;
  // The test changes nothing: no event, nothing cached.
  EXPECT_TRUE(h.app_->events.empty());
  EXPECT_FALSE(state_->usage_cache->usage(records::AppType::Claude, "p"));
}

TEST_F(ProviderUsageCommands, ScriptTestFailureTexts) {
  std::string big(1000, 'x');
  // The body is 1000 bytes long, so the expected error holds 200 of them and then an ellipsis.
  FakeUpstream failing(loop_, [&](const std::string&) { return reply(500, big); });
  add_provider("p", base_of(failing));
  // HTTP errors: the status and the first 200 bytes.
  EXPECT_EQ(test_script(kScript), R"({"success":false,"error":"HTTP 500 Internal Server Error : )" +
                                      std::string(200, 'x') + R"(..."})");
  // An invalid method never goes out.
  EXPECT_EQ(test_script("({request: {url: '{{baseUrl}}/x', method: 'GE T'}, extractor: r => ({})})"),
            R"({"success":false,"error":"不支持的 HTTP 方法: GE T"})");
  // The one request is from the HTTP 500 case above; the invalid method added none.
  EXPECT_EQ(failing.requests().size(), 1u);
  // The script's own base URL must keep to the origin rules.
  EXPECT_EQ(test_script(kScript, {{"baseUrl", "http://remote.example.com"}}),
            R"({"success":false,"error":"base_url 必须使用 HTTPS 协议（localhost 除外）"})");
}

TEST_F(ProviderUsageCommands, NetworkFailuresAreErrors) {
  add_provider("p", "http://127.0.0.1:" + std::to_string(velmora::testing::closed_port()));
  // No HTTP answer exists here, so the call is rejected, unlike the 500 above, which came back as
  // a result with "success":false.
  std::string refused = test_script(kScript);
  EXPECT_EQ(refused.rfind("rejected: 请求失败: ", 0), 0u) << refused;
  EXPECT_NE(refused.find("(Request failed: "), std::string::npos) << refused;

  // The head arrives, then the connection ends before the promised body.
  FakeUpstream cut(loop_, [](const std::string&) {
    // Announces 100 bytes and sends five, so the failure falls in reading the body, after a good
    // status.
    return Script{{{{}, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"a\":"}}};
  });
  // Saves under the same id again, so the next call goes to the new server instead of the closed
  // port.
  add_provider("p", base_of(cut));
  std::string broken = test_script(kScript);
  EXPECT_EQ(broken.rfind("rejected: 读取响应失败: ", 0), 0u) << broken;
}

TEST_F(ProviderUsageCommands, EndlessScriptStopsAndTheNextRuns) {
  FakeUpstream server(loop_, [](const std::string&) { return reply(200, R"({"data": {"accounts": []}})"); });
  add_provider("p", base_of(server));
  bj::object quick{{"timeout", 1}};
  // The loop runs while the script is being evaluated, before any request is known, so the time
  // limit shows up as a configuration error.
  std::string endless = test_script("while (true) {}", quick);
  EXPECT_NE(endless.find(R"("success":false,"error":"解析配置失败: script timed out)"), std::string::npos) << endless;
  // Each round keeps another 1 << 20 = 1048576 bytes, so the script must end at the memory limit
  // rather than the time limit.
  std::string greedy = test_script("const a = []; for (;;) a.push(new ArrayBuffer(1 << 20));", quick);
  EXPECT_NE(greedy.find("script ran out of memory"), std::string::npos) << greedy;
  EXPECT_EQ(test_script(kScript), R"({"success":false,"error":"脚本返回的数组不能为空"})");
}

TEST_F(ProviderUsageCommands, QueryPublishesEveryAnswer) {
  FakeUpstream server(loop_, [](const std::string&) {
    return reply(200, R"({"data": {"accounts": [{"name": "main", "left": 3}]}})");
  });
  // A second server on another port, used to see whether a script may leave the provider's own
  // address.
  FakeUpstream other(loop_, [](const std::string&) { return reply(200, R"({"ok": true})"); });
  std::string code = json_text(kScript);
  add_provider("p", base_of(server), R"({"enabled": true, "language": "javascript", "code": )" + code + "}");
  // Another port: refused unless the template is "custom".
  std::string elsewhere = json_text("({request: {url: '" + base_of(other) +
                                 "/q', method: 'GET'}, extractor: r => ({isValid: r.ok})})");
  // Both providers carry the same script pointing at the other server; they differ only in the
  // template type.
  add_provider("strict", base_of(server), R"({"enabled": true, "language": "js", "code": )" + elsewhere + "}");
  add_provider("custom", base_of(server),
               R"({"enabled": true, "language": "js", "code": )" + elsewhere + R"(, "templateType": "custom"})");

  const std::string ok = R"({"success":true,"data":[{"planName":"main","remaining":3.0,"unit":"CNY"}]})";
  EXPECT_EQ(call("queryProviderUsage", bj::object{{"providerId", "p"}, {"app", "claude"}}), ok);
  ASSERT_EQ(h.app_->events, std::vector<std::string>{"usage-cache-updated"});
  // The event wraps the very answer the caller got, and the cache checked below holds it as well.
  EXPECT_EQ(json::write_compact(h.app_->payloads.at(0)),
            R"({"kind":"script","appType":"claude","providerId":"p","data":)" + ok + "}");
  EXPECT_EQ(json::write_compact(*state_->usage_cache->usage(records::AppType::Claude, "p")), ok);

  std::string mismatch = R"({"success":false,"error":"请求端口 )" + std::to_string(other.port()) +
                         R"( 必须与 base_url 端口 )" + std::to_string(server.port()) + R"( 匹配"})";
  // The refusal is an ordinary failed result, so it is cached and published like a success.
  EXPECT_EQ(call("queryProviderUsage", bj::object{{"providerId", "strict"}, {"app", "claude"}}), mismatch);
  EXPECT_EQ(json::write_compact(*state_->usage_cache->usage(records::AppType::Claude, "strict")), mismatch);
  EXPECT_EQ(call("queryProviderUsage", bj::object{{"providerId", "custom"}, {"app", "claude"}}),
            R"({"success":true,"data":[{"isValid":true}]})");
  // The one request came from "custom"; "strict" was refused before anything was sent.
  EXPECT_EQ(other.requests().size(), 1u);
  // One event each for "p", "strict" and "custom".
  EXPECT_EQ(h.app_->events.size(), 3u);

  // Errors publish nothing.
  EXPECT_EQ(call("queryProviderUsage", bj::object{{"providerId", "missing"}, {"app", "claude"}}),
            "rejected: 供应商不存在: missing (Provider not found: missing)");
  EXPECT_EQ(h.app_->events.size(), 3u);
  EXPECT_FALSE(state_->usage_cache->usage(records::AppType::Claude, "missing"));
}

TEST_F(ProviderUsageCommands, SpeedTestKeepsInputOrder) {
  // Listed first but slowest to answer, so rows in order of completion would not match the input.
  FakeUpstream slow(loop_, [](const std::string&) { return reply(200, "slow", std::chrono::milliseconds(400)); });
  FakeUpstream fast(loop_, [](const std::string&) { return reply(404, "nothing here"); });
  std::string closed = "http://127.0.0.1:" + std::to_string(velmora::testing::closed_port());
  // A slow server, a blank entry, a padded URL, one without a scheme and a closed port. The padded
  // one is trimmed in its row, while the blank one is reported as given.
  bj::array urls{base_of(slow), "  ", " " + base_of(fast) + "/v1 ", "example.com", closed};
  auto answer = json::parse(call("test_api_endpoints", bj::object{{"urls", urls}, {"timeoutSecs", 5}}));
  ASSERT_TRUE(answer && answer->is_array()) << (answer ? json::write_compact(*answer) : "");
  const auto& rows = answer->as_array();
  ASSERT_EQ(rows.size(), 5u);
  auto row = [&](std::size_t i) { return rows[i].as_object(); };
  // Strings give their content and other values their JSON, so a wrong type shows up as a readable
  // mismatch.
  auto text = [](const bj::value& v) { return v.is_string() ? std::string(v.get_string()) : json::write_compact(v); };
  EXPECT_EQ(text(row(0).at("url")), base_of(slow));
  EXPECT_EQ(row(0).at("status"), 200);
  // The head is held back for 400 ms; the lower bound of 300 leaves room for timer differences.
  EXPECT_GE(row(0).at("latency").to_number<std::int64_t>(), 300);  // the timed request waits for the slow head
  EXPECT_TRUE(row(0).at("error").is_null());
  EXPECT_EQ(json::write_compact(rows[1]), R"({"url":"  ","latency":null,"status":null,"error":"URL 不能为空"})");
  EXPECT_EQ(text(row(2).at("url")), base_of(fast) + "/v1");
  // A 404 still proves that the endpoint answers, so it has a status and a latency instead of an
  // error.
  EXPECT_EQ(row(2).at("status"), 404);
  EXPECT_TRUE(row(2).at("latency").is_uint64() || row(2).at("latency").is_int64());
  EXPECT_EQ(text(row(3).at("url")), "example.com");
  EXPECT_EQ(std::string(row(3).at("error").as_string()).rfind("URL 无效: ", 0), 0u);
  EXPECT_EQ(json::write_compact(rows[4]),
            R"({"url":")" + closed + R"(","latency":null,"status":null,"error":"连接失败"})");
  // Two requests per probed server: the warm-up and the timed one.
  EXPECT_EQ(slow.requests().size(), 2u);
  EXPECT_EQ(fast.requests().size(), 2u);
  // No URLs is a valid request with an empty answer, and the timeout may be left out.
  EXPECT_EQ(call("test_api_endpoints", bj::object{{"urls", bj::array{}}}), "[]");
}

}  // namespace
}  // namespace velmora::commands
