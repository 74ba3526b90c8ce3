// Opening the database: the file and its folder, the version checks, the
// pre-migration backup, the auto-vacuum switch, the lock and the change
// reports.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <thread>

#include "base/log.hpp"
#include "database/db_support.hpp"
#include "database/schema.hpp"

namespace velmora::database {
namespace {

using namespace testing;
using velmora::testing::read_file;
using velmora::testing::write_file;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  // On failure st stays zeroed, so the function returns 0 and the caller's comparison with 0700 or
  // 0600 fails as well.
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // st_mode also carries the file type, so the mask keeps just the permission bits: 0100600 & 0777
  // gives 0600.
  return st.st_mode & 0777;
}

// Counts the backups the opening asks for, and lets them fail on demand.
struct BackupProbe {
  int calls = 0;
  bool fail = false;
  // The lambda holds a pointer to this probe, so the probe has to outlive any opening that may ask
  // for a backup. Because the members are read at call time, fail may be set before or after
  // install().
  void install() {
    install_startup_seams({[this](Database&) -> Result<std::optional<fs::path>> {
                             ++calls;
                             if (fail) return std::unexpected(AppError::message("disk full"));
                             // An empty optional is a success without a backup file, which is
                             // enough for the opening to continue.
                             return std::optional<fs::path>{};
                           },
                           {}});
  }
};

// A database file of the given version holding nothing but that version.
void make_file_at_version(const fs::path& path, int version) {
  // SQLite creates a missing file but not its missing parent folders.
  fs::create_directories(path.parent_path());
  auto conn = raw(path);
  // Already incremental: the only backup asked for is the pre-migration one.
  exec(conn, "PRAGMA auto_vacuum = INCREMENTAL; PRAGMA user_version = " + std::to_string(version));
}

class OpeningTest : public DataDirTest {};

TEST_F(OpeningTest, NewFileIsPrivateIncrementalCurrentAndTakesNoBackup) {
  BackupProbe backups;
  backups.install();
  auto db = open();
  ASSERT_TRUE(db);
  EXPECT_EQ(mode_of(data_dir()), 0700u);
  EXPECT_EQ(mode_of(db_path()), 0600u);
  // Zero rules out both reasons for a backup: there is no older version to save, and the
  // incremental mode was reached without the rebuild, which would have asked for one.
  EXPECT_EQ(backups.calls, 0);
  auto guard = db->lock();
  // SQLite numbers the modes 0 for none, 1 for full and 2 for incremental.
  EXPECT_EQ(get_auto_vacuum_mode(guard->conn()), 2);
  EXPECT_EQ(get_user_version(guard->conn()), 14);
  EXPECT_EQ(int_of(guard->conn(), "SELECT COUNT(*) FROM model_pricing"), 174);
  EXPECT_EQ(int_of(guard->conn(), "PRAGMA freelist_count"), 0);
  // SQLite keeps this switch per connection rather than in the file, so each opening has to turn
  // it on again.
  EXPECT_EQ(int_of(guard->conn(), "PRAGMA foreign_keys"), 1);
}

TEST_F(OpeningTest, VersionsOneToThirteenTakeABackupBeforeMigrating) {
  // 1 and 13 are the ends of the range that takes a backup, 0 and 14 its neighbours just outside,
  // and 7 a value in the middle.
  for (int version : {0, 1, 7, 13, 14}) {
    SCOPED_TRACE(version);
    // The round before left a file at version 14, which would hide the version under test.
    fs::remove_all(data_dir());
    if (version == 14) {
      ASSERT_TRUE(open());  // a current file, made by the program itself
    } else {
      make_file_at_version(db_path(), version);
    }
    // Installed once the file is ready, so the opening that makes the version 14 file is not
    // counted.
    BackupProbe backups;
    backups.install();
    base::log::Capture log;
    ASSERT_TRUE(open());
    // Version 0 gives false although it is migrated too: a file without a version is treated like
    // a new one. Version 13 gives true, 14 false.
    bool expected = version >= 1 && version <= 13;
    EXPECT_EQ(backups.calls, expected ? 1 : 0);
    EXPECT_EQ(log.count(base::log::Level::Info,
                        "Creating pre-migration database backup (v" + std::to_string(version) + " → v14)"),
              expected ? 1u : 0u);
  }
}

TEST_F(OpeningTest, AFailedPreMigrationBackupIsOnlyAWarning) {
  make_file_at_version(db_path(), 7);
  BackupProbe backups;
  backups.fail = true;
  backups.install();
  base::log::Capture log;
  auto db = open();
  ASSERT_TRUE(db);
  EXPECT_EQ(log.count(base::log::Level::Warn, "Pre-migration backup failed, continuing migration: disk full"), 1u);
  // Version 14 shows that the migration ran to its end without a backup behind it.
  EXPECT_EQ(get_user_version(db->lock()->conn()), 14);
}

TEST_F(OpeningTest, NewerFileIsReportedAndLeftUntouched) {
  make_file_at_version(db_path(), 15);
  // Taken after the helper's connection has closed, so these bytes are the complete file that the
  // refusal must preserve.
  const std::string before = read_file(db_path());
  const std::string text = "数据库版本过新（15），当前应用仅支持 14，请升级应用后再尝试。";

  auto checked = precheck_db_version(db_path());
  ASSERT_TRUE(checked);
  // The result has two layers: the outer one tells whether the check itself worked, the inner
  // optional holds a version just when it is too new.
  EXPECT_EQ(*checked, 15);
  EXPECT_EQ(db_version_too_new_text(**checked), text);

  // Should the pre-check be skipped, the opening refuses the file too,
  // before creating anything in it.
  auto db = Database::init();
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind(), base::AppErrorKind::Database);
  EXPECT_EQ(db.error().to_string(), "数据库错误: " + text);
  EXPECT_EQ(read_file(db_path()), before);
  // Nor was it switched to the write-ahead log.
  for (const char* suffix : {"-journal", "-wal", "-shm"})
    EXPECT_FALSE(fs::exists(data_dir() / ("velmora.db" + std::string(suffix)))) << suffix;
}

