// The proxy commands through the dispatcher on a real database: the case
// table of calls and answers, then what a table cannot show: the breakers
// of a running server, the global upstream proxy through a loopback HTTP
// proxy (its password kept out of the settings table), the local proxy
// scan, and the stream check against loopback upstreams.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "adapters/case_lines.hpp"
#include "commands/builtin.hpp"
#include "commands/harness.hpp"
#include "commands/provider_usage.hpp"
#include "commands/proxy.hpp"
#include "commands/states.hpp"
#include "core/credential_store.hpp"
#include "core/settings_store.hpp"
#include "database/dao/providers.hpp"
#include "database/dao/settings.hpp"
#include "database/db_support.hpp"
#include "proxy/circuit_breaker.hpp"
#include "proxy/clients/http_client.hpp"
#include "proxy/clients_servers.hpp"
#include "proxy/provider_router.hpp"
#include "proxy/server.hpp"
#include "proxy/service.hpp"
#include "json/writer.hpp"
#include "proxy/failover_switch.hpp"
#include "records/io.hpp"

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;
namespace bj = boost::json;
using database::testing::DataDirTest;
using velmora::testing::ScopedEnv;

class ProxyCommands : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    fs::create_directories(tmp_ / "home");
    core::reload_settings();
    auto failures = register_built_commands(h.registry);
    ASSERT_TRUE(failures.empty()) << failures.front();
    db_ = open();
    ASSERT_TRUE(db_);
    clients = std::make_shared<proxy::HttpClientHub>();
    ASSERT_TRUE(clients->init_http_client(std::nullopt));
    proxy::ServerDeps deps;
    deps.http_clients = clients;
    // The failover switch reaches the service as the desktop host lets it.
    auto host = std::make_shared<proxy::FailoverHost>();
    host->takeover = [this]() -> std::shared_ptr<services::provider::ProxyTakeover> { return service; };
    deps.failover_host = host;
    // Servers run on a loop of their own: the harness runs its loop until
    // no work is left, which a listening server never is.
    service = proxy::new_proxy_service(db_, server_loop.io(), deps);
    h.states.manage(std::make_shared<core::AppState>(core::AppState{db_, service, nullptr, clients}));
    h.states.manage(provider_usage::unavailable_copilot_usage());
    core::set_credential_store(credentials);
  }
  void TearDown() override {
    if (service->is_proxy_service_running()) call("stop_proxy_server");
    service.reset();
    db_.reset();
    DataDirTest::TearDown();
    // The settings are read again with this test's store still in place:
    // reading them needs one.
    core::reload_settings();
    core::set_credential_store(nullptr);
  }
  std::optional<testing::Answer> call_value(std::string name, const bj::value& args) {
    return h.call(std::move(name), Payload::json(args));
  }
  // The success JSON, or "rejected: " and the text the page receives.
  std::string call(std::string name, std::string_view args = "{}") {
    auto a = h.call_json(std::move(name), args);
    return a ? (a->ok ? a->json : "rejected: " + a->text()) : "unknown";
  }
  // Runs a coroutine of the test's own on the servers' loop, which outlives
  // the shared client (its transfers keep the loop they ran on).
  template <class T>
  T run_on_loop(boost::asio::awaitable<T> op) {
    return boost::asio::co_spawn(server_loop.io(), std::move(op), boost::asio::use_future).get();
  }
  // The status of a GET through the shared client; -1 when it failed.
  int shared_client_get(std::string url) {
    auto get = [](proxy::HttpClient client, std::string url) -> boost::asio::awaitable<int> {
      proxy::HttpRequest request;
      request.url = std::move(url);
      auto sending = client.send(std::move(request));
      auto reply = co_await std::move(sending);
      co_return reply ? reply->status : -1;
    };
    return run_on_loop(get(clients->get_http_client(), std::move(url)));
  }
  void add_provider(std::string_view app, std::string_view json) {
    auto provider = records::from_text<records::Provider>(json);
    ASSERT_TRUE(provider) << json;
    ASSERT_TRUE(database::ProviderStore{*db_}.save_provider(app, *provider));
  }
  std::string sql_text(const std::string& query) {
    auto v = db_->with_lock([&](database::Connection& conn) {
      return database::Query(conn, query).first([](database::RowReader& row) { return row.optional_text(); });
    });
    return v && *v && **v ? ***v : std::string("<none>");
  }

  ScopedEnv test_home_{"ZEMBRA_TEST_HOME", (tmp_ / "home").string()};
  ScopedEnv home_{"HOME", (tmp_ / "home").string()};
  ScopedEnv lang_{"LANG", "C"};
  ScopedEnv lc_all_{"LC_ALL", std::nullopt};
  velmora::testing::CleanProxyEnv clean_proxy_env_;
  std::shared_ptr<core::MemoryCredentialStore> credentials = std::make_shared<core::MemoryCredentialStore>();
  velmora::testing::ServerLoop server_loop;
  testing::Harness h{false};
  std::shared_ptr<database::Database> db_;
  std::shared_ptr<proxy::HttpClientHub> clients;
  std::shared_ptr<proxy::ProxyService> service;
};

