// Each tool's failover queue and automatic failover switch, the providers'
// health records and the circuit breakers of the running proxy.

#include <boost/json/object.hpp>

#include "base/log.hpp"
#include "base/messages.hpp"
#include "commands/proxy.hpp"
#include "commands/proxy_common.hpp"
#include "core/app_type.hpp"
#include "core/settings_store.hpp"
#include "database/dao/failover.hpp"
#include "database/dao/providers.hpp"
#include "database/dao/proxy_config.hpp"
#include "database/dao/proxy_state.hpp"
#include "database/database.hpp"
#include "database/provider_directory.hpp"
#include "proxy/failover_switch.hpp"
#include "proxy/service_messages.hpp"
#include "proxy/takeover.hpp"

namespace velmora::commands::proxy_commands {

namespace asio = boost::asio;
using base::msg::fill;

namespace {

// Needs a state with an open database, as neither pointer is checked. The service helper differs:
// proxy_service_of accepts a null state and answers null.
database::Database& db_of(const std::shared_ptr<core::AppState>& state) { return *state->db; }

base::Result<std::vector<records::FailoverQueueItem>> get_failover_queue(std::shared_ptr<core::AppState> state,
                                                                         std::string app_type) {
  return database::FailoverStore(db_of(state)).get_failover_queue(app_type);
}

base::Result<std::vector<records::Provider>> get_available_providers_for_failover(
    std::shared_ptr<core::AppState> state, std::string app_type) {
  return database::FailoverStore(db_of(state)).get_available_providers_for_failover(app_type);
}

base::Result<void> add_to_failover_queue(std::shared_ptr<core::AppState> state, std::string app_type,
                                         std::string provider_id) {
  return database::FailoverStore(db_of(state)).add_to_failover_queue(app_type, provider_id);
}

base::Result<void> remove_from_failover_queue(std::shared_ptr<core::AppState> state, std::string app_type,
                                              std::string provider_id) {
  return database::FailoverStore(db_of(state)).remove_from_failover_queue(app_type, provider_id);
}

// Reads the same row and field that apply_auto_failover writes, so it reports the stored switch,
// whether or not the server is running.
base::Result<bool> get_auto_failover_enabled(std::shared_ptr<core::AppState> state, std::string app_type) {
  auto row = database::ProxyConfigStore(db_of(state)).get_app_proxy_config(app_type);
  if (!row) return std::unexpected(row.error());
  return row->auto_failover_enabled;
}

// Turning failover on makes the queue's first provider the proxy's target
// (queueing the current provider when the queue is empty); the answer is
// the provider switched to, none when turning it off.
std::expected<std::optional<std::string>, std::string> apply_auto_failover(proxy::ProxyService& service,
                                                                           const std::string& app_type, bool enabled) {
  auto& db = *service.db();
  database::ProxyConfigStore proxy_config{db};
  database::FailoverStore failover{db};
  // The row is read once here, changed in memory and written back at the end. Turning failover off
  // goes straight from this read to the write and leaves the queue and the proxy's target alone.
  auto row = proxy_config.get_app_proxy_config(app_type);
  if (!row) return std::unexpected(row.error().to_string());
  std::optional<std::string> target;
  if (enabled) {
    // Failover needs the tool to be taken over already, and the refusal comes before the queue is
    // touched.
    if (!row->enabled) return std::unexpected(std::string(proxy::msg::kNeedTakeover));
    auto queue = failover.get_failover_queue(app_type);
    if (!queue) return std::unexpected(queue.error().to_string());
    // Remembers a queue entry made by this call, so that a failed switch can take it out again. It
    // stays empty when the queue already had providers.
    std::optional<std::string> added;
    if (queue->empty()) {
      auto app = core::app_type_from_str(app_type);
      if (!app) return std::unexpected(fill(proxy::msg::kInvalidAppType, {app_type}));
      database::DatabaseProviderDirectory directory{db};
      // Without a current provider there is nothing to put in the empty queue, and the call is
      // refused with the queue still empty.
      auto current = core::get_effective_current_provider(directory, *app);
      if (!current) return std::unexpected(current.error().to_string());
      if (!*current) return std::unexpected(std::string(proxy::msg::kQueueEmptyNoCurrent));
      if (auto queued = failover.add_to_failover_queue(app_type, **current); !queued)
        return std::unexpected(queued.error().to_string());
      added = **current;
      // The list read earlier is a copy from before the insert, so it is read again to get the new
      // entry as the store returns it.
      queue = failover.get_failover_queue(app_type);
      if (!queue) return std::unexpected(queue.error().to_string());
    }
    // Tested again after the second read, because front() on an empty vector is undefined
    // behaviour.
    if (queue->empty()) return std::unexpected(std::string(proxy::msg::kQueueEmpty));
    target = queue->front().provider_id;
    // The switch comes before the flag is stored, so a failed switch leaves automatic failover as
    // it was. With a queue of p2, p5 the target is p2, even if p5 is serving now.
    if (auto switched = proxy::switch_proxy_target(service, app_type, *target); !switched) {
      // Undoes only the entry added above; a queue the user had filled is left alone. The result
      // of the removal is dropped so that the switch's own error is what gets answered.
      if (added) (void)failover.remove_from_failover_queue(app_type, *added);
      return std::unexpected(switched.error());
    }
  }
  // Reached when turning off, or when turning on after the switch succeeded. A failed write is
  // answered as an error, but the new target is not switched back.
  row->auto_failover_enabled = enabled;
  if (auto written = proxy_config.update_app_proxy_config(*row); !written)
    return std::unexpected(written.error().to_string());
  return target;
}

asio::awaitable<std::expected<void, std::string>> set_auto_failover_enabled(std::shared_ptr<AppHandle> app,
                                                                            std::shared_ptr<core::AppState> state,
                                                                            std::string app_type, bool enabled) {
  base::log::info(proxy::msg::kFailoverTarget, "{}",
                  fill(proxy::msg::kSettingAutoFailover, {app_type, enabled ? "true" : "false"}));
  auto* service = proxy_service_of(state);
  if (!service) co_return no_proxy_service();
  // The tool name and flag are copied into the work, while the service pointer stays valid through
  // the state held by this coroutine.
  auto applying = on_pool<std::optional<std::string>>(
      [service, app_type, enabled] { return apply_auto_failover(*service, app_type, enabled); });
  auto target = co_await std::move(applying);
  if (!target) co_return std::unexpected(std::move(target.error()));
  // The outer value says that the work succeeded, the inner one whether a provider was switched
  // to. Turning failover off gives an empty inner value, so no event is sent. For Codex and p2 the
  // payload is {"appType": "codex", "providerId": "p2", "source": "failoverEnabled"}.
  if (*target && app) {
    boost::json::object payload;
    payload["appType"] = app_type;
    payload["providerId"] = **target;
    payload["source"] = "failoverEnabled";
    (void)app->emit("provider-switched", payload);
  }
  // Runs for both directions, even without an app handle to send the event through.
  service->refresh_tray_menu();
  co_return std::expected<void, std::string>{};
}

base::Result<records::ProviderHealth> get_provider_health(std::shared_ptr<core::AppState> state,
                                                          std::string provider_id, std::string app_type) {
  return database::ProxyStateStore(db_of(state)).get_provider_health(provider_id, app_type);
}

// After a manual reset: back to the reset provider when failover is on and
// it stands before the current provider in the queue. The answer is a
// failure text only where the command fails.
std::expected<bool, std::string> switch_back_after_reset(proxy::ProxyService& service, const std::string& provider_id,
                                                         const std::string& app_type) {
  auto& db = *service.db();
  auto row = database::ProxyConfigStore(db).get_app_proxy_config(app_type);
  // An unreadable row is logged and counts as no switch, so the reset still succeeds. The reads
  // further down are stricter, and their failure becomes the command's failure although the
  // breaker has already been reset.
  if (!row) {
    base::log::error(proxy::msg::kProxyCommandsTarget, "{}",
                     fill(proxy::msg::kReadProxyConfigDefaulting, {app_type, row.error().to_string()}));
    return false;
  }
  // All three must hold: the tool is taken over, automatic failover is on and the server is
  // running. Otherwise the reset ends without touching the current provider.
  if (!row->enabled || !row->auto_failover_enabled || !service.is_proxy_service_running()) return false;
  auto current = database::ProviderStore(db).get_current_provider_id(app_type);
  if (!current) return std::unexpected(current.error().to_string());
  if (!*current) return false;
  auto queue = database::FailoverStore(db).get_failover_queue(app_type);
  if (!queue) return std::unexpected(queue.error().to_string());
  // Both pointers refer to elements of the queue's vector, so it must stay unchanged and in scope
  // until they are last used. The first match is kept for each.
  const records::FailoverQueueItem* reset = nullptr;
  const records::FailoverQueueItem* serving = nullptr;
  for (const auto& item : *queue) {
    if (!reset && item.provider_id == provider_id) reset = &item;
    if (!serving && item.provider_id == **current) serving = &item;
  }
  // Switches back only when both providers are queued with a position and the reset one stands
  // strictly earlier. A reset provider at 1 takes over from a current one at 3, but not the other
  // way round. Equal positions, as when the reset provider is already the current one, change
  // nothing.
  if (!reset || !serving || !reset->sort_index || !serving->sort_index || !(*reset->sort_index < *serving->sort_index))
    return false;
  base::log::info(proxy::msg::kProxyCommandsTarget, "{}",
                  fill(proxy::msg::kRecoverySwitch, {provider_id, std::to_string(*reset->sort_index),
                                                     std::to_string(*serving->sort_index)}));
  // The name falls back to the id when the providers can't be read or the id is not among them, so
  // a missing name doesn't stop the switch.
  std::string name = provider_id;
  if (auto providers = database::ProviderStore(db).get_all_providers(app_type); providers)
    if (const auto* found = providers->find(provider_id)) name = found->name;
  proxy::FailoverSwitchManager manager{service.db()};
  auto switched = manager.switch_provider_on_failover(service.failover_host(), app_type, provider_id, name);
  // A failed switch is only logged, because the health record and the breaker have been reset by
  // then and the command still counts as done.
  if (!switched)
    base::log::error(proxy::msg::kProxyCommandsTarget, "{}",
                     fill(proxy::msg::kRecoverySwitchFailed, {switched.error().to_string()}));
  return true;
}

asio::awaitable<std::expected<void, std::string>> reset_circuit_breaker(std::shared_ptr<AppHandle>,
                                                                        std::shared_ptr<core::AppState> state,
                                                                        std::string provider_id, std::string app_type) {
  auto* service = proxy_service_of(state);
  if (!service) co_return no_proxy_service();
  auto resetting = on_pool<bool>([service, provider_id, app_type]() -> std::expected<bool, std::string> {
    // The stored health record is written first, then the running breaker is reset, and only then
    // is switching back considered. If the write fails, the breaker and the current provider stay
    // as they were.
    auto marked =
        database::ProxyStateStore(*service->db()).update_provider_health(provider_id, app_type, true, std::nullopt, 5);
    if (!marked) return std::unexpected(marked.error().to_string());
    service->reset_provider_breaker(provider_id, app_type);
    return switch_back_after_reset(*service, provider_id, app_type);
  });
  // Whether a switch back took place is not passed on; the caller sees just success or the failure
  // text.
  auto reset = co_await std::move(resetting);
  if (!reset) co_return std::unexpected(std::move(reset.error()));
  co_return std::expected<void, std::string>{};
}

base::Result<records::CircuitBreakerConfig> get_circuit_breaker_config(std::shared_ptr<core::AppState> state) {
  return database::ProxyConfigStore(db_of(state)).get_circuit_breaker_config();
}

base::Result<void> update_circuit_breaker_config(std::shared_ptr<core::AppState> state,
                                                 records::CircuitBreakerConfig config) {
  // The store comes first: when the write fails, the running breakers keep their old settings, so
  // both stay in agreement.
  if (auto written = database::ProxyConfigStore(db_of(state)).update_circuit_breaker_config(config); !written)
    return written;
  // Without a proxy service the stored settings are the whole result, and the command still
  // succeeds.
  if (auto* service = proxy_service_of(state)) service->update_breaker_configs(config);
  return {};
}

// The statistics are not kept for the pages: always none.
boost::json::value get_circuit_breaker_stats(std::shared_ptr<core::AppState>, std::string, std::string) {
  // The null pointer turns into a JSON null.
  return nullptr;
}

}  // namespace

void register_failover_commands(CommandRegistry& registry, std::vector<std::string>& failures) {
  // A failed bind is recorded and the remaining commands are still bound. The handlers above have
  // internal linkage, so the registry is how code elsewhere reaches them.
  auto collect = [&](base::Result<void> r) {
    if (!r) failures.push_back(r.error().to_string());
  };
  collect(registry.bind("get_failover_queue", &get_failover_queue));
  collect(registry.bind("get_available_providers_for_failover", &get_available_providers_for_failover));
  collect(registry.bind("add_to_failover_queue", &add_to_failover_queue));
  collect(registry.bind("remove_from_failover_queue", &remove_from_failover_queue));
  collect(registry.bind("get_auto_failover_enabled", &get_auto_failover_enabled));
  collect(registry.bind("set_auto_failover_enabled", &set_auto_failover_enabled));
  collect(registry.bind("get_provider_health", &get_provider_health));
  collect(registry.bind("reset_circuit_breaker", &reset_circuit_breaker));
  collect(registry.bind("get_circuit_breaker_config", &get_circuit_breaker_config));
  collect(registry.bind("update_circuit_breaker_config", &update_circuit_breaker_config));
  collect(registry.bind("get_circuit_breaker_stats", &get_circuit_breaker_stats));
}

}  // namespace velmora::commands::proxy_commands
