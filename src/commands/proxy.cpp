/*
 * Runs the commands that start, stop and retarget the local proxy server and that hand the tools'
 * live files over to it or back. A command takes the proxy service out of the application state
 * first, then sends blocking work to the pool through on_pool and answers with its failure text.
 * The server, the takeover flags and the stored Claude Desktop route setting depend on each other:
 * the plain stop is refused while one of them needs the server, and the restoring stop clears them
 * afterwards. The coroutines take the state by value, so their frame keeps it alive while the raw
 * service pointer is used across suspensions.
 */
#include "commands/proxy.hpp"

#include "adapters/claude_desktop_config.hpp"
#include "adapters/provider_kind.hpp"
#include "base/log.hpp"
#include "base/messages.hpp"
#include "commands/proxy_common.hpp"
#include "core/app_type.hpp"
#include "database/dao/providers.hpp"
#include "database/dao/proxy_config.hpp"
#include "database/dao/proxy_state.hpp"
#include "database/dao/settings.hpp"
#include "database/database.hpp"
#include "proxy/messages.hpp"
#include "proxy/service_messages.hpp"
#include "proxy/takeover.hpp"
#include "proxy/takeover_messages.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::commands::proxy_commands {

namespace asio = boost::asio;
using base::msg::fill;
using proxy::ProxyService;
using records::AppType;

namespace {

// The tools whose enabled flag the restoring stop clears and whose live files follow a changed
// server address. The loop in update_proxy_config maps them to status flags by hand, with Gemini
// as the fallback, so a fourth entry needs its own case there.
constexpr AppType kTakeoverApps[] = {AppType::Claude, AppType::Codex, AppType::Gemini};

// Counts opencode and openclaw too, unlike is_live_takeover_active and kTakeoverApps, which stay
// with three tools. With just s.openclaw set, the server still counts as in use.
bool any_taken_over(const proxy::ProxyTakeoverStatus& s) {
  return s.claude || s.codex || s.gemini || s.opencode || s.openclaw;
}

// The full shutdown after the server stop: every tool's files back, the
// flags, the route, the backups and the health records cleared.
std::expected<bool, std::string> restore_after_stop(ProxyService& service) {
  auto& db = *service.db();
  // The files come first because the backups are deleted further down: when restoring fails, the
  // function ends here with the flags, the route setting and the backups still in place.
  if (auto restored = proxy::restore_all_live_configs(service); !restored) return std::unexpected(restored.error());
  database::ProxyConfigStore proxy_config{db};
  for (auto app : kTakeoverApps) {
    auto id = records::as_str(app);
    auto row = proxy_config.get_app_proxy_config(id);
    // A tool without a readable row, or one already disabled, is passed over, so rows that need no
    // change are not written.
    if (!row || !row->enabled) continue;
    row->enabled = false;
    // A flag that can't be written is logged and the loop goes on with the next tool. The steps
    // after the loop are stricter, and their failure ends the function with a text.
    if (auto written = proxy_config.update_app_proxy_config(*row); !written)
      base::log::warn(proxy::msg::kServiceTarget, "{}",
                      fill(proxy::msg::kClearEnabledFailed, {id, written.error().to_string()}));
  }
  // The same setting that set_claude_desktop_route_enabled writes, stored as text. Left at "true",
  // it would make may_stop_route refuse the next plain stop.
  if (auto set = database::SettingsStore(db).set_setting(proxy::msg::kRouteSetting, "false"); !set)
    return std::unexpected(fill(proxy::msg::kClearRouteFailed, {set.error().to_string()}));
  database::ProxyStateStore proxy_state{db};
  // Reached only when restoring the files and clearing the route setting both succeeded, so an
  // earlier failure never costs the backups.
  if (auto deleted = proxy_state.delete_all_live_backups(); !deleted)
    return std::unexpected(fill(proxy::msg::kDeleteBackupsFailed, {deleted.error().to_string()}));
  if (auto cleared = proxy_state.clear_all_provider_health(); !cleared)
    return std::unexpected(fill(proxy::msg::kResetHealthFailed, {cleared.error().to_string()}));
  base::log::info(proxy::msg::kServiceTarget, proxy::msg::kStoppedRestored);
  return true;
}

// Stop unless a tool is taken over or the Claude Desktop route is on.
std::expected<bool, std::string> may_stop_route(ProxyService& service) {
  auto flags = service.get_takeover_status();
  auto route = adapters::is_claude_desktop_route_enabled(*service.db());
  // A route setting that can't be read refuses the stop instead of being taken as off, so the
  // server is not stopped while its use is unknown.
  if (!route) return std::unexpected(route.error().to_string());
  // One user of the server is enough to refuse. With no tool taken over but the route on, the test
  // is false || true and the stop is turned down with kStillTakenOver.
  if (any_taken_over(flags) || *route) return std::unexpected(std::string(proxy::msg::kStillTakenOver));
  return true;
}

}  // namespace