TEST_F(ProxyCommands, CaseTable) {
  add_provider("claude", R"({"id":"p1","name":"One","settingsConfig":{},"sortIndex":2,"notes":"first"})");
  add_provider("claude", R"({"id":"p2","name":"Two","settingsConfig":{}})");
  add_provider("claude", R"({"id":"p3","name":"Three","settingsConfig":{},"sortIndex":1})");
  add_provider("claude", R"({"id":"off","name":"Official","settingsConfig":{},"category":"official"})");
  ASSERT_TRUE(database::ProviderStore{*db_}.set_current_provider("claude", "p1"));

  int rows = adapters::testing::for_each_case("commands_proxy.jsonl", [&](const bj::object& c, const std::string& where) {
    auto answer = call_value(std::string(c.at("call").as_string()), c.at("args"));
    ASSERT_TRUE(answer) << where;
    std::string text = answer->ok ? answer->json : answer->text();
    if (const auto* ok = c.if_contains("ok")) {
      EXPECT_TRUE(answer->ok) << where << ": " << text;
      EXPECT_EQ(text, std::string(ok->as_string())) << where;
    } else if (const auto* part = c.if_contains("ok_contains")) {
      EXPECT_TRUE(answer->ok) << where << ": " << text;
      EXPECT_NE(text.find(part->as_string()), std::string::npos) << where << ": " << text;
    } else if (const auto* error = c.if_contains("error")) {
      EXPECT_FALSE(answer->ok) << where << ": " << text;
      EXPECT_EQ(text, std::string(error->as_string())) << where;
    } else if (const auto* prefix = c.if_contains("error_prefix")) {
      EXPECT_FALSE(answer->ok) << where << ": " << text;
      EXPECT_TRUE(text.starts_with(prefix->as_string())) << where << ": " << text;
    } else {
      ADD_FAILURE() << where << ": no expectation";
    }
  });
  EXPECT_GT(rows, 50);
  // The breaker thresholds went to every tool's row.
  EXPECT_EQ(sql_text("SELECT group_concat(circuit_error_rate_threshold) FROM proxy_config"), "2.5,2.5,0.5");  // gemini's own row was written after
  // No row was made for any other tool.
  EXPECT_EQ(sql_text("SELECT CAST(count(*) AS TEXT) FROM proxy_config WHERE app_type NOT IN ('claude', 'codex', 'gemini')"), "0");
  EXPECT_EQ(sql_text("SELECT value FROM settings WHERE key = 'claude_desktop_route_enabled'"), "false");
}

