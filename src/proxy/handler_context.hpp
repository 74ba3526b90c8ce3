#pragma once
// What one proxied request carries from its route handler to the upstream:
// the settings read once from the database, the provider chain, the
// session, and the forwarder that the failover loop and the upstream
// attempt work with. Both live for one request.

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/clients/header_map.hpp"
#include "proxy/error.hpp"
#include "proxy/server_state.hpp"
#include "proxy/shared_provider.hpp"
#include "records/enums.hpp"
#include "records/provider.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::proxy {

inline constexpr std::string_view kHandlerContextTarget = "zembra_lib::proxy::handler_context";

struct RequestContext {
  // The first provider of the chain; the handler replaces it after
  // forwarding by the provider that served or failed. Never null in a
  // context made by new_request_context.
  SharedProvider provider;
  records::AppProxyConfig app_config;
  std::vector<SharedProvider> providers;
  std::string current_provider_id;
  std::string request_model;
  std::string session_id;
  bool session_client_provided = false;
  records::CopilotOptimizerConfig copilot_optimizer_config;
  records::RectifierConfig rectifier_config;
  records::OptimizerConfig optimizer_config;
  std::optional<std::string> effective_model;
  std::chrono::steady_clock::time_point start_time;
  std::string_view tag;           // "Claude", "Claude Desktop", "Codex", "Gemini"
  std::string_view app_type_str;  // "claude", "claude-desktop", "codex", "gemini"
  records::AppType app_type = records::AppType::Claude;
};

// Copies of what the forwarding needs, so that it borrows nothing from the
// context.
struct RequestForwarder {
  // Stands for the application handle: the failover switch's host.
  std::shared_ptr<const FailoverHost> app_handle;
  std::string current_provider_id;
  std::string session_id;
  records::CopilotOptimizerConfig copilot_optimizer_config;
  std::chrono::seconds non_streaming_timeout{0};
  std::chrono::seconds streaming_first_byte_timeout{0};
  std::shared_ptr<ProviderRouter> provider_router;
  std::shared_ptr<Guarded<ProxyStatus>> status;
  std::shared_ptr<Guarded<ServingProviders>> current_providers;
  std::shared_ptr<GeminiShadowStore> gemini_shadow;
  std::shared_ptr<CodexChatHistoryStore> codex_chat_history;
  std::shared_ptr<FailoverSwitchManager> failover_manager;
  std::uint64_t max_attempts = 1;
  bool session_client_provided = false;
  records::RectifierConfig rectifier_config;
  records::OptimizerConfig optimizer_config;
  // The upstream clients and the pool the database work runs on.
  std::shared_ptr<HttpClientHub> http_clients;
  std::shared_ptr<const HyperClient> hyper_client;
  std::shared_ptr<BlockingPool> blocking;
};

// `body` "model" when it is a string, else "unknown".
std::string request_model_of(const boost::json::value& body);

// Reads the settings and selects the chain. Blocking (database): call it
// from the blocking pool.
ProxyResult<RequestContext> new_request_context(const ProxyServerState& state, const boost::json::value& body,
                                                const HeaderMap& headers, records::AppType app_type,
                                                std::string_view tag, std::string_view app_type_str);

RequestForwarder build_forwarder(const RequestContext& context, const ProxyServerState& state);

// The model named in a ".../models/{model}:method" path, else "unknown".
RequestContext with_model_from_path(RequestContext context, std::string_view uri);

}  // namespace velmora::proxy
