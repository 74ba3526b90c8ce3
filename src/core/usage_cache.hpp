#pragma once
// The latest usage results per provider and quota results per tool, as the
// interface received them (their JSON form), for the tray to show without
// asking the providers again. Each map has its own read-write lock. The
// tray reads short labels from them: a colour mark for the fullest quota
// window, then the windows ("🟠 h20% w75%") or the first plan ("🟢 Pro 35%").

#include <boost/json/value.hpp>

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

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

  // The label of a provider's latest usage result: its quota windows when
  // its items name any, else its first item's share; none for a failed or
  // empty result.
  std::optional<std::string> tray_usage_label(AppType app, const std::string& provider_id) const;
  // The label of a tool's latest subscription quota; none for a failed one
  // or one without known windows.
  std::optional<std::string> tray_quota_label(AppType app) const;

 private:
  mutable std::shared_mutex usage_mutex_;
  std::map<std::pair<AppType, std::string>, boost::json::value> usage_;
  mutable std::shared_mutex quota_mutex_;
  std::map<AppType, boost::json::value> quota_;
};

std::shared_ptr<UsageCache> new_usage_cache();

// The quota windows of (window name, percentage) pairs, grouped by letter in
// the order h (five hours), w (week), m (month), p, f, l (Gemini Pro, Flash,
// Flash Lite), each with the largest finite percentage of its names; groups
// without a pair are left out, other names ignored.
std::vector<std::pair<char, double>> tray_quota_summary(const std::vector<std::pair<std::string, double>>& windows);

// "🟢" below 70 percent, "🟠" below 90, "🔴" from 90.
std::string_view usage_mark(double percent);

}  // namespace velmora::core
