// The Gemini app's adapter, driven by its case table.

#include <gtest/gtest.h>

#include "proxy/auth_cases.hpp"
#include "proxy/case_table.hpp"
#include "proxy/providers/adapter.hpp"
#include "proxy/providers/gemini_adapter.hpp"
#include "records/io.hpp"

namespace velmora::proxy {
namespace {

namespace bj = boost::json;
using testing::for_each_case;
using testing::text;

// Runs in two modes, chosen per case: a "build_url" case checks only how base and path are joined,
// while the others load a provider and check its address, credentials and pass-through.
TEST(GeminiAdapter, CaseTable) {
  const auto& adapter = adapter_for_app(records::AppType::Gemini);
  EXPECT_EQ(adapter.name(), "Gemini");
  int n = for_each_case("gemini_adapter.jsonl", [&](const bj::object& c) {
    if (const auto* join = c.if_contains("build_url")) {
      const auto& args = join->as_array();
      EXPECT_EQ(adapter.build_url(args[0].as_string(), args[1].as_string()), std::string(c.at("url").as_string()));
      return;
    }
    auto provider = records::from_value<records::Provider>(c.at("provider"));
    ASSERT_TRUE(provider) << provider.error().to_string();
    // The address is compared only where the case states one, whereas "auth" is required in each
    // provider case.
    if (const auto* want = c.if_contains("base_url")) {
      EXPECT_EQ(text(testing::base_url_case_value(adapter.extract_base_url(*provider))), text(*want));
    }
    EXPECT_EQ(text(testing::auth_case_value(adapter, adapter.extract_auth(*provider))), text(c.at("auth")));
    // Gemini's own dialect passes untouched.
    EXPECT_FALSE(adapter.needs_transform(*provider));
    // The provider's own JSON serves as the body, since a pass-through must return whatever it is
    // given unchanged.
    bj::value body = c.at("provider");
    EXPECT_EQ(text(*adapter.transform_request(body, *provider)), text(body));
    EXPECT_EQ(text(*adapter.transform_response(body)), text(body));
  });
  // Keeps an empty case table from passing without a single check.
  EXPECT_GT(n, 0);
}

}  // namespace
}  // namespace velmora::proxy
