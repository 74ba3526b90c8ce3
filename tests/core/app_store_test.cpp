/*
 * Checks how the override of the app's data folder moves between a small JSON store and the
 * setting held by the process. Loading reads one key, checks the value and replaces the current
 * override, clearing it when the value cannot be used. Writing saves the file first and then
 * reloads it, so a newly written value passes the same checks. Because the override outlives a
 * single test, the fixture resets it before and after each one, and the load and save calls are
 * given a store path in a temporary folder.
 */
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "core/app_store.hpp"
#include "core/paths.hpp"
#include "core/test_support.hpp"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using base::log::Capture;
using base::log::Level;
using velmora::testing::read_file;
using velmora::testing::ScopedEnv;
using velmora::testing::TempDir;
using velmora::testing::write_file;

constexpr std::string_view kAppStoreTarget = "zembra_lib::app_store";

class AppStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { set_app_config_dir_override(std::nullopt); }
  void TearDown() override { set_app_config_dir_override(std::nullopt); }
  // The argument is inserted as raw JSON, so callers add the quotes for a string themselves and
  // can also store a number or an object.
  void store_value(const std::string& json) { write_file(store, R"({"app_config_dir_override":)" + json + "}"); }
  TempDir tmp;
  // Must be declared after tmp, which its initializer uses.
  fs::path store = tmp / "config" / "com.velmora.desktop" / "app_paths.json";
};

TEST_F(AppStoreTest, StoreLivesInTheConfigFolder) {
  ScopedEnv xdg("XDG_CONFIG_HOME", (tmp / "config").string());
  EXPECT_EQ(app_store_path(), store);
  // With XDG_CONFIG_HOME out of the way, the path falls back to .config under HOME.
  ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", (tmp / "h").string());
  EXPECT_EQ(app_store_path(), tmp / "h" / ".config" / "com.velmora.desktop" / "app_paths.json");
}

TEST_F(AppStoreTest, NoStoreOrNoKeyGivesNoOverride) {
  // An override is set beforehand to show that loading from a missing store clears it and does not
  // just leave it alone.
  set_app_config_dir_override(tmp / "stale");
  EXPECT_EQ(load_app_config_dir_from_store(store), std::nullopt);
  EXPECT_EQ(app_config_dir_override(), std::nullopt);
  write_file(store, R"({"other":1})");
  EXPECT_EQ(load_app_config_dir_from_store(store), std::nullopt);
}

TEST_F(AppStoreTest, ExistingDirectoryBecomesTheOverride) {
  fs::create_directories(tmp / "data");
  // The blanks inside the quotes must be trimmed, or the directory would not be found.
  store_value("\"  " + (tmp / "data").string() + "  \"");
  Capture capture;
  EXPECT_EQ(load_app_config_dir_from_store(store), tmp / "data");
  EXPECT_EQ(get_app_config_dir(), tmp / "data");
  EXPECT_TRUE(capture.contains(Level::Info, kAppStoreTarget, "使用 Store 中的 app_config_dir: " + (tmp / "data").string()));
}

