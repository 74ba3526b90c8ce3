// Backup files: names, retention, listing, renaming, deleting, restoring,
// whole-database copies and the periodic maintenance run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "base/log.hpp"
#include "base/time.hpp"
#include "core/settings_store.hpp"
#include "database/backup.hpp"
#include "database/db_support.hpp"
#include "database/schema.hpp"

namespace velmora::database {
namespace {

using namespace testing;
using velmora::testing::read_file;
using velmora::testing::write_file;
using Rows = std::vector<std::string>;

// The mask keeps the nine permission bits, so the result compares directly with values such as
// 0600. If stat fails, the test is marked as failed and the zeroed struct gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Sets access and modification time alike, which lets tests give files exact ages without waiting.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
  timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds}, {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Every name in a folder, sorted; hidden files included.
Rows names_in(const fs::path& folder) {
  // With the error code passed in, a folder that cannot be opened yields an empty list instead of
  // an exception.
  Rows out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The version is padded to two digits: 5 gives v05.sql.
fs::path fixture(int version) {
  char name[16];
  std::snprintf(name, sizeof name, "v%02d.sql", version);
  return fs::path(VELMORA_SOURCE_DIR) / "tests" / "fixtures" / "db" / name;
}

// Gives each test a data folder and freshly loaded settings. The database is not opened in SetUp,
// because several tests must first write settings or lay down an older database file; they call
// open_db when ready.
class BackupTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    core::reload_settings();
  }
  // The order matters: the database is closed first, then the settings file is removed and the
  // settings reloaded so that no value reaches the next test. The base class goes last, as
  // data_dir() is still needed until then.
  void TearDown() override {
    db_.reset();
    std::error_code ec;
    fs::remove(data_dir() / "settings.json", ec);
    core::reload_settings();
    DataDirTest::TearDown();
  }

  // Call this before the step that depends on the setting, since the new values are picked up by
  // the reload.
  void use_settings(const std::string& json) {
    write_file(data_dir() / "settings.json", json);
    core::reload_settings();
  }
  void open_db() {
    db_ = open();
    ASSERT_TRUE(db_);
  }
  fs::path backups() const { return data_dir() / "backups"; }
  // The guard is held until the rows are collected and is released on return, so the caller holds
  // no lock when it goes on to use a BackupStore.
  Rows query(const std::string& sql) {
    auto guard = db_->lock();
    return rows_of(guard->conn(), sql);
  }
  void run(const std::string& sql) {
    auto guard = db_->lock();
    exec(guard->conn(), sql);
  }
  // A backup-looking file with the given modification time.
  fs::path plant(const std::string& name, std::int64_t mtime, const std::string& content = "x") {
    // The content is written first, because writing afterwards would replace the planted
    // modification time.
    write_file(backups() / name, content);
    set_mtime(backups() / name, mtime);
    return backups() / name;
  }

  // Empty until open_db runs; tests reset it to close the database before touching its file.
  std::shared_ptr<Database> db_;
};

// ---------------------------------------------------------------- create

TEST_F(BackupTest, ABackupIsAPrivateCompleteCopyNamedByTheLocalTime) {
  open_db();
  run("INSERT INTO settings VALUES ('k', 'v')");
  auto made = ok(BackupStore(*db_).create_backup());
  ASSERT_TRUE(made);
  EXPECT_EQ(made->parent_path(), backups());
  // The whole name must match, for example db_backup_20250314_013006.db, so a counter suffix would
  // fail here.
  EXPECT_TRUE(std::regex_match(made->filename().string(), std::regex(R"(db_backup_\d{8}_\d{6}\.db)")))
      << *made;
  EXPECT_EQ(mode_of(backups()), 0700u);
  EXPECT_EQ(mode_of(*made), 0600u);
  EXPECT_EQ(names_in(backups()), Rows{made->filename().string()});  // nothing half-made beside it
  // The copy is opened on its own connection, which shows that it can be read without the live
  // database.
  auto copy = raw(*made);
  EXPECT_EQ(one_of(copy, "SELECT value FROM settings WHERE key = 'k'"), "v");
  EXPECT_EQ(int_of(copy, "PRAGMA user_version"), 14);
  EXPECT_EQ(one_of(copy, "PRAGMA integrity_check"), "ok");
}

TEST_F(BackupTest, BackupsInOneSecondGetACounter) {
  open_db();
  // File names carry the time to the second, so the counter shows only if all three backups fall
  // into one clock second. A run that crosses a boundary is dropped and repeated, up to five
  // times, with the folder emptied so that counting starts afresh.
  for (int attempt = 0; attempt < 5; ++attempt) {
    fs::remove_all(backups());
    auto before = std::time(nullptr);
    Rows names;
    for (int i = 0; i < 3; ++i) names.push_back(ok(BackupStore(*db_).create_backup())->filename().string());
    if (std::time(nullptr) != before) continue;  // crossed a second: try again
    // Cuts the three characters of ".db" to get the stem that the counters are added to.
    std::string stem = names[0].substr(0, names[0].size() - 3);
    EXPECT_EQ(names, (Rows{stem + ".db", stem + "_1.db", stem + "_2.db"}));
    return;
  }
  FAIL() << "could not take three backups within one second";
}

TEST_F(BackupTest, WithoutADatabaseFileNoBackupIsTaken) {
  open_db();
  // The connection stays open while its file is gone. That counts as success with no backup rather
  // than as an error, and the backups folder is not even created.
  fs::remove(db_path());
  EXPECT_EQ(ok(BackupStore(*db_).create_backup()), std::nullopt);
  EXPECT_FALSE(fs::exists(backups()));
}

TEST_F(BackupTest, RetentionKeepsTheNewestByModificationTime) {
  struct Case {
    const char* settings;
    std::size_t kept;
  };
  // Without a setting ten backups are kept, and a count of 0 is raised to 1, so the backup just
  // made survives.
  const Case cases[] = {{"{}", 10}, {R"({"backupRetainCount":0})", 1}, {R"({"backupRetainCount":3})", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    // Each round starts from an empty data folder; the reset at the end of the loop has closed the
    // previous database by then.
    fs::remove_all(data_dir());
    use_settings(c.settings);
    open_db();
    const std::int64_t base = 1700000000;
    // The files are a minute apart and old_11 is the newest of them. Nightly.db is one minute
    // newer still, so its age and not its name decides its place.
    for (int i = 0; i < 12; ++i) plant("old_" + std::to_string(i) + ".db", base + i * 60);
    plant("Nightly.db", base + 12 * 60);  // renamed by the user: counts like the others
    plant("x.DB", base);                   // not a backup
    plant("x.db.bak", base);               // not a backup
    auto made = ok(BackupStore(*db_).create_backup());
    ASSERT_TRUE(made);

    Rows expected = {"x.DB", "x.db.bak", made->filename().string()};
    // The newest planted files survive after the new backup.
    if (c.kept >= 2) expected.push_back("Nightly.db");
    // The list already holds two files that are not backups, hence the limit of kept + 2. For a
    // count of 3 it starts with three names, Nightly.db makes four and old_11.db makes five, where
    // it stops. For 10 it goes on down to old_4.db.
    for (int i = 11; i >= 0 && expected.size() < c.kept + 2; --i) expected.push_back("old_" + std::to_string(i) + ".db");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(backups()), expected);
    db_.reset();
  }
}

TEST_F(BackupTest, AFailedBackupLeavesNoFile) {
  open_db();
  // The live file stops being a database under the open connection. Out of
  // the write-ahead log first: in it the connection keeps reading the header
  // from its log and cache.
  run("PRAGMA journal_mode = DELETE");
  {
    // Overwrites the first 100 bytes, which is the whole SQLite file header, behind the
    // connection's back.
    int fd = ::open(db_path().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::string junk(100, 'J');
    ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), 0), 100);
    ::close(fd);
  }
  auto made = BackupStore(*db_).create_backup();
  EXPECT_FALSE(made);
  EXPECT_EQ(names_in(backups()), Rows{});
}

