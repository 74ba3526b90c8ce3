/*
 * Changes a tool's current provider after a failover and announces the change. A call first claims
 * its tool and provider pair in a shared set, then checks the proxy settings and the host, and
 * only then switches under the tool's lock. The tray and the interface are told only after a real
 * change. A result of false covers every case where nothing was switched without an error from the
 * switch itself.
 */
#include "proxy/failover_switch.hpp"

#include <boost/json/object.hpp>

#include "base/log.hpp"
#include "core/app_type.hpp"
#include "core/settings_store.hpp"
#include "core/usage_events.hpp"
#include "database/dao/proxy_config.hpp"
#include "database/database.hpp"
#include "database/provider_directory.hpp"
#include "proxy/provider_router.hpp"
#include "records/proxy_settings.hpp"
#include "services/provider/proxy_takeover.hpp"

namespace velmora::proxy {

namespace log = base::log;

std::expected<bool, std::string> hot_switch_provider(services::provider::ProxyTakeover& takeover,
                                                     database::Database& db, records::AppType app,
                                                     std::string_view provider_id) {
  // Held until return, so the comparison with the current provider and the switch form one step
  // for whoever else takes this lock.
  auto lock = takeover.acquire_switch_lock(app);
  database::DatabaseProviderDirectory directory(db);
  if (auto current = core::get_effective_current_provider(directory, app); current && *current == provider_id) {
    return false;
  }
  auto switched = takeover.switch_provider_in_takeover(app, provider_id);
  if (!switched) return std::unexpected(std::move(switched).error());
  return true;
}

std::shared_ptr<FailoverSwitchManager> new_failover_switch_manager(std::shared_ptr<database::Database> db) {
  return std::make_shared<FailoverSwitchManager>(std::move(db));
}

bool FailoverSwitchManager::in_progress(std::string_view app_type, std::string_view provider_id) const {
  std::lock_guard lock(mutex_);
  // Only a snapshot: the switch may start or end as soon as the mutex is released.
  return switches_in_progress_.contains(breaker_key(app_type, provider_id));
}

base::Result<bool> FailoverSwitchManager::switch_provider_on_failover(const FailoverHost* host,
                                                                      std::string_view app_type,
                                                                      std::string_view provider_id,
                                                                      std::string_view provider_name) {
  const std::string key = breaker_key(app_type, provider_id);
  {
    std::lock_guard lock(mutex_);
    // Inserting tests and claims the key in one step. A second caller returns before Done exists,
    // so it cannot erase the key of the switch still running.
    if (!switches_in_progress_.insert(key).second) {
      log::debug(kFailoverSwitchTarget, "[Failover] 切换已在进行中，跳过: {} -> {}", app_type, provider_id);
      return false;
    }
  }
  // The key leaves the set however the switch ends.
  struct Done {
    FailoverSwitchManager& self;
    const std::string& key;
    // Locks mutex_ again, which is not recursive, so the claiming block above must have released
    // it before run_switch starts. That also keeps the slow switch from blocking other pairs.
    ~Done() {
      std::lock_guard lock(self.mutex_);
      self.switches_in_progress_.erase(key);
    }
  } done{*this, key};
  return run_switch(host, app_type, provider_id, provider_name);
}

base::Result<bool> FailoverSwitchManager::run_switch(const FailoverHost* host, std::string_view app_type,
                                                     std::string_view provider_id, std::string_view provider_name) {
  auto settings = database::ProxyConfigStore(*db_).get_app_proxy_config(app_type);
  // Unreadable settings are logged and reported as false, not as an error, so the caller sees them
  // like a skipped switch.
  if (!settings) {
    log::warn(kFailoverSwitchTarget, "[FO-002] 无法读取 {} 配置: {}，跳过切换", app_type, settings.error().to_string());
    return false;
  }
  if (!settings->enabled) {
    log::debug(kFailoverSwitchTarget, "[Failover] {} 未启用代理，跳过切换", app_type);
    return false;
  }
  // Logged before the host and current-provider checks, so this line marks an attempt and does not
  // prove a change.
  log::info(kFailoverSwitchTarget, "[FO-001] 切换: {} → {}", app_type, provider_name);
  if (!host) return false;

  auto app = core::app_type_from_str(app_type);
  auto takeover = host->takeover ? host->takeover() : nullptr;
  // Without the proxy service no switch can be made; nothing is told.
  if (!app || !takeover) return false;
  auto switched = hot_switch_provider(*takeover, *db_, *app, provider_id);
  if (!switched) return std::unexpected(base::AppError::message(std::move(switched).error()));
  // The provider was already current, so neither the tray nor the interface is told.
  if (!*switched) return false;

  if (host->refresh_tray) {
    // The provider has already changed by now, so a failure here or in the event below is only
    // logged; the event is still sent and the result stays true.
    if (auto set = host->refresh_tray(); !set) log::error(kFailoverSwitchTarget, "[Failover] 更新托盘菜单失败: {}", set.error());
  }
  if (host->events) {
    boost::json::object payload;
    payload["appType"] = app_type;
    payload["providerId"] = provider_id;
    payload["source"] = "failover";
    if (auto sent = host->events->emit("provider-switched", payload); !sent) {
      log::error(kFailoverSwitchTarget, "[Failover] 发射事件失败: {}", sent.error());
    }
  }
  return true;
}

}  // namespace velmora::proxy
