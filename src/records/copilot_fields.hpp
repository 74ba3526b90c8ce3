/*
 * Describes as data how the Copilot account store and the GitHub and Copilot answers map to
 * structs. Records nest, as the user does in an account and the quota details in the snapshots, so
 * a required key missing from the inner record fails the enclosing one. Entry order fixes the key
 * order on writing and the element positions in the array form.
 */
#pragma once
// The field tables of the Copilot account records. Included by copilot.cpp,
// which instantiates their readers and writers, and by tests.

#include "records/copilot.hpp"

namespace velmora::records {

template <>
struct Record<GitHubUser> {
  using T = GitHubUser;
  static constexpr auto fields = std::tuple{
      field("login", &T::login),
      field("id", &T::id),
      field("avatar_url", &T::avatar_url),
  };
};

template <>
struct Record<GitHubAccountData> {
  using T = GitHubAccountData;
  // The domain default covers a missing key only; a domain that is present is kept as read.
  static constexpr auto fields = std::tuple{
      field("github_token", &T::github_token),
      field("user", &T::user),
      field("authenticated_at", &T::authenticated_at),
      field("github_domain", &T::github_domain).with_default(&default_github_domain),
  };
};

template <>
struct Record<CopilotAuthStore> {
  using T = CopilotAuthStore;
  // {} reads as an empty store, whereas [] fails: version and accounts take their defaults, then
  // default_account_id, a plain optional, stops the array form with invalid length 2.
  static constexpr auto fields = std::tuple{
      field("version", &T::version).with_default(),
      field("accounts", &T::accounts).with_default(),
      field("default_account_id", &T::default_account_id),
      field("github_token", &T::github_token),
      field("authenticated_at", &T::authenticated_at),
  };
};

template <>
struct Record<GitHubDeviceCodeResponse> {
  using T = GitHubDeviceCodeResponse;
  static constexpr auto fields = std::tuple{
      field("device_code", &T::device_code),
      field("user_code", &T::user_code),
      field("verification_uri", &T::verification_uri),
      field("expires_in", &T::expires_in),
      field("interval", &T::interval),
  };
};

template <>
struct Record<GitHubOAuthResponse> {
  using T = GitHubOAuthResponse;
  // All entries are optional so that both outcomes fit one record:
  // {"error":"authorization_pending"} reads successfully with an empty access_token. The caller
  // must look at which member is set.
  static constexpr auto fields = std::tuple{
      field("access_token", &T::access_token),
      field("token_type", &T::token_type),
      field("scope", &T::scope),
      field("error", &T::error),
      field("error_description", &T::error_description),
  };
};

template <>
struct Record<CopilotTokenResponse> {
  using T = CopilotTokenResponse;
  static constexpr auto fields = std::tuple{
      field("token", &T::token),
      field("expires_at", &T::expires_at),
      field("refresh_in", &T::refresh_in),
  };
};

template <>
struct Record<QuotaDetail> {
  using T = QuotaDetail;
  // All four keys are required, even the amounts of an unlimited quota; a missing one is an error
  // and does not fall back to the member's initial 0.
  static constexpr auto fields = std::tuple{
      field("entitlement", &T::entitlement),
      field("remaining", &T::remaining),
      field("percent_remaining", &T::percent_remaining),
      field("unlimited", &T::unlimited),
  };
};

template <>
struct Record<QuotaSnapshots> {
  using T = QuotaSnapshots;
  static constexpr auto fields = std::tuple{
      field("chat", &T::chat),
      field("completions", &T::completions),
      field("premium_interactions", &T::premium_interactions),
  };
};

template <>
struct Record<CopilotEndpoints> {
  using T = CopilotEndpoints;
  static constexpr auto fields = std::tuple{
      field("api", &T::api),
      field("telemetry", &T::telemetry).default_none(),
  };
};

template <>
struct Record<CopilotUsageResponse> {
  using T = CopilotUsageResponse;
  // endpoints may be missing, but once it is an object it must carry api: {"telemetry":"t"} alone
  // fails the whole answer.
  static constexpr auto fields = std::tuple{
      field("copilot_plan", &T::copilot_plan),
      field("quota_reset_date", &T::quota_reset_date),
      field("quota_snapshots", &T::quota_snapshots),
      field("endpoints", &T::endpoints).default_none(),
  };
};

template <>
struct Record<CopilotModelsResponseItem> {
  using T = CopilotModelsResponseItem;
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("vendor", &T::vendor),
      field("model_picker_enabled", &T::model_picker_enabled),
  };
};

template <>
struct Record<CopilotModelsResponse> {
  using T = CopilotModelsResponse;
  // An answer without data is an error, not an empty model list.
  static constexpr auto fields = std::tuple{field("data", &T::data)};
};

}  // namespace velmora::records
