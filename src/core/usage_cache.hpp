#pragma once
// The latest usage results per provider and quota results per tool, as the
// interface received them (their JSON form), for the tray to show without
// asking the providers again. Each map has its own read-write lock.

#include <boost/json/value.hpp>

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "records/enums.hpp"

namespace velmora::core {

using records::AppType;

class UsageCache {
 public:
  std::optional<boost::json::value> usage(AppType app, const std::string& provider_id) const;
  void set_usage(AppType app, std::string provider_id, boost::json::value result);
  void remove_usage(AppType app, const std::string& provider_id);

  std::optional<boost::json::value> quota(AppType app) const;
  void set_quota(AppType app, boost::json::value result);
  void remove_quota(AppType app);

  void clear();

 private:
  mutable std::shared_mutex usage_mutex_;
  std::map<std::pair<AppType, std::string>, boost::json::value> usage_;
  mutable std::shared_mutex quota_mutex_;
  std::map<AppType, boost::json::value> quota_;
};

std::shared_ptr<UsageCache> new_usage_cache();

}  // namespace velmora::core
