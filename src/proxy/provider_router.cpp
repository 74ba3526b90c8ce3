/*
 * Picks the providers a request may try and feeds each attempt's outcome back into that provider's
 * circuit breaker and health row. Selection reads the snapshot and asks the breakers; the recorded
 * result then changes what the breakers answer next time. The breaker map has its own shared
 * mutex, while two more mutexes order the health writes: health_write_mutex_ is taken before
 * pending_mutex_ wherever both are held, and that order must be kept to avoid a deadlock.
 */
#include "proxy/provider_router.hpp"

#include <mutex>

#include "base/log.hpp"
#include "core/app_type.hpp"
#include "core/settings_store.hpp"
#include "database/dao/failover.hpp"
#include "database/dao/providers.hpp"
#include "database/dao/proxy_config.hpp"
#include "database/dao/proxy_state.hpp"
#include "database/database.hpp"
#include "database/provider_directory.hpp"
#include "proxy/usage/logger.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::proxy {

namespace log = base::log;

// "claude" and "p1" give "claude:p1". The app comes first because get_or_create_breaker cuts it
// off at the first colon and update_app_breaker_configs matches it as a prefix, so an app name
// must hold no colon; a provider id may.
std::string breaker_key(std::string_view app_type, std::string_view provider_id) {
  std::string key;
  key.reserve(app_type.size() + provider_id.size() + 1);
  key.append(app_type).append(":").append(provider_id);
  return key;
}

// The snapshot is built from the member db_, as the parameter has been moved from by then. This
// relies on db_ being declared before snapshot_ in the class.
ProviderRouter::ProviderRouter(std::shared_ptr<database::Database> db, CircuitBreaker::Clock clock)
    : db_(std::move(db)), snapshot_(std::make_shared<ConfigSnapshot>(db_)), clock_(std::move(clock)) {}

// The caller gets shared ownership, so the breaker stays usable after the lock is released.
std::shared_ptr<CircuitBreaker> ProviderRouter::find_breaker(std::string_view key) const {
  std::shared_lock lock(mutex_);
  auto it = breakers_.find(key);
  return it == breakers_.end() ? nullptr : it->second;
}

std::shared_ptr<CircuitBreaker> ProviderRouter::get_or_create_breaker(std::string_view key) {
  if (auto found = find_breaker(key)) return found;
  std::unique_lock lock(mutex_);
  // Looks again under the exclusive lock, since another thread may have added the key after the
  // shared lock was released. Without this, two callers could count results in different breakers
  // for one key.
  if (auto it = breakers_.find(key); it != breakers_.end()) return it->second;
  const auto app = key.substr(0, key.find(':'));
  auto settings = snapshot_->app_proxy_config(app);
  // When the settings can't be read, the breaker starts with the defaults and keeps them until one
  // of the update calls changes it.
  auto config = settings ? breaker_config_of(*settings) : default_circuit_breaker_config();
  auto breaker = std::make_shared<CircuitBreaker>(config, clock_);
  breakers_.emplace(std::string(key), breaker);
  return breaker;
}

base::Result<std::vector<SharedProvider>> ProviderRouter::select_providers(std::string_view app_type) {
  std::vector<SharedProvider> chosen;
  std::size_t total = 0;
  std::size_t skipped = 0;

  auto settings = snapshot_->app_proxy_config(app_type);
  // Unreadable settings count as failover switched off, so selection goes on with the current
  // provider. A failed read of the provider list or the queue, by contrast, ends the call with its
  // error.
  if (!settings) {
    log::error(kProviderRouterTarget, "[{}] 读取 proxy_config 失败: {}，默认禁用故障转移", app_type,
               settings.error().to_string());
  }
  if (settings && settings->auto_failover_enabled) {
    auto all = snapshot_->all_providers(app_type);
    if (!all) return std::unexpected(all.error());
    auto queue = snapshot_->failover_queue(app_type);
    if (!queue) return std::unexpected(queue.error());
    total = (*queue)->size();
    chosen.reserve(total);
    for (const auto& item : **queue) {
      const auto provider = (*all)->find(item.provider_id);
      // A queue entry whose provider no longer exists is passed over. It still counts in total but
      // not in skipped: with three entries, two refused and one missing, 2 != 3 and the result is
      // FO-005, not FO-004.
      if (provider == (*all)->end()) continue;
      if (get_or_create_breaker(breaker_key(app_type, item.provider_id))->can_select()) {
        chosen.push_back(provider->second);
      } else {
        ++skipped;
      }
    }
  } else {
    std::optional<std::string> id;
    if (auto app = core::app_type_from_str(app_type)) {
      ConfigSnapshot::Directory directory(*snapshot_);
      if (auto effective = core::get_effective_current_provider(directory, *app)) id = std::move(*effective);
    }
    // Falls back to the snapshot's current id when the app name is unknown or no effective
    // provider was found; a failed lookup here also just leaves the id unset. No breaker is asked
    // in this branch.
    if (!id) {
      if (auto current = snapshot_->current_provider_id(app_type)) id = std::move(*current);
    }
    if (id) {
      auto provider = snapshot_->provider_by_id(*id, app_type);
      if (!provider) return std::unexpected(provider.error());
      if (*provider) {
        chosen.push_back(std::move(*provider));
        total = 1;
      }
    }
  }
  if (!chosen.empty()) return chosen;
  // An empty queue has total and skipped both 0, so without the first test it would be reported as
  // all circuits open.
  if (total > 0 && skipped == total) {
    log::warn(kProviderRouterTarget, "[{}] [FO-004] 所有供应商均已熔断", app_type);
    return std::unexpected(base::AppError::all_providers_circuit_open());
  }
  log::warn(kProviderRouterTarget, "[{}] [FO-005] 未配置供应商", app_type);
  return std::unexpected(base::AppError::no_providers_configured());
}