TEST_F(ProxyCommands, BreakersOfARunningServer) {
  ASSERT_TRUE(call("update_global_proxy_config",
                   R"({"config":{"proxyEnabled":false,"listenAddress":"127.0.0.1","listenPort":0,"enableLogging":true}})")
                  .starts_with("null"));
  auto started = call("start_proxy_server");
  ASSERT_TRUE(started.starts_with("{\"address\":\"127.0.0.1\"")) << started;
  auto server = service->running_server();
  ASSERT_TRUE(server);
  for (auto id : {"a", "b", "zz"})
    add_provider("claude", R"({"id":")" + std::string(id) + R"(","name":")" + std::string(id) + R"(","settingsConfig":{}})");
  auto& router = *server->state().provider_router;
  auto claude_a = router.get_or_create_breaker("claude:a");
  auto claude_b = router.get_or_create_breaker("claude:b");
  auto codex_c = router.get_or_create_breaker("codex:c");
  claude_a->open_circuit();

  const std::string row =
      R"({"config":{"appType":"claude","enabled":false,"autoFailoverEnabled":false,"maxRetries":6,)"
      R"("streamingFirstByteTimeout":90,"streamingIdleTimeout":180,"nonStreamingTimeout":600,)"
      R"("circuitFailureThreshold":11,"circuitSuccessThreshold":3,"circuitTimeoutSeconds":90,)"
      R"("circuitErrorRateThreshold":0.7,"circuitMinRequests":15}})";
  EXPECT_EQ(call("update_proxy_config_for_app", row), "null");
  EXPECT_EQ(claude_a->config().failure_threshold, 11u);
  EXPECT_EQ(claude_b->config().failure_threshold, 11u);
  EXPECT_EQ(codex_c->config().failure_threshold, 4u);
  EXPECT_EQ(claude_a->state(), proxy::CircuitState::Open);

  EXPECT_EQ(call("update_circuit_breaker_config",
                 R"({"config":{"failureThreshold":2,"successThreshold":1,"timeoutSeconds":5,"errorRateThreshold":0.5,"minRequests":3}})"),
            "null");
  for (const auto& breaker : {claude_a, claude_b, codex_c}) EXPECT_EQ(breaker->config().failure_threshold, 2u);
  EXPECT_EQ(claude_a->state(), proxy::CircuitState::Open);

  // A reset closes the breaker of the pair and creates none for another.
  EXPECT_EQ(call("reset_circuit_breaker", R"({"providerId":"a","appType":"claude"})"), "null");
  EXPECT_EQ(claude_a->state(), proxy::CircuitState::Closed);
  EXPECT_EQ(call("reset_circuit_breaker", R"({"providerId":"zz","appType":"claude"})"), "null");
  EXPECT_FALSE(router.find_breaker("claude:zz"));
  EXPECT_EQ(call("get_circuit_breaker_stats", R"({"providerId":"a","appType":"claude"})"), "null");
}

