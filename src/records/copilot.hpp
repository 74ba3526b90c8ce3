#pragma once
// GitHub Copilot accounts and the answers of the GitHub and Copilot services:
// the account store file `copilot_auth.json`, the device-flow answers, the
// Copilot token exchange, the plan and quota answer, and the model list.
//
// Token values are the user's secrets: they are carried as opaque strings
// and must never reach a log line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/codec.hpp"

namespace velmora::records {

// The host of the public GitHub service; an account stored without a domain
// belongs to it.
std::string default_github_domain();

struct GitHubUser {
  std::string login;
  std::uint64_t id = 0;
  std::optional<std::string> avatar_url;
};

// One signed-in GitHub account of the store.
struct GitHubAccountData {
  std::string github_token;
  GitHubUser user;
  std::int64_t authenticated_at = 0;
  std::string github_domain;
};

// The whole of `copilot_auth.json`. `github_token` and `authenticated_at`
// belong to the store's older single-account form.
struct CopilotAuthStore {
  std::uint32_t version = 0;
  OrderedMap<GitHubAccountData> accounts;
  std::optional<std::string> default_account_id;
  std::optional<std::string> github_token;
  std::optional<std::int64_t> authenticated_at;
};

// The answer that starts the OAuth device flow.
struct GitHubDeviceCodeResponse {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;
};

// The answer to one poll of the device flow: a token, or an error code
// while the authorisation is pending or has failed.
struct GitHubOAuthResponse {
  std::optional<std::string> access_token;
  std::optional<std::string> token_type;
  std::optional<std::string> scope;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

// The Copilot API token obtained for a GitHub token.
struct CopilotTokenResponse {
  std::string token;
  std::int64_t expires_at = 0;
  std::optional<std::int64_t> refresh_in;
};

struct QuotaDetail {
  std::int64_t entitlement = 0;
  std::int64_t remaining = 0;
  double percent_remaining = 0;
  bool unlimited = false;
};

struct QuotaSnapshots {
  QuotaDetail chat;
  QuotaDetail completions;
  QuotaDetail premium_interactions;
};

struct CopilotEndpoints {
  std::string api;
  std::optional<std::string> telemetry;
};

// The account's plan, quotas and API endpoints.
struct CopilotUsageResponse {
  std::string copilot_plan;
  std::string quota_reset_date;  // as the service writes it
  QuotaSnapshots quota_snapshots;
  std::optional<CopilotEndpoints> endpoints;
};

struct CopilotModelsResponseItem {
  std::string id;
  std::string name;
  std::string vendor;
  bool model_picker_enabled = false;
};

struct CopilotModelsResponse {
  std::vector<CopilotModelsResponseItem> data;
};

template <>
struct Record<GitHubUser> {
  using T = GitHubUser;
  static constexpr std::string_view name = "GitHubUser";
  static constexpr auto fields = std::tuple{
      field("login", &T::login),
      field("id", &T::id),
      field("avatar_url", &T::avatar_url),
  };
};

template <>
struct Record<GitHubAccountData> {
  using T = GitHubAccountData;
  static constexpr std::string_view name = "GitHubAccountData";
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
  static constexpr std::string_view name = "CopilotAuthStore";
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
  static constexpr std::string_view name = "GitHubDeviceCodeResponse";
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
  static constexpr std::string_view name = "GitHubOAuthResponse";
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
  static constexpr std::string_view name = "CopilotTokenResponse";
  static constexpr auto fields = std::tuple{
      field("token", &T::token),
      field("expires_at", &T::expires_at),
      field("refresh_in", &T::refresh_in),
  };
};

template <>
struct Record<QuotaDetail> {
  using T = QuotaDetail;
  static constexpr std::string_view name = "QuotaDetail";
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
  static constexpr std::string_view name = "QuotaSnapshots";
  static constexpr auto fields = std::tuple{
      field("chat", &T::chat),
      field("completions", &T::completions),
      field("premium_interactions", &T::premium_interactions),
  };
};

template <>
struct Record<CopilotEndpoints> {
  using T = CopilotEndpoints;
  static constexpr std::string_view name = "CopilotEndpoints";
  static constexpr auto fields = std::tuple{
      field("api", &T::api),
      field("telemetry", &T::telemetry).default_none(),
  };
};

template <>
struct Record<CopilotUsageResponse> {
  using T = CopilotUsageResponse;
  static constexpr std::string_view name = "CopilotUsageResponse";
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
  static constexpr std::string_view name = "CopilotModelsResponseItem";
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
  static constexpr std::string_view name = "CopilotModelsResponse";
  static constexpr auto fields = std::tuple{field("data", &T::data)};
};

}  // namespace velmora::records
