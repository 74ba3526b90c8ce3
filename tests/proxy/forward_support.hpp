/*
 * Gives each forwarding test its own database, router, HTTP hub and status, along with scripted
 * replies for fake upstreams. SetUp redirects the config directory before it opens the database,
 * so settings, providers and health rows stay in the test's own folder. Tests write settings and
 * providers first, then build a forwarder that shares the fixture's router and status, and drive
 * it with run(). Because those objects are shared, breakers, counters and the serving provider can
 * be inspected after the request. Time for the router comes from a field that tests move by hand.
 */
#pragma once
// A scratch database and loopback upstreams for the forwarding tests: tool
// settings, providers and failover queues are written through the stores,
// and the forwarder is built on the test's own router and status.

#include <gtest/gtest.h>

#include <boost/json/object.hpp>

#include <memory>
#include <string>
#include <vector>

#include "clients_servers.hpp"
#include "core/paths.hpp"
#include "core/test_support.hpp"
#include "database/dao/failover.hpp"
#include "database/dao/providers.hpp"
#include "database/dao/proxy_config.hpp"
#include "database/dao/proxy_state.hpp"
#include "database/database.hpp"
#include "proxy/clients/http_client.hpp"
#include "proxy/failover_switch.hpp"
#include "proxy/forwarder.hpp"
#include "proxy/provider_router.hpp"
#include "proxy/providers/gemini_shadow.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::proxy::testing {

using velmora::testing::FakeUpstream;
using velmora::testing::Script;
using velmora::testing::ServerLoop;

// A whole JSON reply with its length.
inline Script json_reply(int status, const std::string& body,
                         std::vector<std::pair<std::string, std::string>> headers = {}) {
  // Content-Length is taken from the body, so the client knows where the reply ends without
  // waiting for the connection to close.
  headers.emplace_back("Content-Type", "application/json");
  headers.emplace_back("Content-Length", std::to_string(body.size()));
  return Script{{{std::chrono::milliseconds(0), velmora::testing::http_reply(status, headers, body)}}};
}

// The chain as the router hands it out: each provider shared.
inline std::vector<SharedProvider> shared_chain(std::vector<records::Provider> providers) {
  std::vector<SharedProvider> chain;
  for (auto& p : providers) chain.push_back(std::make_shared<const records::Provider>(std::move(p)));
  return chain;
}

// An upstream that takes the request and never answers.
inline Script stalled() {
  Script s;
  // With no steps and the connection held open, the client sees neither data nor an end, so only
  // its own timeout can finish the wait.
  s.hold_open = true;
  return s;
}

