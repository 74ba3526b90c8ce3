#include "core/usage_cache.hpp"

#include <mutex>

namespace velmora::core {

std::optional<boost::json::value> UsageCache::usage(AppType app, const std::string& provider_id) const {
  std::shared_lock lock(usage_mutex_);
  if (auto it = usage_.find({app, provider_id}); it != usage_.end()) return it->second;
  return std::nullopt;
}

void UsageCache::set_usage(AppType app, std::string provider_id, boost::json::value result) {
  std::unique_lock lock(usage_mutex_);
  usage_.insert_or_assign({app, std::move(provider_id)}, std::move(result));
}

void UsageCache::remove_usage(AppType app, const std::string& provider_id) {
  std::unique_lock lock(usage_mutex_);
  usage_.erase({app, provider_id});
}

std::optional<boost::json::value> UsageCache::quota(AppType app) const {
  std::shared_lock lock(quota_mutex_);
  if (auto it = quota_.find(app); it != quota_.end()) return it->second;
  return std::nullopt;
}

void UsageCache::set_quota(AppType app, boost::json::value result) {
  std::unique_lock lock(quota_mutex_);
  quota_.insert_or_assign(app, std::move(result));
}

void UsageCache::remove_quota(AppType app) {
  std::unique_lock lock(quota_mutex_);
  quota_.erase(app);
}

void UsageCache::clear() {
  {
    std::unique_lock lock(usage_mutex_);
    usage_.clear();
  }
  std::unique_lock lock(quota_mutex_);
  quota_.clear();
}

std::shared_ptr<UsageCache> new_usage_cache() { return std::make_shared<UsageCache>(); }

}  // namespace velmora::core
