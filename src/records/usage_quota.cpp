/*
 * Emits the reader and writer code of the usage and quota records; the extern template
 * declarations in usage_quota.hpp keep other units from instantiating it implicitly. A record
 * added there needs a field table and a line here.
 */
#include "records/usage_quota_fields.hpp"

namespace velmora::records {

template struct RecordIO<RequestConfig>;
template struct RecordIO<UsageData>;
template struct RecordIO<UsageResult>;
template struct RecordIO<CodexTokens>;
template struct RecordIO<CodexAuthJson>;
template struct RecordIO<CodexRateLimitWindow>;
template struct RecordIO<CodexRateLimit>;
template struct RecordIO<CodexUsageResponse>;
template struct RecordIO<ClaudeOAuthEntry>;
template struct RecordIO<ApiUsageWindow>;
template struct RecordIO<ApiExtraUsage>;
template struct RecordIO<GeminiOAuthCredsFile>;
template struct RecordIO<GeminiLoadCodeAssistResponse>;
template struct RecordIO<GeminiBucketInfo>;
template struct RecordIO<GeminiQuotaResponse>;

}  // namespace velmora::records
