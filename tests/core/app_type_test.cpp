/*
 * Checks how a tool's written name becomes an AppType and how the per-tool flag sets behave.
 * Literal spellings go through app_type_from_str, and rejected ones are compared with the full
 * two-language error. A second pass walks records::kTools, so a row added there is tested without
 * touching this code. The flag checks build McpApps and SkillApps by position, which ties them to
 * the order of the members.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/unicode.hpp"
#include "core/app_type.hpp"
#include "records/apps.hpp"

namespace velmora::core {
namespace {

using records::McpApps;
using records::SkillApps;

TEST(AppTypeFromStr, AcceptsLenientSpellings) {
  // Case, outer white space and the separator may vary, but the words may not: "claudeDesktop",
  // "CLAUDE_DESKTOP" and " Claude-Desktop " meet in one value.
  const std::pair<std::string_view, AppType> table[] = {
      {"claude", AppType::Claude},
      {" Claude-Desktop ", AppType::ClaudeDesktop},
      {"claudeDesktop", AppType::ClaudeDesktop},
      {"CLAUDE_DESKTOP", AppType::ClaudeDesktop},
      {"\tcodex\n", AppType::Codex},
      {"Gemini", AppType::Gemini},
      {"grok", AppType::GrokBuild},
      {"GROK_BUILD", AppType::GrokBuild},
      {"grok-build", AppType::GrokBuild},
      {"grokbuild", AppType::GrokBuild},
      {"\xC2\xA0opencode\xE3\x80\x80", AppType::OpenCode},  // NBSP and ideographic space
      {"OpenClaw", AppType::OpenClaw},
      {"hermes", AppType::Hermes},
  };
  for (const auto& [text, app] : table) {
    auto parsed = app_type_from_str(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, app) << text;
  }
}

TEST(AppTypeFromStr, UnknownNamesGiveTheLocalizedError) {
  // The second column is what the error quotes: the input after trimming and lowercasing, so "
  // Cursor " shows as "cursor" and three spaces as an empty name. An inner space is no separator,
  // hence "claude desktop" fails although "claude-desktop" parses.
  const std::pair<std::string_view, std::string_view> table[] = {
      {"Kimi", "kimi"},
      {"", ""},
      {"   ", ""},
      {" Cursor ", "cursor"},
      {"claude desktop", "claude desktop"},
  };
  for (const auto& [text, shown] : table) {
    auto parsed = app_type_from_str(text);
    ASSERT_FALSE(parsed) << text;
    const auto& e = parsed.error();
    EXPECT_EQ(e.kind(), base::AppErrorKind::Localized);
    EXPECT_EQ(e.key(), "unsupported_app");
    EXPECT_EQ(e.to_string(),
              "不支持的应用标识: '" + std::string(shown) +
                  "'。可选值: claude, claude-desktop, codex, gemini, grokbuild, opencode, openclaw, hermes。 "
                  "(Unsupported app id: '" +
                  std::string(shown) +
                  "'. Allowed: claude, claude-desktop, codex, gemini, grokbuild, opencode, openclaw, hermes.)");
  }
}

TEST(AppTypeFromStr, KelvinSignLowercasesToAsciiK) {
  // The Kelvin sign lower-cases to an ASCII "k" in the error's text.
  auto parsed = app_type_from_str("\xE2\x84\xAAimi");
  ASSERT_FALSE(parsed);
  // 29 bytes reach just past the closing quote to the "A" of "Allowed", so the check also proves
  // that nothing follows "kimi" inside the quotes.
  EXPECT_EQ(parsed.error().en().substr(0, 29), "Unsupported app id: 'kimi'. A");
}

// Every name the tools' table gives a tool reaches that tool, by the
// command parser and (id and aliases) by the record reader, and the id is
// the text form; no name belongs to two tools.
TEST(ToolsTable, EveryNameOfATableRowReachesItsTool) {
  std::set<std::string> seen;
  for (const auto& tool : records::kTools) {
    SCOPED_TRACE(tool.id);
    EXPECT_EQ(as_str(tool.app), tool.id);
    // Ids and aliases must satisfy both parsers, so they are collected first. Empty alias entries
    // are skipped because an empty name is rejected by app_type_from_str.
    std::vector<std::string_view> names = {tool.id};
    for (auto alias : tool.aliases)
      if (!alias.empty()) names.push_back(alias);
    for (auto name : names) {
      EXPECT_EQ(records::Codec<AppType>::parse(name), tool.app) << name;
    }
    // Loose names join only after the record reader's loop; they are required of app_type_from_str
    // alone.
    for (auto name : tool.loose_names)
      if (!name.empty()) names.push_back(name);
    for (auto name : names) {
      auto parsed = app_type_from_str(name);
      ASSERT_TRUE(parsed) << name;
      EXPECT_EQ(*parsed, tool.app) << name;
      // The set lives across the rows, and insert reports false for a lowercased name it already
      // holds, so names differing only in case collide too.
      EXPECT_TRUE(seen.insert(base::unicode_lowercase(name)).second) << name << " names two tools";
    }
  }
}

TEST(AppFlags, OperationsCoverSixTools) {
  // Positions are claude, codex, gemini, grokbuild, opencode, hermes, and enabled_apps lists them
  // in that order. ClaudeDesktop and OpenClaw have no flag and read as disabled.
  McpApps all{true, true, true, true, true, true};
  EXPECT_EQ(all.enabled_apps(), (std::vector<AppType>{AppType::Claude, AppType::Codex, AppType::Gemini,
                                                       AppType::GrokBuild, AppType::OpenCode, AppType::Hermes}));
  EXPECT_FALSE(all.is_enabled_for(AppType::ClaudeDesktop));
  EXPECT_FALSE(all.is_enabled_for(AppType::OpenClaw));

  McpApps none;
  // Enabling a tool that has no flag is silently ignored, so the value still equals a default one.
  none.set_enabled_for(AppType::OpenClaw, true);
  none.set_enabled_for(AppType::ClaudeDesktop, true);
  EXPECT_EQ(none, McpApps{});
  none.set_enabled_for(AppType::Gemini, true);
  EXPECT_EQ(none.enabled_apps(), std::vector<AppType>{AppType::Gemini});
  none.set_enabled_for(AppType::Gemini, false);
  EXPECT_TRUE(none.enabled_apps().empty());

  SkillApps codex = SkillApps::only(AppType::Codex);
  EXPECT_EQ(codex, (SkillApps{false, true, false, false, false, false}));
  // only() with a flagless tool gives a set with nothing enabled, not an error.
  EXPECT_EQ(SkillApps::only(AppType::OpenClaw), SkillApps{});
  EXPECT_EQ(McpApps::only(AppType::Hermes).enabled_apps(), std::vector<AppType>{AppType::Hermes});
}

}  // namespace
}  // namespace velmora::core
