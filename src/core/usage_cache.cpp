/*
 * Keeps the latest JSON results in two maps, usage by tool and provider and quota by tool, and
 * turns them into short tray labels. Setters replace the older entry under an exclusive lock,
 * while getters and label methods read under a shared one. Both label methods collect (name,
 * percentage) pairs from the JSON and pass them through the same grouping and formatting helpers.
 * JSON of an unexpected shape gives no label or is skipped, never an error.
 */
#include "core/usage_cache.hpp"

#include <algorithm>
#include <cmath>
#include <array>
#include <mutex>
#include <string_view>

namespace velmora::core {

std::optional<boost::json::value> UsageCache::usage(AppType app, const std::string& provider_id) const {
  std::shared_lock lock(usage_mutex_);
  // The value is copied out while the lock is held, so the caller's result stays valid when
  // another thread replaces or removes the entry.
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
    // The inner block releases the usage lock before the quota lock is taken, so the two are never
    // held together. A reader in between can find usage empty and quota still filled.
    std::unique_lock lock(usage_mutex_);
    usage_.clear();
  }
  std::unique_lock lock(quota_mutex_);
  quota_.clear();
}

std::shared_ptr<UsageCache> new_usage_cache() { return std::make_shared<UsageCache>(); }

}  // namespace velmora::core

namespace velmora::core {

namespace {

// A JSON number may be stored as any of three kinds, such as 20 as an integer and 20.5 as a
// double, so each is accepted. A missing value or another type, a numeric string included, gives
// nothing.
std::optional<double> number_of(const boost::json::value* value) {
  if (!value) return std::nullopt;
  if (value->is_double()) return value->get_double();
  if (value->is_int64()) return static_cast<double>(value->get_int64());
  if (value->is_uint64()) return static_cast<double>(value->get_uint64());
  return std::nullopt;
}

// A missing or non-boolean "success" counts as failure.
bool succeeded(const boost::json::object& result) {
  const auto* success = result.if_contains("success");
  return success && success->is_bool() && success->get_bool();
}

// Halves round away from zero: 34.5 gives "35%".
std::string rounded_percent(double percent) { return std::to_string(std::llround(percent)) + "%"; }

// "{mark} h20% w75%", the mark chosen by the largest window.
std::optional<std::string> windows_label(const std::vector<std::pair<std::string, double>>& pairs) {
  auto groups = tray_quota_summary(pairs);
  if (groups.empty()) return std::nullopt;
  double highest = groups.front().second;
  std::string text;
  for (const auto& [letter, percent] : groups) {
    // The mark is chosen from the unrounded maximum, so 89.6 shows "🟠" beside "90%".
    highest = std::max(highest, percent);
    if (!text.empty()) text += ' ';
    text += letter;
    text += rounded_percent(percent);
  }
  if (!std::isfinite(highest)) return std::nullopt;
  return std::string(usage_mark(highest)) + " " + text;
}

}  // namespace

std::vector<std::pair<char, double>> tray_quota_summary(const std::vector<std::pair<std::string, double>>& windows) {
  struct Group {
    char letter;
    std::array<std::string_view, 4> names;  // empty entries unused
  };
  // The row order here is the letter order in the label. The four weekly names share one letter,
  // so weekly_limit 40 and seven_day 75 give a single w with 75.
  static constexpr Group kGroups[] = {
      {'h', {"five_hour"}},
      {'w', {"weekly_limit", "seven_day", "seven_day_opus", "seven_day_sonnet"}},
      {'m', {"monthly", "30_day"}},
      {'p', {"gemini_pro"}},
      {'f', {"gemini_flash"}},
      {'l', {"gemini_flash_lite"}},
  };
  std::vector<std::pair<char, double>> out;
  for (const auto& [letter, names] : kGroups) {
    std::optional<double> highest;
    for (const auto& [name, percent] : windows) {
      // An empty name would match the unused slots of `names`, so it is ruled out before the
      // search. Non-finite percentages are dropped here, which keeps them out of the maximum.
      if (!std::isfinite(percent) || name.empty() || std::find(names.begin(), names.end(), name) == names.end())
        continue;
      if (!highest || percent > *highest) highest = percent;
    }
    // A window at 0 percent still has a value and is listed; only a letter without any usable pair
    // is left out.
    if (highest) out.emplace_back(letter, *highest);
  }
  return out;
}

std::string_view usage_mark(double percent) {
  if (percent >= 90) return "🔴";
  if (percent >= 70) return "🟠";
  return "🟢";
}

std::optional<std::string> UsageCache::tray_usage_label(AppType app, const std::string& provider_id) const {
  // Held to the end of the method, because the references below point into the stored JSON rather
  // than to a copy.
  std::shared_lock lock(usage_mutex_);
  auto it = usage_.find({app, provider_id});
  if (it == usage_.end() || !it->second.is_object()) return std::nullopt;
  const auto& result = it->second.get_object();
  const auto* data = result.if_contains("data");
  if (!succeeded(result) || !data || !data->is_array() || data->get_array().empty()) return std::nullopt;
  const auto& items = data->get_array();

  std::vector<std::pair<std::string, double>> pairs;
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    const auto& o = item.get_object();
    const auto* plan = o.if_contains("planName");
    auto used = number_of(o.if_contains("used"));
    auto total = number_of(o.if_contains("total"));
    // A total above zero is required, as it is the divisor. Used 30 of total 40 gives 75; an item
    // failing any test is skipped and the others still count.
    if (plan && plan->is_string() && used && total && *total > 0)
      pairs.emplace_back(std::string(plan->get_string()), *used / *total * 100);
  }
  // Plan names outside the window table produce no groups and so no label, which leads to the
  // single-item form below.
  if (auto label = windows_label(pairs)) return label;

  // No known window: the first item's share alone.
  if (!items.front().is_object()) return std::nullopt;
  const auto& first = items.front().get_object();
  auto used = number_of(first.if_contains("used"));
  auto total = number_of(first.if_contains("total"));
  // Written as a negated comparison so that a NaN total is refused as well as zero and negative
  // ones.
  if (!used || !total || !(*total > 0)) return std::nullopt;
  const double percent = *used / *total * 100;
  std::string label(usage_mark(percent));
  const auto* plan = first.if_contains("planName");
  // The name is optional: used 7 of total 20 gives "🟢 Pro 35%" with the plan "Pro" and "🟢 35%"
  // without one.
  if (plan && plan->is_string() && !plan->get_string().empty()) {
    label += ' ';
    label += std::string_view(plan->get_string());
  }
  return label + " " + rounded_percent(percent);
}

std::optional<std::string> UsageCache::tray_quota_label(AppType app) const {
  std::shared_lock lock(quota_mutex_);
  auto it = quota_.find(app);
  if (it == quota_.end() || !it->second.is_object()) return std::nullopt;
  const auto& quota = it->second.get_object();
  if (!succeeded(quota)) return std::nullopt;
  std::vector<std::pair<std::string, double>> pairs;
  // Missing or non-array tiers leave `pairs` empty, and the result is then no label.
  if (const auto* tiers = quota.if_contains("tiers"); tiers && tiers->is_array()) {
    for (const auto& tier : tiers->get_array()) {
      if (!tier.is_object()) continue;
      const auto* name = tier.get_object().if_contains("name");
      auto utilization = number_of(tier.get_object().if_contains("utilization"));
      // Utilization is taken as a percentage already, unlike the usage items, whose share is
      // computed from used and total.
      if (name && name->is_string() && utilization) pairs.emplace_back(std::string(name->get_string()), *utilization);
    }
  }
  return windows_label(pairs);
}

}  // namespace velmora::core
