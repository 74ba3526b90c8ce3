// The record families' tables, run through every source, and round trips
// of realistic records.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "records/case_table.hpp"
#include "records/command_args.hpp"
#include "records/fragments.hpp"
#include "records/io.hpp"
#include "records/mcp_prompt_skill.hpp"
#include "records/provider.hpp"
#include "records/proxy_settings.hpp"
#include "records/registry/registry.hpp"

namespace velmora::records::testing {
namespace {

// ---------------------------------------------------------------- providers

TEST(RecordFamilies, ProviderCaseTable) { EXPECT_GT(run_case_table("records_provider.jsonl", record_registry()), 300); }

std::string family_fixture(const std::string& name) {
  std::string path = VELMORA_SOURCE_DIR;
  path += "/tests/fixtures/records/";
  path += name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A provider stored from a tool's real configuration (Claude's settings.json
// with its env; Codex's auth.json beside the config.toml text) comes back
// byte for byte: no key of the tool's configuration or of the metadata is
// lost, reordered or reformatted, whichever source it is read from.
class ProviderFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(ProviderFixture, RoundTripsThroughEverySource) {
  const std::string text = family_fixture(GetParam());
  auto value = json::parse(text);
  ASSERT_TRUE(value) << value.error().to_string();
  const std::string compact = json::write_compact(*value);

  auto from_text_source = from_text<Provider>(text);
  ASSERT_TRUE(from_text_source) << from_text_source.error().to_string();
  auto from_value_source = from_value<Provider>(*value);
  ASSERT_TRUE(from_value_source) << from_value_source.error().to_string();
  auto from_buffered_source = from_buffered<Provider>(*value);
  ASSERT_TRUE(from_buffered_source) << from_buffered_source.error().to_string();

  for (const Provider* p : {&*from_text_source, &*from_value_source, &*from_buffered_source}) {
    EXPECT_EQ(to_pretty(*p), text);
    EXPECT_EQ(to_compact(*p), compact);
    EXPECT_EQ(json::write_compact(to_value(*p)), compact);
  }
  // The developer tool's path: the registry entry under the record's name.
  const RecordEntry* entry = find_record("Provider");
  ASSERT_NE(entry, nullptr);
  for (SourceKind source : {SourceKind::Text, SourceKind::Value, SourceKind::Buffered}) {
    auto written = entry->roundtrip(text, source);
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ(*written, compact);
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, ProviderFixture, ::testing::Values("provider_claude.json", "provider_codex.json"));

TEST(RecordFamilies, CodexSettingsKeepTheirFilesApart) {
  auto p = from_text<Provider>(family_fixture("provider_codex.json"));
  ASSERT_TRUE(p) << p.error().to_string();
  const auto& settings = p->settings_config.as_object();
  EXPECT_TRUE(settings.at("auth").as_object().at("tokens").is_null());
  const std::string config(settings.at("config").as_string());
  EXPECT_NE(config.find("[model_providers.packy]\nname = \"packy\"\n"), std::string::npos);
  EXPECT_NE(config.find("a tab\tand a backslash \\\\\n"), std::string::npos);
  ASSERT_TRUE(p->meta);
  EXPECT_EQ(p->meta->claude_desktop_mode, ClaudeDesktopMode::Proxy);
  EXPECT_TRUE(p->meta->custom_endpoints.empty());
}

// ---------------------------------------------------------------- MCP, prompts, skills

TEST(RecordFamilies, McpPromptSkillCaseTable) {
  EXPECT_GT(run_case_table("records_mcp_prompt_skill.jsonl", record_registry()), 100);
}

TEST(RecordFamilies, SkillFrontMatterFailuresAreErrorsNotCrashes) {
  auto unclosed = read_skill_metadata("name: pdf\ndescription: [a, b\n");
  ASSERT_FALSE(unclosed);
  EXPECT_TRUE(unclosed.error().has_position()) << unclosed.error().to_string();
  // Nesting far beyond any reasonable front matter is refused.
  auto deep = read_skill_metadata("name: " + std::string(10000, '[') + std::string(10000, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  auto tabbed = read_skill_metadata("name: a\n\tdescription: b\n");
  EXPECT_FALSE(tabbed);
  auto ok = read_skill_metadata("---\nname: pdf\n");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->name, "pdf");
}

// ---------------------------------------------------------------- proxy settings

TEST(RecordFamilies, ProxySettingsCaseTable) {
  EXPECT_GT(run_case_table("records_proxy_settings.jsonl", record_registry()), 100);
}

// The switch and log records' own default values (what their owners use
// when nothing is stored) are exactly what an empty object reads as; the
// stream-check record has a default value but its reader has no defaults.
TEST(RecordFamilies, ProxySettingsDefaults) {
  auto same = [](auto record, const char* name) {
    const RecordEntry* entry = find_record(name);
    ASSERT_NE(entry, nullptr) << name;
    auto read = entry->roundtrip("{}", SourceKind::Value);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(to_compact(record), *read) << name;
  };
  same(OptimizerConfig{}, "OptimizerConfig");
  same(RectifierConfig{}, "RectifierConfig");
  same(CopilotOptimizerConfig{}, "CopilotOptimizerConfig");
  same(LogConfig{}, "LogConfig");
  EXPECT_EQ(default_log_level(), "info");
  EXPECT_EQ(default_warmup_model(), "gpt-5-mini");
  EXPECT_EQ(to_compact(StreamCheckConfig{}), R"({"timeoutSecs":8,"maxRetries":1,"degradedThresholdMs":6000})");
  EXPECT_FALSE(from_text<StreamCheckConfig>("{}"));
}

// Disabled logging lets nothing through whatever the level; the level
// names compare without case, and anything unknown (padded, empty, a
// near miss) is info.
TEST(RecordFamilies, LogLevelFilter) {
  using base::log::LevelFilter;
  struct Case {
    bool enabled;
    const char* level;
    LevelFilter filter;
  } cases[] = {
      {false, "trace", LevelFilter::Off}, {false, "info", LevelFilter::Off},   {false, "", LevelFilter::Off},
      {true, "error", LevelFilter::Error}, {true, "warn", LevelFilter::Warn},  {true, "info", LevelFilter::Info},
      {true, "debug", LevelFilter::Debug}, {true, "trace", LevelFilter::Trace}, {true, "ERROR", LevelFilter::Error},
      {true, "Debug", LevelFilter::Debug}, {true, "tRaCe", LevelFilter::Trace}, {true, "warning", LevelFilter::Info},
      {true, "off", LevelFilter::Info},    {true, "", LevelFilter::Info},       {true, " debug", LevelFilter::Info},
      {true, "debug\n", LevelFilter::Info}, {true, "DEBUG\u0130", LevelFilter::Info},
  };
  for (const auto& c : cases)
    EXPECT_EQ(log_level_filter(LogConfig{c.enabled, c.level}), c.filter) << c.enabled << " '" << c.level << "'";
}

// ---------------------------------------------------------------- tool fragments

TEST(RecordFamilies, FragmentCaseTable) {
  EXPECT_GT(run_case_table("records_fragments.jsonl", record_registry()), 100);
}

// ---------------------------------------------------------------- command arguments, profiles

TEST(RecordFamilies, CommandArgumentCaseTable) {
  EXPECT_GT(run_case_table("records_command_args.jsonl", record_registry()), 100);
}

}  // namespace
}  // namespace velmora::records::testing