asio::awaitable<std::expected<proxy::ProxyServerInfo, std::string>> start_proxy_server(
    std::shared_ptr<AppHandle>, std::shared_ptr<core::AppState> state) {
  auto* service = proxy_service_of(state);
  if (!service) co_return no_proxy_service();
  auto starting = service->start_proxy_service();
  auto started = co_await std::move(starting);
  // The tray menu is rebuilt only after a successful start; a failed one is answered as it is.
  if (started) service->refresh_tray_menu();
  co_return started;
}

asio::awaitable<std::expected<void, std::string>> stop_proxy_server(std::shared_ptr<AppHandle>,
                                                                    std::shared_ptr<core::AppState> state) {
  auto* service = proxy_service_of(state);
  if (!service) co_return no_proxy_service();
  // The check reads the database, so it runs on the pool and the stop begins once it has answered.
  // Its bool is never false: a refusal arrives as the error text, which is passed on below.
  auto checking = on_pool<bool>([service] { return may_stop_route(*service); });
  auto allowed = co_await std::move(checking);
  if (!allowed) co_return std::unexpected(std::move(allowed.error()));
  auto stopping = service->stop_proxy_service();
  auto stopped = co_await std::move(stopping);
  if (stopped) service->refresh_tray_menu();
  co_return stopped;
}

