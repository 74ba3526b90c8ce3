/*
 * Adapts the shared upstream client to the services' outbound interface and runs the usage and
 * speed test commands over it. Each command is a coroutine that builds its client adapter in its
 * own frame and awaits one service call. The two usage commands also pass a set of dependencies
 * that point at that adapter, the database and process-wide helpers. A finished usage query is
 * sent to the page as an event and stored in the usage cache before it is returned.
 */
#include "commands/provider_usage.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/value.hpp>

#include "base/log.hpp"
#include "base/messages.hpp"
#include "commands/blocking.hpp"
#include "core/app_type.hpp"
#include "core/language.hpp"
#include "proxy/clients/http_client.hpp"
#include "records/io.hpp"
#include "services/speedtest/speedtest.hpp"
#include "services/usage_script/messages.hpp"

namespace velmora::commands::provider_usage {

namespace asio = boost::asio;
using services::OutboundError;
using services::OutboundRequest;
using services::OutboundResponse;

namespace {

constexpr std::string_view kQueriesUnavailable = "balance and quota queries are not available in this build";
constexpr std::string_view kCopilotUnavailable = "GitHub Copilot sign-in is not available in this build";

// Timeouts and failed connections keep their kind; all other client errors become Other, with only
// the message to tell them apart.
OutboundError::Kind kind_of(proxy::HttpError::Kind kind) {
  switch (kind) {
    case proxy::HttpError::Kind::Timeout: return OutboundError::Kind::Timeout;
    case proxy::HttpError::Kind::Connect: return OutboundError::Kind::Connect;
    default: return OutboundError::Kind::Other;
  }
}

class UnavailableQuotaQueries : public services::usage::QuotaQueries {
 public:
  asio::awaitable<std::expected<records::UsageResult, std::string>> query_balance(std::string, std::string) override {
    co_return std::unexpected(std::string(kQueriesUnavailable));
  }
  asio::awaitable<std::expected<services::usage::SubscriptionQuota, std::string>> query_coding_plan_quota(
      std::string, std::string, const records::UsageScript&) override {
    co_return std::unexpected(std::string(kQueriesUnavailable));
  }
  asio::awaitable<std::expected<services::usage::SubscriptionQuota, std::string>> query_subscription_quota(
      std::string) override {
    co_return std::unexpected(std::string(kQueriesUnavailable));
  }
};

class UnavailableCopilotUsage : public services::usage::CopilotUsageSource {
 public:
  asio::awaitable<std::expected<records::CopilotUsageResponse, std::string>> get_usage() override {
    co_return std::unexpected(std::string(kCopilotUnavailable));
  }
  asio::awaitable<std::expected<records::CopilotUsageResponse, std::string>> get_usage_for_account(
      std::string) override {
    co_return std::unexpected(std::string(kCopilotUnavailable));
  }
};

// The result holds plain pointers to the database, the client and the Copilot source. The caller
// must keep all three alive until the query has ended, which the coroutines below do by holding
// them in their frames. A missing state gives a null database pointer.
services::usage::UsageQueryDeps deps_for(const std::shared_ptr<core::AppState>& state,
                                         services::OutboundHttp& http,
                                         services::usage::CopilotUsageSource* copilot) {
  services::usage::UsageQueryDeps deps;
  deps.db = state ? state->db.get() : nullptr;
  deps.copilot = copilot;
  // The pointer outlives the temporary shared_ptr it is taken from because a static in that
  // function holds another share.
  deps.quotas = unavailable_quota_queries().get();
  deps.script.http = &http;
  deps.script.blocking = &on_blocking_pool;
  deps.script.ui_language = std::string(core::resolve_ui_language());
  return deps;
}

}  // namespace

SharedClientHttp::SharedClientHttp(std::shared_ptr<proxy::HttpClientHub> hub) : hub_(std::move(hub)) {
  // After this hub_ is not null, so send uses it without a test.
  if (!hub_) hub_ = std::make_shared<proxy::HttpClientHub>();
}

asio::awaitable<std::expected<OutboundResponse, OutboundError>> SharedClientHttp::send(OutboundRequest r) {
  // The client is asked for at each send and not kept in the adapter, so an exchange uses the one
  // the hub hands out at that moment.
  proxy::HttpClient client = hub_->get_http_client();
  proxy::HttpRequest request;
  request.method = std::move(r.method);
  request.url = std::move(r.url);
  // The request was taken by value, so its names and values can be moved out instead of copied.
  for (auto& [name, value] : r.headers) request.headers.append(std::move(name), std::move(value));
  if (r.body) request.body = std::move(*r.body);
  request.timeout = r.timeout;
  auto sending = client.send(std::move(request));
  auto reply = co_await std::move(sending);
  // Only a failed exchange is an error at the Send stage. The status is not judged here: a reply
  // with 404 or 500 goes on as a response, and the caller has to look at it.
  if (!reply)
    co_return std::unexpected(OutboundError{OutboundError::Stage::Send, kind_of(reply.error().kind), reply.error().message});
  OutboundResponse out;
  out.status = reply->status;
  // Dropping the body ends the exchange with the head.
  if (!r.read_body) co_return out;
  // Pulls the body piece by piece until next() yields an empty optional, which marks the end. A
  // piece that carries an error ends the call at the Body stage, and the text gathered so far is
  // dropped.
  while (true) {
    auto pulling = reply->body->next();
    auto piece = co_await std::move(pulling);
    if (!piece) break;
    if (!*piece) co_return std::unexpected(OutboundError{OutboundError::Stage::Body, OutboundError::Kind::Other, piece->error()});
    // Tested before the piece is appended, so the gathered body does not pass the limit. With a
    // limit of 10 and 8 bytes held, a piece of 2 makes 10 and is taken, while a piece of 3 makes
    // 11 and fails the call.
    if (out.body.size() + (*piece)->size() > r.max_body_bytes)
      co_return std::unexpected(OutboundError{OutboundError::Stage::Body, OutboundError::Kind::Other,
                                              "the response body is larger than " +
                                                  std::to_string(r.max_body_bytes) + " bytes"});
    out.body += **piece;
  }
  co_return out;
}

// Spawns a small coroutine on the pool and suspends the caller until it is done, so the caller's
// thread stays free meanwhile. The caller resumes on its own executor, and an exception thrown by
// the work is rethrown at the co_await.
asio::awaitable<void> on_blocking_pool(std::function<void()> work) {
  // The closure owns the work. A coroutine lambda reads its captures from the closure and not from
  // its frame, so the closure must last as long as the coroutine; co_spawn sees to that when it is
  // given the function object itself.
  auto body = [work = std::move(work)]() -> asio::awaitable<void> {
    work();
    co_return;
  };
  auto spawned = asio::co_spawn(blocking_pool(), std::move(body), asio::use_awaitable);
  co_await std::move(spawned);
}

std::shared_ptr<services::usage::QuotaQueries> unavailable_quota_queries() {
  // Shared by all callers and kept for the life of the process; deps_for relies on that when it
  // takes a plain pointer.
  static auto queries = std::make_shared<UnavailableQuotaQueries>();
  return queries;
}

std::shared_ptr<services::usage::CopilotUsageSource> unavailable_copilot_usage() {
  // Unlike the quota queries, each call makes a new object, and the caller has to keep the
  // returned pointer.
  return std::make_shared<UnavailableCopilotUsage>();
}

asio::awaitable<std::expected<records::UsageResult, std::string>> query_provider_usage(
    std::shared_ptr<AppHandle> app, std::shared_ptr<core::AppState> state,
    std::shared_ptr<services::usage::CopilotUsageSource> copilot, std::string provider_id, std::string app_type) {
  // The adapter and the dependencies live in this frame, so they stay valid while the query is
  // suspended. The same holds for the parameters, which are taken by value for that reason.
  SharedClientHttp http(state ? state->http_clients : nullptr);
  auto deps = deps_for(state, http, copilot.get());
  auto querying = services::usage::query_provider_usage(deps, provider_id, app_type);
  auto answer = co_await std::move(querying);
  // An error at this level carries no usage result, so it goes back to the caller without an event
  // or a cache entry. A result that records a failure of its own passes on.
  if (!answer) co_return answer;

  // Every answer, failed ones included, is shown and cached.
  auto parsed = core::app_type_from_str(app_type);
  boost::json::value data = records::to_value(*answer);
  // A tool name that does not parse skips both the event and the cache but still returns the
  // answer. A missing app handle skips only the event.
  if (app && parsed) {
    boost::json::object payload;
    payload["kind"] = "script";
    payload["appType"] = records::as_str(*parsed);
    payload["providerId"] = provider_id;
    // Copied, because the cache takes the original below.
    payload["data"] = data;
    // A failed emit is only logged; the cache is still filled and the answer still returned.
    if (auto emitted = app->emit("usage-cache-updated", payload); !emitted)
      base::log::error(services::usage_script::msg::kProviderCommandsTarget, "{}",
                       base::msg::fill(services::usage_script::msg::kEmitUsageFailed, {emitted.error().to_string()}));
  }
  if (state && state->usage_cache && parsed) state->usage_cache->set_usage(*parsed, provider_id, std::move(data));
  // The tray reads its titles from the usage cache when it is next built.
  co_return answer;
}

asio::awaitable<std::expected<records::UsageResult, std::string>> test_usage_script(
    std::shared_ptr<core::AppState> state, std::string provider_id, std::string app_type, std::string script_code,
    std::optional<std::uint64_t> timeout, std::optional<std::string> api_key, std::optional<std::string> base_url,
    std::optional<std::string> access_token, std::optional<std::string> user_id,
    std::optional<std::string> template_type) {
  SharedClientHttp http(state ? state->http_clients : nullptr);
  // A test run is given no Copilot source, so the pointer in its dependencies is null.
  auto deps = deps_for(state, http, nullptr);
  // Filled by position. Several neighbouring fields take the same argument types, so a swapped
  // pair would compile without a word; keep this order in step with the struct.
  services::usage::ScriptTest test{std::move(provider_id), std::move(app_type), std::move(script_code),
                                   timeout,                std::move(api_key),  std::move(base_url),
                                   std::move(access_token), std::move(user_id), std::move(template_type)};
  auto testing = services::usage::test_usage_script(deps, std::move(test));
  co_return co_await std::move(testing);
}

asio::awaitable<std::expected<boost::json::value, std::string>> test_api_endpoints(
    std::vector<std::string> urls, std::optional<std::uint64_t> timeout_secs) {
  // The null hub makes the adapter create one of its own, which lasts until the probes have ended.
  SharedClientHttp http(nullptr);
  auto probing = services::speedtest::test_endpoints(http, std::move(urls), timeout_secs);
  auto results = co_await std::move(probing);
  // No error is returned from here, so an endpoint that could not be reached can show only within
  // the results.
  co_return services::speedtest::to_json(results);
}

void register_commands(CommandRegistry& registry, std::vector<std::string>& failures) {
  // Turns a failed binding into a line of text and goes on, so one bad entry does not keep the
  // later ones from being bound.
  auto collect = [&](base::Result<void> r) {
    if (!r) failures.push_back(r.error().to_string());
  };
  collect(registry.bind("queryProviderUsage", &query_provider_usage));
  collect(registry.bind("testUsageScript", &test_usage_script));
  collect(registry.bind("test_api_endpoints", &test_api_endpoints));
}

}  // namespace velmora::commands::provider_usage
