#pragma once
// The usage commands of the provider page: the usage query of a stored
// provider, the test run of a script typed in the editor, and the endpoint
// speed test. They reach the outbound client through the services'
// interface, implemented here over the shared upstream client.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/registry.hpp"
#include "commands/states.hpp"
#include "records/usage_quota.hpp"
#include "services/outbound/http.hpp"
#include "services/usage/query.hpp"

namespace velmora::proxy {
class HttpClientHub;
}

namespace velmora::commands::provider_usage {

// The services' outbound exchange over the shared upstream client in
// force (the global upstream proxy applies).
class SharedClientHttp : public services::OutboundHttp {
 public:
  // Without a hub (no application state), a client without an explicit
  // proxy is built for the call.
  explicit SharedClientHttp(std::shared_ptr<proxy::HttpClientHub> hub);
  boost::asio::awaitable<std::expected<services::OutboundResponse, services::OutboundError>> send(
      services::OutboundRequest request) override;

 private:
  std::shared_ptr<proxy::HttpClientHub> hub_;
};

// Runs work on the commands' blocking pool.
boost::asio::awaitable<void> on_blocking_pool(std::function<void()> work);

// The balance and quota queries until their subsystem is built: each fails
// with a text saying so.
std::shared_ptr<services::usage::QuotaQueries> unavailable_quota_queries();
// The Copilot state until sign-in is built: every query fails.
std::shared_ptr<services::usage::CopilotUsageSource> unavailable_copilot_usage();

boost::asio::awaitable<std::expected<records::UsageResult, std::string>> query_provider_usage(
    std::shared_ptr<AppHandle> app, std::shared_ptr<core::AppState> state,
    std::shared_ptr<services::usage::CopilotUsageSource> copilot, std::string provider_id, std::string app_type);

boost::asio::awaitable<std::expected<records::UsageResult, std::string>> test_usage_script(
    std::shared_ptr<core::AppState> state, std::string provider_id, std::string app_type, std::string script_code,
    std::optional<std::uint64_t> timeout, std::optional<std::string> api_key, std::optional<std::string> base_url,
    std::optional<std::string> access_token, std::optional<std::string> user_id,
    std::optional<std::string> template_type);

// The command has no application state to take the shared client from: it
// builds a client of its own per call (the environment's proxies apply,
// the global upstream proxy setting does not).
boost::asio::awaitable<std::expected<boost::json::value, std::string>> test_api_endpoints(
    std::vector<std::string> urls, std::optional<std::uint64_t> timeout_secs);

void register_commands(CommandRegistry& registry, std::vector<std::string>& failures);

}  // namespace velmora::commands::provider_usage
