/*
 * Turns a provider's stored spending totals and the limits in its metadata into one status record
 * of texts and flags. The database store supplies today's and this month's amounts together with
 * the raw metadata, the limits are read from that text, and each limit that is present is compared
 * with its own total. Metadata that is absent, cannot be parsed or is not an object yields no
 * limits; only a failed spending query is returned as an error.
 */
#include "services/usage_stats/limits.hpp"

#include <charconv>
#include <cstdio>

#include "database/dao/usage_stats.hpp"
#include "json/reader.hpp"

namespace velmora::services::usage_stats {

namespace {

std::optional<double> limit_of(const boost::json::object& meta, std::string_view key) {
  const auto* value = meta.if_contains(key);
  if (!value || !value->is_string()) return std::nullopt;
  const auto& text = value->get_string();
  double out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars stops at the first character it cannot use, so the end must be checked too: "12.5"
  // gives 12.5, while "12.5 USD" stops at the space and gives no limit.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return out;
}

std::string two_decimals(double amount) {
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%.2f", amount);
  return n > 0 && static_cast<std::size_t>(n) < sizeof buffer ? std::string(buffer, static_cast<std::size_t>(n))
                                                               : records::money_text(amount);
}

}  // namespace

SpendingLimits read_spending_limits(const std::optional<std::string>& meta) {
  if (!meta) return {};
  auto parsed = json::parse(*meta);
  if (!parsed || !parsed->is_object()) return {};
  const auto& object = parsed->get_object();
  return {limit_of(object, "limitDailyUsd"), limit_of(object, "limitMonthlyUsd")};
}

base::Result<records::ProviderLimitStatus> compute_provider_limit_status(database::Database& db,
                                                                         const std::string& provider_id,
                                                                         const std::string& app_type) {
  auto spending = database::UsageStatsStore(db).provider_spending(provider_id, app_type);
  if (!spending) return std::unexpected(std::move(spending).error());
  const auto limits = read_spending_limits(spending->meta);
  records::ProviderLimitStatus status;
  status.provider_id = provider_id;
  status.daily_usage = records::money_text(spending->today);
  status.monthly_usage = records::money_text(spending->this_month);
  if (limits.daily) {
    status.daily_limit = two_decimals(*limits.daily);
    // Reaching the limit already sets the flag: 10 spent against a limit of 10 counts as exceeded.
    // The parsed number is compared, not its two-decimal text.
    status.daily_exceeded = spending->today >= *limits.daily;
  }
  if (limits.monthly) {
    status.monthly_limit = two_decimals(*limits.monthly);
    status.monthly_exceeded = spending->this_month >= *limits.monthly;
  }
  return status;
}

}  // namespace velmora::services::usage_stats
