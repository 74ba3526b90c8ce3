/*
 * Pairs the members of each usage statistics record with the camelCase names they go by outside
 * the program. Each Record specialization holds a constexpr tuple of entries, an entry being a
 * quoted name and a pointer to member, so generic code can walk a record at compile time and the
 * structs need no conversion code of their own. The compiler checks the pointer but not the
 * string: a renamed member fails to build until its entry follows, while an edited string silently
 * changes the external name. A specialization must be declared before anything instantiates Record
 * for that type.
 */
#pragma once
// The field tables of the usage statistics records. Included by
// usage_stats.cpp, which instantiates their readers and writers, and by
// tests.

#include "records/usage_stats.hpp"

namespace velmora::records {

template <>
struct Record<UsageSummary> {
  using T = UsageSummary;
  // A static constexpr data member is implicitly inline, so several source files can include this
  // header without duplicate definitions. The tuple's type is deduced from its entries, so adding
  // or reordering one changes the type of the table but not the layout of the struct.
  static constexpr auto fields = std::tuple{
      field("totalRequests", &T::total_requests),
      field("totalCost", &T::total_cost),
      field("totalInputTokens", &T::total_input_tokens),
      field("totalOutputTokens", &T::total_output_tokens),
      field("totalCacheCreationTokens", &T::total_cache_creation_tokens),
      field("totalCacheReadTokens", &T::total_cache_read_tokens),
      field("successRate", &T::success_rate),
      field("realTotalTokens", &T::real_total_tokens),
      field("cacheHitRate", &T::cache_hit_rate),
  };
};

template <>
struct Record<AppUsageSummary> {
  using T = AppUsageSummary;
  // The summary is a single entry, so its totals belong under the "summary" key and are not spread
  // out beside "appType".
  static constexpr auto fields = std::tuple{
      field("appType", &T::app_type),
      field("summary", &T::summary),
  };
};

template <>
struct Record<DailyUsage> {
  using T = DailyUsage;
  // The count of requests is "requestCount" here but "totalRequests" in UsageSummary, while the
  // cost and the four token totals share their names with it. Code that handles both records
  // cannot use one key for the count.
  static constexpr auto fields = std::tuple{
      field("date", &T::date),
      field("requestCount", &T::request_count),
      field("totalCost", &T::total_cost),
      field("totalTokens", &T::total_tokens),
      field("totalInputTokens", &T::total_input_tokens),
      field("totalOutputTokens", &T::total_output_tokens),
      field("totalCacheCreationTokens", &T::total_cache_creation_tokens),
      field("totalCacheReadTokens", &T::total_cache_read_tokens),
  };
};

template <>
struct Record<ModelUsageStats> {
  using T = ModelUsageStats;
  // The cost key is "totalCost", without the "Usd" ending that the request log and the data source
  // table use.
  static constexpr auto fields = std::tuple{
      field("model", &T::model),
      field("requestCount", &T::request_count),
      field("totalTokens", &T::total_tokens),
      field("totalCost", &T::total_cost),
      field("avgCostPerRequest", &T::avg_cost_per_request),
  };
};

template <>
struct Record<ProviderUsageStats> {
  using T = ProviderUsageStats;
  static constexpr auto fields = std::tuple{
      field("providerId", &T::provider_id),
      field("providerName", &T::provider_name),
      field("requestCount", &T::request_count),
      field("totalTokens", &T::total_tokens),
      field("totalCost", &T::total_cost),
      field("successRate", &T::success_rate),
      field("avgLatencyMs", &T::avg_latency_ms),
  };
};

// The input-token semantics is not a field: it is never written.
template <>
struct Record<RequestLogDetail> {
  using T = RequestLogDetail;
  // Three entries, first_token_ms, duration_ms and error_message, carry write_always(); the others
  // keep the default behaviour of field(). Keep the marker when moving or renaming one of these
  // entries, since nothing in the struct itself records it.
  static constexpr auto fields = std::tuple{
      field("requestId", &T::request_id),
      field("providerId", &T::provider_id),
      field("providerName", &T::provider_name),
      field("appType", &T::app_type),
      field("model", &T::model),
      field("requestModel", &T::request_model),
      field("costMultiplier", &T::cost_multiplier),
      field("inputTokens", &T::input_tokens),
      field("outputTokens", &T::output_tokens),
      field("cacheReadTokens", &T::cache_read_tokens),
      field("cacheCreationTokens", &T::cache_creation_tokens),
      field("inputCostUsd", &T::input_cost_usd),
      field("outputCostUsd", &T::output_cost_usd),
      field("cacheReadCostUsd", &T::cache_read_cost_usd),
      field("cacheCreationCostUsd", &T::cache_creation_cost_usd),
      field("totalCostUsd", &T::total_cost_usd),
      field("isStreaming", &T::is_streaming),
      field("latencyMs", &T::latency_ms),
      field("firstTokenMs", &T::first_token_ms).write_always(),
      field("durationMs", &T::duration_ms).write_always(),
      field("statusCode", &T::status_code),
      field("errorMessage", &T::error_message).write_always(),
      field("createdAt", &T::created_at),
      field("dataSource", &T::data_source),
      field("pricingModel", &T::pricing_model),
  };
};

template <>
struct Record<RequestLogPage> {
  using T = RequestLogPage;
  static constexpr auto fields = std::tuple{
      field("data", &T::data),
      field("total", &T::total),
      field("page", &T::page),
      field("pageSize", &T::page_size),
  };
};

template <>
struct Record<ProviderLimitStatus> {
  using T = ProviderLimitStatus;
  // The daily and monthly entries mirror each other, and only the two limits carry write_always().
  // A change to one period's entries usually has to be made to the other's as well.
  static constexpr auto fields = std::tuple{
      field("providerId", &T::provider_id),
      field("dailyUsage", &T::daily_usage),
      field("dailyLimit", &T::daily_limit).write_always(),
      field("dailyExceeded", &T::daily_exceeded),
      field("monthlyUsage", &T::monthly_usage),
      field("monthlyLimit", &T::monthly_limit).write_always(),
      field("monthlyExceeded", &T::monthly_exceeded),
  };
};

template <>
struct Record<ModelPricing> {
  using T = ModelPricing;
  // Cache read comes before cache creation here and in RequestLogDetail, but after it in
  // UsageSummary and DailyUsage. Each entry ties its own name to its own member, so match them by
  // name, not by position, when copying between tables.
  static constexpr auto fields = std::tuple{
      field("modelId", &T::model_id),
      field("displayName", &T::display_name),
      field("inputCostPerMillion", &T::input_cost_per_million),
      field("outputCostPerMillion", &T::output_cost_per_million),
      field("cacheReadCostPerMillion", &T::cache_read_cost_per_million),
      field("cacheCreationCostPerMillion", &T::cache_creation_cost_per_million),
  };
};

template <>
struct Record<DataSourceStats> {
  using T = DataSourceStats;
  // The key is "totalCostUsd", whereas the per-day, per-model and per-provider tables say
  // "totalCost".
  static constexpr auto fields = std::tuple{
      field("dataSource", &T::data_source),
      field("requestCount", &T::request_count),
      field("totalCostUsd", &T::total_cost_usd),
  };
};

template <>
struct Record<SessionUsageSyncResult> {
  using T = SessionUsageSyncResult;
  static constexpr auto fields = std::tuple{
      field("imported", &T::imported),
      field("skipped", &T::skipped),
      field("filesScanned", &T::files_scanned),
      field("errors", &T::errors),
  };
};

}  // namespace velmora::records