TEST_F(OpeningTest, PrecheckIgnoresMissingAndCurrentFiles) {
  EXPECT_EQ(ok(precheck_db_version(db_path())), std::optional<std::int32_t>{});
  // The check must look before it connects, since an ordinary SQLite open would create the missing
  // file.
  EXPECT_FALSE(fs::exists(db_path()));
  // 14 is the highest version that passes, one below the 15 that is reported.
  make_file_at_version(db_path(), 14);
  EXPECT_EQ(ok(precheck_db_version(db_path())), std::optional<std::int32_t>{});
}

TEST_F(OpeningTest, NegativeVersionIsRefusedUntouched) {
  // SQLite stores user_version as a signed 32-bit number, so a file can really carry -1.
  make_file_at_version(db_path(), -1);
  const std::string before = read_file(db_path());
  // Called directly because the fixture's open() records a test failure when the opening fails.
  auto db = Database::init();
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().to_string(), "数据库错误: 未知的数据库版本 -1，无法迁移到 14");
  EXPECT_EQ(read_file(db_path()), before);
}

TEST_F(OpeningTest, FileThatIsNotADatabaseIsRefusedUntouched) {
  // SQLite does not read the header when it opens a file but at the first statement that needs it,
  // so the refusal comes from a later step, and nothing may have been written by then.
  write_file(db_path(), std::string(4096, 'x'));
  auto db = Database::init();
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().to_string(), "数据库错误: file is not a database");
  EXPECT_EQ(read_file(db_path()), std::string(4096, 'x'));
}

TEST_F(OpeningTest, UncreatableFolderIsAnIoErrorNamingIt) {
  // A file where the data folder, or one of its parents, should be.
  struct Case {
    const char* what;
    fs::path blocker;
    fs::path data;
  };
  const Case cases[] = {
      {"a parent is a file", tmp_ / "blocker", tmp_ / "blocker" / "data"},
      {"the folder itself is a file", tmp_ / "taken" / "data", tmp_ / "taken" / "data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // In the second case this makes the folder "taken", in which the file "data" then occupies the
    // data folder's own path.
    fs::create_directories(c.blocker.parent_path());
    write_file(c.blocker, "a file where a folder should be");
    core::set_app_config_dir_override(c.data);
    auto db = Database::init();
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind(), base::AppErrorKind::Io);
    // The error names the configured data folder even in the first case, where the obstacle is its
    // parent.
    EXPECT_EQ(db.error().path(), c.data.string());
  }
}

