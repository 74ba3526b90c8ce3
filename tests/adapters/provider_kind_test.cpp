// The classification of provider records, from a case table of providers
// as the database hands them over.

#include <gtest/gtest.h>

#include "adapters/case_lines.hpp"
#include "adapters/provider_kind.hpp"
#include "records/io.hpp"

namespace velmora::adapters {
namespace {

TEST(ProviderKind, CaseTable) {
  testing::for_each_case("adapters_provider_kind.jsonl", [](const boost::json::object& c, const std::string& where) {
    auto provider = records::from_value<records::Provider>(c.at("provider"));
    // Stops this row before the dereferences below if the record does not load.
    ASSERT_TRUE(provider) << where << ": " << provider.error().to_string();
    // The table stores the kind as a number, so reordering the enum's values would break its rows.
    EXPECT_EQ(static_cast<int>(codex_provider_upstream_kind(*provider)), c.at("kind").to_number<int>()) << where;
    EXPECT_EQ(codex_uses_anthropic_upstream(*provider), c.at("anthropic").as_bool()) << where;
    // "kind" and "anthropic" are required in each row; "official" and "oauth" are checked only
    // where a row names them.
    if (const auto* official = c.if_contains("official")) {
      EXPECT_EQ(is_codex_official_provider(*provider), official->as_bool()) << where;
    }
    if (const auto* oauth = c.if_contains("oauth")) {
      EXPECT_EQ(is_codex_oauth_provider(*provider), oauth->as_bool()) << where;
    }
  });
}

TEST(ProviderKind, FormatAliasesIgnoreAsciiCaseOnly) {
  // Case may be mixed, and the two words may be joined by a hyphen or an underscore.
  for (auto alias : {"claude", "Messages", "ANTHROPIC", "anthropic_messages", "anthropic-Messages"})
    EXPECT_TRUE(is_anthropic_format_alias(alias)) << alias;
  // Blanks are not trimmed, and the separator cannot be left out.
  for (auto other : {"", " anthropic", "anthropic ", "anthropicmessages", "openai_chat", "responses"})
    EXPECT_FALSE(is_anthropic_format_alias(other)) << other;
}

}  // namespace
}  // namespace velmora::adapters
