// The legacy configuration file's records: the case table through every
// source, the default records, and the written form.

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "records/case_table.hpp"
#include "records/io.hpp"
#include "records/legacy.hpp"
#include "records/registry/registry.hpp"

namespace velmora::records::testing {
namespace {

// A line counts once per source it runs through, so 41 lines with the usual three sources give 123
// and pass.
TEST(LegacyRecords, CaseTable) { EXPECT_GT(run_case_table("records_legacy.jsonl", record_registry()), 120); }

TEST(LegacyRecords, DefaultConfigurationHasEveryToolAndTheBuiltInRepositories) {
  const MultiAppConfig config = default_multi_app_config();
  EXPECT_EQ(config.version, 2u);
  std::vector<std::string> keys;
  for (const auto& [key, manager] : config.apps) {
    keys.push_back(key);
    EXPECT_TRUE(manager.providers.empty());
    EXPECT_EQ(manager.current, "");
  }
  // The order is checked too, and it is not alphabetical: opencode stands before openclaw, and
  // hermes comes last.
  EXPECT_EQ(keys, (std::vector<std::string>{"claude", "claude-desktop", "codex", "gemini", "grokbuild", "opencode",
                                            "openclaw", "hermes"}));
  // The unified server map is present but empty, which differs from absent: when present it is
  // written as "servers": {}.
  ASSERT_TRUE(config.mcp.servers);
  EXPECT_TRUE(config.mcp.servers->empty());
  EXPECT_FALSE(config.claude_common_config_snippet);

  const SkillStore store = default_skill_repos();
  EXPECT_TRUE(store.skills.empty());
  // Stops the test on a wrong size, since the lines below index up to repos[3].
  ASSERT_EQ(store.repos.size(), 4u);
  EXPECT_EQ(to_compact(store.repos[0]), R"({"owner":"anthropics","name":"skills","branch":"main","enabled":true})");
  EXPECT_EQ(to_compact(store.repos[1]),
            R"({"owner":"ComposioHQ","name":"awesome-claude-skills","branch":"master","enabled":true})");
  EXPECT_EQ(store.repos[2].branch, "master");
  EXPECT_EQ(store.repos[3].branch, "main");
  for (const auto& repo : store.repos) EXPECT_TRUE(repo.enabled);
}

// The file form: keys sorted at every level, per-tool MCP sections only
// when they hold servers, the unified map even when empty, the eight prompt
// sections always, the old snippet key only when present.
TEST(LegacyRecords, WrittenFormOfTheFile) {
  // gemini goes in before claude to show that the sorted writer, not insertion, decides the order.
  // Each tool becomes a top-level key beside "mcp" and "skills", and the version of 2 comes from
  // the record's own initial value.
  MultiAppConfig config;
  config.apps.insert_or_assign("gemini", ProviderManager{});
  config.apps.insert_or_assign("claude", ProviderManager{});
  config.mcp.servers.emplace();
  // Only hermes gets a server, so it is the one per-tool section under "mcp" in the expected text.
  config.mcp.hermes.servers["h"] = 1;
  // 1704067200 seconds after the start of 1970 is 2024-01-01T00:00:00Z, the form installedAt must
  // take.
  config.skills.skills.insert_or_assign("s", SkillState{true, UtcTime{1704067200, 0}});
  config.common_config_snippets.codex = "x";
  const std::string expected = R"({
  "claude": {
    "current": "",
    "providers": {}
  },
  "common_config_snippets": {
    "codex": "x"
  },
  "gemini": {
    "current": "",
    "providers": {}
  },
  "mcp": {
    "hermes": {
      "servers": {
        "h": 1
      }
    },
    "servers": {}
  },
  "prompts": {
    "claude": {
      "prompts": {}
    },
    "claude-desktop": {
      "prompts": {}
    },
    "codex": {
      "prompts": {}
    },
    "gemini": {
      "prompts": {}
    },
    "grokbuild": {
      "prompts": {}
    },
    "hermes": {
      "prompts": {}
    },
    "openclaw": {
      "prompts": {}
    },
    "opencode": {
      "prompts": {}
    }
  },
  "skills": {
    "repos": [],
    "skills": {
      "s": {
        "installed": true,
        "installedAt": "2024-01-01T00:00:00Z"
      }
    }
  },
  "version": 2
})";
  EXPECT_EQ(to_sorted_pretty(config), expected);

  // Written and read again, the record is the same.
  auto value = json::parse(expected);
  ASSERT_TRUE(value);
  auto again = from_value<MultiAppConfig>(*value);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(to_sorted_pretty(*again), expected);

  // Presence decides, not content: an empty string that is set is still written, while the unset
  // snippet above left no key.
  config.claude_common_config_snippet = "";
  EXPECT_NE(to_sorted_pretty(config).find("\"claude_common_config_snippet\": \"\""), std::string::npos);
}

}  // namespace
}  // namespace velmora::records::testing
