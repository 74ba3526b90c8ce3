#pragma once
// The usage statistics over the request log and its daily roll-ups: the
// totals, the totals per tool, per model and per provider, the hourly and
// daily trend, the request-log browser, the usage per data source and the
// spending of one provider. Every statistic reads the live rows and the
// roll-ups together (the browser and the data sources only the live rows)
// and leaves out session-imported rows that repeat a proxied request.
//
// Each query holds the database lock for all its statements, so its parts
// see one state of the tables.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "database/dao/store.hpp"
#include "records/command_args.hpp"
#include "records/usage_stats.hpp"

namespace velmora::database {

// The filters of the statistics; an absent one filters nothing. Start and
// end are Unix seconds, both inclusive.
struct UsageFilters {
  std::optional<std::int64_t> start_date;
  std::optional<std::int64_t> end_date;
  std::optional<std::string> app_type;
  std::optional<std::string> provider_name;
  std::optional<std::string> model;
};

// The whole local days a range covers, which are the only days the roll-ups
// may answer for. `none`: no whole day at all.
struct RollupDays {
  bool none = false;
  std::optional<std::string> first;
  std::optional<std::string> last;
};
Result<RollupDays> rollup_day_bounds(std::optional<std::int64_t> start, std::optional<std::int64_t> end);

// An instant in local time as RFC 3339 with seconds and the numeric offset
// ("2024-06-15T12:00:00+02:00"); "无法解析本地时间戳: {}" when the zone cannot
// show it.
Result<std::string> local_rfc3339(std::int64_t unix_seconds);

// Re-prices one listed row on the locked connection (the cost backfill's
// recompute): true when it computed and stored new costs.
using LogRowRepricer = std::function<Result<bool>(Connection&, records::RequestLogDetail&)>;

// What one provider of one tool spent today and this month (local time),
// with its stored `meta` text. Failures of the reads give none and 0.
struct ProviderSpending {
  std::optional<std::string> meta;
  double today = 0;
  double this_month = 0;
};

class UsageStatsStore : public Store {
 public:
  using Store::Store;

  // Answers every statistic from the rows alone, never from the hourly sums
  // (usage_sums.hpp); the two must agree.
  UsageStatsStore& from_rows_only() noexcept {
    rows_only_ = true;
    return *this;
  }

  // Builds the hourly sums now, when they are missing or may be stale,
  // instead of on the first statistic that needs them. True when they may
  // answer.
  Result<bool> prepare_sums() const;

  Result<records::UsageSummary> query_usage_summary(const UsageFilters& filters) const;
  // Per tool, Claude Desktop counted as Claude; `filters.app_type` is not
  // used. Largest real total first.
  Result<std::vector<records::AppUsageSummary>> query_usage_summary_by_app(const UsageFilters& filters) const;
  Result<std::vector<records::ModelUsageStats>> query_model_stats(const UsageFilters& filters) const;
  Result<std::vector<records::ProviderUsageStats>> query_provider_stats(const UsageFilters& filters) const;

  // Hourly buckets for a range of up to a day, local days for a longer one;
  // every bucket listed. Without an end the range ends at `now`.
  Result<std::vector<records::DailyUsage>> query_usage_trends(const UsageFilters& filters) const;
  Result<std::vector<records::DailyUsage>> query_usage_trends_at(const UsageFilters& filters,
                                                                 std::int64_t now) const;

  // One page of the browser, newest first; each row goes through `reprice`
  // (when given) before it is returned.
  Result<records::RequestLogPage> query_request_logs(const records::LogFilters& filters, std::uint32_t page,
                                                     std::uint32_t page_size, const LogRowRepricer& reprice) const;
  // One request by its id, duplicates included; none for an unknown id.
  Result<std::optional<records::RequestLogDetail>> query_request_detail(const std::string& request_id,
                                                                        const LogRowRepricer& reprice) const;

  Result<std::vector<records::DataSourceStats>> get_usage_data_sources() const;

  Result<ProviderSpending> provider_spending(const std::string& provider_id, const std::string& app_type) const;

 private:
  // Whether the sums answer a statistic that needs the key of `level` (none:
  // the sums cannot), building them first when needed.
  bool sums_answer(Connection& conn, std::optional<int> level) const;

  bool rows_only_ = false;
};

// ---- for the cost backfill, on a connection whose lock the caller holds

// The log rows that have tokens but no positive total cost, in the
// database's order, without the provider's display name.
Result<std::vector<records::RequestLogDetail>> select_unpriced_log_rows(Connection& conn);
// Stores the row's five cost texts; "更新请求成本失败: {}" on failure.
Result<void> store_log_costs(Connection& conn, const records::RequestLogDetail& row);

}  // namespace velmora::database