TEST_F(BackupTest, AFileWhereTheFolderShouldBeIsAnIoErrorNamingTheFolder) {
  open_db();
  // A regular file occupies the path, so the folder cannot be created. The last check makes sure
  // that the file is not removed or overwritten to make room.
  write_file(backups(), "a file where the folder should be");
  auto made = BackupStore(*db_).create_backup();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind(), base::AppErrorKind::Io);
  EXPECT_EQ(made.error().path(), backups().string());
  EXPECT_EQ(read_file(backups()), "a file where the folder should be");
}

TEST_F(BackupTest, OpeningBacksUpBeforeMigratingAndBeforeTheAutoVacuumRebuild) {
  // An older schema: the backup holds the file as it was before migrating.
  fs::create_directories(data_dir());
  {
    auto old = raw(db_path());
    exec(old, read_file(fixture(5)));
  }
  open_db();
  auto listed = ok(list_db_backup_files());
  ASSERT_EQ(listed.size(), 1u);
  {
    auto copy = raw(backups() / listed[0].filename);
    // Version 5 in the copy proves that it was taken before the migration that brings the live
    // file to 14.
    EXPECT_EQ(int_of(copy, "PRAGMA user_version"), 5);
  }
  EXPECT_EQ(query("PRAGMA user_version"), Rows{"14"});

  // A current file without incremental auto-vacuum: backed up, then rebuilt.
  db_.reset();
  // Clears the first backup, so the single entry expected below can only come from the second
  // opening.
  fs::remove_all(backups());
  {
    auto conn = raw(db_path());
    // On an existing database the changed auto_vacuum mode takes effect only through VACUUM, so
    // both statements are needed.
    exec(conn, "PRAGMA auto_vacuum = NONE; VACUUM;");
    ASSERT_EQ(int_of(conn, "PRAGMA auto_vacuum"), 0);
  }
  open_db();
  listed = ok(list_db_backup_files());
  ASSERT_EQ(listed.size(), 1u);
  {
    auto copy = raw(backups() / listed[0].filename);
    EXPECT_EQ(int_of(copy, "PRAGMA auto_vacuum"), 0);
  }
  // The value 2 is SQLite's incremental mode; the backup above still has 0, the state before the
  // rebuild.
  EXPECT_EQ(query("PRAGMA auto_vacuum"), Rows{"2"});
}

