// The backup commands through the dispatcher: argument keys, result JSON
// and error texts as the page receives them.

#include <gtest/gtest.h>

#include <regex>

#include "commands/db_commands.hpp"

namespace velmora::commands {
namespace {

class DbBackupCommands : public testing::DatabaseCommandsTest {
 protected:
  // Makes a backup and returns its bare file name. The pattern takes a date, a time and an
  // optional numeric suffix, as in db_backup_20250101_120000_1.db. Dropping the first and last
  // characters removes the JSON quotes.
  std::string created() {
    std::string json = call("create_db_backup");
    EXPECT_TRUE(std::regex_match(json, std::regex(R"("db_backup_\d{8}_\d{6}(_\d+)?\.db")"))) << json;
    return json.substr(1, json.size() - 2);
  }
};

// Takes one backup through its whole life; each step uses the name left by the one before, so the
// order matters.
TEST_F(DbBackupCommands, CreateListRenameDeleteAndRestore) {
  EXPECT_EQ(call("list_db_backups"), "[]");
  std::string first = created();

  std::string listed = call("list_db_backups");
  EXPECT_TRUE(std::regex_match(listed, std::regex(R"(\[\{"filename":")" + first +
                                                  R"(","sizeBytes":\d+,"createdAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00"\}\])")))
      << listed;

  // The new name is trimmed and given the .db extension, and the result is the name to use from
  // here on.
  EXPECT_EQ(call("rename_db_backup", R"({"oldFilename":")" + first + R"(","newName":" Nightly "})"), "\"Nightly.db\"");
  // Restoring answers with the name of a fresh safety backup, not the one restored. The last check
  // therefore looks only for Nightly.db instead of expecting an empty list.
  std::string safety = call("restore_db_backup", R"({"filename":"Nightly.db"})");
  EXPECT_TRUE(std::regex_match(safety, std::regex(R"("db_backup_\d{8}_\d{6}(_\d+)?\.db")"))) << safety;
  EXPECT_EQ(call("delete_db_backup", R"({"filename":"Nightly.db"})"), "null");
  EXPECT_EQ(call("list_db_backups").find("Nightly.db"), std::string::npos);
}

TEST_F(DbBackupCommands, FailuresReachThePageAsDisplayTexts) {
  // A name with a path separator is refused as invalid, while a plain name that doesn't exist is
  // reported as not found.
  EXPECT_EQ(call("delete_db_backup", R"({"filename":"../x.db"})"), "rejected: 无效输入: Invalid backup filename");
  EXPECT_EQ(call("rename_db_backup", R"({"oldFilename":"x.db","newName":"y"})"),
            "rejected: 无效输入: Backup file not found: x.db");
  // A refused name takes no safety backup.
  EXPECT_EQ(call("restore_db_backup", R"({"filename":"a/b.db"})"), "rejected: 无效输入: Invalid backup filename");
  EXPECT_EQ(call("restore_db_backup", R"({"filename":"gone.db"})"), "rejected: 无效输入: Backup file not found: gone.db");
  EXPECT_EQ(call("list_db_backups"), "[]");

  // Only the file goes; the database object stays open and managed. The refusal therefore depends
  // on the file on disk, not on the open handle.
  std::filesystem::remove(db_path());
  EXPECT_EQ(call("create_db_backup"), "rejected: 配置错误: Database file not found, backup skipped");
}

}  // namespace
}  // namespace velmora::commands
