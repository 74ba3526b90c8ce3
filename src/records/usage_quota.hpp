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

#include "records/codec.hpp"

namespace velmora::records {

// The HTTP request a usage script asks to be sent. The method is checked by
// the caller, not here.
struct RequestConfig {
  std::string url;
  std::string method;
  OrderedMap<std::string> headers;
  std::optional<std::string> body;
};

// One result line of a usage, balance or plan query.
struct UsageData {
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
  bool success = false;
  std::optional<std::vector<UsageData>> data;
  std::optional<std::string> error;
};

// The tokens of the Codex tool's `auth.json`; its other token keys are
// skipped.
struct CodexTokens {
  std::optional<std::string> access_token;
  std::optional<std::string> account_id;
};

// The Codex tool's `auth.json`; its other keys (such as the API key entry)
// are skipped.
struct CodexAuthJson {
  std::optional<std::string> auth_mode;
  std::optional<CodexTokens> tokens;
  std::optional<std::string> last_refresh;
};

struct CodexRateLimitWindow {
  std::optional<double> used_percent;
  std::optional<std::int64_t> limit_window_seconds;
  std::optional<std::int64_t> reset_at;
};

struct CodexRateLimit {
  std::optional<CodexRateLimitWindow> primary_window;
  std::optional<CodexRateLimitWindow> secondary_window;
};

struct CodexUsageResponse {
  std::optional<CodexRateLimit> rate_limit;
};

// Claude Code's OAuth entry; `expires_at` is held as given (a number or a
// string) and interpreted by the caller.
struct ClaudeOAuthEntry {
  std::optional<std::string> access_token;
  std::optional<boost::json::value> expires_at;
};

// One window of the Claude subscription usage answer.
struct ApiUsageWindow {
  std::optional<double> utilization;
  std::optional<std::string> resets_at;
};

// The extra-usage credits of a Claude subscription.
struct ApiExtraUsage {
  std::optional<bool> is_enabled;
  std::optional<double> monthly_limit;
  std::optional<double> used_credits;
  std::optional<double> utilization;
  std::optional<std::string> currency;
};

// The Gemini tool's OAuth credentials file; `expiry_date` in unix
// milliseconds.
struct GeminiOAuthCredsFile {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expiry_date;
};

// The Cloud project is a string or an object; the caller picks its id.
struct GeminiLoadCodeAssistResponse {
  std::optional<boost::json::value> cloudaicompanion_project;
};

struct GeminiBucketInfo {
  std::optional<double> remaining_fraction;
  std::optional<std::string> reset_time;
  std::optional<std::string> model_id;
};

struct GeminiQuotaResponse {
  std::optional<std::vector<GeminiBucketInfo>> buckets;
};

template <>
struct Record<RequestConfig> {
  using T = RequestConfig;
  static constexpr std::string_view name = "RequestConfig";
  static constexpr auto fields = std::tuple{
      field("url", &T::url),
      field("method", &T::method),
      field("headers", &T::headers).with_default(),
      field("body", &T::body).default_none(),
  };
};

template <>
struct Record<UsageData> {
  using T = UsageData;
  static constexpr std::string_view name = "UsageData";
  static constexpr auto fields = std::tuple{
      field("planName", &T::plan_name),
      field("extra", &T::extra),
      field("isValid", &T::is_valid),
      field("invalidMessage", &T::invalid_message),
      field("total", &T::total),
      field("used", &T::used),
      field("remaining", &T::remaining),
      field("unit", &T::unit),
  };
};

template <>
struct Record<UsageResult> {
  using T = UsageResult;
  static constexpr std::string_view name = "UsageResult";
  static constexpr auto fields = std::tuple{
      field("success", &T::success),
      field("data", &T::data),
      field("error", &T::error),
  };
};

template <>
struct Record<CodexTokens> {
  using T = CodexTokens;
  static constexpr std::string_view name = "CodexTokens";
  static constexpr auto fields = std::tuple{
      field("access_token", &T::access_token),
      field("account_id", &T::account_id),
  };
};

template <>
struct Record<CodexAuthJson> {
  using T = CodexAuthJson;
  static constexpr std::string_view name = "CodexAuthJson";
  static constexpr auto fields = std::tuple{
      field("auth_mode", &T::auth_mode),
      field("tokens", &T::tokens),
      field("last_refresh", &T::last_refresh),
  };
};

template <>
struct Record<CodexRateLimitWindow> {
  using T = CodexRateLimitWindow;
  static constexpr std::string_view name = "CodexRateLimitWindow";
  static constexpr auto fields = std::tuple{
      field("used_percent", &T::used_percent),
      field("limit_window_seconds", &T::limit_window_seconds),
      field("reset_at", &T::reset_at),
  };
};

template <>
struct Record<CodexRateLimit> {
  using T = CodexRateLimit;
  static constexpr std::string_view name = "CodexRateLimit";
  static constexpr auto fields = std::tuple{
      field("primary_window", &T::primary_window),
      field("secondary_window", &T::secondary_window),
  };
};

template <>
struct Record<CodexUsageResponse> {
  using T = CodexUsageResponse;
  static constexpr std::string_view name = "CodexUsageResponse";
  static constexpr auto fields = std::tuple{field("rate_limit", &T::rate_limit)};
};

template <>
struct Record<ClaudeOAuthEntry> {
  using T = ClaudeOAuthEntry;
  static constexpr std::string_view name = "ClaudeOAuthEntry";
  static constexpr auto fields = std::tuple{
      field("accessToken", &T::access_token),
      field("expiresAt", &T::expires_at),
  };
};

template <>
struct Record<ApiUsageWindow> {
  using T = ApiUsageWindow;
  static constexpr std::string_view name = "ApiUsageWindow";
  static constexpr auto fields = std::tuple{
      field("utilization", &T::utilization),
      field("resets_at", &T::resets_at),
  };
};

template <>
struct Record<ApiExtraUsage> {
  using T = ApiExtraUsage;
  static constexpr std::string_view name = "ApiExtraUsage";
  static constexpr auto fields = std::tuple{
      field("is_enabled", &T::is_enabled),
      field("monthly_limit", &T::monthly_limit),
      field("used_credits", &T::used_credits),
      field("utilization", &T::utilization),
      field("currency", &T::currency),
  };
};

template <>
struct Record<GeminiOAuthCredsFile> {
  using T = GeminiOAuthCredsFile;
  static constexpr std::string_view name = "GeminiOAuthCredsFile";
  static constexpr auto fields = std::tuple{
      field("access_token", &T::access_token),
      field("refresh_token", &T::refresh_token),
      field("expiry_date", &T::expiry_date),
  };
};

template <>
struct Record<GeminiLoadCodeAssistResponse> {
  using T = GeminiLoadCodeAssistResponse;
  static constexpr std::string_view name = "GeminiLoadCodeAssistResponse";
  static constexpr auto fields = std::tuple{field("cloudaicompanionProject", &T::cloudaicompanion_project)};
};

template <>
struct Record<GeminiBucketInfo> {
  using T = GeminiBucketInfo;
  static constexpr std::string_view name = "GeminiBucketInfo";
  static constexpr auto fields = std::tuple{
      field("remainingFraction", &T::remaining_fraction),
      field("resetTime", &T::reset_time),
      field("modelId", &T::model_id),
  };
};

template <>
struct Record<GeminiQuotaResponse> {
  using T = GeminiQuotaResponse;
  static constexpr std::string_view name = "GeminiQuotaResponse";
  static constexpr auto fields = std::tuple{field("buckets", &T::buckets)};
};

}  // namespace velmora::records
