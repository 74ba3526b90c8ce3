// The edits of Codex's config.toml, from a case table of inputs and the
// texts expected back (every byte of the input that an edit does not name
// must survive).

#include <gtest/gtest.h>

#include "adapters/case_lines.hpp"
#include "adapters/codex_catalog.hpp"
#include "adapters/codex_config.hpp"
#include "adapters/codex_routing.hpp"
#include "adapters/temp_home.hpp"
#include "base/log.hpp"
#include "json/writer.hpp"

namespace velmora::adapters {
namespace {

using namespace testing;

// The outcome of one case as a JSON value: the text, the value, or
// {"error": text}.
boost::json::value run_toml_case(const boost::json::object& c) {
  // `at` throws when a row has no "op", while "input" may be absent: ops such as custom_id work
  // from other keys and then see an empty string here.
  std::string op(c.at("op").as_string());
  std::string input = c.contains("input") ? std::string(c.at("input").as_string()) : std::string();
  // Callers return results with two error types. A plain string error is used as it is, any other
  // goes through `to_string()`. The lambda is generic, so `if constexpr` drops the branch that
  // would not compile for the type at hand.
  auto text_or_error = [](const auto& result) -> boost::json::value {
    if (result) return boost::json::value(*result);
    if constexpr (std::is_same_v<std::decay_t<decltype(result.error())>, std::string>)
      return boost::json::object{{"error", result.error()}};
    else
      return boost::json::object{{"error", result.error().to_string()}};
  };
  // An absent value becomes JSON null, which keeps it distinct from a value that is present but
  // empty; a row expects null for the first and "" for the second.
  auto optional = [](const auto& value) -> boost::json::value {
    if (!value) return nullptr;
    return boost::json::value(*value);
  };
  if (op == "custom_id") return is_custom_codex_provider_id(c.at("id").as_string());
  if (op == "base_url") return optional(extract_codex_base_url(input));
  if (op == "context_window") return optional(get_codex_model_context_window(input));
  if (op == "bearer_token") return optional(get_codex_bearer_token(input));
  if (op == "write_bearer") return text_or_error(write_codex_bearer_token(c.at("auth"), input));
  if (op == "strip") {
    // Unlike the other edits, a parse failure here yields null and not an error object. The strip
    // works on the document in place, so the text is taken from it afterwards.
    auto doc = formats::TomlDocument::parse(input);
    if (!doc) return nullptr;
    strip_lpdaw_bwbuqzn_bearer_tokens(*doc, {"model_providers"});
    return boost::json::value(doc->text());
  }
  if (op == "inject") return text_or_error(inject_codex_unified_routing(input));
  if (op == "set_field")
    return text_or_error(set_codex_config_field(input, c.at("field").as_string(), c.at("value").as_string()));
  if (op == "web_search") return text_or_error(set_codex_web_search_disabled(input, c.at("disabled").as_bool()));
  if (op == "catalog_json") return text_or_error(set_codex_model_catalog_json(input, c.at("in_use").as_bool()));
  if (op == "managed_path") {
    auto path = get_managed_model_catalog_path(input, "/d/zembra-model-catalog.json");
    return path ? boost::json::value(path->string()) : boost::json::value(nullptr);
  }
  // Returning null alone could satisfy a row that expects null, so a mistyped op is also recorded
  // as a failure.
  ADD_FAILURE() << "unknown op " << op;
  return nullptr;
}

TEST(CodexToml, CaseTable) {
  testing::for_each_case("adapters_codex_toml.jsonl", [](const boost::json::object& c, const std::string& where) {
    // A new capture for each row, opened before the op runs, so the warning count below belongs to
    // this row alone.
    base::log::Capture log;
    boost::json::value got = run_toml_case(c);
    // A row states its outcome in one of three ways, tried in this order: the start of an error
    // text, the whole error, or the value under "expect". With none of the first two, "expect" is
    // required.
    if (const auto* prefix = c.if_contains("error_prefix")) {
      const auto* error = got.is_object() ? got.get_object().if_contains("error") : nullptr;
      // A fatal assertion returns from this lambda, so the null pointer is not dereferenced on the
      // next line.
      ASSERT_TRUE(error) << where << ": " << json::write_compact(got);
      EXPECT_TRUE(error->as_string().starts_with(prefix->as_string())) << where << ": " << error->as_string();
    } else if (const auto* error = c.if_contains("error")) {
      EXPECT_EQ(json::write_compact(got), json::write_compact(boost::json::object{{"error", *error}})) << where;
    } else {
      EXPECT_EQ(json::write_compact(got), json::write_compact(c.at("expect"))) << where;
    }
    bool warned = log.count(base::log::Level::Warn, "跳过统一会话路由注入") == 1;
    // Only the presence of the "warns" key counts, not its value: a row with "warns": false would
    // still demand the warning.
    EXPECT_EQ(warned, c.contains("warns")) << where;
  });
}

TEST(CodexToml, OpenAiProviderTable) {
  formats::TomlDocument doc;
  ASSERT_TRUE(doc.set({"t"}, build_openai_provider_table("https://api.example//", false)));
  EXPECT_EQ(doc.text(),
            "[t]\nname = \"OpenAI\"\nrequires_openai_auth = true\nsupports_websockets = false\nwire_api = "
            "\"responses\"\nbase_url = \"https://api.example\"\n");
  // A table that carries its own base_url and has websockets off is not recognised, while the one
  // built below from no URL and `true` is.
  EXPECT_FALSE(is_openai_provider_table(doc.root().get("t")));
  ASSERT_TRUE(doc.set({"u"}, build_openai_provider_table(std::nullopt, true)));
  EXPECT_TRUE(is_openai_provider_table(doc.root().get("u")));
  // Changing a single key of a recognised table is enough to lose the match, so the check looks
  // past the table's name and auth flag.
  ASSERT_TRUE(doc.set({"u", "wire_api"}, formats::TomlValue::string("chat")));
  EXPECT_FALSE(is_openai_provider_table(doc.root().get("u")));
}

class CodexUnifiedSettings : public TempHomeTest {};

TEST_F(CodexUnifiedSettings, OnlyOfficialProvidersWhileTheSwitchIsOn) {
  boost::json::value provider = boost::json::object{{"auth", boost::json::object()}, {"config", "model = \"m\"\n"}};
  const boost::json::value before = provider;
  // The switch has not been turned on yet, so the call succeeds and leaves the settings alone. A
  // true result therefore does not mean that routing was added, which is why the value is compared
  // as well.
  ASSERT_TRUE(apply_unified_routing_to_settings("official", provider));
  EXPECT_EQ(provider, before);

  settings([](records::AppSettings& s) { s.unify_codex_session_history = true; });
  // These two calls have to come before the "official" one, since that one changes `provider` and
  // the comparison with `before` would no longer hold.
  ASSERT_TRUE(apply_unified_routing_to_settings("custom", provider));
  ASSERT_TRUE(apply_unified_routing_to_settings(std::nullopt, provider));
  EXPECT_EQ(provider, before);
  ASSERT_TRUE(apply_unified_routing_to_settings("official", provider));
  // The new key lands right after the existing top-level line, not in front of it.
  EXPECT_TRUE(provider.at("config").as_string().starts_with("model = \"m\"\nmodel_provider = \"custom\"\n"));

  // A settings value without a text config still gets the routing.
  boost::json::value bare = boost::json::object();
  ASSERT_TRUE(apply_unified_routing_to_settings("official", bare));
  EXPECT_TRUE(bare.at("config").as_string().starts_with("model_provider = \"custom\"\n"));
  // The array is never closed, so the config is not valid TOML and the call reports failure.
  boost::json::value broken = boost::json::object{{"config", "x = ["}};
  EXPECT_FALSE(apply_unified_routing_to_settings("official", broken));
}

}  // namespace
}  // namespace velmora::adapters
