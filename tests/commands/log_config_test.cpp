// The log output record through the dispatcher: stored, applied to the
// running process at once, read back; a failed store leaves the level.

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "commands/db_commands.hpp"
#include "database/dao/settings.hpp"

namespace velmora::commands {
namespace {

using base::log::Capture;
using base::log::Level;
using base::log::LevelFilter;

// The level belongs to the process, not to the test, so it is saved before each test and put back
// afterwards. Trace is used by none of the cases below, so a level they match must have been set
// by the command.
class LogConfigCommands : public testing::DatabaseCommandsTest {
 protected:
  void SetUp() override {
    DatabaseCommandsTest::SetUp();
    previous_ = base::log::max_level();
    base::log::set_max_level(LevelFilter::Trace);
  }
  void TearDown() override {
    base::log::set_max_level(previous_);
    DatabaseCommandsTest::TearDown();
  }
  // Gives "none" both when the setting is absent and when reading it fails.
  std::string stored() {
    auto v = database::SettingsStore(*db_).get_setting("log_config");
    return v && *v ? **v : "none";
  }
  LevelFilter previous_ = LevelFilter::Info;
};

TEST_F(LogConfigCommands, StoringAppliesTheLevelAtOnceAndReadsBack) {
  EXPECT_EQ(call("get_log_config"), R"({"enabled":true,"level":"info"})");
  // Reading the default must not write it to the database.
  EXPECT_EQ(stored(), "none");

  // The level matches in any case, an unknown one such as "verbose" acts as Info, and
  // enabled=false gives Off whatever the level. The stored text keeps the level as given and fills
  // in missing fields.
  struct Case {
    const char* payload;
    LevelFilter level;
    const char* stored;
    const char* line;  // the info line, none when the new level hides it
  } cases[] = {
      {R"({"config":{"enabled":true,"level":"DEBUG"}})", LevelFilter::Debug, R"({"enabled":true,"level":"DEBUG"})",
       "日志配置已更新: enabled=true, level=DEBUG"},
      {R"({"config":{"enabled":true,"level":"warn"}})", LevelFilter::Warn, R"({"enabled":true,"level":"warn"})",
       nullptr},
      {R"({"config":{"level":"verbose"}})", LevelFilter::Info, R"({"enabled":true,"level":"verbose"})",
       "日志配置已更新: enabled=true, level=verbose"},
      {R"({"config":{"enabled":false,"level":"trace"}})", LevelFilter::Off, R"({"enabled":false,"level":"trace"})",
       nullptr},
      {R"({"config":{}})", LevelFilter::Info, R"({"enabled":true,"level":"info"})",
       "日志配置已更新: enabled=true, level=info"},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so a line logged by an earlier one cannot satisfy the check.
    Capture capture;
    EXPECT_EQ(call("set_log_config", c.payload), "true") << c.payload;
    EXPECT_EQ(base::log::max_level(), c.level) << c.payload;
    EXPECT_EQ(stored(), c.stored);
    EXPECT_EQ(call("get_log_config"), c.stored);
    if (c.line) {
      EXPECT_TRUE(capture.contains(Level::Info, "zembra_lib::commands::settings", c.line)) << c.payload;
    }
  }
}

TEST_F(LogConfigCommands, AFailedStoreKeepsTheRunningLevel) {
  ASSERT_TRUE(database::SettingsStore(*db_).set_setting("log_config", "{\"enabled\":1}"));
  EXPECT_EQ(call("get_log_config").rfind("rejected: ", 0), 0u);  // unreadable text is no default

  // Without its table the store fails, which shows that the level is applied only after a
  // successful store.
  database::testing::exec(db_->lock()->conn(), "DROP TABLE settings");
  EXPECT_EQ(call("set_log_config", R"({"config":{"enabled":false,"level":"error"}})").rfind("rejected: 数据库错误: ", 0),
            0u);
  EXPECT_EQ(base::log::max_level(), LevelFilter::Trace);
}

}  // namespace
}  // namespace velmora::commands