TEST_F(OpeningTest, OlderFileIsRebuiltForIncrementalVacuumAfterABackup) {
  {
    fs::create_directories(data_dir());
    // The inner scope closes this connection before the program opens the same file.
    auto conn = raw(db_path());
    exec(conn, "CREATE TABLE keep_me (x TEXT); INSERT INTO keep_me VALUES ('kept')");
    // Once a table exists, changing mode 0 to incremental takes a rebuild of the whole file, which
    // is the path tested here.
    ASSERT_EQ(int_of(conn, "PRAGMA auto_vacuum"), 0);
  }
  BackupProbe backups;
  backups.install();
  base::log::Capture log;
  auto db = open();
  ASSERT_TRUE(db);
  // The file is still at version 0, which takes no pre-migration backup, so this one call belongs
  // to the rebuild.
  EXPECT_EQ(backups.calls, 1);
  EXPECT_EQ(log.count(base::log::Level::Info, "Detected auto_vacuum=0, rebuilding database"), 1u);
  EXPECT_EQ(log.count(base::log::Level::Info, "Incremental auto-vacuum enabled after database rebuild"), 1u);
  auto guard = db->lock();
  auto& conn = guard->conn();
  EXPECT_EQ(get_auto_vacuum_mode(conn), 2);
  EXPECT_EQ(one_of(conn, "SELECT x FROM keep_me"), "kept");
  // Foreign keys still hold after the rebuild.
  auto orphan = conn.exec("INSERT INTO provider_endpoints (provider_id, app_type, url) VALUES ('none', 'x', 'u')");
  // The insert goes through conn.exec because the exec() helper would treat the expected refusal
  // as a test failure.
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message, "FOREIGN KEY constraint failed");
}

TEST_F(OpeningTest, WhenTheRebuildBackupFailsTheFileKeepsItsModeAndOpeningGoesOn) {
  {
    fs::create_directories(data_dir());
    auto conn = raw(db_path());
    // The mode is set before the first table so that it takes effect without a VACUUM.
    exec(conn, "PRAGMA auto_vacuum = FULL; CREATE TABLE keep_me (x TEXT)");
  }
  BackupProbe backups;
  backups.fail = true;
  backups.install();
  base::log::Capture log;
  auto db = open();
  ASSERT_TRUE(db);
  EXPECT_EQ(log.count(base::log::Level::Warn, "Failed to ensure incremental auto-vacuum: disk full"), 1u);
  // The mode is still 1, full: without a backup the rebuild is not attempted, yet the handle is
  // usable.
  EXPECT_EQ(get_auto_vacuum_mode(db->lock()->conn()), 1);
}

TEST_F(OpeningTest, NoFreePagesRemainAfterOpening) {
  {
    auto db = open();
    ASSERT_TRUE(db);
    // Declared after db, the guard is destroyed first, so the lock is released before the handle
    // goes. The scope then ends this opening before the next one begins.
    auto guard = db->lock();
    exec(guard->conn(), "CREATE TABLE filler (x BLOB);"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                        "INSERT INTO filler SELECT randomblob(4000) FROM n;"
                        "DELETE FROM filler;");
    // The 200 deleted blobs of 4000 bytes leave their pages on the free list, because incremental
    // mode returns them to the file system when asked to, not at commit. This proves there is
    // something for the next opening to reclaim.
    EXPECT_GT(int_of(guard->conn(), "PRAGMA freelist_count"), 100);
  }
  auto db = open();
  ASSERT_TRUE(db);
  EXPECT_EQ(int_of(db->lock()->conn(), "PRAGMA freelist_count"), 0);
}

TEST_F(OpeningTest, McpTableEmptiness) {
  auto db = open();
  ASSERT_TRUE(db);
  EXPECT_EQ(McpStore(*db).is_mcp_table_empty(), true);
  exec(db->lock()->conn(), "INSERT INTO mcp_servers (id, name, server_config) VALUES ('m', 'M', '{}')");
  EXPECT_EQ(McpStore(*db).is_mcp_table_empty(), false);
}

// ---------------------------------------------------------------- the lock

TEST_F(OpeningTest, AnExceptionWhileTheLockIsHeldPoisonsEveryLaterOperation) {
  auto db = open();
  ASSERT_TRUE(db);
  ASSERT_TRUE(SettingsStore(*db).set_setting("k", "v"));
  // The guard is destroyed while the exception unwinds the stack, and that is what poisons the
  // lock; a guard released normally leaves it usable.
  EXPECT_THROW(
      {
        auto guard = db->lock();
        ASSERT_TRUE(guard);
        throw std::runtime_error("task failed");
      },
      std::runtime_error);
  const std::string text = "数据库错误: Mutex lock failed: poisoned lock: another task failed inside";
  auto read = SettingsStore(*db).get_setting("k");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(), text);
  EXPECT_EQ(SettingsStore(*db).set_setting("k", "w").error().to_string(), text);
  // A different store and the handle's own method fail with the same text, since they share the
  // one lock and the poison belongs to it rather than to the store in use.
  EXPECT_EQ(ProfileStore(*db).get_all_profiles().error().to_string(), text);
  EXPECT_EQ(db->ensure_model_pricing_defaults().error().to_string(), text);
  EXPECT_TRUE(db->is_poisoned());
}

