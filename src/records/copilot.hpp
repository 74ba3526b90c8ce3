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

#include "records/io.hpp"

namespace velmora::records {

// The host of the public GitHub service; an account stored without a domain
// belongs to it.
std::string default_github_domain();

struct GitHubUser {
  static constexpr std::string_view record_name = "GitHubUser";
  std::string login;
  std::uint64_t id = 0;
  std::optional<std::string> avatar_url;
};

// One signed-in GitHub account of the store.
struct GitHubAccountData {
  static constexpr std::string_view record_name = "GitHubAccountData";
  std::string github_token;
  GitHubUser user;
  std::int64_t authenticated_at = 0;
  std::string github_domain;
};

// The whole of `copilot_auth.json`. `github_token` and `authenticated_at`
// belong to the store's older single-account form.
struct CopilotAuthStore {
  static constexpr std::string_view record_name = "CopilotAuthStore";
  std::uint32_t version = 0;
  OrderedMap<GitHubAccountData> accounts;
  std::optional<std::string> default_account_id;
  std::optional<std::string> github_token;
  std::optional<std::int64_t> authenticated_at;
};

// The answer that starts the OAuth device flow.
struct GitHubDeviceCodeResponse {
  static constexpr std::string_view record_name = "GitHubDeviceCodeResponse";
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;
};

// The answer to one poll of the device flow: a token, or an error code
// while the authorisation is pending or has failed.
struct GitHubOAuthResponse {
  static constexpr std::string_view record_name = "GitHubOAuthResponse";
  std::optional<std::string> access_token;
  std::optional<std::string> token_type;
  std::optional<std::string> scope;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

// The Copilot API token obtained for a GitHub token.
struct CopilotTokenResponse {
  static constexpr std::string_view record_name = "CopilotTokenResponse";
  std::string token;
  std::int64_t expires_at = 0;
  std::optional<std::int64_t> refresh_in;
};

struct QuotaDetail {
  static constexpr std::string_view record_name = "QuotaDetail";
  std::int64_t entitlement = 0;
  std::int64_t remaining = 0;
  double percent_remaining = 0;
  bool unlimited = false;
};

struct QuotaSnapshots {
  static constexpr std::string_view record_name = "QuotaSnapshots";
  QuotaDetail chat;
  QuotaDetail completions;
  QuotaDetail premium_interactions;
};

struct CopilotEndpoints {
  static constexpr std::string_view record_name = "CopilotEndpoints";
  std::string api;
  std::optional<std::string> telemetry;
};

// The account's plan, quotas and API endpoints.
struct CopilotUsageResponse {
  static constexpr std::string_view record_name = "CopilotUsageResponse";
  std::string copilot_plan;
  std::string quota_reset_date;  // as the service writes it
  QuotaSnapshots quota_snapshots;
  std::optional<CopilotEndpoints> endpoints;
};

struct CopilotModelsResponseItem {
  static constexpr std::string_view record_name = "CopilotModelsResponseItem";
  std::string id;
  std::string name;
  std::string vendor;
  bool model_picker_enabled = false;
};

struct CopilotModelsResponse {
  static constexpr std::string_view record_name = "CopilotModelsResponse";
  std::vector<CopilotModelsResponseItem> data;
};

// ---------------------------------------------------------------- readers and writers (copilot.cpp)

extern template struct RecordIO<GitHubUser>;
extern template struct RecordIO<GitHubAccountData>;
extern template struct RecordIO<CopilotAuthStore>;
extern template struct RecordIO<GitHubDeviceCodeResponse>;
extern template struct RecordIO<GitHubOAuthResponse>;
extern template struct RecordIO<CopilotTokenResponse>;
extern template struct RecordIO<QuotaDetail>;
extern template struct RecordIO<QuotaSnapshots>;
extern template struct RecordIO<CopilotEndpoints>;
extern template struct RecordIO<CopilotUsageResponse>;
extern template struct RecordIO<CopilotModelsResponseItem>;
extern template struct RecordIO<CopilotModelsResponse>;

}  // namespace velmora::records
