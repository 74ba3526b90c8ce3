// The usage statistics records: written keys and their order, the keys left
// out or written as null, and the derived figures (rates, averages, money).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/usage_stats.hpp"

namespace velmora::records {
namespace {

// Each test fills a record, through a builder function or by hand, and compares its JSON text with
// the full expected string, so that a changed key, order or number format shows up. Money is text
// with six decimals, while rates are numbers. The edge inputs are those a division or a cast would
// stumble over: zero requests, no prompt-side tokens, and latencies that are negative, not a
// number or too large.
TEST(UsageStatsRecords, MoneyTextRoundsToSixDecimals) {
  // The seventh decimal decides the rounding: 1234567.1234567 ends in .123457, and 0.0000004
  // vanishes to zero. The sum 0.1 + 0.2 is not exactly 0.3 in binary, and the rounding hides that.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.000000"},          {1.0 / 3.0, "0.333333"}, {2.0 / 3.0, "0.666667"},
      {0.0000004, "0.000000"},    {12.5, "12.500000"},     {1234567.1234567, "1234567.123457"},
      {0.1 + 0.2, "0.300000"},
  };
  for (const auto& [amount, text] : cases) EXPECT_EQ(money_text(amount), text) << amount;
  // Far beyond any spending, still the full digits.
  EXPECT_EQ(money_text(1e30).size(), std::string("1000000000000000019884624838656.000000").size());
}

TEST(UsageStatsRecords, SummaryFromSums) {
  // Nothing at all: the zero form.
  EXPECT_EQ(to_compact(usage_summary_from_sums(0, 0, 0, 0, 0, 0, 0)),
            R"({"totalRequests":0,"totalCost":"0.000000","totalInputTokens":0,"totalOutputTokens":0,)"
            R"("totalCacheCreationTokens":0,"totalCacheReadTokens":0,"successRate":0.0,"realTotalTokens":0,)"
            R"("cacheHitRate":0.0})");
  // 4 requests, 3 good; output is not prompt-side.
  auto s = usage_summary_from_sums(4, 1.25, 100, 7000, 100, 200, 3);
  // Three successes in four requests, as a percentage and not a fraction.
  EXPECT_EQ(s.success_rate, 75.0f);
  // All four token sums count here: 100 + 7000 + 100 + 200.
  EXPECT_EQ(s.real_total_tokens, 7400u);
  // Cache reads over the prompt side: 200 / (100 + 100 + 200). With the 7000 output tokens in the
  // divisor, the rate would drop to about 0.03.
  EXPECT_DOUBLE_EQ(s.cache_hit_rate, 0.5);
  EXPECT_EQ(s.total_cost, "1.250000");
  // Only output tokens: no cache share.
  auto only_output = usage_summary_from_sums(1, 0, 0, 50, 0, 0, 1);
  // The prompt side is zero here, and a plain 0 / 0 would give NaN, which JSON cannot hold as a
  // number.
  EXPECT_EQ(only_output.cache_hit_rate, 0.0);
  EXPECT_EQ(only_output.real_total_tokens, 50u);
  // A 32-bit rate keeps its own shortest digits.
  EXPECT_NE(to_compact(usage_summary_from_sums(3, 0, 0, 0, 0, 0, 2)).find(R"("successRate":66.66667)"),
            std::string::npos);
}

TEST(UsageStatsRecords, ModelAndProviderRows) {
  auto m = map_model_stats_row("gpt-5", 3, 900, 1.0);
  EXPECT_EQ(to_compact(m),
            R"({"model":"gpt-5","requestCount":3,"totalTokens":900,"totalCost":"1.000000","avgCostPerRequest":"0.333333"})");
  // With no requests the average is written as zero instead of being divided by zero.
  EXPECT_EQ(map_model_stats_row("x", 0, 0, 0).avg_cost_per_request, "0.000000");

  // The fraction is cut off, not rounded: 120.9 gives 120. Negative and NaN averages give 0, and
  // one too large for 64 bits gives the largest value. A bare cast to an unsigned integer would be
  // undefined for -5, NaN and 1e30.
  const std::pair<double, std::uint64_t> latencies[] = {
      {120.9, 120},
      {-5, 0},
      {std::nan(""), 0},
      {1e30, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& [average, expected] : latencies)
    EXPECT_EQ(map_provider_stats_row("p", "P", 2, 10, 0, 1, average).avg_latency_ms, expected) << average;
  EXPECT_EQ(to_compact(map_provider_stats_row("p1", "Main", 4, 10, 0.5, 3, 120)),
            R"({"providerId":"p1","providerName":"Main","requestCount":4,"totalTokens":10,"totalCost":"0.500000",)"
            R"("successRate":75.0,"avgLatencyMs":120})");
}

TEST(UsageStatsRecords, RequestLogDetailAbsentKeys) {
  // costMultiplier is not set below, so the "1" in the expected text is the record's own default,
  // as are the zeros of the counts.
  RequestLogDetail d;
  d.request_id = "r1";
  d.provider_id = "_session";
  d.app_type = "claude";
  d.model = "m";
  d.input_cost_usd = d.output_cost_usd = d.cache_read_cost_usd = d.cache_creation_cost_usd = d.total_cost_usd = "0";
  d.input_token_semantics = 2;
  // No display name, request model, data source or pricing model: keys left
  // out; the timings and the error message are null; the semantics never
  // appears.
  EXPECT_EQ(to_compact(d),
            R"({"requestId":"r1","providerId":"_session","appType":"claude","model":"m","costMultiplier":"1",)"
            R"("inputTokens":0,"outputTokens":0,"cacheReadTokens":0,"cacheCreationTokens":0,"inputCostUsd":"0",)"
            R"("outputCostUsd":"0","cacheReadCostUsd":"0","cacheCreationCostUsd":"0","totalCostUsd":"0",)"
            R"("isStreaming":false,"latencyMs":0,"firstTokenMs":null,"durationMs":null,"statusCode":0,)"
            R"("errorMessage":null,"createdAt":0})");
  d.provider_name = "Claude (Session)";
  d.data_source = "session_log";
  d.pricing_model = "p";
  d.request_model = "rm";
  d.first_token_ms = 5;
  const std::string json = to_compact(d);
  // The raw string needs its own delimiter because the text itself holds a parenthesis followed by
  // a quote, which would end a plain one.
  EXPECT_NE(json.find(R"j("providerName":"Claude (Session)","appType")j"), std::string::npos);
  // The searches take in neighbouring keys, so they check the place of each optional key as well
  // as its presence.
  EXPECT_NE(json.find(R"("model":"m","requestModel":"rm","costMultiplier")"), std::string::npos);
  EXPECT_NE(json.find(R"("createdAt":0,"dataSource":"session_log","pricingModel":"p"})"), std::string::npos);
  // Searched without its first letter, so the key is caught whether written with a small or a
  // capital S.
  EXPECT_EQ(json.find("emantics"), std::string::npos);
}

TEST(UsageStatsRecords, LimitStatusWritesAbsentLimitsAsNull) {
  // Only the id is set. The usage texts start as "0.000000" and not empty, and unlike the optional
  // keys of the request log, an absent limit keeps its key.
  ProviderLimitStatus s;
  s.provider_id = "p";
  EXPECT_EQ(to_compact(s),
            R"({"providerId":"p","dailyUsage":"0.000000","dailyLimit":null,"dailyExceeded":false,)"
            R"("monthlyUsage":"0.000000","monthlyLimit":null,"monthlyExceeded":false})");
  // The values are given by position, so they depend on the order in which the record declares its
  // fields.
  SessionUsageSyncResult r{1, 2, 3, {"a"}};
  EXPECT_EQ(to_compact(r), R"({"imported":1,"skipped":2,"filesScanned":3,"errors":["a"]})");
}

}  // namespace
}  // namespace velmora::records
