/*
 * Checks how the home, data, settings and Claude paths are derived, and how paths are normalised
 * as text. The first four tests point the home at a temporary directory through environment
 * variables; the last three pass literal strings, so Windows and WSL forms can be checked on a
 * POSIX system. The data directory override and the loaded settings are process-wide: a test that
 * sets the override clears it again, and reload_settings() must follow a change of home or
 * settings file before the Claude paths are read.
 */
#include <gtest/gtest.h>

#include "core/paths.hpp"
#include "core/settings_store.hpp"
#include "core/test_support.hpp"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using velmora::testing::ScopedEnv;
using velmora::testing::TempDir;

TEST(Paths, TestHomeReplacesTheHomeDirectory) {
  TempDir tmp;
  {
    // Spaces and the tab around the value are trimmed; otherwise no path below would match.
    ScopedEnv env("ZEMBRA_TEST_HOME", "  " + tmp.path().string() + "\t");
    EXPECT_EQ(get_home_dir(), tmp.path());
    EXPECT_EQ(get_app_config_dir(), tmp.path() / ".velmora");
    EXPECT_EQ(app_config_file_path(), tmp.path() / ".velmora" / "config.json");
    EXPECT_EQ(get_database_path(), tmp.path() / ".velmora" / "velmora.db");
  }
  {
    // A value of blanks counts as unset, so HOME decides.
    ScopedEnv blank("ZEMBRA_TEST_HOME", "   ");
    ScopedEnv home("HOME", tmp.path().string());
    EXPECT_EQ(get_home_dir(), tmp.path());
  }
  {
    // Not UTF-8: ignored.
    ScopedEnv bad("ZEMBRA_TEST_HOME", std::string("/tmp/\xFF"));
    ScopedEnv home("HOME", tmp.path().string());
    EXPECT_EQ(get_home_dir(), tmp.path());
  }
}

TEST(Paths, OverrideMovesTheDataDirectory) {
  TempDir tmp;
  ScopedEnv env("ZEMBRA_TEST_HOME", tmp.path().string());
  // The override is the data directory itself: no ".velmora" is appended to it.
  set_app_config_dir_override(tmp / "elsewhere");
  EXPECT_EQ(get_app_config_dir(), tmp / "elsewhere");
  EXPECT_EQ(app_config_file_path(), tmp / "elsewhere" / "config.json");
  EXPECT_EQ(get_database_path(), tmp / "elsewhere" / "velmora.db");
  EXPECT_EQ(settings_file_path(), tmp / "elsewhere" / "settings.json");
  // Unlike ScopedEnv, the override does not end with the scope. Left set, it would send later
  // tests to this directory.
  set_app_config_dir_override(std::nullopt);
  EXPECT_EQ(get_app_config_dir(), tmp / ".velmora");
}

TEST(Paths, ClaudeSettingsFilePrefersSettingsJson) {
  TempDir tmp;
  ScopedEnv env("ZEMBRA_TEST_HOME", tmp.path().string());
  reload_settings();  // no settings file: no custom Claude directory
  fs::path dir = tmp / ".claude";
  EXPECT_EQ(get_claude_config_dir(), dir);
  // With neither file present, the status still names settings.json as the path.
  auto status = get_claude_settings_status();
  EXPECT_FALSE(status.exists);
  EXPECT_EQ(status.path, (dir / "settings.json").string());

  // claude.json is used just while settings.json is absent; once both exist, settings.json wins.
  velmora::testing::write_file(dir / "claude.json", "{}");
  EXPECT_EQ(get_claude_settings_path(), dir / "claude.json");
  velmora::testing::write_file(dir / "settings.json", "{}");
  EXPECT_EQ(get_claude_settings_path(), dir / "settings.json");
  EXPECT_TRUE(get_claude_settings_status().exists);
}

TEST(Paths, ClaudeConfigDirFollowsTheSetting) {
  TempDir tmp;
  ScopedEnv env("ZEMBRA_TEST_HOME", tmp.path().string());
  // HOME differs from the test home on purpose: it shows that "~" in the setting expands against
  // HOME, so " ~/cc " is trimmed and becomes profile/cc.
  ScopedEnv home("HOME", (tmp / "profile").string());
  velmora::testing::write_file(tmp / ".velmora" / "settings.json", R"({"claudeConfigDir":" ~/cc "})");
  reload_settings();
  EXPECT_EQ(get_claude_config_dir(), tmp / "profile" / "cc");
  EXPECT_EQ(get_claude_mcp_path(), tmp / "profile" / "cc" / ".claude.json");
  // Without the setting the file sits beside .claude in the home, not inside the directory. The
  // reload also drops the custom directory from the process-wide settings.
  velmora::testing::write_file(tmp / ".velmora" / "settings.json", "{}");
  reload_settings();
  EXPECT_EQ(get_claude_mcp_path(), tmp / ".claude.json");
}

