// The provider usage query: which kind of query a provider's usage settings
// select, the credentials each kind uses, the tier conversions and the
// errors the page receives. The Copilot state and the balance and quota
// queries are fakes here; the script kind runs for real.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "database/db_support.hpp"
#include "records/io.hpp"
#include "services/outbound/http.hpp"
#include "services/usage/query.hpp"
#include "services/usage_support.hpp"

namespace velmora::services::usage {
namespace {

using database::testing::OpenDbTest;
using records::UsageResult;
using testing::inline_blocking;
using testing::run_async;


// Notes which account was asked for and answers with fixed figures, except for the id "gone",
// which fails after being noted.
class FakeCopilot : public CopilotUsageSource {
 public:
  std::vector<std::string> asked;  // "default" or the account id
  boost::asio::awaitable<std::expected<records::CopilotUsageResponse, std::string>> get_usage() override {
    asked.push_back("default");
    co_return usage();
  }
  boost::asio::awaitable<std::expected<records::CopilotUsageResponse, std::string>> get_usage_for_account(
      std::string id) override {
    asked.push_back(id);
    if (id == "gone") co_return std::unexpected(std::string("账号不存在"));
    co_return usage();
  }
  static records::CopilotUsageResponse usage() {
    records::CopilotUsageResponse r;
    r.copilot_plan = "individual";
    r.quota_reset_date = "2026-01-01";
    // 300 entitled and 120 remaining give the 180 used that the Copilot test expects.
    r.quota_snapshots.premium_interactions.entitlement = 300;
    r.quota_snapshots.premium_interactions.remaining = 120;
    return r;
  }
};

// Writes down each query with the credentials it was given, which is how the tests see which URL
// and key were chosen. The quota queries return a copy of the quota field as it stands at that
// moment, so a test sets it before querying.
class FakeQuotas : public QuotaQueries {
 public:
  std::vector<std::string> calls;
  SubscriptionQuota quota;
  boost::asio::awaitable<std::expected<UsageResult, std::string>> query_balance(std::string base_url,
                                                                                 std::string api_key) override {
    calls.push_back("balance " + base_url + " " + api_key);
    UsageResult r;
    r.success = true;
    co_return r;
  }
  boost::asio::awaitable<std::expected<SubscriptionQuota, std::string>> query_coding_plan_quota(
      std::string base_url, std::string api_key, const records::UsageScript& settings) override {
    // A dash stands for settings that name no coding plan provider.
    calls.push_back("plan " + base_url + " " + api_key + " " + settings.coding_plan_provider.value_or("-"));
    co_return quota;
  }
  boost::asio::awaitable<std::expected<SubscriptionQuota, std::string>> query_subscription_quota(
      std::string tool) override {
    calls.push_back("subscription " + tool);
    if (tool == "gemini") co_return std::unexpected(std::string("no credentials"));
    co_return quota;
  }
};

// Fails each request at the send stage with "offline". A script test that ends in that text
// therefore got as far as sending; one that ends in another error was stopped earlier.
class NoHttp : public OutboundHttp {
 public:
  boost::asio::awaitable<std::expected<OutboundResponse, OutboundError>> send(OutboundRequest) override {
    co_return std::unexpected(OutboundError{OutboundError::Stage::Send, OutboundError::Kind::Connect, "offline"});
  }
};

class UsageQueryTest : public OpenDbTest {
 protected:
  // The deps hold plain pointers to the fixture's members, so a query has to finish before the
  // fixture goes away.
  UsageQueryDeps deps() {
    UsageQueryDeps d;
    d.db = db_.get();
    d.copilot = &copilot;
    d.quotas = &quotas;
    d.script.http = &http;
    d.script.blocking = &inline_blocking;
    d.script.ui_language = "en";
    return d;
  }
  // A Claude provider with its own endpoint and key, and these usage
  // settings (JSON) in its metadata.
  void add(const std::string& id, const std::string& usage_script, const std::string& extra_meta = "") {
    // Joins the two optional parts without a stray comma: with both empty the meta is {}, with
    // settings only it has the usage_script key, and extra members follow after a comma.
    std::string meta = usage_script.empty() ? "{" + extra_meta + "}"
                                            : "{\"usage_script\": " + usage_script +
                                                  (extra_meta.empty() ? "" : ", " + extra_meta) + "}";
    // The endpoint ends in a slash on purpose; the tests expect it without one, which shows that
    // it is trimmed.
    std::string text = R"({"id": ")" + id + R"(", "name": ")" + id +
                       R"(", "settingsConfig": {"env": {"ANTHROPIC_BASE_URL": "https://api.example.com/", )"
                       R"("ANTHROPIC_AUTH_TOKEN": "sk-own"}}, "meta": )" +
                       meta + "}";
    auto provider = records::from_text<records::Provider>(text);
    ASSERT_TRUE(provider) << provider.error().to_string();
    ASSERT_TRUE(database::ProviderStore(*db_).save_provider("claude", *provider));
  }
  // Folds both outcomes into one string. Text starting with "error: " means the query itself
  // failed; a result with "success":false is an ordinary answer and appears as JSON. The tests
  // rely on this difference.
  std::string query(const std::string& id, const std::string& app = "claude") {
    auto r = run_async(query_provider_usage(deps(), id, app));
    return r ? records::to_compact(*r) : "error: " + r.error();
  }