// ---------------------------------------------------------------- copies

TEST(CopyDatabase, ABusySourceIsWaitedForAndNeverTakenForAFinishedCopy) {
  velmora::testing::TempDir tmp;
  const fs::path file = tmp / "src.db";
  {
    auto conn = raw(file);
    exec(conn, "CREATE TABLE t (a); INSERT INTO t VALUES (1), (2);");
  }
  Connection::OpenOptions no_wait;
  // With no busy timeout SQLite reports a lock at once, so any waiting seen in this test is done
  // by copy_database itself.
  no_wait.busy_timeout_ms = 0;
  auto source = Connection::open(file.string(), no_wait);
  auto holder = Connection::open(file.string(), no_wait);
  ASSERT_TRUE(source && holder);

  // The exclusive transaction stays open through the first block, so the source cannot be read
  // until the COMMIT in the second.
  exec(*holder, "BEGIN EXCLUSIVE; INSERT INTO t VALUES (3);");
  {
    auto target = Connection::open_memory();
    ASSERT_TRUE(target);
    // The lock outlasts the 100 ms limit, so the copy must fail with SQLITE_BUSY and not pass off
    // an empty target as finished.
    auto copied = copy_database(*source, *target, std::chrono::milliseconds(100));
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message, "database copy did not finish: database is locked");
    EXPECT_EQ(copied.error().code, SQLITE_BUSY);
  }
  {
    auto target = Connection::open_memory();
    ASSERT_TRUE(target);
    // The lock is released after 200 ms, while the copy below is already waiting under its default
    // limit. The count of 3 includes the holder's row, so the pages were read after the commit.
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      exec(*holder, "COMMIT;");
    });
    auto copied = copy_database(*source, *target);
    // Joined before the assertion, because leaving the block with a joinable thread would
    // terminate the program.
    release.join();
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_EQ(int_of(*target, "SELECT COUNT(*) FROM t"), 3);
  }
}