base::Result<void> ProviderRouter::write_health(std::string_view provider_id, std::string_view app_type, bool success,
                                                const std::optional<std::string>& error_message) {
  auto settings = snapshot_->app_proxy_config(app_type);
  const std::uint32_t threshold = settings ? settings->circuit_failure_threshold : 5;
  return database::ProxyStateStore(*db_).update_provider_health(provider_id, app_type, success,
                                                                success ? std::nullopt : error_message, threshold);
}

// Runs only in the call that set writing_successes_, and loops until a round finds nothing
// pending. The flag is cleared under the same lock as the emptiness check, so a success added
// meanwhile is either seen by this loop or finds the flag down and starts a new writer.
base::Result<void> ProviderRouter::write_pending_successes() {
  base::Result<void> outcome;
  for (;;) {
    std::unordered_map<std::string, std::pair<std::string, std::string>> batch;
    // Taken before the batch is swapped out and held until it is written. Otherwise a failure
    // could find nothing pending, write its row, and then be overwritten by the older success from
    // the batch.
    std::unique_lock write(health_write_mutex_);
    {
      std::lock_guard lock(pending_mutex_);
      if (pending_successes_.empty()) {
        writing_successes_ = false;
        return outcome;
      }
      batch.swap(pending_successes_);
    }
    for (const auto& [key, names] : batch) {
      // The first error is kept for the caller, and the rest of the batch is still written.
      if (auto written = write_health(names.first, names.second, true, std::nullopt); !written && outcome) {
        outcome = std::unexpected(written.error());
      }
    }
  }
}

base::Result<void> ProviderRouter::record_provider_result(std::string_view provider_id, std::string_view app_type,
                                                          bool used_half_open_permit, bool success,
                                                          const std::optional<std::string>& error_message) {
  const auto key = breaker_key(app_type, provider_id);
  auto breaker = get_or_create_breaker(key);
  if (success) {
    breaker->on_success(used_half_open_permit);
  } else {
    breaker->on_failure(used_half_open_permit);
  }
  if (writer_) {
    auto settings = snapshot_->app_proxy_config(app_type);
    writer_->submit_health(database::ProviderHealthWrite{
        std::string(provider_id), std::string(app_type), success, success ? std::nullopt : error_message,
        settings ? settings->circuit_failure_threshold : 5, database::provider_health_time()});
    return {};
  }
  if (success && !used_half_open_permit) {
    {
      std::lock_guard lock(pending_mutex_);
      pending_successes_.insert_or_assign(key, std::pair{std::string(provider_id), std::string(app_type)});
      // The call already writing will pick this entry up, so an error in that write reaches that
      // call and not this one.
      if (writing_successes_) return {};
      writing_successes_ = true;
    }
    return write_pending_successes();
  }
  // Failures and half-open successes come here and write at once, after waiting for a running
  // batch.
  std::lock_guard write(health_write_mutex_);
  bool pending_success = false;
  {
    std::lock_guard lock(pending_mutex_);
    pending_success = pending_successes_.erase(key) > 0;
  }
  // The older success goes first so that the newer result has the last word on the row. Its error
  // is dropped; the caller gets the outcome of its own write.
  if (pending_success) (void)write_health(provider_id, app_type, true, std::nullopt);
  return write_health(provider_id, app_type, success, error_message);
}

void ProviderRouter::release_half_open_permit(std::string_view provider_id, std::string_view app_type,
                                              bool used_half_open_permit) {
  if (!used_half_open_permit) return;
  get_or_create_breaker(breaker_key(app_type, provider_id))->release_half_open_permit();
}

void ProviderRouter::update_all_breaker_configs(const records::CircuitBreakerConfig& config) {
  // A shared lock is enough, as the map itself does not change, only the breakers it points to.
  std::shared_lock lock(mutex_);
  for (auto& [key, breaker] : breakers_) breaker->update_breaker_config(config);
}

void ProviderRouter::update_app_breaker_configs(std::string_view app_type, const records::CircuitBreakerConfig& config) {
  // The colon keeps "claude" from also matching keys such as "claude-desktop:p1".
  const std::string prefix = std::string(app_type) + ":";
  std::shared_lock lock(mutex_);
  for (auto& [key, breaker] : breakers_) {
    if (key.starts_with(prefix)) breaker->update_breaker_config(config);
  }
}

void ProviderRouter::reset_breaker(std::string_view provider_id, std::string_view app_type) {
  std::shared_lock lock(mutex_);
  auto it = breakers_.find(breaker_key(app_type, provider_id));
  if (it == breakers_.end()) return;
  log::info(kCircuitBreakerTarget, "[{}] 熔断器手动重置 → Closed", "CB-006");
  it->second->close_circuit();
}

}  // namespace velmora::proxy
