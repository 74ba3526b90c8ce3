#pragma once
// What the balance and quota queries read but do not own: the request and
// result lines of a usage script, the credential files of the Codex, Claude
// Code and Gemini command-line tools, and the usage and quota answers of the
// subscription services. These documents vary in shape, so nearly every key
// may be absent or null.
//
// Token values are the user's secrets: they are carried as opaque strings
// and must never reach a log line.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/io.hpp"

namespace velmora::records {

// The HTTP request a usage script asks to be sent. The method is checked by
// the caller, not here.
struct RequestConfig {
  static constexpr std::string_view record_name = "RequestConfig";
  std::string url;
  std::string method;
  OrderedMap<std::string> headers;
  std::optional<std::string> body;
};

// One result line of a usage, balance or plan query.
struct UsageData {
  static constexpr std::string_view record_name = "UsageData";
  std::optional<std::string> plan_name;
  std::optional<std::string> extra;
  std::optional<bool> is_valid;
  std::optional<std::string> invalid_message;
  std::optional<double> total;
  std::optional<double> used;
  std::optional<double> remaining;
  std::optional<std::string> unit;
};

// The answer of every usage, balance or plan query: `data` on success, an
// `error` text on failure. Written to the interface and the usage cache,
// never read back.
struct UsageResult {
  static constexpr std::string_view record_name = "UsageResult";
  bool success = false;
  std::optional<std::vector<UsageData>> data;
  std::optional<std::string> error;
};

// The tokens of the Codex tool's `auth.json`; its other token keys are
// skipped.
struct CodexTokens {
  static constexpr std::string_view record_name = "CodexTokens";
  std::optional<std::string> access_token;
  std::optional<std::string> account_id;
};

// The Codex tool's `auth.json`; its other keys (such as the API key entry)
// are skipped.
struct CodexAuthJson {
  static constexpr std::string_view record_name = "CodexAuthJson";
  std::optional<std::string> auth_mode;
  std::optional<CodexTokens> tokens;
  std::optional<std::string> last_refresh;
};

struct CodexRateLimitWindow {
  static constexpr std::string_view record_name = "CodexRateLimitWindow";
  std::optional<double> used_percent;
  std::optional<std::int64_t> limit_window_seconds;
  std::optional<std::int64_t> reset_at;
};

struct CodexRateLimit {
  static constexpr std::string_view record_name = "CodexRateLimit";
  std::optional<CodexRateLimitWindow> primary_window;
  std::optional<CodexRateLimitWindow> secondary_window;
};

struct CodexUsageResponse {
  static constexpr std::string_view record_name = "CodexUsageResponse";
  std::optional<CodexRateLimit> rate_limit;
};

// Claude Code's OAuth entry; `expires_at` is held as given (a number or a
// string) and interpreted by the caller.
struct ClaudeOAuthEntry {
  static constexpr std::string_view record_name = "ClaudeOAuthEntry";
  std::optional<std::string> access_token;
  std::optional<boost::json::value> expires_at;
};

// One window of the Claude subscription usage answer.
struct ApiUsageWindow {
  static constexpr std::string_view record_name = "ApiUsageWindow";
  std::optional<double> utilization;
  std::optional<std::string> resets_at;
};

// The extra-usage credits of a Claude subscription.
struct ApiExtraUsage {
  static constexpr std::string_view record_name = "ApiExtraUsage";
  std::optional<bool> is_enabled;
  std::optional<double> monthly_limit;
  std::optional<double> used_credits;
  std::optional<double> utilization;
  std::optional<std::string> currency;
};

// The Gemini tool's OAuth credentials file; `expiry_date` in unix
// milliseconds.
struct GeminiOAuthCredsFile {
  static constexpr std::string_view record_name = "GeminiOAuthCredsFile";
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expiry_date;
};

// The Cloud project is a string or an object; the caller picks its id.
struct GeminiLoadCodeAssistResponse {
  static constexpr std::string_view record_name = "GeminiLoadCodeAssistResponse";
  std::optional<boost::json::value> cloudaicompanion_project;
};

struct GeminiBucketInfo {
  static constexpr std::string_view record_name = "GeminiBucketInfo";
  std::optional<double> remaining_fraction;
  std::optional<std::string> reset_time;
  std::optional<std::string> model_id;
};

struct GeminiQuotaResponse {
  static constexpr std::string_view record_name = "GeminiQuotaResponse";
  std::optional<std::vector<GeminiBucketInfo>> buckets;
};

// ---------------------------------------------------------------- readers and writers (usage_quota.cpp)

extern template struct RecordIO<RequestConfig>;
extern template struct RecordIO<UsageData>;
extern template struct RecordIO<UsageResult>;
extern template struct RecordIO<CodexTokens>;
extern template struct RecordIO<CodexAuthJson>;
extern template struct RecordIO<CodexRateLimitWindow>;
extern template struct RecordIO<CodexRateLimit>;
extern template struct RecordIO<CodexUsageResponse>;
extern template struct RecordIO<ClaudeOAuthEntry>;
extern template struct RecordIO<ApiUsageWindow>;
extern template struct RecordIO<ApiExtraUsage>;
extern template struct RecordIO<GeminiOAuthCredsFile>;
extern template struct RecordIO<GeminiLoadCodeAssistResponse>;
extern template struct RecordIO<GeminiBucketInfo>;
extern template struct RecordIO<GeminiQuotaResponse>;

}  // namespace velmora::records