TEST(CopyDatabase, AnInMemoryTargetTakesTheSourcePageSize) {
  velmora::testing::TempDir tmp;
  auto source = raw(tmp / "small-pages.db");
  // The page size has to be set before the first table is created. 1024 differs from SQLite's
  // usual 4096, so a target left at the default would show.
  exec(source, "PRAGMA page_size = 1024; CREATE TABLE t (a); INSERT INTO t VALUES (1);");
  // SQLite's backup cannot change the page size of an in-memory target, so the target must be
  // given the source's size before copying starts.
  auto target = open_memory_copy_target(source);
  ASSERT_TRUE(target);
  ASSERT_TRUE(copy_database(source, *target));
  EXPECT_EQ(int_of(*target, "PRAGMA page_size"), 1024);
  EXPECT_EQ(int_of(*target, "SELECT a FROM t"), 1);
}

// ---------------------------------------------------------------- names and listing

TEST_F(BackupTest, ListingIsNewestFirstWithRfc3339TimesInUtc) {
  EXPECT_EQ(ok(list_db_backup_files()), std::vector<DbBackupEntry>{});  // no folder yet
  plant("a.db", 1741915805, "12345");
  // The fraction is printed with as many digits as it needs in groups of three: 123456700 ns gives
  // nine digits, 500000000 ns gives .500, and a whole second gives none.
  set_mtime(backups() / "a.db", 1741915805, 123456700);
  plant("b.db", 1741915806);
  plant("c.db", 1741915804);
  set_mtime(backups() / "c.db", 1741915804, 500000000);
  // This file and x.DB carry the latest times, so they would head the list if the extension check
  // let them in.
  plant("d.db.bak", 1741915900);
  plant("x.DB", 1741915900);
  // The byte FF is not valid UTF-8; the listing shows U+FFFD, the bytes EF BF BD, in its place.
  plant("bad\xff.db", 1741915700);
  std::vector<DbBackupEntry> expected = {
      {"b.db", 1, "2025-03-14T01:30:06+00:00"},
      {"a.db", 5, "2025-03-14T01:30:05.123456700+00:00"},
      {"c.db", 1, "2025-03-14T01:30:04.500+00:00"},
      {"bad\xEF\xBF\xBD.db", 1, "2025-03-14T01:28:20+00:00"},
  };
  EXPECT_EQ(ok(list_db_backup_files()), expected);
  EXPECT_EQ(records::to_compact(expected[2]),
            R"({"filename":"c.db","sizeBytes":1,"createdAt":"2025-03-14T01:30:04.500+00:00"})");
}