TEST_F(OpeningTest, TheLockSerialisesOperationsOfManyThreads) {
  auto db = open();
  ASSERT_TRUE(db);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while earlier threads still run. The
    // references stay valid because the threads are joined before the test ends.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(SettingsStore(*db).set_setting("k" + std::to_string(t) + "_" + std::to_string(i), "v"));
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads times 50 distinct keys, k0_0 to k3_49, make 200 rows; a lost write would lower the
  // count.
  EXPECT_EQ(int_of(db->lock()->conn(), "SELECT COUNT(*) FROM settings WHERE key LIKE 'k%'"), 200);
  EXPECT_FALSE(db->is_poisoned());
}

// ---------------------------------------------------------------- change reports

class ChangeFeedTest : public DataDirTest {
 protected:
  void SetUp() override {
    // The base goes first: it clears the senders and points the data folder at the scratch
    // directory that open() uses.
    DataDirTest::SetUp();
    db_ = open();
    // The channels are connected after the opening, so rows written while the schema was set up
    // are not pending when a test starts.
    set_change_sender(SyncBackend::WebDav, webdav_);
    set_change_sender(SyncBackend::S3, s3_);
  }
  void run(const std::string& sql) { exec(db_->lock()->conn(), sql); }
  // Does not wait, and takes the messages out: a second call returns two empty values unless
  // something changed in between. WebDav comes first, S3 second.
  std::vector<std::optional<std::string>> take() { return {webdav_->try_receive(), s3_->try_receive()}; }

  std::shared_ptr<Database> db_;
  std::shared_ptr<ChangeChannel> webdav_ = std::make_shared<ChangeChannel>();
  std::shared_ptr<ChangeChannel> s3_ = std::make_shared<ChangeChannel>();
};

using Pending = std::vector<std::optional<std::string>>;

TEST_F(ChangeFeedTest, SynchronisedTablesAreReportedToEachBackend) {
  run("INSERT INTO providers (id, app_type, name, settings_config) VALUES ('p', 'claude', 'P', '{}')");
  EXPECT_EQ(take(), (Pending{"providers", "providers"}));
  ASSERT_TRUE(SettingsStore(*db_).set_setting("a", "b"));
  EXPECT_EQ(take(), (Pending{"settings", "settings"}));
  run("UPDATE proxy_config SET enabled = 1 WHERE app_type = 'codex'");
  EXPECT_EQ(take(), (Pending{"proxy_config", "proxy_config"}));
  run("DELETE FROM providers WHERE id = 'p'");
  EXPECT_EQ(take(), (Pending{"providers", "providers"}));
}

TEST_F(ChangeFeedTest, LocalTablesAndUnchangedRowsAreNotReported) {
  run("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, "
      "created_at) VALUES ('r', 'p', 'claude', 'm', 1, 200, 1)");
  run("UPDATE model_pricing SET display_name = 'x' WHERE model_id = 'gpt-5'");
  ASSERT_TRUE(ProfileStore(*db_).save_profile({"id", "n", "{}", {}, {}, {}}));
  // The table is a synchronised one, but no row matches, so SQLite has no row change to report.
  run("UPDATE providers SET name = 'x' WHERE id = 'nobody'");
  // One look covers all four statements, because a report from any of them would still be pending.
  EXPECT_EQ(take(), (Pending{std::nullopt, std::nullopt}));
}

TEST_F(ChangeFeedTest, ChangesInARowLeaveOnePendingMessage) {
  ASSERT_TRUE(SettingsStore(*db_).set_setting("a", "1"));
  run("INSERT INTO mcp_servers (id, name, server_config) VALUES ('m', 'M', '{}')");
  // The first name stays and the later "mcp_servers" is dropped, so a message says that something
  // changed, not everything that did.
  EXPECT_EQ(take(), (Pending{"settings", "settings"}));
  EXPECT_EQ(take(), (Pending{std::nullopt, std::nullopt}));
}

