// The pure readings of a provider: the managed-provider policy, the
// credentials per tool, the bound account, the custom User-Agent and the
// kind of a Gemini provider, from one case table.

#include <gtest/gtest.h>

#include "core/app_type.hpp"
#include "services/live_support.hpp"
#include "services/provider/credentials.hpp"
#include "services/provider/policy.hpp"
#include "services/provider/provider_meta.hpp"

namespace velmora::services::provider::testing {
namespace {

// Cases from a JSON lines table are run through one dispatcher, run_check, which picks a function
// by the case's "op" and turns its result into JSON to compare with "expect". The two small
// converters give results a common shape: "ok" or the error for a check, the text or null for an
// optional. The environment and a scratch home are set before the table runs, because the
// functions under test may read them. The gateway address has a test of its own, as it depends on
// the environment alone.
bj::value check_result(const PolicyCheck& check) { return check ? bj::value("ok") : bj::value(check.error()); }

bj::value optional_text(const std::optional<std::string>& text) { return text ? bj::value(*text) : bj::value(); }

bj::value run_check(const bj::object& c, FakeOtherTools& tools) {
  std::string op(c.at("op").as_string());
  // A lambda, so that "app" is looked up only by the operations that need it; at() throws when the
  // key is missing.
  auto app = [&] { return *core::app_type_from_str(c.at("app").as_string()); };
  if (op == "validate") return check_result(validate_managed_provider(provider_of(c.at("provider")), app(), &tools));
  if (op == "managed_id") return check_result(ensure_managed_provider_id(c.at("text").as_string()));
  if (op == "model_ref") return check_result(check_openclaw_model_ref(c.at("text").as_string()));
  if (op == "model_refs") {
    auto model = records::from_value<records::OpenClawDefaultModel>(c.at("value"));
    return check_result(check_openclaw_model_refs(*model));
  }
  if (op == "catalog_refs") {
    auto catalog = records::from_value<records::OpenClawModelCatalog>(c.at("value"));
    return check_result(check_openclaw_catalog_refs(*catalog));
  }
  if (op == "credentials") {
    // Declared outside the if, so that the variable is still set when the credentials are read
    // below.
    std::optional<ScopedEnv> env;
    if (const auto* value = c.if_contains("env")) env.emplace("VELMORA_TEST_GROK_KEY", std::string(value->as_string()));
    auto found = extract_provider_credentials(provider_of(c.at("provider")), app(), &tools);
    return bj::object{{"baseUrl", found.base_url}, {"apiKey", found.api_key}};
  }
  if (op == "account") {
    auto meta = records::from_value<records::ProviderMeta>(c.at("meta"));
    return optional_text(get_auth_account_id(*meta, c.at("key").as_string()));
  }
  if (op == "base_url_contains") return anthropic_base_url_contains(provider_of(c.at("provider")), c.at("text").as_string());
  if (op == "user_agent") {
    // A "text" that is not a string, such as null, stands for no setting at all and is passed as
    // an empty optional, distinct from an empty string.
    std::optional<std::string_view> text;
    if (c.at("text").is_string()) text = c.at("text").as_string();
    auto agent = parse_custom_user_agent(text);
    // Three outcomes have to stay apart in the table: an invalid value gives an object, a usable
    // one its text, and no agent null.
    if (std::holds_alternative<UserAgentInvalid>(agent)) return bj::object{{"invalid", true}};
    if (const auto* value = std::get_if<std::string>(&agent)) return bj::value(*value);
    return nullptr;
  }
  if (op == "gemini_kind") {
    switch (classify_gemini_provider(provider_of(c.at("provider")))) {
      case GeminiProviderKind::GoogleOfficial: return "google_official";
      case GeminiProviderKind::PackyCode: return "packycode";
      case GeminiProviderKind::Generic: return "generic";
    }
  }
  // Also reached if the switch above meets a kind it does not list. The failure is recorded here,
  // since null alone could match a case that expects null.
  ADD_FAILURE() << "unknown op " << op;
  return nullptr;
}

TEST(ProviderChecks, CaseTable) {
  // A fixed address, so the table can hold literal URLs whatever the build or the machine has set.
  ScopedEnv gateway("VELMORA_GATEWAY_URL", "http://127.0.0.1:4599");
  // Unset for the whole table, so a value from the surrounding shell cannot leak in; a credentials
  // case that needs it sets it through "env".
  ScopedEnv grok_key("VELMORA_TEST_GROK_KEY", std::nullopt);
  velmora::testing::TempDir home;
  ScopedEnv home_env("ZEMBRA_TEST_HOME", home.path().string());
  FakeOtherTools tools;
  for_each_case("services_provider_checks.jsonl", [&](const bj::object& c, const std::string& where) {
    EXPECT_EQ(json::write_compact(run_check(c, tools)), json::write_compact(c.at("expect"))) << where;
  });
}

TEST(ProviderChecks, GatewayFromTheEnvironmentElseTheBuild) {
  {
    // The inner block ends this setting before the next one starts. The trailing slash is dropped,
    // so appending "/v1" for Hermes does not give a double slash.
    ScopedEnv gateway("VELMORA_GATEWAY_URL", "http://127.0.0.1:7/");
    EXPECT_EQ(velmora_gateway_base_url(), "http://127.0.0.1:7");
    EXPECT_EQ(velmora_gateway_endpoint(AppType::Gemini), "http://127.0.0.1:7");
    EXPECT_EQ(velmora_gateway_endpoint(AppType::Hermes), "http://127.0.0.1:7/v1");
  }
  // An empty variable counts as not set: the address built in is used, and it too comes without a
  // trailing slash.
  ScopedEnv empty("VELMORA_GATEWAY_URL", "");
  EXPECT_TRUE(velmora_gateway_base_url().starts_with("https://"));
  EXPECT_FALSE(velmora_gateway_base_url().ends_with("/"));
}

}  // namespace
}  // namespace velmora::services::provider::testing