TEST_F(BackupTest, FileNamesAreChecked) {
  // No backup exists at this point, so getting this message instead of "not found" shows that the
  // name is refused before the file is looked up. The extension is matched by case, which rules
  // out x.DB.
  for (const char* bad : {"../x.db", "x", "", "a\\b.db", "a/b.db", "x.DB", "db", "..db"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(failure(delete_db_backup_file(bad)), "无效输入: Invalid backup filename");
    EXPECT_EQ(failure(rename_db_backup_file(bad, "new")), "无效输入: Invalid backup filename");
  }
  EXPECT_EQ(failure(delete_db_backup_file("x.db")), "无效输入: Backup file not found: x.db");

  plant("x.db", 1700000000);
  // The capture has to exist before the call whose log line it checks.
  base::log::Capture log;
  ASSERT_TRUE(delete_db_backup_file("x.db"));
  EXPECT_FALSE(fs::exists(backups() / "x.db"));
  EXPECT_TRUE(log.contains(base::log::Level::Info, "zembra_lib::database::backup", "Deleted backup: x.db"));
}

TEST_F(BackupTest, RenameTrimsAddsTheExtensionAndRefusesBadNames) {
  plant("x.db", 1700000000, "content");
  plant("taken.db", 1700000000);
  const std::string stem100(100, 'a');
  std::string wide100;
  for (int i = 0; i < 100; ++i) wide100 += "é";  // 200 bytes: within the file-name limit
  struct Case {
    std::string new_name;
    std::string outcome;  // the new file name, or the error text
  };
  // The limit counts characters, not bytes: 101 letters are too many, while 100 two-byte letters
  // pass further down. The name with a zero byte needs its explicit length, or the string would
  // end after "a". Renaming x.db to its own name also counts as taken.
  const Case refused[] = {
      {"   ", "无效输入: New name cannot be empty"},
      {stem100 + "a", "无效输入: Name too long (max 100 characters)"},
      {wide100 + "é.db", "无效输入: Name too long (max 100 characters)"},
      {"a/b", "无效输入: Invalid characters in new name"},
      {"a..b", "无效输入: Invalid characters in new name"},
      {"a\\b", "无效输入: Invalid characters in new name"},
      {std::string("a\0b", 3), "无效输入: Invalid characters in new name"},
      {"taken", "无效输入: A backup named 'taken.db' already exists"},
      {"x", "无效输入: A backup named 'x.db' already exists"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.new_name);
    EXPECT_EQ(failure(rename_db_backup_file("x.db", c.new_name)), c.outcome);
  }
  // The new name is fine here, so the error can only concern the source file.
  EXPECT_EQ(failure(rename_db_backup_file("missing.db", "y")), "无效输入: Backup file not found: missing.db");

  base::log::Capture log;
  // Surrounding spaces go, and a name that already ends in .db does not get a second extension.
  // The renames below each start from the name the previous one returned.
  EXPECT_EQ(ok(rename_db_backup_file("x.db", "  Nightly.db  ")), "Nightly.db");
  EXPECT_EQ(read_file(backups() / "Nightly.db"), "content");
  EXPECT_TRUE(log.contains(base::log::Level::Info, "zembra_lib::database::backup", "Renamed backup: x.db -> Nightly.db"));
  EXPECT_EQ(ok(rename_db_backup_file("Nightly.db", stem100)), stem100 + ".db");
  EXPECT_EQ(ok(rename_db_backup_file(stem100 + ".db", wide100)), wide100 + ".db");
}

// ---------------------------------------------------------------- restore

TEST_F(BackupTest, RestorePutsTheBackupBackAfterASafetyBackup) {
  open_db();
  run("INSERT INTO settings VALUES ('state', 'before')");
  // Restore takes a bare file name inside the backups folder, so the path is cut down to that.
  auto chosen = ok(BackupStore(*db_).create_backup())->filename().string();
  run("UPDATE settings SET value = 'after' WHERE key = 'state'");

  base::log::Capture log;
  auto safety = ok(BackupStore(*db_).restore_from_backup(chosen));
  // Both backups may fall into the same second, so the names must still differ or the safety copy
  // would replace the chosen file.
  EXPECT_NE(safety, chosen);
  EXPECT_TRUE(safety.ends_with(".db")) << safety;
  // The query runs on the same Database object, so the restored rows are visible without reopening
  // it.
  EXPECT_EQ(query("SELECT value FROM settings WHERE key = 'state'"), Rows{"before"});
  EXPECT_EQ(query("PRAGMA user_version"), Rows{"14"});
  // The safety backup holds the state from just before the restore, so the restore can itself be
  // undone.
  auto kept = raw(backups() / safety);
  EXPECT_EQ(one_of(kept, "SELECT value FROM settings WHERE key = 'state'"), "after");
  EXPECT_TRUE(log.contains(base::log::Level::Info, "zembra_lib::database::backup",
                           "Database restored from backup: " + chosen + ", safety backup: " + safety));
}

TEST_F(BackupTest, AnOlderBackupIsMigratedOnTheWayIn) {
  open_db();
  fs::create_directories(backups());
  {
    // Built straight from the version 5 fixture, so the file skips the migration that opening it
    // as the live database would run.
    auto old = raw(backups() / "v5.db");
    exec(old, read_file(fixture(5)));
  }
  ok(BackupStore(*db_).restore_from_backup("v5.db"));
  EXPECT_EQ(query("PRAGMA user_version"), Rows{"14"});
  EXPECT_EQ(query("SELECT COUNT(*) FROM providers"), Rows{"4"});
  EXPECT_EQ(query("SELECT COUNT(*) FROM model_pricing"), Rows{"174"});
  EXPECT_EQ(query("SELECT COUNT(*) FROM proxy_config"), Rows{"3"});
}

TEST_F(BackupTest, AFileThatIsNoUsableBackupLeavesTheLiveDatabaseAlone) {
  open_db();
  run("INSERT INTO settings VALUES ('state', 'live')");
  // Long enough to be a database page but without a SQLite header, so it fails the integrity
  // check.
  plant("junk.db", 1700000000, std::string(4096, 'j'));
  {
    auto newer = raw(backups() / "newer.db");
    // Version 15 is one above the supported 14, so the file is sound but must be refused.
    exec(newer, "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT); PRAGMA user_version = 15;");
  }
  // Comparing the raw bytes afterwards catches changes to the live file that the single query
  // would miss.
  std::string live_before = read_file(db_path());

  const std::pair<const char*, const char*> cases[] = {
      {"junk.db", "数据库错误: 备份文件未通过完整性检查: file is not a database"},
      {"newer.db", "数据库错误: 数据库版本过新（15），当前应用仅支持 14，请升级应用后再尝试。"},
      {"../velmora.db", "无效输入: Invalid backup filename"},
      {"gone.db", "无效输入: Backup file not found: gone.db"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failure(BackupStore(*db_).restore_from_backup(name)), text);
  }
  EXPECT_EQ(query("SELECT value FROM settings WHERE key = 'state'"), Rows{"live"});
  EXPECT_EQ(read_file(db_path()), live_before);
  // No safety backup was taken for a refused file.
  EXPECT_EQ(names_in(backups()), (Rows{"junk.db", "newer.db"}));
}

TEST_F(BackupTest, TheSafetyBackupsPruningSparesTheChosenFile) {
  use_settings(R"({"backupRetainCount":1})");
  open_db();
  run("INSERT INTO settings VALUES ('state', 'old')");
  auto made = ok(BackupStore(*db_).create_backup());
  fs::rename(*made, backups() / "oldest.db");
  // With a limit of one, this old date makes the chosen file the first that ordinary pruning would
  // delete.
  set_mtime(backups() / "oldest.db", 1600000000);
  run("UPDATE settings SET value = 'new' WHERE key = 'state'");

  auto safety = ok(BackupStore(*db_).restore_from_backup("oldest.db"));
  EXPECT_EQ(query("SELECT value FROM settings WHERE key = 'state'"), Rows{"old"});
  // Two files stay despite the limit of one. The expected order holds because db_backup_ sorts
  // before oldest.db.
  EXPECT_EQ(names_in(backups()), (Rows{safety, "oldest.db"}));
  // The next backup prunes as usual.
  auto next = ok(BackupStore(*db_).create_backup());
  EXPECT_EQ(names_in(backups()), Rows{next->filename().string()});
}

// ---------------------------------------------------------------- periodic maintenance

class MaintenanceTest : public BackupTest {
 protected:
  void insert_old_rows(int n) {
    auto guard = db_->lock();
    auto& conn = guard->conn();
    // Forty days, or 3,456,000 seconds, is old enough for maintenance to roll the rows up.
    const std::int64_t old = base::utc_now().seconds - 40 * 86400;
    // The padding makes the rows fill many pages, so deleting them leaves free pages for the
    // vacuum to return.
    std::string pad(400, 'p');
    for (int i = 0; i < n; ++i) {
      auto done = conn.execute(
          "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, "
          "created_at, error_message) VALUES (?1, 'p', 'claude', 'm', 10, 200, ?2, ?3)",
          "r" + std::to_string(i), old, pad);
      ASSERT_TRUE(done) << done.error().message;
    }
  }
  // Counts only names ending in .db, so the planted .bak file is left out, and a missing folder
  // gives 0.
  std::size_t backup_count() {
    std::size_t n = 0;
    for (const auto& name : names_in(backups())) n += name.ends_with(".db");
    return n;
  }
};

TEST_F(MaintenanceTest, WithBackupsOffItStillRollsUpAndVacuums) {
  // An interval of 0 turns periodic backups off but not the other maintenance steps.
  use_settings(R"({"backupIntervalHours":0})");
  open_db();
  insert_old_rows(200);
  ASSERT_TRUE(BackupStore(*db_).periodic_maintenance());
  EXPECT_FALSE(fs::exists(backups()));
  EXPECT_EQ(query("SELECT COUNT(*) FROM proxy_request_logs"), Rows{"0"});
  // The detail rows are gone, but their count lives on: the daily sums still add up to the 200
  // inserted.
  EXPECT_EQ(query("SELECT SUM(request_count) FROM usage_daily_rollups"), Rows{"200"});
  EXPECT_EQ(query("PRAGMA freelist_count"), Rows{"0"});
}

TEST_F(MaintenanceTest, ABackupIsTakenWhenNoneIsRecentEnough) {
  open_db();
  const std::int64_t now = base::utc_now().seconds;
  // Matches the interval in force when no setting is given, as the 24 hours in the log line show.
  const std::int64_t interval = 24 * 3600;
  struct Case {
    const char* what;
    std::optional<std::int64_t> newest;  // none: an empty folder
    bool due;
  };
  // The clock is read once before the loop, so planted files grow slightly older while the cases
  // run. The full minute of slack keeps the second case inside the interval on a slow machine; the
  // third, one second past, only moves further out.
  const Case cases[] = {
      {"an empty folder", std::nullopt, true},
      {"newest a minute inside the interval", now - interval + 60, false},
      {"newest one second past the interval", now - interval - 1, true},
      {"newest dated in the future", now + 3600, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(backups());
    fs::create_directories(backups());
    if (c.newest) {
      plant("latest.db", *c.newest);
      // This file is ten days old, so a check that looked at any old backup instead of the newest
      // would wrongly find one due.
      plant("older.db", now - 10 * interval);
    }
    plant("ignored.db.bak", now);  // never counts as the newest backup
    // Zero for the empty folder and two otherwise, well under the default limit of ten, so pruning
    // cannot hide the new file.
    std::size_t before = backup_count();
    // A new capture for each case keeps lines from earlier runs out of the count.
    base::log::Capture log;
    ASSERT_TRUE(BackupStore(*db_).periodic_maintenance());
    EXPECT_EQ(backup_count(), before + (c.due ? 1 : 0));
    EXPECT_EQ(log.count(base::log::Level::Info,
                        "Periodic backup: latest backup is older than 24 hours, creating new backup"),
              c.due ? 1u : 0u);
  }

  // No folder at all: a backup at once, without the line.
  fs::remove_all(backups());
  base::log::Capture log;
  ASSERT_TRUE(BackupStore(*db_).periodic_maintenance());
  EXPECT_EQ(backup_count(), 1u);
  EXPECT_EQ(log.count(base::log::Level::Info, "Periodic backup"), 0u);
}

TEST_F(MaintenanceTest, AFailedBackupEndsTheRun) {
  open_db();
  insert_old_rows(3);
  // With no backup folder a backup is due at once, and the file in its place makes it fail.
  write_file(backups(), "a file where the folder should be");
  EXPECT_FALSE(BackupStore(*db_).periodic_maintenance());
  // All three old rows are still there, so the run stopped before the roll-up that would have
  // removed them.
  EXPECT_EQ(query("SELECT COUNT(*) FROM proxy_request_logs"), Rows{"3"});
}

}  // namespace
}  // namespace velmora::database
