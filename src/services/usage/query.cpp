/*
 * Answers how much of a provider's quota or balance is used, in one result shape whatever the
 * source. query_provider_usage reads the providers, lets query_kind choose the source from the
 * stored template type, and either asks a quota service and passes on or converts its reply, or
 * runs the provider's stored script. test_usage_script takes the same script path with code and
 * settings from the request. Failed calls come back as text in the error side of the result, while
 * a quota reply that itself reports failure becomes an answer with its error field set.
 */
#include "services/usage/query.hpp"

#include <boost/json/value.hpp>

#include <cctype>
#include <tuple>

#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "core/app_type.hpp"
#include "database/dao/providers.hpp"
#include "database/database.hpp"
#include "json/writer.hpp"
#include "records/io.hpp"
#include "services/provider/credentials.hpp"
#include "services/provider/provider_meta.hpp"
#include "services/usage_script/messages.hpp"

namespace velmora::services::usage {

namespace {

namespace msg = usage_script::msg;
using base::msg::fill;
using records::UsageData;
using records::UsageResult;
using Answer = std::expected<UsageResult, std::string>;

std::string trim_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// The providers of a tool, read on the blocking pool.
boost::asio::awaitable<base::Result<database::ProviderMap>> read_providers(const UsageQueryDeps& deps,
                                                                           records::AppType app) {
  std::optional<base::Result<database::ProviderMap>> outcome;
  // The work captures this frame by reference, which holds because the coroutine stays suspended
  // until the blocking call is done. The work must have run by then, since the outcome is
  // dereferenced unchecked.
  std::function<void()> work = [&] {
    if (!deps.db) {
      outcome = std::unexpected(base::AppError::database("the database is not open"));
      return;
    }
    outcome = database::ProviderStore(*deps.db).get_all_providers(records::as_str(app));
  };
  auto waiting = deps.script.blocking(std::move(work));
  co_await std::move(waiting);
  co_return std::move(*outcome);
}

std::optional<records::Provider> find(const database::ProviderMap& providers, const std::string& id) {
  if (const auto* p = providers.find(id)) return *p;
  return std::nullopt;
}

// The pointer leads into the given provider, so it must be fetched again once that provider is
// assigned anew, as the script path does after its second read.
const records::UsageScript* usage_settings(const records::Provider& provider) {
  if (!provider.meta || !provider.meta->usage_script) return nullptr;
  return &*provider.meta->usage_script;
}

// Success without tiers leaves data unset rather than giving an empty list. On failure the quota's
// own error wins; credential_message stands in only when message_fallback is set. The coding plan
// caller passes false, and coding_plan_tiers_to_usage reads that same field as plan text.
UsageResult quota_answer(const SubscriptionQuota& quota, std::vector<UsageData> lines, bool message_fallback) {
  UsageResult r;
  r.success = quota.success;
  if (quota.success) {
    if (!quota.tiers.empty()) r.data = std::move(lines);
  } else {
    r.error = quota.error;
    if (!r.error && message_fallback) r.error = quota.credential_message;
  }
  return r;
}

// Utilization is treated as a percentage of a total of 100: 37.5 gives used 37.5 and remaining
// 62.5.
UsageData tier_line(const QuotaTier& tier) {
  UsageData line;
  line.plan_name = tier.name;
  line.total = 100;
  line.used = tier.utilization;
  line.remaining = 100 - tier.utilization;
  line.unit = "%";
  line.extra = tier.resets_at;
  line.is_valid = true;
  return line;
}

// The script run with the credentials resolved from the script's own and
// the provider's.
boost::asio::awaitable<Answer> run_script_for(const UsageQueryDeps& deps, records::AppType app,
                                              const records::Provider& provider,
                                              const std::optional<std::string>& script_api_key,
                                              const std::optional<std::string>& script_base_url, ScriptRun run) {
  // The pair comes as key, then address; resolve_token_plan_credentials returns the opposite
  // order. Both are strings, so a mix-up would still compile.
  std::tie(run.api_key, run.base_url) = resolve_usage_credentials(app, provider, script_api_key, script_base_url);
  auto running = run_usage_script(deps.script, std::move(run));
  auto outcome = co_await std::move(running);
  if (!outcome) co_return std::unexpected(outcome.error().to_string());
  co_return std::move(*outcome);
}

}  // namespace

// Names are matched exactly, and anything else falls to Script. So does a missing provider, which
// the script path reports if it is still missing. A kind other than Script therefore proves that
// the provider, its meta and its usage script exist, and query_provider_usage relies on that when
// it dereferences them unchecked.
QueryKind query_kind(const std::optional<records::Provider>& provider) {
  if (!provider) return QueryKind::Script;
  const auto* settings = usage_settings(*provider);
  if (!settings || !settings->template_type) return QueryKind::Script;
  const std::string& t = *settings->template_type;
  if (t == "github_copilot") return QueryKind::GithubCopilot;
  if (t == "balance") return QueryKind::Balance;
  if (t == "token_plan") return QueryKind::TokenPlan;
  if (t == "official_subscription") return QueryKind::OfficialSubscription;
  return QueryKind::Script;
}

// Key and address are decided separately: a script with only a key still uses the provider's
// address. Blank script values do not override, and only the script's address loses its trailing
// slashes here.
std::pair<std::string, std::string> resolve_usage_credentials(records::AppType app, const records::Provider& provider,
                                                             const std::optional<std::string>& script_api_key,
                                                             const std::optional<std::string>& script_base_url) {
  auto own = provider::extract_provider_credentials(provider, app, nullptr);
  std::string api_key = own.api_key;
  std::string base_url = own.base_url;
  if (script_api_key && !base::trim(*script_api_key).empty()) api_key = std::string(base::trim(*script_api_key));
  if (script_base_url && !base::trim(*script_base_url).empty())
    base_url = trim_trailing_slashes(std::string(base::trim(*script_base_url)));
  return {api_key, base_url};
}

std::pair<std::string, std::string> resolve_token_plan_credentials(records::AppType app,
                                                                  const records::Provider& provider,
                                                                  const records::UsageScript& settings) {
  auto own = provider::extract_provider_credentials(provider, app, nullptr);
  // In this branch the credentials are taken as a pair, never mixed. If the settings hold only a
  // key while the provider has both, the provider's address and key are used; if neither side is
  // complete, the settings' partial values are returned.
  if (settings.coding_plan_provider && base::ascii_lowercase(*settings.coding_plan_provider) == "zenmux") {
    std::string base_url = trim_trailing_slashes(settings.base_url.value_or(""));
    std::string api_key = settings.api_key.value_or("");
    if (!base_url.empty() && !api_key.empty()) return {base_url, api_key};
    if (!own.base_url.empty() && !own.api_key.empty()) return {own.base_url, own.api_key};
    return {base_url, api_key};
  }
  return {own.base_url, own.api_key};
}

std::vector<UsageData> quota_tiers_to_usage(const std::vector<QuotaTier>& tiers) {
  std::vector<UsageData> lines;
  for (const auto& tier : tiers) lines.push_back(tier_line(tier));
  return lines;
}

std::vector<UsageData> coding_plan_tiers_to_usage(const SubscriptionQuota& quota) {
  std::vector<UsageData> lines = quota_tiers_to_usage(quota.tiers);
  // The first tier alone decides the form. Without a used amount there, extra stays the plain
  // reset time; with one, extra becomes a JSON object on all the lines.
  if (quota.tiers.empty() || !quota.tiers.front().used_value_usd) return lines;
  std::optional<std::string> label;
  if (quota.credential_message) {
    // The first word in upper case goes into the label: "pro monthly" gives PRO. Without a space,
    // find returns npos and the whole text is taken. The cast to unsigned char matters because
    // toupper is undefined for most negative values.
    std::string_view text = *quota.credential_message;
    std::string first(text.substr(0, text.find(' ')));
    for (char& c : first) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    label = fill(msg::kZenMuxPlanLabel, {first});
  }
  // lines[i] matches tiers[i] because quota_tiers_to_usage adds one line per tier in order.
  // resetsAt is written even when null, absent amounts are left out, and the plan label goes on
  // the first line only.
  for (std::size_t i = 0; i < quota.tiers.size(); ++i) {
    const auto& tier = quota.tiers[i];
    boost::json::object extra;
    extra["resetsAt"] = tier.resets_at ? boost::json::value(*tier.resets_at) : boost::json::value(nullptr);
    if (tier.used_value_usd) extra["usedValueUsd"] = *tier.used_value_usd;
    if (tier.max_value_usd) extra["maxValueUsd"] = *tier.max_value_usd;
    if (i == 0 && label) extra["planLabel"] = *label;
    lines[i].extra = json::write_compact(extra);
  }
  return lines;
}

boost::asio::awaitable<std::expected<UsageResult, std::string>> query_provider_usage(const UsageQueryDeps& deps,
                                                                                    std::string provider_id,
                                                                                    std::string app_text) {
  auto app = core::app_type_from_str(app_text);
  if (!app) co_return std::unexpected(app.error().to_string());
  auto first_read = read_providers(deps, *app);
  auto providers = co_await std::move(first_read);
  if (!providers) co_return std::unexpected(fill(msg::kGetProvidersFailed, {providers.error().to_string()}));
  std::optional<records::Provider> provider = find(*providers, provider_id);
  const records::UsageScript* settings = provider ? usage_settings(*provider) : nullptr;

  switch (query_kind(provider)) {
    case QueryKind::GithubCopilot: {
      auto account = services::provider::get_auth_account_id(*provider->meta, "github_copilot");
      if (!deps.copilot) co_return std::unexpected(fill(msg::kCopilotUsageFailed, {"Copilot sign-in is not available"}));
      // Without an account id in the provider's meta, the call that names no account is used.
      auto asking = account ? deps.copilot->get_usage_for_account(*account) : deps.copilot->get_usage();
      auto usage = co_await std::move(asking);
      if (!usage) co_return std::unexpected(fill(msg::kCopilotUsageFailed, {usage.error()}));
      const auto& premium = usage->quota_snapshots.premium_interactions;
      UsageData line;
      line.plan_name = usage->copilot_plan;
      line.extra = fill(msg::kCopilotReset, {usage->quota_reset_date});
      line.total = static_cast<double>(premium.entitlement);
      line.remaining = static_cast<double>(premium.remaining);
      // Derived from the other two figures: an entitlement of 300 with 120 remaining gives 180
      // used.
      line.used = static_cast<double>(premium.entitlement) - static_cast<double>(premium.remaining);
      line.unit = "requests";
      line.is_valid = true;
      UsageResult r;
      r.success = true;
      r.data = std::vector<UsageData>{std::move(line)};
      co_return r;
    }
    case QueryKind::Balance: {
      // Credentials come from the provider itself; the key and address in its usage settings are
      // not consulted here.
      auto own = provider::extract_provider_credentials(*provider, *app, nullptr);
      auto asking = deps.quotas->query_balance(own.base_url, own.api_key);
      auto answer = co_await std::move(asking);
      if (!answer) co_return std::unexpected(fill(msg::kBalanceFailed, {answer.error()}));
      co_return std::move(*answer);
    }
    case QueryKind::TokenPlan: {
      auto [base_url, api_key] = resolve_token_plan_credentials(*app, *provider, *settings);
      auto asking = deps.quotas->query_coding_plan_quota(base_url, api_key, *settings);
      auto quota = co_await std::move(asking);
      if (!quota) co_return std::unexpected(fill(msg::kCodingPlanFailed, {quota.error()}));
      co_return quota_answer(*quota, coding_plan_tiers_to_usage(*quota), false);
    }
    case QueryKind::OfficialSubscription: {
      // Disabled is an answer with an error text here, whereas the script path below returns it in
      // the error side of the result.
      if (!settings->enabled) {
        UsageResult r;
        r.error = std::string(msg::kQueryDisabled);
        co_return r;
      }
      auto asking = deps.quotas->query_subscription_quota(std::string(records::as_str(*app)));
      auto quota = co_await std::move(asking);
      if (!quota) co_return std::unexpected(fill(msg::kSubscriptionFailed, {quota.error()}));
      co_return quota_answer(*quota, quota_tiers_to_usage(quota->tiers), true);
    }
    case QueryKind::Script: break;
  }

  // The script path reads the providers again and works from this later state, so a provider
  // deleted or disabled since the first read is caught here.
  auto second_read = read_providers(deps, *app);
  auto again = co_await std::move(second_read);
  if (!again) co_return std::unexpected(again.error().to_string());
  provider = find(*again, provider_id);
  if (!provider) co_return std::unexpected(msg::localized(msg::kProviderNotFound, {provider_id}).to_string());
  settings = usage_settings(*provider);
  if (!settings) co_return std::unexpected(msg::localized(msg::kUsageScriptMissing).to_string());
  if (!settings->enabled) co_return std::unexpected(msg::localized(msg::kUsageDisabled).to_string());
  ScriptRun run;
  run.code = settings->code;
  run.timeout_secs = settings->timeout.value_or(10);
  run.access_token = settings->access_token;
  run.user_id = settings->user_id;
  run.template_type = settings->template_type;
  auto running = run_script_for(deps, *app, *provider, settings->api_key, settings->base_url, std::move(run));
  co_return co_await std::move(running);
}

// Code, timeout, token and template come from the request, so a script can be tried before it is
// stored. The provider must still exist, because its credentials fill in for blank ones in the
// request. Whether its stored usage settings are enabled is not checked.
boost::asio::awaitable<std::expected<UsageResult, std::string>> test_usage_script(const UsageQueryDeps& deps,
                                                                                 ScriptTest test) {
  auto app = core::app_type_from_str(test.app);
  if (!app) co_return std::unexpected(app.error().to_string());
  auto reading = read_providers(deps, *app);
  auto providers = co_await std::move(reading);
  if (!providers) co_return std::unexpected(providers.error().to_string());
  auto provider = find(*providers, test.provider_id);
  if (!provider) co_return std::unexpected(msg::localized(msg::kProviderNotFound, {test.provider_id}).to_string());
  ScriptRun run;
  run.code = std::move(test.script_code);
  run.timeout_secs = test.timeout.value_or(10);
  run.access_token = std::move(test.access_token);
  run.user_id = std::move(test.user_id);
  run.template_type = std::move(test.template_type);
  auto running = run_script_for(deps, *app, *provider, test.api_key, test.base_url, std::move(run));
  co_return co_await std::move(running);
}

}  // namespace velmora::services::usage