TEST_F(ProxyCommands, StartStopAndAnAddressChange) {
  ASSERT_EQ(call("update_global_proxy_config",
                 R"({"config":{"proxyEnabled":false,"listenAddress":"127.0.0.1","listenPort":0,"enableLogging":true}})"),
            "null");
  auto started = json::parse(call("start_proxy_server"));
  ASSERT_TRUE(started && started->is_object());
  auto port = started->at("port").to_number<int>();
  EXPECT_NE(port, 0);
  EXPECT_EQ(call("is_proxy_running"), "true");
  // The chosen port is kept for the next start.
  EXPECT_NE(call("get_proxy_config").find("\"listen_port\":" + std::to_string(port)), std::string::npos);

  // The timeouts alone apply in place; the server keeps its port.
  std::string config = R"({"config":{"listen_address":"127.0.0.1","listen_port":)" + std::to_string(port) +
                       R"(,"max_retries":3,"request_timeout":600,"enable_logging":true,"live_takeover_active":false,)"
                       R"("streaming_first_byte_timeout":33,"streaming_idle_timeout":120,"non_streaming_timeout":600}})";
  auto before = service->running_server();
  EXPECT_EQ(call("update_proxy_config", config), "null");
  EXPECT_EQ(service->running_server(), before);
  EXPECT_EQ(before->state().config->read().streaming_first_byte_timeout, 33u);

  // A new port restarts it there.
  std::uint16_t next = velmora::testing::closed_port();
  std::string moved = config;
  moved.replace(moved.find(std::to_string(port)), std::to_string(port).size(), std::to_string(next));
  EXPECT_EQ(call("update_proxy_config", moved), "null");
  auto after = service->running_server();
  ASSERT_TRUE(after);
  EXPECT_NE(after, before);
  EXPECT_EQ(json::parse(call("get_proxy_status"))->at("port").to_number<int>(), next);

  // A port in use: the restart fails, the settings stay stored, the proxy
  // is stopped.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::string blocked = config;
  blocked.replace(blocked.find(std::to_string(port)), std::to_string(port).size(),
                  std::to_string(taken.local_endpoint().port()));
  auto failed = call("update_proxy_config", blocked);
  EXPECT_TRUE(failed.starts_with("rejected: 重启代理服务器失败: 地址绑定失败: ")) << failed;
  EXPECT_EQ(call("is_proxy_running"), "false");
  EXPECT_NE(call("get_proxy_config").find(std::to_string(taken.local_endpoint().port())), std::string::npos);

  // A start on the taken port: the bind error, the master switch left on.
  auto refused = call("start_proxy_server");
  EXPECT_TRUE(refused.starts_with("rejected: 启动代理服务器失败: 地址绑定失败: ")) << refused;
  EXPECT_EQ(call("is_proxy_running"), "false");
  EXPECT_NE(call("get_global_proxy_config").find("\"proxyEnabled\":true"), std::string::npos);
}

TEST_F(ProxyCommands, AnAddressOffLoopbackNeedsTheOptIn) {
  ASSERT_EQ(call("update_global_proxy_config",
                 R"({"config":{"proxyEnabled":false,"listenAddress":"0.0.0.0","listenPort":0,"enableLogging":true}})"),
            "null");
  {
    ScopedEnv off{"VELMORA_PROXY_REMOTE_ACCESS", std::nullopt};
    auto refused = call("start_proxy_server");
    EXPECT_TRUE(refused.starts_with("rejected: 启动代理服务器失败: 地址绑定失败: refusing to listen on 0.0.0.0")) << refused;
    EXPECT_FALSE(credentials->get("proxy-access-token")->has_value());
  }
  ScopedEnv on{"VELMORA_PROXY_REMOTE_ACCESS", "1"};
  auto started = json::parse(call("start_proxy_server"));
  ASSERT_TRUE(started && started->is_object());
  // A per-install token was made and kept; this machine's own tools need
  // none.
  auto token = credentials->get("proxy-access-token");
  ASSERT_TRUE(token && *token);
  EXPECT_EQ((*token)->size(), 64u);
  auto port = started->at("port").to_number<int>();
  EXPECT_EQ(shared_client_get("http://127.0.0.1:" + std::to_string(port) + "/health"), 200);
  EXPECT_EQ(call("stop_proxy_server"), "null");
  // The next start keeps the same token.
  ASSERT_TRUE(json::parse(call("start_proxy_server")));
  EXPECT_EQ(credentials->get("proxy-access-token")->value_or(""), **token);
}

