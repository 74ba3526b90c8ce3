#pragma once
// What the usage screens receive: the totals, trends, per-model and
// per-provider figures of the request log, one logged request in full, a
// page of the request-log browser, a provider's spending against its
// limits, the model price list and the usage per data source. All of them
// are only written; money is carried as text with six decimals, except the
// cost columns of a logged request, which are the stored texts unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/io.hpp"

namespace velmora::records {

struct UsageSummary {
  static constexpr std::string_view record_name = "UsageSummary";
  std::uint64_t total_requests = 0;
  std::string total_cost = "0.000000";
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  std::uint64_t total_cache_creation_tokens = 0;
  std::uint64_t total_cache_read_tokens = 0;
  float success_rate = 0;
  std::uint64_t real_total_tokens = 0;
  double cache_hit_rate = 0;
};

struct AppUsageSummary {
  static constexpr std::string_view record_name = "AppUsageSummary";
  std::string app_type;
  UsageSummary summary;
};

// One bucket of a trend: an hour or a local day, labelled by its start.
struct DailyUsage {
  static constexpr std::string_view record_name = "DailyUsage";
  std::string date;
  std::uint64_t request_count = 0;
  std::string total_cost = "0.000000";
  std::uint64_t total_tokens = 0;
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  std::uint64_t total_cache_creation_tokens = 0;
  std::uint64_t total_cache_read_tokens = 0;
};

struct ModelUsageStats {
  static constexpr std::string_view record_name = "ModelUsageStats";
  std::string model;
  std::uint64_t request_count = 0;
  std::uint64_t total_tokens = 0;
  std::string total_cost = "0.000000";
  std::string avg_cost_per_request = "0.000000";
};

struct ProviderUsageStats {
  static constexpr std::string_view record_name = "ProviderUsageStats";
  std::string provider_id;
  std::string provider_name;
  std::uint64_t request_count = 0;
  std::uint64_t total_tokens = 0;
  std::string total_cost = "0.000000";
  float success_rate = 0;
  std::uint64_t avg_latency_ms = 0;
};

// One logged request. `input_token_semantics` travels with the row for the
// re-pricing and is never written.
struct RequestLogDetail {
  static constexpr std::string_view record_name = "RequestLogDetail";
  std::string request_id;
  std::string provider_id;
  std::optional<std::string> provider_name;
  std::string app_type;
  std::string model;
  std::optional<std::string> request_model;
  std::string cost_multiplier = "1";
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t cache_read_tokens = 0;
  std::uint32_t cache_creation_tokens = 0;
  std::string input_cost_usd;
  std::string output_cost_usd;
  std::string cache_read_cost_usd;
  std::string cache_creation_cost_usd;
  std::string total_cost_usd;
  bool is_streaming = false;
  std::uint64_t latency_ms = 0;
  std::optional<std::uint64_t> first_token_ms;
  std::optional<std::uint64_t> duration_ms;
  std::uint16_t status_code = 0;
  std::optional<std::string> error_message;
  std::int64_t created_at = 0;
  std::optional<std::string> data_source;
  std::optional<std::string> pricing_model;
  std::int64_t input_token_semantics = 0;
};

struct RequestLogPage {
  static constexpr std::string_view record_name = "RequestLogPage";
  std::vector<RequestLogDetail> data;
  std::uint32_t total = 0;
  std::uint32_t page = 0;
  std::uint32_t page_size = 0;
};

struct ProviderLimitStatus {
  static constexpr std::string_view record_name = "ProviderLimitStatus";
  std::string provider_id;
  std::string daily_usage = "0.000000";
  std::optional<std::string> daily_limit;
  bool daily_exceeded = false;
  std::string monthly_usage = "0.000000";
  std::optional<std::string> monthly_limit;
  bool monthly_exceeded = false;
};

// One row of the model price table; prices in USD per million tokens.
struct ModelPricing {
  static constexpr std::string_view record_name = "ModelPricing";
  std::string model_id;
  std::string display_name;
  std::string input_cost_per_million;
  std::string output_cost_per_million;
  std::string cache_read_cost_per_million;
  std::string cache_creation_cost_per_million;
};

struct DataSourceStats {
  static constexpr std::string_view record_name = "DataSourceStats";
  std::string data_source;
  std::int64_t request_count = 0;
  std::string total_cost_usd = "0.000000";
};

// What one or several session-usage imports did.
struct SessionUsageSyncResult {
  static constexpr std::string_view record_name = "SessionUsageSyncResult";
  std::uint32_t imported = 0;
  std::uint32_t skipped = 0;
  std::uint32_t files_scanned = 0;
  std::vector<std::string> errors;
};

// ---------------------------------------------------------------- derivations (usage_stats.cpp)

// A dollar amount as the usage screens show it: rounded to six decimals.
std::string money_text(double amount);

// `successRate`: successes per hundred requests in 32-bit arithmetic; 0
// without requests.
float success_rate(std::uint64_t successes, std::uint64_t requests);

// The totals of a range from its seven sums.
UsageSummary usage_summary_from_sums(std::uint64_t requests, double cost, std::uint64_t input, std::uint64_t output,
                                     std::uint64_t cache_creation, std::uint64_t cache_read, std::uint64_t successes);

ModelUsageStats map_model_stats_row(std::string model, std::uint64_t requests, std::uint64_t tokens, double cost);

// The average latency is cut to a whole count; a negative or non-number
// average gives 0, one beyond the range the largest count.
ProviderUsageStats map_provider_stats_row(std::string provider_id, std::string provider_name, std::uint64_t requests,
                                          std::uint64_t tokens, double cost, std::uint64_t successes,
                                          double avg_latency);

// ---------------------------------------------------------------- readers and writers (usage_stats.cpp)

extern template struct RecordIO<UsageSummary>;
extern template struct RecordIO<AppUsageSummary>;
extern template struct RecordIO<DailyUsage>;
extern template struct RecordIO<ModelUsageStats>;
extern template struct RecordIO<ProviderUsageStats>;
extern template struct RecordIO<RequestLogDetail>;
extern template struct RecordIO<RequestLogPage>;
extern template struct RecordIO<ProviderLimitStatus>;
extern template struct RecordIO<ModelPricing>;
extern template struct RecordIO<DataSourceStats>;
extern template struct RecordIO<SessionUsageSyncResult>;

}  // namespace velmora::records
