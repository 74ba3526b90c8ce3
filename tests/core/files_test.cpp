/*
 * Exercises file reading, writing, copying and directory creation against real files in a fresh
 * TempDir per test. Besides contents, the checks look at what a caller could overlook: permission
 * bits, left-over temporary files, and the kind and text of each error. Failures are provoked by
 * the file system itself, such as a directory where a file belongs, so they do not depend on the
 * user's rights.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/test_support.hpp"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using velmora::testing::read_file;
using velmora::testing::ScopedEnv;
using velmora::testing::TempDir;
using velmora::testing::write_file;

unsigned mode_of(const fs::path& p) {
  // Zeroed first, so a failed stat yields mode 0 and not stray memory.
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Masks off the file type and keeps the permission, setuid, setgid and sticky bits, so the
  // result compares directly with 0640.
  return st.st_mode & 07777;
}

// Looks only at the directory itself, not below it, so callers pass the parent of the file that
// was written.
bool has_temp_files(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().find(".tmp.") != std::string::npos) return true;
  return false;
}

TEST(Files, WriteJsonSortsKeysAndCreatesDirectories) {
  TempDir tmp;
  fs::path file = tmp / "a" / "b" / "c.json";
  auto value = boost::json::parse(R"({"z":1,"a":{"y":[{"d":1,"c":2}],"b":1.0},"m":"\u00e9/"})");
  ASSERT_TRUE(write_json_file(file, value));
  EXPECT_EQ(read_file(file),
            "{\n  \"a\": {\n    \"b\": 1.0,\n    \"y\": [\n      {\n        \"c\": 2,\n        \"d\": 1\n      }\n    ]\n"
            "  },\n  \"m\": \"\xC3\xA9/\",\n  \"z\": 1\n}");
  EXPECT_FALSE(has_temp_files(file.parent_path()));
  // Replaced whole, and still no temporary file left.
  ASSERT_TRUE(write_json_file(file, boost::json::value(boost::json::array{})));
  EXPECT_EQ(read_file(file), "[]");
  EXPECT_FALSE(has_temp_files(file.parent_path()));
}

TEST(Files, AtomicWriteKeepsOrSetsThePermissionBits) {
  TempDir tmp;
  fs::path file = tmp / "secret.json";
  write_file(file, "old");
  ::chmod(file.c_str(), 0640);
  // With no mode given, the replacement takes over the bits of the old file: 0640 before, 0640
  // after.
  ASSERT_TRUE(atomic_write(file, "new"));
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(mode_of(file), 0640u);
  // An explicit mode wins over the existing bits, and the same option applies below to a file that
  // is new.
  ASSERT_TRUE(atomic_write(file, "newer", {.mode = kSecretFileMode}));
  EXPECT_EQ(mode_of(file), 0600u);
  fs::path fresh = tmp / "fresh";
  ASSERT_TRUE(atomic_write(fresh, "x", {.mode = kSecretFileMode}));
  EXPECT_EQ(mode_of(fresh), 0600u);
}

TEST(Files, AtomicWriteRejectsPathsWithoutParentOrName) {
  // An empty path and "/" have no parent and fail as a bad path. "/tmp/.." and "." end in no
  // usable file name and fail as a bad name.
  const std::pair<fs::path, std::string> table[] = {
      {"", "配置错误: 无效的路径"},
      {"/", "配置错误: 无效的路径"},
      {"/tmp/..", "配置错误: 无效的文件名"},
      {".", "配置错误: 无效的文件名"},
  };
  for (const auto& [path, text] : table) {
    auto r = atomic_write(path, "x");
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind(), base::AppErrorKind::Config);
    EXPECT_EQ(r.error().to_string(), text) << path;
  }
}

TEST(Files, FailedRenameKeepsTheTargetAndLeavesNoTemporaryFile) {
  TempDir tmp;
  // A non-empty directory cannot be replaced by a file.
  fs::path target = tmp / "target";
  // Writing a file below target makes target itself a non-empty directory.
  write_file(target / "inside", "keep");
  auto r = atomic_write(target, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), base::AppErrorKind::IoContext);
  // The temporary file sits beside the target, which keeps the rename within one directory. Its
  // suffix varies, so only the start and the end of the message are compared.
  EXPECT_TRUE(r.error().context().starts_with("原子替换失败: " + (tmp / "target.tmp.").string()))
      << r.error().context();
  EXPECT_TRUE(r.error().context().ends_with(" -> " + target.string()));
  EXPECT_EQ(read_file(target / "inside"), "keep");
  EXPECT_FALSE(has_temp_files(tmp.path()));
}

TEST(Files, ParentThatIsAFileIsAnIoError) {
  TempDir tmp;
  write_file(tmp / "plain", "x");
  auto r = atomic_write(tmp / "plain" / "child.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), base::AppErrorKind::Io);
  // The error names the parent that could not be used, not the requested child.
  EXPECT_EQ(r.error().path(), (tmp / "plain").string());
}

TEST(Files, ReadJsonFileErrors) {
  TempDir tmp;
  auto missing = read_json_file(tmp / "none.json");
  ASSERT_FALSE(missing);
  // A missing file is reported as a configuration error, unlike other read failures, which are Io
  // errors.
  EXPECT_EQ(missing.error().to_string(), "配置错误: 文件不存在: " + (tmp / "none.json").string());

  write_file(tmp / "empty.json", "");
  auto empty = read_json_file(tmp / "empty.json");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), base::AppErrorKind::Json);
  EXPECT_EQ(empty.error().to_string(),
            "JSON 解析错误: " + (tmp / "empty.json").string() + ": EOF while parsing a value at line 1 column 0");

  auto dir = read_json_file(tmp.path());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().kind(), base::AppErrorKind::Io);
  EXPECT_EQ(dir.error().to_string(), "IO 错误: " + tmp.path().string() + ": Is a directory (os error 21)");

  // A lone 0xE9 byte is not valid UTF-8, and this is reported as a read error, not as a JSON one.
  write_file(tmp / "latin1.json", "\"\xE9\"");
  auto latin1 = read_json_file(tmp / "latin1.json");
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().to_string(),
            "IO 错误: " + (tmp / "latin1.json").string() + ": stream did not contain valid UTF-8");

  write_file(tmp / "ok.json", R"({"b":1,"a":2})");
  auto ok = read_json_file(tmp / "ok.json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->as_object().begin()->key(), "b");  // read order kept
}

TEST(Files, RemoveAndCopy) {
  TempDir tmp;
  // Nothing to remove counts as success.
  EXPECT_TRUE(remove_file_if_exists(tmp / "none"));
  write_file(tmp / "f", "x");
  ::chmod((tmp / "f").c_str(), 0600);
  ASSERT_TRUE(core::copy_file(tmp / "f", tmp / "g"));
  EXPECT_EQ(read_file(tmp / "g"), "x");
  // The copy takes the source's mode along with its bytes.
  EXPECT_EQ(mode_of(tmp / "g"), 0600u);
  write_file(tmp / "f", "y");
  ASSERT_TRUE(core::copy_file(tmp / "f", tmp / "g"));  // replaces
  EXPECT_EQ(read_file(tmp / "g"), "y");
  ASSERT_TRUE(remove_file_if_exists(tmp / "f"));
  EXPECT_FALSE(fs::exists(tmp / "f"));

  auto r = core::copy_file(tmp / "none", tmp / "dest");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), base::AppErrorKind::IoContext);
  EXPECT_EQ(r.error().context(), "复制文件失败 (" + (tmp / "none").string() + " -> " + (tmp / "dest").string() + ")");
  // The destination's directory is not created, in contrast to write_json_file above.
  EXPECT_FALSE(core::copy_file(tmp / "g", tmp / "no-dir" / "g"));
}

TEST(Files, DataDirectoryIsOwnerOnly) {
  TempDir tmp;
  // The home directory does not exist yet; the call has to create it along with the data
  // directory.
  ScopedEnv env("ZEMBRA_TEST_HOME", (tmp / "home").string());
  auto dir = create_app_config_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, tmp / "home" / ".velmora");
  EXPECT_EQ(mode_of(*dir), 0700u);
  EXPECT_TRUE(create_app_config_dir());  // already there
}

TEST(Files, PrivateDirectoryRefusesAFileInItsPlace) {
  // A file where the directory, or one of its parents, should be: the
  // error names the directory, and the file is left as it was.
  TempDir tmp;
  // The first path is where the file is placed, the second the directory asked for. In the second
  // row the obstacle is a parent, yet the error still names the full directory.
  const std::pair<fs::path, fs::path> table[] = {
      {tmp / "taken", tmp / "taken"},
      {tmp / "blocker", tmp / "blocker" / "data"},
  };
  for (const auto& [blocker, dir] : table) {
    write_file(blocker, "a file where a directory should be");
    auto made = create_private_dir(dir);
    ASSERT_FALSE(made) << dir;
    EXPECT_EQ(made.error().kind(), base::AppErrorKind::Io) << dir;
    EXPECT_EQ(made.error().path(), dir.string());
    EXPECT_EQ(read_file(blocker), "a file where a directory should be");
  }
}

}  // namespace
}  // namespace velmora::core