TEST_F(ProxyCommands, FailoverFollowsTheQueueOfATakenOverTool) {
  const std::string original = R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-own","ANTHROPIC_BASE_URL":"https://own.test"}})";
  velmora::testing::write_file(tmp_ / "home" / ".claude" / "settings.json", original);
  add_provider("claude", R"({"id":"q1","name":"First","sortIndex":0,"settingsConfig":{"env":{"ANTHROPIC_AUTH_TOKEN":"k1","ANTHROPIC_BASE_URL":"https://q1.test"}}})");
  add_provider("claude", R"({"id":"q2","name":"Second","sortIndex":5,"settingsConfig":{"env":{"ANTHROPIC_AUTH_TOKEN":"k2","ANTHROPIC_BASE_URL":"https://q2.test"}}})");
  ASSERT_TRUE(database::ProviderStore{*db_}.set_current_provider("claude", "q2"));
  ASSERT_EQ(call("update_global_proxy_config",
                 R"({"config":{"proxyEnabled":false,"listenAddress":"127.0.0.1","listenPort":0,"enableLogging":true}})"),
            "null");
  ASSERT_EQ(call("set_proxy_takeover_for_app", R"({"appType":"claude","enabled":true})"), "null");
  EXPECT_EQ(call("get_proxy_takeover_status"),
            R"({"claude":true,"codex":false,"gemini":false,"opencode":false,"openclaw":false})");
  EXPECT_EQ(call("is_live_takeover_active"), "true");
  EXPECT_EQ(call("stop_proxy_server"),
            "rejected: 仍有应用处于代理接管状态，请先在设置中关闭对应应用接管后再停止本地路由。");

  // An empty queue takes the current provider in.
  EXPECT_EQ(call("set_auto_failover_enabled", R"({"appType":"claude","enabled":true})"), "null");
  EXPECT_EQ(call("get_failover_queue", R"({"appType":"claude"})"),
            R"([{"providerId":"q2","providerName":"Second","sortIndex":5}])");
  ASSERT_FALSE(h.app_->payloads.empty());
  EXPECT_EQ(json::write_compact(h.app_->payloads.back()),
            R"({"appType":"claude","providerId":"q2","source":"failoverEnabled"})");
  EXPECT_EQ(call("get_auto_failover_enabled", R"({"appType":"claude"})"), "true");

  // Turned on again with q1 queued first: q1 becomes the target.
  EXPECT_EQ(call("add_to_failover_queue", R"({"appType":"claude","providerId":"q1"})"), "null");
  EXPECT_EQ(call("set_auto_failover_enabled", R"({"appType":"claude","enabled":true})"), "null");
  EXPECT_EQ(database::ProviderStore{*db_}.get_current_provider_id("claude")->value_or(""), "q1");

  // Back on q2 by hand; a reset of q1, which stands first, switches back.
  EXPECT_EQ(call("switch_proxy_provider", R"({"appType":"claude","providerId":"q2"})"), "null");
  EXPECT_EQ(database::ProviderStore{*db_}.get_current_provider_id("claude")->value_or(""), "q2");
  EXPECT_EQ(call("reset_circuit_breaker", R"({"providerId":"q1","appType":"claude"})"), "null");
  EXPECT_EQ(database::ProviderStore{*db_}.get_current_provider_id("claude")->value_or(""), "q1");

  // The full stop gives the file back, as the switches rebuilt it for the
  // current provider, and clears the flag.
  EXPECT_EQ(call("stop_proxy_with_restore"), "null");
  EXPECT_EQ(call("is_proxy_running"), "false");
  EXPECT_EQ(*json::parse(velmora::testing::read_file(tmp_ / "home" / ".claude" / "settings.json")),
            *json::parse(R"({"env":{"ANTHROPIC_AUTH_TOKEN":"k1","ANTHROPIC_BASE_URL":"https://q1.test"}})"));
  EXPECT_EQ(call("get_proxy_takeover_status"),
            R"({"claude":false,"codex":false,"gemini":false,"opencode":false,"openclaw":false})");
}

TEST_F(ProxyCommands, GlobalUpstreamProxy) {
  velmora::testing::ServerLoop loop;
  velmora::testing::FakeUpstream upstream(loop, [](const std::string&) {
    return velmora::testing::Script{{{std::chrono::milliseconds(0), velmora::testing::http_reply(204, {}, "")}}};
  });
  velmora::testing::HttpProxy proxy(loop);
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  const std::string target = "http://127.0.0.1:" + std::to_string(upstream.port()) + "/";

  EXPECT_EQ(call("get_global_proxy_url"), "null");
  EXPECT_TRUE(call("set_global_proxy_url", R"({"url":"ftp://127.0.0.1:21"})")
                  .starts_with("rejected: Invalid proxy scheme 'ftp' in URL 'ftp://127.0.0.1"));
  EXPECT_EQ(call("get_global_proxy_url"), "null");

  // The password stays in the credential store; the table has the rest.
  std::string with_password = "http://alice:s3cret@127.0.0.1:" + std::to_string(proxy.port());
  EXPECT_EQ(call("set_global_proxy_url", R"({"url":"  )" + with_password + R"(  "})"), "null");
  EXPECT_EQ(sql_text("SELECT value FROM settings WHERE key = 'global_proxy_url'"),
            "http://alice@127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_EQ(credentials->get("global-proxy-password")->value_or(""), "s3cret");
  EXPECT_EQ(call("get_global_proxy_url"), "\"" + with_password + "\"");
  EXPECT_EQ(clients->current_proxy_url(), with_password);
  EXPECT_EQ(proxy_commands::load_global_proxy_url(*db_), with_password);

  // The shared client now goes through the proxy.
  EXPECT_EQ(shared_client_get(target), 204);
  ASSERT_FALSE(proxy.heads().empty());
  EXPECT_NE(proxy.heads().back().find("GET " + target), std::string::npos) << proxy.heads().back();

  // The test: through the proxy to the first target that answers.
  std::vector<std::string> targets = {"http://127.0.0.1:" + std::to_string(velmora::testing::closed_port()) + "/",
                                      target};
  auto tested = run_on_loop(proxy_commands::proxy_url_test(proxy_url, targets));
  ASSERT_TRUE(tested);
  EXPECT_TRUE(tested->success) << tested->error.value_or("");
  EXPECT_FALSE(tested->error);
  // A proxy that refuses: every target fails at once, the last error kept.
  auto refused = json::parse(call("test_proxy_url", R"({"url":"127.0.0.1:)" +
                                                        std::to_string(velmora::testing::closed_port()) + R"("})"));
  ASSERT_TRUE(refused && refused->is_object());
  EXPECT_EQ(refused->at("success"), false);
  EXPECT_TRUE(refused->at("error").is_string());
  EXPECT_EQ(call("test_proxy_url", R"({"url":"   "})"), "rejected: Proxy URL is empty");
  // The test changed nothing.
  EXPECT_EQ(clients->current_proxy_url(), with_password);

  // Cleared: direct again, nothing stored, no password kept.
  EXPECT_EQ(call("set_global_proxy_url", R"({"url":"  "})"), "null");
  EXPECT_EQ(call("get_global_proxy_url"), "null");
  EXPECT_EQ(clients->current_proxy_url(), std::nullopt);
  EXPECT_FALSE(credentials->get("global-proxy-password")->has_value());
}

TEST_F(ProxyCommands, LocalProxyScanFindsAListener) {
  // One of the candidate ports that this machine leaves free.
  boost::asio::io_context io;
  std::optional<boost::asio::ip::tcp::acceptor> listener;
  std::uint16_t port = 0;
  for (std::uint16_t candidate : {7891, 1080, 10808, 10809, 3128, 8888, 8080}) {
    boost::asio::ip::tcp::acceptor a(io);
    boost::system::error_code ec;
    a.open(boost::asio::ip::tcp::v4(), ec);
    if (!ec) a.bind({boost::asio::ip::make_address("127.0.0.1"), candidate}, ec);
    if (!ec) a.listen(8, ec);
    if (ec) continue;
    listener.emplace(std::move(a));
    port = candidate;
    break;
  }
  if (!listener) GTEST_SKIP() << "every candidate port is in use";
  auto found = call("scan_local_proxies");
  std::string kind = (port == 7891 || port == 1080 || port == 10808) ? "socks5" : "http";
  std::string entry = R"({"url":")" + kind + "://127.0.0.1:" + std::to_string(port) + R"(","proxyType":")" + kind +
                      R"(","port":)" + std::to_string(port) + "}";
  EXPECT_NE(found.find(entry), std::string::npos) << found;
  listener.reset();
  EXPECT_EQ(call("scan_local_proxies").find(entry), std::string::npos);
}

TEST_F(ProxyCommands, StreamCheckRecordsEveryResult) {
  velmora::testing::ServerLoop loop;
  auto answering = [](int status, int delay_ms) {
    return [status, delay_ms](const std::string&) {
      return velmora::testing::Script{
          {{std::chrono::milliseconds(delay_ms), velmora::testing::http_reply(status, {}, "{}")}}};
    };
  };
  velmora::testing::FakeUpstream anthropic(loop, answering(401, 0));
  velmora::testing::FakeUpstream responses(loop, answering(404, 0));
  velmora::testing::FakeUpstream gemini(loop, answering(200, 400));  // slow
  auto url = [](std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); };
  std::uint16_t dead = velmora::testing::closed_port();

  add_provider("claude", R"({"id":"c1","name":"Fast","sortIndex":1,"settingsConfig":{"env":{"ANTHROPIC_BASE_URL":")" +
                             url(anthropic.port()) + R"(","ANTHROPIC_AUTH_TOKEN":"k"}}})");
  add_provider("claude", R"({"id":"c2","name":"Down","sortIndex":2,"settingsConfig":{"env":{"ANTHROPIC_BASE_URL":")" +
                             url(dead) + R"(","ANTHROPIC_AUTH_TOKEN":"k"}}})");
  add_provider("claude", R"({"id":"c3","name":"NoUrl","sortIndex":3,"settingsConfig":{"env":{}}})");
  add_provider("claude", R"({"id":"off","name":"Official","sortIndex":0,"category":"official","settingsConfig":{}})");
  add_provider("codex", R"({"id":"x1","name":"Responses","settingsConfig":{"auth":{"OPENAI_API_KEY":"k"},)"
                        R"("config":"model_provider = \"p\"\n[model_providers.p]\nbase_url = \")" +
                            url(responses.port()) + R"(/v1\"\n"}})");
  add_provider("gemini", R"({"id":"g1","name":"Slow","settingsConfig":{"env":{"GOOGLE_GEMINI_BASE_URL":")" +
                             url(gemini.port()) + R"(","GEMINI_API_KEY":"k"}}})");
  ASSERT_EQ(call("save_stream_check_config", R"({"config":{"timeoutSecs":5,"maxRetries":1,"degradedThresholdMs":200}})"),
            "null");

  auto one = json::parse(call("stream_check_provider", R"({"appType":"claude","providerId":"c1"})"));
  ASSERT_TRUE(one && one->is_object()) << call("stream_check_provider", R"({"appType":"claude","providerId":"c1"})");
  EXPECT_EQ(one->at("status"), "operational");
  EXPECT_EQ(one->at("message"), "Reachable");
  EXPECT_EQ(one->at("httpStatus").to_number<int>(), 401);
  EXPECT_EQ(one->at("modelUsed"), "");
  EXPECT_FALSE(one->as_object().contains("errorCategory"));
  ASSERT_FALSE(anthropic.requests().empty());
  const std::string head = anthropic.requests().back();
  EXPECT_TRUE(head.starts_with("GET / HTTP/1.1")) << head;
  EXPECT_EQ(head.find("k\r\n"), std::string::npos) << "no credential is sent: " << head;

  auto codex = json::parse(call("stream_check_provider", R"({"appType":"codex","providerId":"x1"})"));
  ASSERT_TRUE(codex && codex->is_object());
  EXPECT_EQ(codex->at("httpStatus").to_number<int>(), 404);
  auto slow = json::parse(call("stream_check_provider", R"({"appType":"gemini","providerId":"g1"})"));
  ASSERT_TRUE(slow && slow->is_object());
  EXPECT_EQ(slow->at("status"), "degraded");
  EXPECT_EQ(slow->at("success"), true);

  EXPECT_EQ(call("stream_check_provider", R"({"appType":"claude","providerId":"ghost"})"), "rejected: 供应商 ghost 不存在");
  EXPECT_EQ(call("stream_check_provider", R"({"appType":"claude","providerId":"off"})"),
            "rejected: Official providers do not expose a reachability-check target");

  // All of Claude's: list order, the official one left out, a refused
  // connection not retried, a provider without an address failed.
  auto all = json::parse(call("stream_check_all_providers", R"({"appType":"claude","proxyTargetsOnly":false})"));
  ASSERT_TRUE(all && all->is_array());
  ASSERT_EQ(all->as_array().size(), 3u);
  EXPECT_EQ(all->as_array()[0].as_array()[0], "c1");
  const auto& down = all->as_array()[1].as_array()[1];
  EXPECT_EQ(all->as_array()[1].as_array()[0], "c2");
  EXPECT_EQ(down.at("status"), "failed");
  EXPECT_TRUE(std::string(down.at("message").as_string()).starts_with("Connection failed: ")) << down;
  EXPECT_EQ(down.at("retryCount").to_number<int>(), 0);
  EXPECT_TRUE(down.at("httpStatus").is_null());
  const auto& no_url = all->as_array()[2].as_array()[1];
  EXPECT_EQ(no_url.at("status"), "failed");
  EXPECT_TRUE(std::string(no_url.at("message").as_string()).starts_with("Failed to extract base_url: ")) << no_url;

  // Only what the proxy can route to: the current provider and the queue.
  ASSERT_TRUE(database::ProviderStore{*db_}.set_current_provider("claude", "c2"));
  EXPECT_EQ(call("add_to_failover_queue", R"({"appType":"claude","providerId":"c3"})"), "null");
  auto targets = json::parse(call("stream_check_all_providers", R"({"appType":"claude","proxyTargetsOnly":true})"));
  ASSERT_TRUE(targets && targets->is_array());
  ASSERT_EQ(targets->as_array().size(), 2u);
  EXPECT_EQ(targets->as_array()[0].as_array()[0], "c2");
  EXPECT_EQ(targets->as_array()[1].as_array()[0], "c3");

  // Every result left a row; the official provider and the unknown id none.
  EXPECT_EQ(sql_text("SELECT group_concat(provider_id || '=' || status, ' ') FROM stream_check_logs"),
            "c1=operational x1=operational g1=degraded c1=operational c2=failed c3=failed c2=failed c3=failed");
  EXPECT_EQ(sql_text("SELECT CAST(http_status AS TEXT) FROM stream_check_logs WHERE provider_id = 'x1'"), "404");
}

TEST_F(ProxyCommands, StreamCheckRetriesATimeout) {
  velmora::testing::UnacceptingListener stalled;
  add_provider("claude", R"({"id":"s","name":"Stalled","settingsConfig":{"env":{"ANTHROPIC_BASE_URL":"http://127.0.0.1:)" +
                             std::to_string(stalled.port()) + R"("}}})");
  for (int retries : {0, 1}) {
    ASSERT_EQ(call("save_stream_check_config", R"({"config":{"timeoutSecs":1,"maxRetries":)" + std::to_string(retries) +
                                                   R"(,"degradedThresholdMs":6000}})"),
              "null");
    auto result = json::parse(call("stream_check_provider", R"({"appType":"claude","providerId":"s"})"));
    ASSERT_TRUE(result && result->is_object());
    EXPECT_EQ(result->at("message"), "Request timeout");
    EXPECT_EQ(result->at("retryCount").to_number<int>(), retries);
  }
}

}  // namespace
}  // namespace velmora::commands
