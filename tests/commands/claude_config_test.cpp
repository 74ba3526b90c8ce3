// The Claude plugin page and Claude Desktop status commands through the
// dispatcher: argument keys, result JSON and error texts as the page
// receives them, on a temporary home.

#include <gtest/gtest.h>

#include "commands/builtin.hpp"
#include "commands/harness.hpp"
#include "commands/states.hpp"
#include "core/settings_store.hpp"
#include "database/db_support.hpp"

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;
using database::testing::DataDirTest;
using velmora::testing::read_file;
using velmora::testing::ScopedEnv;
using velmora::testing::write_file;

// Runs the commands against a home directory under the test's own temporary directory. SetUp binds
// the commands but opens no database, so a command that needs application state is refused until a
// test calls manage_state(). The plugin and onboarding tests never call it, which shows that their
// commands work on files alone.
class ClaudeConfigCommands : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    core::reload_settings();
    auto failures = register_built_commands(h.registry);
    ASSERT_TRUE(failures.empty()) << failures.front();
  }
  // The database handle is let go before the base fixture tears down the data directory it was
  // opened in. The settings are reloaded last, once the base fixture has finished its own
  // teardown.
  void TearDown() override {
    db_.reset();
    DataDirTest::TearDown();
    core::reload_settings();
  }
  // Kept out of SetUp so that a test can first see the answer given without state. Only the
  // database is filled in; the other three members stay null, so commands that use them can't be
  // tested with this fixture.
  void manage_state() {
    db_ = open();
    ASSERT_TRUE(db_);
    h.states.manage(std::make_shared<core::AppState>(core::AppState{db_, nullptr, nullptr, nullptr}));
  }
  // Folds three outcomes into one string for a plain comparison: the result JSON, the error text
  // after "rejected: ", or "unknown" when the dispatcher doesn't recognise the name.
  std::string call(std::string name, std::string_view payload = "{}") {
    auto a = h.call_json(std::move(name), payload);
    return a ? (a->ok ? a->json : "rejected: " + a->text()) : "unknown";
  }

  fs::path home() const { return tmp_ / "home"; }
  fs::path plugin_file() const { return home() / ".claude" / "config.json"; }
  // These initialisers read tmp_, which a base class owns and has therefore already constructed.
  // The variables are set during construction, before SetUp reloads the settings.
  ScopedEnv home_{"HOME", (tmp_ / "home").string()};
  ScopedEnv test_home_{"ZEMBRA_TEST_HOME", (tmp_ / "home").string()};
  ScopedEnv local_{"LOCALAPPDATA", std::nullopt};
  testing::Harness h{false};
  std::shared_ptr<database::Database> db_;
};

TEST_F(ClaudeConfigCommands, PluginKey) {
  std::string path = plugin_file().string();
  EXPECT_EQ(call("read_claude_plugin_config"), "null");
  EXPECT_EQ(call("get_claude_plugin_status"), R"({"exists":false,"path":")" + path + "\"}");
  // The boolean result tells whether anything changed. With no file there is no key to remove, so
  // this gives false; the first write below gives true and repeating it gives false.
  EXPECT_EQ(call("apply_claude_plugin_config", R"({"official":true})"), "false");
  EXPECT_EQ(call("apply_claude_plugin_config", R"({"official":false})"), "true");
  EXPECT_EQ(call("apply_claude_plugin_config", R"({"official":false})"), "false");
  EXPECT_EQ(call("is_claude_plugin_applied"), "true");
  // The file's text comes back as one JSON string, so its quotes and line breaks arrive escaped.
  // Inside the raw literal, \n is a backslash and an n, not a line break.
  EXPECT_EQ(call("read_claude_plugin_config"), R"("{\n  \"primaryApiKey\": \"any\"\n}\n")");
  EXPECT_EQ(call("get_claude_plugin_status"), R"({"exists":true,"path":")" + path + "\"}");
  EXPECT_EQ(call("apply_claude_plugin_config", R"({"official":true})"), "true");
  // Going back to official removes the key but keeps the file, which is left as an empty object.
  EXPECT_EQ(read_file(plugin_file()), "{}\n");
  EXPECT_EQ(call("is_claude_plugin_applied"), "false");
  EXPECT_EQ(call("apply_claude_plugin_config", "{}"),
            "rejected: invalid args `official` for command `apply_claude_plugin_config`: command "
            "apply_claude_plugin_config missing required key official");
}

TEST_F(ClaudeConfigCommands, OnboardingFlag) {
  EXPECT_EQ(call("clear_claude_onboarding_skip"), "false");
  EXPECT_EQ(call("apply_claude_onboarding_skip"), "true");
  EXPECT_EQ(call("apply_claude_onboarding_skip"), "false");
  // This file is written without a final line break, unlike the plugin's config.json above.
  EXPECT_EQ(read_file(home() / ".claude.json"), "{\n  \"hasCompletedOnboarding\": true\n}");
  EXPECT_EQ(call("clear_claude_onboarding_skip"), "true");
  // A valid JSON root that isn't an object is refused by both commands.
  write_file(home() / ".claude.json", "[]");
  EXPECT_EQ(call("apply_claude_onboarding_skip"), "rejected: 配置错误: ~/.claude.json 根必须是对象");
  EXPECT_EQ(call("clear_claude_onboarding_skip"), "rejected: 配置错误: ~/.claude.json 根必须是对象");
}

TEST_F(ClaudeConfigCommands, ClaudeDesktopStatus) {
  // Has to come before manage_state(), since the refusal appears only while no state is
  // registered.
  EXPECT_EQ(call("get_claude_desktop_status"),
            "rejected: state not managed for field `state` on command `get_claude_desktop_status`. You must call "
            "`.manage()` before using this command");
  manage_state();
  fs::path library = home() / "AppData" / "Local" / "Claude-3p" / "configLibrary";
  EXPECT_EQ(call("get_claude_desktop_status"),
            R"({"supported":true,"configured":false,"appliedId":null,"profilePath":")" +
                (library / "00000000-0000-4000-8000-000000157210.json").string() + R"(","configLibraryPath":")" +
                library.string() +
                R"(","mode":null,"expectedBaseUrl":null,"actualBaseUrl":null,"proxyRunning":false,)"
                R"("routeEnabled":false,"staleRawModels":false,"missingRouteMappings":false,)"
                R"("gatewayTokenConfigured":false})");
  // The setting is written straight through db_, the same database object the managed state points
  // to, so the next call sees it without registering the state again.
  ASSERT_TRUE(db_->set_setting("claude_desktop_route_enabled", "true"));
  EXPECT_NE(call("get_claude_desktop_status").find(R"("routeEnabled":true)"), std::string::npos);
}

}  // namespace
}  // namespace velmora::commands
