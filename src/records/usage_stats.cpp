/*
 * Turns sums over the request log into the figures of the usage screens, and compiles the readers
 * and writers of those records. The three row builders format costs through money_text, and the
 * summary and provider builders share success_rate, so equal inputs give equal figures on each
 * screen. No function keeps state between calls, and zero requests give zero rates and averages
 * instead of a division by zero.
 */
#include <cmath>
#include <cstdio>
#include <limits>

#include "records/usage_stats_fields.hpp"

namespace velmora::records {

std::string money_text(double amount) {
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%.6f", amount);
  // snprintf returns the full length without the terminator, so a result of 64 or more means the
  // text was cut: 1e55 needs 63 characters and fits, 1e56 needs 64 and does not.
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
  // Only an amount far beyond any real spending is this long.
  std::string wide(static_cast<std::size_t>(n > 0 ? n : 0) + 1, '\0');
  std::snprintf(wide.data(), wide.size(), "%.6f", amount);
  // Drops the place reserved for the terminator. If formatting failed, that was the only character
  // and the result is empty.
  wide.pop_back();
  return wide;
}

float success_rate(std::uint64_t successes, std::uint64_t requests) {
  if (requests == 0) return 0.0f;
  // Converting before dividing keeps the fraction: 3 of 4 gives 75, where integer division would
  // give 0.
  return static_cast<float>(successes) / static_cast<float>(requests) * 100.0f;
}

UsageSummary usage_summary_from_sums(std::uint64_t requests, double cost, std::uint64_t input, std::uint64_t output,
                                     std::uint64_t cache_creation, std::uint64_t cache_read,
                                     std::uint64_t successes) {
  UsageSummary s;
  s.total_requests = requests;
  s.total_cost = money_text(cost);
  s.total_input_tokens = input;
  s.total_output_tokens = output;
  s.total_cache_creation_tokens = cache_creation;
  s.total_cache_read_tokens = cache_read;
  s.real_total_tokens = input + output + cache_creation + cache_read;
  // Output tokens are not prompt-side, so they stay out of the share.
  const double prompt_side =
      static_cast<double>(input) + static_cast<double>(cache_creation) + static_cast<double>(cache_read);
  // A fraction from 0 to 1, unlike success_rate, which is a percentage. With input 600, cache
  // creation 100 and cache read 300 it is 300 / 1000 = 0.3; with no prompt-side tokens it is 0.
  s.cache_hit_rate = prompt_side > 0 ? static_cast<double>(cache_read) / prompt_side : 0.0;
  s.success_rate = success_rate(successes, requests);
  return s;
}

ModelUsageStats map_model_stats_row(std::string model, std::uint64_t requests, std::uint64_t tokens, double cost) {
  ModelUsageStats s;
  s.model = std::move(model);
  s.request_count = requests;
  s.total_tokens = tokens;
  s.total_cost = money_text(cost);
  // The average comes from the unrounded cost, not from the total's text: a cost of 1 over 3
  // requests gives 0.333333.
  s.avg_cost_per_request = money_text(requests > 0 ? cost / static_cast<double>(requests) : 0.0);
  return s;
}

ProviderUsageStats map_provider_stats_row(std::string provider_id, std::string provider_name, std::uint64_t requests,
                                          std::uint64_t tokens, double cost, std::uint64_t successes,
                                          double avg_latency) {
  ProviderUsageStats s;
  s.provider_id = std::move(provider_id);
  s.provider_name = std::move(provider_name);
  s.request_count = requests;
  s.total_tokens = tokens;
  s.total_cost = money_text(cost);
  s.success_rate = success_rate(successes, requests);
  // The largest 64-bit count has no exact double, so the limit is 2^64 itself and the test below
  // uses >=. Converting a double at or above it would be undefined behaviour.
  constexpr double kTop = 18446744073709551616.0;  // 2^64
  // Written as a negated comparison because a NaN fails every ordering test and so lands here,
  // before the cast.
  if (!(avg_latency > 0)) s.avg_latency_ms = 0;
  else if (avg_latency >= kTop) s.avg_latency_ms = std::numeric_limits<std::uint64_t>::max();
  else s.avg_latency_ms = static_cast<std::uint64_t>(avg_latency);
  return s;
}

// Each line matches an extern declaration in usage_stats.hpp; dropping one can leave its users
// with unresolved symbols at link time.
template struct RecordIO<UsageSummary>;
template struct RecordIO<AppUsageSummary>;
template struct RecordIO<DailyUsage>;
template struct RecordIO<ModelUsageStats>;
template struct RecordIO<ProviderUsageStats>;
template struct RecordIO<RequestLogDetail>;
template struct RecordIO<RequestLogPage>;
template struct RecordIO<ProviderLimitStatus>;
template struct RecordIO<ModelPricing>;
template struct RecordIO<DataSourceStats>;
template struct RecordIO<SessionUsageSyncResult>;

}  // namespace velmora::records