asio::awaitable<std::expected<void, std::string>> stop_proxy_with_restore(std::shared_ptr<AppHandle>,
                                                                          std::shared_ptr<core::AppState> state) {
  auto* service = proxy_service_of(state);
  if (!service) co_return no_proxy_service();
  // There is no may_stop_route check here, because this command itself ends the takeovers that
  // would make that check refuse.
  auto stopping = service->stop_proxy_service();
  auto stopped = co_await std::move(stopping);
  // A failed stop is logged and the restore still runs, so the tools get their own files back even
  // then. The command's answer therefore depends on the restore alone.
  if (!stopped) base::log::warn(proxy::msg::kServiceTarget, "{}", fill(proxy::msg::kStopContinuing, {stopped.error()}));
  auto restoring = on_pool<bool>([service] { return restore_after_stop(*service); });
  auto restored = co_await std::move(restoring);
  if (!restored) co_return std::unexpected(std::move(restored.error()));
  service->refresh_tray_menu();
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<proxy::ProxyTakeoverStatus, std::string>> get_proxy_takeover_status(
    std::shared_ptr<core::AppState> state) {
  auto* service = proxy_service_of(state);
  // Without a service the answer is a default status, not a failure, so a page can ask at any
  // time. The commands that change something answer no_proxy_service instead.
  if (!service) co_return proxy::ProxyTakeoverStatus{};
  auto reading = on_pool<proxy::ProxyTakeoverStatus>([service] { return service->get_takeover_status(); });
  co_return co_await std::move(reading);
}

bool is_proxy_running(std::shared_ptr<core::AppState> state) {
  auto* service = proxy_service_of(state);
  return service && service->is_proxy_service_running();
}

asio::awaitable<std::expected<bool, std::string>> is_live_takeover_active(std::shared_ptr<core::AppState> state) {
  auto* service = proxy_service_of(state);
  if (!service) co_return false;
  auto reading = on_pool<bool>([service]() -> std::expected<bool, std::string> {
    auto flags = service->get_takeover_status();
    return flags.claude || flags.codex || flags.gemini;
  });
  co_return co_await std::move(reading);
}

asio::awaitable<std::expected<void, std::string>> set_claude_desktop_route_enabled(
    std::shared_ptr<AppHandle>, std::shared_ptr<core::AppState> state, bool enabled) {
  auto* service = proxy_service_of(state);
  if (!service) co_return no_proxy_service();
  // Both branches store the setting through this helper. The service pointer and the flag are
  // copied into the inner work because it runs later on a pool thread.
  auto store = [service](bool on) {
    return on_pool<bool>([service, on]() -> std::expected<bool, std::string> {
      auto set = database::SettingsStore(*service->db()).set_setting(proxy::msg::kRouteSetting, on ? "true" : "false");
      if (!set) return std::unexpected(set.error().to_string());
      return true;
    });
  };
  // Turning on starts the server before storing the setting, so a failed start leaves the stored
  // value as it was.
  if (enabled) {
    auto starting = service->start_proxy_service();
    auto started = co_await std::move(starting);
    if (!started) co_return std::unexpected(std::move(started.error()));
    auto storing = store(true);
    auto stored = co_await std::move(storing);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
  } else {
    // Turning off stores the setting first, then looks at the takeovers. With Codex still taken
    // over the server keeps running; with no tool taken over it is stopped.
    auto storing = store(false);
    auto stored = co_await std::move(storing);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    auto reading = on_pool<proxy::ProxyTakeoverStatus>([service] { return service->get_takeover_status(); });
    auto flags = co_await std::move(reading);
    if (!flags) co_return std::unexpected(std::move(flags.error()));
    if (!any_taken_over(*flags)) {
      auto stopping = service->stop_proxy_service();
      auto stopped = co_await std::move(stopping);
      // The setting is already stored as off at this point, and a failed stop doesn't put it back.
      // The tray menu is not refreshed on this path.
      if (!stopped) co_return stopped;
    }
  }
  service->refresh_tray_menu();
  co_return std::expected<void, std::string>{};
}

std::expected<proxy::ProxyStatus, std::string> get_proxy_status(std::shared_ptr<core::AppState> state) {
  auto* service = proxy_service_of(state);
  if (!service) return proxy::ProxyStatus{};
  return service->proxy_status();
}

asio::awaitable<std::expected<void, std::string>> set_proxy_takeover_for_app(std::shared_ptr<core::AppState> state,
                                                                             std::string app_type, bool enabled) {
  auto* service = proxy_service_of(state);
  if (!service) co_return no_proxy_service();
  // An unknown tool name is refused here, before work is queued on the pool.
  auto app = core::app_type_from_str(app_type);
  if (!app) co_return std::unexpected(app.error().to_string());
  // The takeover blocks (switch lock, files, database, the server start).
  auto taking = on_pool<bool>([service, app = *app, enabled]() -> std::expected<bool, std::string> {
    // The value of a successful takeover is dropped, since the command answers only success or a
    // failure text.
    auto done = service->set_takeover_for_app(app, enabled);
    if (!done) return std::unexpected(done.error());
    return true;
  });
  auto taken = co_await std::move(taking);
  if (!taken) co_return std::unexpected(std::move(taken.error()));
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> switch_proxy_provider(std::shared_ptr<core::AppState> state,
                                                                        std::string app_type, std::string provider_id) {
  auto* service = proxy_service_of(state);
  if (!service) co_return no_proxy_service();
  auto switching = on_pool<bool>([service, app_type, provider_id]() -> std::expected<bool, std::string> {
    // The lookup uses the raw tool name and comes before that name is parsed. An unknown name that
    // matches no provider is therefore answered with kProviderMissing, not kInvalidAppType.
    auto provider = database::ProviderStore(*service->db()).get_provider_by_id(provider_id, app_type);
    if (!provider) return std::unexpected(fill(proxy::msg::kReadProviderFailed, {provider.error().to_string()}));
    if (!*provider) return std::unexpected(fill(proxy::msg::kProviderMissing, {provider_id}));
    auto app = core::app_type_from_str(app_type);
    if (!app) return std::unexpected(fill(proxy::msg::kInvalidAppType, {app.error().to_string()}));
    const auto& found = **provider;
    // Providers in the "official" category are refused as proxy targets, except the one that
    // is_codex_official_provider recognises, and only for Codex. The same provider asked for under
    // Claude is refused.
    bool seeded_codex = *app == AppType::Codex && adapters::is_codex_official_provider(found);
    if (found.category && *found.category == "official" && !seeded_codex)
      return std::unexpected(std::string(proxy::msg::kOfficialRefused));
    auto switched = proxy::switch_proxy_target(*service, app_type, provider_id);
    if (!switched) return std::unexpected(switched.error());
    return true;
  });
  auto switched = co_await std::move(switching);
  if (!switched) co_return std::unexpected(std::move(switched.error()));
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> update_proxy_config(std::shared_ptr<core::AppState> state,
                                                                      records::ProxyConfig config) {
  auto* service = proxy_service_of(state);
  if (!service) co_return no_proxy_service();
  auto updating = service->update_proxy_config(std::move(config));
  auto restarted = co_await std::move(updating);
  if (!restarted) co_return std::unexpected(std::move(restarted.error()));
  // False means the server was not restarted, so the live files still point at the right address
  // and nothing is rewritten.
  if (!*restarted) co_return std::expected<void, std::string>{};
  // The taken-over tools follow the server to its new address.
  auto rewriting = on_pool<bool>([service]() -> std::expected<bool, std::string> {
    auto flags = service->get_takeover_status();
    bool any = false;
    for (auto app : kTakeoverApps) {
      // Pairs the tool with its flag. Tools that are not taken over are skipped, because their
      // files don't point at the proxy.
      bool on = app == AppType::Claude ? flags.claude : app == AppType::Codex ? flags.codex : flags.gemini;
      if (!on) continue;
      // The first failure ends the loop, and tools handled before it keep their new address. If
      // Claude succeeds and Codex fails, Gemini is not tried.
      if (auto applied = proxy::apply_proxy_config_to_live(*service, app); !applied)
        return std::unexpected(applied.error());
      any = true;
    }
    if (any) base::log::info(proxy::msg::kServiceTarget, proxy::msg::kLiveAddressesUpdated);
    return true;
  });
  auto rewritten = co_await std::move(rewriting);
  if (!rewritten) co_return std::unexpected(std::move(rewritten.error()));
  co_return std::expected<void, std::string>{};
}

void register_commands(CommandRegistry& registry, std::vector<std::string>& failures) {
  // A command that can't be bound adds its text to the caller's list and the rest are still bound.
  // The groups registered below share that list.
  auto collect = [&](base::Result<void> r) {
    if (!r) failures.push_back(r.error().to_string());
  };
  collect(registry.bind("start_proxy_server", &start_proxy_server));
  collect(registry.bind("stop_proxy_server", &stop_proxy_server));
  collect(registry.bind("stop_proxy_with_restore", &stop_proxy_with_restore));
  collect(registry.bind("get_proxy_takeover_status", &get_proxy_takeover_status));
  collect(registry.bind("is_proxy_running", &is_proxy_running));
  collect(registry.bind("is_live_takeover_active", &is_live_takeover_active));
  collect(registry.bind("set_claude_desktop_route_enabled", &set_claude_desktop_route_enabled));
  collect(registry.bind("get_proxy_status", &get_proxy_status));
  collect(registry.bind("set_proxy_takeover_for_app", &set_proxy_takeover_for_app));
  collect(registry.bind("switch_proxy_provider", &switch_proxy_provider));
  collect(registry.bind("update_proxy_config", &update_proxy_config));
  register_settings_commands(registry, failures);
  register_failover_commands(registry, failures);
  register_global_proxy_commands(registry, failures);
  register_stream_check_commands(registry, failures);
}

}  // namespace velmora::commands::proxy_commands
