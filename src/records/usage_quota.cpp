#include "records/usage_quota.hpp"

#include "records/registry.hpp"

namespace velmora::records {

void add_usage_quota_records(std::vector<RecordEntry>& out) {
  out.push_back(entry<RequestConfig>("RequestConfig"));
  out.push_back(entry<UsageData>("UsageData"));
  out.push_back(entry<UsageResult>("UsageResult"));
  out.push_back(entry<CodexAuthJson>("CodexAuthJson"));
  out.push_back(entry<CodexTokens>("CodexTokens"));
  out.push_back(entry<CodexUsageResponse>("CodexUsageResponse"));
  out.push_back(entry<CodexRateLimit>("CodexRateLimit"));
  out.push_back(entry<CodexRateLimitWindow>("CodexRateLimitWindow"));
  out.push_back(entry<ClaudeOAuthEntry>("ClaudeOAuthEntry"));
  out.push_back(entry<ApiUsageWindow>("ApiUsageWindow"));
  out.push_back(entry<ApiExtraUsage>("ApiExtraUsage"));
  out.push_back(entry<GeminiOAuthCredsFile>("GeminiOAuthCredsFile"));
  out.push_back(entry<GeminiLoadCodeAssistResponse>("GeminiLoadCodeAssistResponse"));
  out.push_back(entry<GeminiQuotaResponse>("GeminiQuotaResponse"));
  out.push_back(entry<GeminiBucketInfo>("GeminiBucketInfo"));
}

}  // namespace velmora::records