  FakeCopilot copilot;
  FakeQuotas quotas;
  NoHttp http;
};

TEST_F(UsageQueryTest, CopilotLine) {
  // Switched off, yet still answered: the Copilot kind does not look at enabled. Without an
  // account id the default account is asked.
  add("c1", R"({"enabled": false, "language": "js", "code": "", "templateType": "github_copilot"})");
  add("c2", R"({"enabled": true, "language": "js", "code": "", "templateType": "github_copilot"})",
      R"("githubAccountId": "gone")");
  EXPECT_EQ(query("c1"),
            R"({"success":true,"data":[{"planName":"individual","extra":"Reset: 2026-01-01","isValid":true,)"
            R"("total":300.0,"used":180.0,"remaining":120.0,"unit":"requests"}]})");
  // The source's message is passed on behind a fixed prefix.
  EXPECT_EQ(query("c2"), "error: Failed to fetch Copilot usage: 账号不存在");
  EXPECT_EQ(copilot.asked, (std::vector<std::string>{"default", "gone"}));
}

TEST_F(UsageQueryTest, BalanceUsesTheProvidersOwnCredentialsEvenWhenDisabled) {
  // The settings carry a key of their own, but the balance kind ignores it and sends the
  // provider's key.
  add("b", R"({"enabled": false, "language": "js", "code": "", "templateType": "balance", "apiKey": "sk-script"})");
  EXPECT_EQ(query("b"), R"({"success":true})");
  EXPECT_EQ(quotas.calls, (std::vector<std::string>{"balance https://api.example.com sk-own"}));
}

TEST_F(UsageQueryTest, KindIsComparedExactly) {
  // "Balance" is not "balance": the script runs, and it is switched off.
  add("B", R"({"enabled": false, "language": "js", "code": "", "templateType": "Balance"})");
  EXPECT_EQ(query("B"), "error: 用量查询未启用 (Usage query is disabled)");
  // The balance query was not tried before falling through to the script kind.
  EXPECT_TRUE(quotas.calls.empty());
}

// Unlike Copilot and balance, the subscription kind respects enabled, and it answers a disabled
// query with an unsuccessful result where the script kind returns an error.
TEST_F(UsageQueryTest, SubscriptionTiersAndDisabledAnswer) {
  add("s", R"({"enabled": true, "language": "js", "code": "", "templateType": "official_subscription"})");
  add("off", R"({"enabled": false, "language": "js", "code": "", "templateType": "official_subscription"})");
  quotas.quota.success = true;
  // The number is a percentage used: 25 becomes total 100, used 25 and remaining 75. The text
  // after it is the reset time, which ends up in extra.
  quotas.quota.tiers = {{"five_hour", 25, std::string("soon"), std::nullopt, std::nullopt}};
  EXPECT_EQ(query("s"), R"({"success":true,"data":[{"planName":"five_hour","extra":"soon","isValid":true,)"
                        R"("total":100.0,"used":25.0,"remaining":75.0,"unit":"%"}]})");
  EXPECT_EQ(query("off"), R"({"success":false,"error":"Usage query is disabled"})");
  quotas.quota = {};
  // When the quota is not successful, its credential message becomes the error text.
  quotas.quota.credential_message = "not signed in";
  EXPECT_EQ(query("s"), R"({"success":false,"error":"not signed in"})");
  // Two entries for three queries: the disabled provider never reached the quota source.
  EXPECT_EQ(quotas.calls, (std::vector<std::string>{"subscription claude", "subscription claude"}));
}

TEST_F(UsageQueryTest, CodingPlanValueModeAndZenMuxCredentials) {
  add("z", R"({"enabled": true, "language": "js", "code": "", "templateType": "token_plan",)"
           R"( "codingPlanProvider": "ZenMux", "baseUrl": "https://zen.example.com/", "apiKey": "sk-zen"})");
  // Has a key but no URL. The pair is used whole or not at all, so this provider falls back to its
  // own URL and its own key instead of sending the script's key to another endpoint.
  add("z1", R"({"enabled": true, "language": "js", "code": "", "templateType": "token_plan",)"
            R"( "codingPlanProvider": "zenmux", "apiKey": "sk-zen"})");
  quotas.quota.success = true;
  // On a successful quota this message supplies the plan label, here "pro plan active" giving PRO.
  quotas.quota.credential_message = "pro plan active";
  // The last two numbers are the used and the maximum value in dollars. With them, extra becomes a
  // JSON text. The month tier has no used value, so that member is left out, while a missing reset
  // time is still written as null; the plan label appears on the first tier only.
  quotas.quota.tiers = {{"week", 10, std::nullopt, 1.5, 20.0}, {"month", 50, std::string("r"), std::nullopt, 9.0}};
  EXPECT_EQ(query("z"),
            R"({"success":true,"data":[{"planName":"week","extra":"{\"resetsAt\":null,\"usedValueUsd\":1.5,)"
            R"(\"maxValueUsd\":20.0,\"planLabel\":\"ZenMux·PRO\"}","isValid":true,"total":100.0,"used":10.0,)"
            R"("remaining":90.0,"unit":"%"},{"planName":"month","extra":"{\"resetsAt\":\"r\",\"maxValueUsd\":9.0}",)"
            R"("isValid":true,"total":100.0,"used":50.0,"remaining":50.0,"unit":"%"}]})");
  (void)query("z1");
  // The provider name is passed on as written, in either case, and both spellings are accepted.
  EXPECT_EQ(quotas.calls, (std::vector<std::string>{"plan https://zen.example.com sk-zen ZenMux",
                                                    "plan https://api.example.com sk-own zenmux"}));
  // Outside value mode `extra` is the reset time, whatever later tiers hold.
  quotas.quota.tiers = {{"a", 1, std::string("t1"), std::nullopt, std::nullopt}, {"b", 2, std::nullopt, 3.0, 4.0}};
  auto lines = coding_plan_tiers_to_usage(quotas.quota);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].extra, std::optional<std::string>("t1"));
  // The second tier has values but no reset time, so its extra stays empty: the first tier, which
  // has no values, keeps the whole list out of value mode.
  EXPECT_EQ(lines[1].extra, std::nullopt);
}

// The checks run in order: the provider must exist, then have a script, then be enabled, and only
// then is the request made. Each step has its own message.
TEST_F(UsageQueryTest, ScriptKindErrors) {
  add("none", "");
  add("off", R"({"enabled": false, "language": "js", "code": "x"})");
  // No templateType is given, which selects the script kind.
  add("on", R"x({"enabled": true, "language": "js", "code": "({request: {url: '{{baseUrl}}/u', method: 'GET'}})"})x");
  EXPECT_EQ(query("missing"), "error: 供应商不存在: missing (Provider not found: missing)");
  EXPECT_EQ(query("none"), "error: 未配置用量查询脚本 (Usage script is not configured)");
  EXPECT_EQ(query("off"), "error: 用量查询未启用 (Usage query is disabled)");
  EXPECT_EQ(query("on"), "error: 请求失败: offline (Request failed: offline)");
  // Only the prefix is checked for an unknown tool name, so its wording is free to change.
  EXPECT_EQ(query("on", "nope").substr(0, 7), "error: ");
}

TEST_F(UsageQueryTest, ScriptTestUsesTheGivenScriptAndCredentials) {
  // Stored without usage settings, so the script that runs below can only be the one passed in.
  add("p", "");
  ScriptTest t;
  t.provider_id = "p";
  t.app = "claude";
  // Plain http to a host that is not local is refused before sending; otherwise the answer would
  // speak of "offline".
  t.script_code = "({request: {url: 'http://elsewhere.example.org/', method: 'GET'}})";
  t.base_url = " https://api.example.com/// ";
  auto r = run_async(test_usage_script(deps(), t));
  ASSERT_TRUE(r) << r.error();
  // A refused URL is reported inside the result, while an unknown provider below fails the call
  // itself.
  EXPECT_EQ(records::to_compact(*r),
            R"x({"success":false,"error":"Request URL must use HTTPS (localhost allowed)"})x");
  t.provider_id = "other";
  auto missing = run_async(test_usage_script(deps(), t));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "供应商不存在: other (Provider not found: other)");
}

// The returned pair is the key first, then the URL.
TEST(UsageCredentials, ScriptValuesWinWhenNotBlank) {
  auto provider = records::from_text<records::Provider>(
      R"({"id": "p", "name": "p", "settingsConfig": {"env": {"ANTHROPIC_BASE_URL": "https://own.example.com/",)"
      R"( "ANTHROPIC_AUTH_TOKEN": "sk-own"}}})");
  ASSERT_TRUE(provider);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(resolve_usage_credentials(records::AppType::Claude, *provider, std::nullopt, std::nullopt),
            (P{"sk-own", "https://own.example.com"}));
  // Values made only of spaces count as absent, the same as nullopt above.
  EXPECT_EQ(resolve_usage_credentials(records::AppType::Claude, *provider, std::string("  "), std::string(" ")),
            (P{"sk-own", "https://own.example.com"}));
  // Given values are stripped of outer spaces, and the URL of all its trailing slashes, not just
  // one.
  EXPECT_EQ(resolve_usage_credentials(records::AppType::Claude, *provider, std::string(" k "),
                                      std::string(" https://s.example.com// ")),
            (P{"k", "https://s.example.com"}));
}

}  // namespace
}  // namespace velmora::services::usage