TEST_F(AppStoreTest, RefusedValuesClearTheOverride) {
  // Both folders really exist, so their refusal below comes from the name and not from a missing
  // directory. The name counts in any letter case, and also as a parent folder further up the
  // path.
  fs::create_directories(tmp / "x" / ".Zembra" / "y");
  fs::create_directories(tmp / "x" / ".VELMORA");
  const std::pair<std::string, std::string> table[] = {
      {"42", "Store 中的 app_config_dir_override 类型不正确，应为字符串"},
      {"{}", "Store 中的 app_config_dir_override 类型不正确，应为字符串"},
      {"\"" + (tmp / "x" / ".Zembra" / "y").string() + "\"",
       "Ignoring app_config_dir inside the Zembra data directory: " + (tmp / "x" / ".Zembra" / "y").string()},
      {"\"" + (tmp / "x" / ".VELMORA").string() + "\"",
       "Ignoring app_config_dir inside the Zembra data directory: " + (tmp / "x" / ".VELMORA").string()},
      {"\"" + (tmp / "missing").string() + "\"",
       "Store 中配置的 app_config_dir 不存在: " + (tmp / "missing").string() + "\n将使用默认路径。"},
  };
  for (const auto& [value, warning] : table) {
    // Set again for every row, so each refusal has to clear it on its own.
    set_app_config_dir_override(tmp / "previous");
    store_value(value);
    // A new capture per row keeps a warning from an earlier row from satisfying this one.
    Capture capture;
    EXPECT_EQ(load_app_config_dir_from_store(store), std::nullopt) << value;
    EXPECT_EQ(app_config_dir_override(), std::nullopt);
    EXPECT_TRUE(capture.contains(Level::Warn, kAppStoreTarget, warning)) << value;
  }
  // Blank: no override and no message.
  store_value("\"   \"");
  Capture capture;
  EXPECT_EQ(load_app_config_dir_from_store(store), std::nullopt);
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(AppStoreTest, FormerMigrationStepOnlyReloads) {
  fs::create_directories(tmp / "data");
  store_value("\"" + (tmp / "data").string() + "\"");
  Capture capture;
  // The result is the same as that of a plain load; the only addition is the notice in the log.
  EXPECT_EQ(migrate_app_config_dir_from_store(store), tmp / "data");
  EXPECT_TRUE(capture.contains(Level::Info, kAppStoreTarget, "app_config_dir 迁移功能已移除，请在设置中重新配置"));
}

TEST_F(AppStoreTest, TildeExpandsToTheSystemHome) {
  ScopedEnv home("HOME", (tmp / "h").string());
  ScopedEnv test_home("ZEMBRA_TEST_HOME", (tmp / "other").string());  // plays no part
  fs::create_directories(tmp / "h" / "data");
  for (const char* text : {"~/data", "~\\data"}) {
    // JSON needs the backslash escaped: the C++ literal "~\\\\data" puts ~\\data in the file,
    // which is read as ~\data. Both separators lead to the same folder.
    store_value(std::string("\"") + (text[1] == '\\' ? "~\\\\data" : text) + "\"");
    EXPECT_EQ(load_app_config_dir_from_store(store), tmp / "h" / "data") << text;
  }
  store_value("\"~\"");
  EXPECT_EQ(load_app_config_dir_from_store(store), tmp / "h");
}

TEST_F(AppStoreTest, UnreadableStoreIsWarnedAbout) {
  write_file(store, "{broken");
  set_app_config_dir_override(tmp / "previous");
  Capture capture;
  EXPECT_EQ(load_app_config_dir_from_store(store), std::nullopt);
  EXPECT_EQ(app_config_dir_override(), std::nullopt);
  EXPECT_EQ(capture.count(Level::Warn, "无法创建 Store: "), 1u);
  // Writing to a store that cannot be parsed is refused with an error, while loading only warns.
  auto set = set_app_config_dir_in_store("/x", store);
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().to_string().starts_with("创建 Store 失败: ")) << set.error().to_string();
}

TEST_F(AppStoreTest, SetStoresTrimmedTextAndReloads) {
  fs::create_directories(tmp / "data");
  write_file(store, R"({"keep":true})");
  Capture capture;
  ASSERT_TRUE(set_app_config_dir_in_store("  " + (tmp / "data").string() + " ", store));
  EXPECT_EQ(app_config_dir_override(), tmp / "data");
  // The other key survives and keeps its place in front. The text is indented by two spaces, has
  // no final newline and holds the trimmed path.
  EXPECT_EQ(read_file(store),
            "{\n  \"keep\": true,\n  \"app_config_dir_override\": \"" + (tmp / "data").string() + "\"\n}");
  EXPECT_TRUE(capture.contains(Level::Info, kAppStoreTarget, "已将 app_config_dir 写入 Store: " + (tmp / "data").string()));

  // A directory that does not exist is stored all the same; the reload
  // warns and leaves no override.
  ASSERT_TRUE(set_app_config_dir_in_store((tmp / "later").string(), store));
  EXPECT_EQ(app_config_dir_override(), std::nullopt);
  EXPECT_NE(read_file(store).find("later"), std::string::npos);

  // Blank text removes the key and does not store an empty string.
  ASSERT_TRUE(set_app_config_dir_in_store("   ", store));
  EXPECT_EQ(read_file(store), "{\n  \"keep\": true\n}");
  EXPECT_TRUE(capture.contains(Level::Info, kAppStoreTarget, "已从 Store 中删除 app_config_dir 配置"));
  // The key is already gone, and removing it again still succeeds.
  ASSERT_TRUE(set_app_config_dir_in_store(std::nullopt, store));
  EXPECT_EQ(load_app_config_dir_from_store(store), std::nullopt);
}

TEST_F(AppStoreTest, FailedSaveLeavesTheOverride) {
  fs::create_directories(tmp / "data");
  set_app_config_dir_override(tmp / "data");
  // The store's folder is a file: the save cannot happen.
  write_file(tmp / "blocked", "x");
  auto set = set_app_config_dir_in_store("/elsewhere", tmp / "blocked" / "app_paths.json");
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().to_string().starts_with("保存 Store 失败: ")) << set.error().to_string();
  // A failed save returns before the reload, so the running process keeps the folder it had.
  EXPECT_EQ(app_config_dir_override(), tmp / "data");
}

}  // namespace
}  // namespace velmora::core
