#pragma once
// The provider usage query and the script test of the provider page: which
// kind of query a provider's usage settings select, the credentials each
// kind uses, and the conversion of quota tiers into usage lines. The
// Copilot sign-in state and the balance and quota queries belong to other
// subsystems; they are reached through the interfaces below.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/copilot.hpp"
#include "records/enums.hpp"
#include "records/provider.hpp"
#include "records/usage_quota.hpp"
#include "services/usage/runner.hpp"

namespace velmora::database {
class Database;
}

namespace velmora::services::usage {

// What the usage query needs of the Copilot sign-in state. Errors are the
// display texts of the sign-in errors.
class CopilotUsageSource {
 public:
  virtual ~CopilotUsageSource() = default;
  // The default account's usage.
  virtual boost::asio::awaitable<std::expected<records::CopilotUsageResponse, std::string>> get_usage() = 0;
  virtual boost::asio::awaitable<std::expected<records::CopilotUsageResponse, std::string>> get_usage_for_account(
      std::string account_id) = 0;
};

struct QuotaTier {
  std::string name;
  double utilization = 0;  // percent
  std::optional<std::string> resets_at;
  std::optional<double> used_value_usd;
  std::optional<double> max_value_usd;
};

// The part of a subscription or coding-plan quota the usage query reads.
struct SubscriptionQuota {
  bool success = false;
  std::vector<QuotaTier> tiers;
  std::optional<std::string> credential_message;
  std::optional<std::string> error;
};

// The balance, coding-plan and subscription queries. Errors are texts.
class QuotaQueries {
 public:
  virtual ~QuotaQueries() = default;
  virtual boost::asio::awaitable<std::expected<records::UsageResult, std::string>> query_balance(
      std::string base_url, std::string api_key) = 0;
  // With the usage settings' access key id, secret access key, coding-plan
  // provider, team organisation id and team project id.
  virtual boost::asio::awaitable<std::expected<SubscriptionQuota, std::string>> query_coding_plan_quota(
      std::string base_url, std::string api_key, const records::UsageScript& settings) = 0;
  // `tool`: "claude", "codex" or "gemini".
  virtual boost::asio::awaitable<std::expected<SubscriptionQuota, std::string>> query_subscription_quota(
      std::string tool) = 0;
};

enum class QueryKind : std::uint8_t { GithubCopilot, Balance, TokenPlan, OfficialSubscription, Script };

// By `templateType`, exactly as written; anything else is the script.
QueryKind query_kind(const std::optional<records::Provider>& provider);

// (api key, base URL): the script's own when not blank (trimmed, the base
// URL without trailing "/"), else the provider's.
std::pair<std::string, std::string> resolve_usage_credentials(records::AppType app, const records::Provider& provider,
                                                             const std::optional<std::string>& script_api_key,
                                                             const std::optional<std::string>& script_base_url);
// (base URL, api key) of a coding-plan query.
std::pair<std::string, std::string> resolve_token_plan_credentials(records::AppType app,
                                                                  const records::Provider& provider,
                                                                  const records::UsageScript& settings);

std::vector<records::UsageData> quota_tiers_to_usage(const std::vector<QuotaTier>& tiers);
std::vector<records::UsageData> coding_plan_tiers_to_usage(const SubscriptionQuota& quota);

struct UsageQueryDeps {
  database::Database* db = nullptr;
  CopilotUsageSource* copilot = nullptr;
  QuotaQueries* quotas = nullptr;
  ScriptRunDeps script;
};

// The answer for a stored provider; errors are the texts the page shows.
// Publishing the answer (event, cache) is the command's.
boost::asio::awaitable<std::expected<records::UsageResult, std::string>> query_provider_usage(
    const UsageQueryDeps& deps, std::string provider_id, std::string app);

struct ScriptTest {
  std::string provider_id;
  std::string app;
  std::string script_code;
  std::optional<std::uint64_t> timeout;
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
  std::optional<std::string> access_token;
  std::optional<std::string> user_id;
  std::optional<std::string> template_type;
};

boost::asio::awaitable<std::expected<records::UsageResult, std::string>> test_usage_script(const UsageQueryDeps& deps,
                                                                                        ScriptTest test);

}  // namespace velmora::services::usage