TEST(Paths, ClaudeUserFileForCustomDirectories) {
  const fs::path home = "/home/u";
  EXPECT_EQ(claude_mcp_path_for(home, std::nullopt), "/home/u/.claude.json");
  // The home directory's own .claude, however it is written.
  for (const char* same : {"/home/u/.claude/", "/HOME/U/.Claude", "/home/u/./x/../.claude//"})
    EXPECT_EQ(claude_mcp_path_for(home, fs::path(same)), "/home/u/.claude.json") << same;
  EXPECT_EQ(claude_mcp_path_for(home, fs::path("/srv/claude")), "/srv/claude/.claude.json");
  // Step 4 keeps the directory as written, not its normal form.
  EXPECT_EQ(claude_mcp_path_for(home, fs::path("/srv/./claude")), "/srv/./claude/.claude.json");
  // A .claude in a WSL home is treated like the user's own: the file goes beside the directory,
  // not into it.
  EXPECT_EQ(claude_mcp_path_for(home, fs::path(R"(\\wsl$\Ubuntu\home\dev\.claude)")),
            fs::path(R"(\\wsl$\Ubuntu\home\dev\.claude.json)"));
}

TEST(Paths, WslShareRule) {
  // Each row pairs a directory with the expected file, or nullopt where the rule does not apply.
  // In \home\x\..\dev\.\.claude the ".." cancels x and the "." drops out, leaving
  // \home\dev\.claude. The server and share prefix stays as written while the rest is joined with
  // backslashes, hence the mixed slashes in the fourth row.
  const std::pair<std::string_view, std::optional<std::string_view>> table[] = {
      {R"(\\wsl$\Ubuntu\home\dev\.claude)", R"(\\wsl$\Ubuntu\home\dev\.claude.json)"},
      {R"(\\WSL.LOCALHOST\Debian\root\.claude)", R"(\\WSL.LOCALHOST\Debian\root\.claude.json)"},
      {R"(\\wsl$\Ubuntu\home\dev\.claude\)", R"(\\wsl$\Ubuntu\home\dev\.claude.json)"},
      {"//wsl$/Ubuntu/home/dev/.claude", R"(//wsl$/Ubuntu\home\dev\.claude.json)"},
      {R"(\\wsl$\Ubuntu\home\x\..\dev\.\.claude)", R"(\\wsl$\Ubuntu\home\dev\.claude.json)"},
      {R"(\\?\UNC\wsl.localhost\Ubuntu\home\dev\.claude)", R"(\\?\UNC\wsl.localhost\Ubuntu\home\dev\.claude.json)"},
      // Not the rule's shapes: the .claude.json inside the directory.
      {R"(\\wsl$\Ubuntu\home\dev\extra\.claude)", std::nullopt},
      {R"(\\wsl$\Ubuntu\home\dev\.CLAUDE)", std::nullopt},
      {R"(\\wsl$\Ubuntu\Home\dev\.claude)", std::nullopt},
      {R"(\\wsl$\Ubuntu\..\home\dev\.claude)", std::nullopt},
      {R"(\\server\share\home\dev\.claude)", std::nullopt},
      {R"(\\?\C:\home\dev\.claude)", std::nullopt},
      {R"(C:\Users\dev\.claude)", std::nullopt},
      {"/home/dev/.claude", std::nullopt},
  };
  for (const auto& [text, want] : table) {
    auto got = wsl_claude_json_path(text);
    EXPECT_EQ(got.has_value(), want.has_value()) << text;
    // Reads the values just when both are present; a mismatch was already reported above.
    if (got && want) {
      EXPECT_EQ(*got, *want) << text;
    }
  }
}

TEST(Paths, LexicalNormalForms) {
  // In "/a/./b/../c/" the "." goes, ".." cancels b and the last slash is dropped, giving "/a/c". A
  // ".." with nothing before it stays, but in "../.." the second cancels the first, giving "".
  const std::pair<std::string_view, std::string_view> table[] = {
      {"/a/./b/../c/", "/a/c"}, {"a//b", "a/b"}, {"/..", "/.."}, {"../x", "../x"},
      {"../..", ""},            {"", ""},        {"/", "/"},       {"./a", "a"},
  };
  for (const auto& [in, out] : table) EXPECT_EQ(normalize_path(in).string(), out) << in;
  // The form for comparing also lowers the case and turns backslashes into slashes. It is for
  // comparing, not for opening files; a lone "/" survives the trimming.
  EXPECT_EQ(normalize_path_for_compare("/Home/U/.Claude/"), "/home/u/.claude");
  EXPECT_EQ(normalize_path_for_compare(R"(C:\Users\X\)"), "c:/users/x");
  EXPECT_EQ(normalize_path_for_compare("/"), "/");
}

}  // namespace
}  // namespace velmora::core
