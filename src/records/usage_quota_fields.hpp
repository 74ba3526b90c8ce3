/*
 * Pairs the members of the usage and quota records with the keys of their documents, one Record
 * specialisation per record. Key style follows the document: the Codex records, Claude's usage
 * windows and Gemini's credentials file use snake_case, while UsageData, Claude's OAuth entry and
 * Gemini's quota answers use camelCase. Nested records, such as CodexTokens inside CodexAuthJson,
 * have tables of their own. Each specialisation has to be visible before RecordIO is instantiated
 * for its type, so usage_quota.cpp includes this header ahead of its instantiations.
 */
#pragma once
// The field tables of the usage and quota records. Included by
// usage_quota.cpp, which instantiates their readers and writers, and by
// tests.

#include "records/usage_quota.hpp"

namespace velmora::records {

template <>
struct Record<RequestConfig> {
  using T = RequestConfig;
  // headers is a plain map, not an optional, so it takes with_default where the optional body
  // takes default_none; url and method carry neither marker.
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
  // The key is a literal separate from the member's name, so renaming plan_name in the struct
  // leaves planName in the document unchanged.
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
  // data is an optional list, so a result without data stays distinct from one whose list is
  // empty.
  static constexpr auto fields = std::tuple{
      field("success", &T::success),
      field("data", &T::data),
      field("error", &T::error),
  };
};

template <>
struct Record<CodexTokens> {
  using T = CodexTokens;
  static constexpr auto fields = std::tuple{
      field("access_token", &T::access_token),
      field("account_id", &T::account_id),
  };
};

template <>
struct Record<CodexAuthJson> {
  using T = CodexAuthJson;
  static constexpr auto fields = std::tuple{
      field("auth_mode", &T::auth_mode),
      field("tokens", &T::tokens),
      field("last_refresh", &T::last_refresh),
  };
};

template <>
struct Record<CodexRateLimitWindow> {
  using T = CodexRateLimitWindow;
  // Both windows of CodexRateLimit are of this type, so a changed key here affects the primary and
  // the secondary one alike.
  static constexpr auto fields = std::tuple{
      field("used_percent", &T::used_percent),
      field("limit_window_seconds", &T::limit_window_seconds),
      field("reset_at", &T::reset_at),
  };
};

template <>
struct Record<CodexRateLimit> {
  using T = CodexRateLimit;
  // Each window is an optional of its own, so one can be missing while the other is present.
  static constexpr auto fields = std::tuple{
      field("primary_window", &T::primary_window),
      field("secondary_window", &T::secondary_window),
  };
};

template <>
struct Record<CodexUsageResponse> {
  using T = CodexUsageResponse;
  static constexpr auto fields = std::tuple{field("rate_limit", &T::rate_limit)};
};

template <>
struct Record<ClaudeOAuthEntry> {
  using T = ClaudeOAuthEntry;
  // These keys are camelCase, unlike resets_at in the Claude usage window below; the two spellings
  // are not interchangeable.
  static constexpr auto fields = std::tuple{
      field("accessToken", &T::access_token),
      field("expiresAt", &T::expires_at),
  };
};

template <>
struct Record<ApiUsageWindow> {
  using T = ApiUsageWindow;
  static constexpr auto fields = std::tuple{
      field("utilization", &T::utilization),
      field("resets_at", &T::resets_at),
  };
};

template <>
struct Record<ApiExtraUsage> {
  using T = ApiExtraUsage;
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
  // This credentials file has snake_case keys, unlike the camelCase ones of the Gemini service
  // answers below.
  static constexpr auto fields = std::tuple{
      field("access_token", &T::access_token),
      field("refresh_token", &T::refresh_token),
      field("expiry_date", &T::expiry_date),
  };
};

template <>
struct Record<GeminiLoadCodeAssistResponse> {
  using T = GeminiLoadCodeAssistResponse;
  static constexpr auto fields = std::tuple{field("cloudaicompanionProject", &T::cloudaicompanion_project)};
};

template <>
struct Record<GeminiBucketInfo> {
  using T = GeminiBucketInfo;
  static constexpr auto fields = std::tuple{
      field("remainingFraction", &T::remaining_fraction),
      field("resetTime", &T::reset_time),
      field("modelId", &T::model_id),
  };
};

template <>
struct Record<GeminiQuotaResponse> {
  using T = GeminiQuotaResponse;
  // The elements are GeminiBucketInfo records, whose keys are set in the table above.
  static constexpr auto fields = std::tuple{field("buckets", &T::buckets)};
};

}  // namespace velmora::records
