#include "commands/proxy.hpp"

#include "commands/blocking.hpp"
#include "core/app_type.hpp"
#include "proxy/takeover.hpp"
#include "proxy/takeover_messages.hpp"

#include "database/dao/proxy_config.hpp"
#include "database/dao/settings.hpp"
#include "database/database.hpp"
#include "proxy/blocking.hpp"
#include "proxy/messages.hpp"
#include "proxy/service.hpp"

namespace velmora::commands::proxy_commands {

namespace asio = boost::asio;
using proxy::ProxyService;

namespace {

constexpr std::string_view kNoProxyService = "the proxy service is not available";

ProxyService* service_of(const std::shared_ptr<core::AppState>& state) {
  return state ? state->proxy_service.get() : nullptr;
}

// Whether a tool is still taken over (its proxy flag set) or the Claude
// Desktop route is on; a per-tool row that cannot be read counts as off.
base::Result<bool> routes_still_in_use(database::Database& db) {
  for (auto app : {"claude", "codex", "gemini"}) {
    auto row = database::ProxyConfigStore(db).get_app_proxy_config(app);
    if (row && row->enabled) return true;
  }
  auto route = database::SettingsStore(db).get_setting("claude_desktop_route_enabled");
  if (!route) return std::unexpected(route.error());
  return *route && **route == "true";
}

}  // namespace

asio::awaitable<std::expected<proxy::ProxyServerInfo, std::string>> start_proxy_server(
    std::shared_ptr<AppHandle>, std::shared_ptr<core::AppState> state) {
  auto* service = service_of(state);
  if (!service) co_return std::unexpected(std::string(kNoProxyService));
  auto started = co_await service->start_proxy_service();
  co_return started;
}

asio::awaitable<std::expected<void, std::string>> stop_proxy_server(std::shared_ptr<AppHandle>,
                                                                    std::shared_ptr<core::AppState> state) {
  auto* service = service_of(state);
  if (!service) co_return std::unexpected(std::string(kNoProxyService));
  std::optional<base::Result<bool>> in_use;
  co_await proxy::run_blocking(service->blocking(), [&] { in_use = routes_still_in_use(*service->db()); });
  if (!*in_use) co_return std::unexpected(in_use->error().to_string());
  if (**in_use) co_return std::unexpected(std::string(proxy::msg::kStillTakenOver));
  auto stopped = co_await service->stop_proxy_service();
  co_return stopped;
}

std::expected<proxy::ProxyStatus, std::string> get_proxy_status(std::shared_ptr<core::AppState> state) {
  auto* service = service_of(state);
  if (!service) return proxy::ProxyStatus{};
  return service->proxy_status();
}

asio::awaitable<std::expected<void, std::string>> set_proxy_takeover_for_app(std::shared_ptr<core::AppState> state,
                                                                             std::string app_type, bool enabled) {
  auto* service = service_of(state);
  if (!service) co_return std::unexpected(std::string(kNoProxyService));
  auto app = core::app_type_from_str(app_type);
  if (!app) co_return std::unexpected(app.error().to_string());
  // The takeover blocks (switch lock, files, database, the server start):
  // it runs on the commands' blocking pool.
  std::function<base::Result<std::optional<std::string>>()> task = [service, app = *app, enabled] {
    auto done = service->set_takeover_for_app(app, enabled);
    return base::Result<std::optional<std::string>>(done ? std::nullopt : std::optional(done.error()));
  };
  auto outcome = co_await run_blocking(task, "{}");
  if (!outcome) co_return std::unexpected(outcome.error());
  if (*outcome) co_return std::unexpected(**outcome);
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> switch_proxy_provider(std::shared_ptr<core::AppState> state,
                                                                        std::string app_type, std::string provider_id) {
  auto* service = service_of(state);
  if (!service) co_return std::unexpected(std::string(kNoProxyService));
  std::function<base::Result<std::optional<std::string>>()> task = [service, app_type, provider_id] {
    auto switched = proxy::switch_proxy_target(*service, app_type, provider_id);
    return base::Result<std::optional<std::string>>(switched ? std::nullopt : std::optional(switched.error()));
  };
  auto outcome = co_await run_blocking(task, "{}");
  if (!outcome) co_return std::unexpected(outcome.error());
  if (*outcome) co_return std::unexpected(**outcome);
  co_return std::expected<void, std::string>{};
}

void register_commands(CommandRegistry& registry, std::vector<std::string>& failures) {
  auto collect = [&](base::Result<void> r) {
    if (!r) failures.push_back(r.error().to_string());
  };
  collect(registry.bind("start_proxy_server", &start_proxy_server));
  collect(registry.bind("stop_proxy_server", &stop_proxy_server));
  collect(registry.bind("get_proxy_status", &get_proxy_status));
  collect(registry.bind("set_proxy_takeover_for_app", &set_proxy_takeover_for_app));
  collect(registry.bind("switch_proxy_provider", &switch_proxy_provider));
}

}  // namespace velmora::commands::proxy_commands
