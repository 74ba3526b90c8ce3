#pragma once
// A provider's daily and monthly spending against the limits in its
// `meta` (`limitDailyUsd`, `limitMonthlyUsd`: texts holding a number).
// Only shown to the user; nothing is blocked because of it.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "database/database.hpp"
#include "records/usage_stats.hpp"

namespace velmora::services::usage_stats {

// The provider id and app type are compared as given ("claude-desktop" is
// its own tool here). Fails only when the database lock cannot be taken.
base::Result<records::ProviderLimitStatus> compute_provider_limit_status(database::Database& db,
                                                                         const std::string& provider_id,
                                                                         const std::string& app_type);

// The limits of a stored `meta` text: each present only when its key holds a
// JSON string whose whole text is a number.
struct SpendingLimits {
  std::optional<double> daily;
  std::optional<double> monthly;
};
SpendingLimits read_spending_limits(const std::optional<std::string>& meta);

}  // namespace velmora::services::usage_stats