class ForwardTest : public ::testing::Test {
 protected:
  // Runs a coroutine to its end on the test's event loop, which outlives
  // the upstream connections that replies keep open.
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    // The optional supplies the default constructor that co_spawn needs of a result type, so T
    // itself need not have one. The operation is a parameter and not a capture, which keeps it
    // alive in the coroutine frame.
    auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
      co_return std::optional<T>(co_await std::move(inner));
    };
    auto future = boost::asio::co_spawn(io_, wrapped(std::move(op)), boost::asio::use_future);
    // An io_context that has run out of work stays stopped. Without the restart a second run() in
    // the same test would return at once and the future would never become ready.
    io_.restart();
    io_.run();
    return std::move(*future.get());
  }

  void SetUp() override {
    // Must come before Database::init(), which would otherwise open its file outside the scratch
    // folder.
    core::set_app_config_dir_override(tmp_.path() / "data");
    auto opened = database::Database::init();
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_ = *opened;
    // The clock is read through this at each call, so moving now_ also affects breakers that
    // already exist.
    router_ = std::make_shared<ProviderRouter>(db_, [this] { return now_; });
    hub_ = std::make_shared<HttpClientHub>();
    ASSERT_TRUE(hub_->init_http_client(std::nullopt));
  }
  // The override is global, so leaving it set would point later tests at this test's folder.
  void TearDown() override { core::set_app_config_dir_override(std::nullopt); }

  // A Claude provider at a loopback upstream, authenticated by an API key.
  records::Provider claude_provider(const std::string& id, std::uint16_t port, boost::json::object extra_env = {}) {
    records::Provider p;
    p.id = id;
    p.name = "Provider " + id;
    boost::json::object env = std::move(extra_env);
    env["ANTHROPIC_BASE_URL"] = "http://127.0.0.1:" + std::to_string(port);
    // A default key is added only when extra_env brings neither credential, so a test can choose
    // the token form. Provider "a" gets "key-a".
    if (!env.contains("ANTHROPIC_API_KEY") && !env.contains("ANTHROPIC_AUTH_TOKEN")) env["ANTHROPIC_API_KEY"] = "key-" + id;
    p.settings_config = boost::json::object{{"env", env}};
    return p;
  }

  void save(std::string_view app, const records::Provider& p, bool queued) {
    ASSERT_TRUE(database::ProviderStore(*db_).save_provider(app, p));
    if (queued) {
      ASSERT_TRUE(database::FailoverStore(*db_).add_to_failover_queue(app, p.id));
    }
  }

  void set_app_config(std::string_view app, bool failover, std::uint32_t max_retries,
                      std::uint32_t failure_threshold = 4, bool enabled = true) {
    // Reads the stored row, changes it and writes it back, so fields not named here keep their
    // values.
    auto config = database::ProxyConfigStore(*db_).get_app_proxy_config(app);
    ASSERT_TRUE(config) << config.error().to_string();
    config->enabled = enabled;
    config->auto_failover_enabled = failover;
    config->max_retries = max_retries;
    config->circuit_failure_threshold = failure_threshold;
    config->circuit_success_threshold = 1;
    config->circuit_timeout_seconds = 60;
    // The rate rule is set out of reach of tests that send a handful of requests, leaving
    // failure_threshold to decide when a breaker opens.
    config->circuit_error_rate_threshold = 0.9;
    config->circuit_min_requests = 100;
    ASSERT_TRUE(database::ProxyConfigStore(*db_).update_app_proxy_config(*config));
  }

  RequestForwarder forwarder(std::uint64_t max_attempts, std::string current_provider_id) {
    RequestForwarder f;
    f.current_provider_id = std::move(current_provider_id);
    f.session_id = "session-1";
    // Set separately from the stored max_retries; a test that cares about the limit has to pass it
    // here.
    f.max_attempts = max_attempts;
    f.non_streaming_timeout = std::chrono::seconds(1);
    f.provider_router = router_;
    f.status = status_;
    f.current_providers = serving_;
    f.gemini_shadow = std::make_shared<GeminiShadowStore>();
    f.failover_manager = std::make_shared<FailoverSwitchManager>(db_);
    f.http_clients = hub_;
    f.hyper_client = std::make_shared<const HyperClient>();
    return f;
  }

  records::ProviderHealth health(std::string_view app, std::string_view id) {
    // EXPECT is used because ASSERT cannot return from a function with a result; a missing row
    // gives a default one.
    auto row = database::ProxyStateStore(*db_).get_provider_health(id, app);
    EXPECT_TRUE(row);
    return row ? *row : records::ProviderHealth{};
  }

  boost::asio::io_context io_;
  velmora::testing::TempDir tmp_;
  velmora::testing::CleanProxyEnv clean_env_;
  std::shared_ptr<database::Database> db_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  std::shared_ptr<ProviderRouter> router_;
  std::shared_ptr<HttpClientHub> hub_;
  std::shared_ptr<Guarded<ProxyStatus>> status_ = std::make_shared<Guarded<ProxyStatus>>();
  std::shared_ptr<Guarded<ServingProviders>> serving_ = std::make_shared<Guarded<ServingProviders>>();
};

}  // namespace velmora::proxy::testing