TEST_F(ChangeFeedTest, ABackendApplyingADownloadIsNotToldOfItsOwnRows) {
  {
    DownloadScope downloading(SyncBackend::WebDav);
    ASSERT_TRUE(SettingsStore(*db_).set_setting("a", "1"));
    // The download count is kept per backend: WebDav is silent while it applies its rows, and S3
    // still has to learn of them.
    EXPECT_EQ(take(), (Pending{std::nullopt, "settings"}));
  }
  end_download(SyncBackend::WebDav);  // never below zero
  // The scope has already brought the count to 0. Going below would leave it nonzero and keep the
  // backend silent after the download.
  EXPECT_EQ(download_count(SyncBackend::WebDav), 0u);
  ASSERT_TRUE(SettingsStore(*db_).set_setting("a", "2"));
  EXPECT_EQ(take(), (Pending{"settings", "settings"}));
}

TEST_F(ChangeFeedTest, NamesAreComparedInLowerCaseAndSentAsGiven) {
  run("INSERT INTO Skill_Repos (owner, name) VALUES ('o', 'n')");
  EXPECT_EQ(take(), (Pending{"skill_repos", "skill_repos"}));  // SQLite reports the declared name
  // The hook is called directly because SQLite itself would pass the name as declared, never this
  // spelling.
  db_change_hook(SQLITE_INSERT, "main", "PROMPTS");
  EXPECT_EQ(take(), (Pending{"PROMPTS", "PROMPTS"}));
  db_change_hook(SQLITE_INSERT, "main", "profiles");
  EXPECT_EQ(take(), (Pending{std::nullopt, std::nullopt}));
}

TEST_F(ChangeFeedTest, ADeleteWithoutWhereOnASynchronisedTableIsStillReported) {
  run("INSERT INTO skills (id, name, directory) VALUES ('s1', 'S', 'd1'), ('s2', 'S', 'd2')");
  // Discards the report of the insert, which would otherwise be taken for that of the delete.
  take();
  // SQLite normally empties a table in one stroke for a DELETE without WHERE, and then does not
  // call the update hook. The report below shows that the rows are deleted one by one instead.
  run("DELETE FROM skills");
  EXPECT_EQ(take(), (Pending{"skills", "skills"}));
  EXPECT_EQ(int_of(db_->lock()->conn(), "SELECT COUNT(*) FROM skills"), 0);
  // An empty table changes nothing and reports nothing.
  run("DELETE FROM skills");
  EXPECT_EQ(take(), (Pending{std::nullopt, std::nullopt}));
}

TEST_F(ChangeFeedTest, DroppingASynchronisedTableStillDropsIt) {
  // Dropping a table also deletes rows inside SQLite, so whatever makes a full delete visible to
  // the hook must not get in the way of DROP, also after a rename.
  run("DROP TABLE skills; ALTER TABLE skill_repos RENAME TO skill_repos_old; DROP TABLE skill_repos_old");
  auto guard = db_->lock();
  EXPECT_EQ(table_exists(guard->conn(), "skills"), false);
  EXPECT_EQ(table_exists(guard->conn(), "skill_repos_old"), false);
  ASSERT_TRUE(create_schema(guard->conn()));
  EXPECT_EQ(table_exists(guard->conn(), "skills"), true);
}

TEST_F(ChangeFeedTest, AClosedChannelDropsReportsAndWaitingEndsAtOnce) {
  webdav_->close();
  ASSERT_TRUE(SettingsStore(*db_).set_setting("a", "1"));
  EXPECT_EQ(take(), (Pending{std::nullopt, "settings"}));
  // The 30 seconds are a limit that is not reached: a closed channel has nothing more to wait for.
  EXPECT_EQ(webdav_->receive_for(std::chrono::seconds(30)), std::nullopt);
}

TEST_F(ChangeFeedTest, AReceiverWaitingOnAnotherThreadGetsTheReport) {
  std::optional<std::string> received;
  // It does not matter which thread is quicker: a report sent before the wait begins stays pending
  // and is received at once.
  std::thread receiver([&] { received = s3_->receive_for(std::chrono::seconds(30)); });
  ASSERT_TRUE(SettingsStore(*db_).set_setting("a", "1"));
  receiver.join();
  EXPECT_EQ(received, "settings");
}

TEST(ChangeFeedBeforeSetup, NothingIsReportedBeforeTheChannelsExist) {
  // This test has no fixture, so it clears the process-wide state itself, here and again at the
  // end.
  reset_process_state();
  db_change_hook(SQLITE_INSERT, "main", "providers");  // no channel: no effect, no failure
  auto channel = std::make_shared<ChangeChannel>();
  set_change_sender(SyncBackend::WebDav, channel);
  // The earlier change was not stored for later, so a channel connected now starts empty.
  EXPECT_EQ(channel->try_receive(), std::nullopt);
  reset_process_state();
}

}  // namespace
}  // namespace velmora::database
