// The live file's write-ahead log: the journal mode after opening, and
// backups, restores, imports and the periodic maintenance around the -wal
// and -shm files.

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "core/settings_store.hpp"
#include "database/backup.hpp"
#include "database/db_support.hpp"
#include "database/sql_export.hpp"

namespace velmora::database {
namespace {

using namespace testing;
using velmora::testing::read_file;
using Rows = std::vector<std::string>;

// The two header bytes that say whether a file needs a write-ahead log
// (2, 2) or is a rollback-journal file (1, 1).
std::pair<int, int> format_bytes(const fs::path& file) {
  std::string bytes = read_file(file);
  if (bytes.size() < 20) return {-1, -1};
  return {static_cast<unsigned char>(bytes[18]), static_cast<unsigned char>(bytes[19])};
}

bool has_side_files(const fs::path& file) {
  return fs::exists(file.string() + "-wal") || fs::exists(file.string() + "-shm") ||
         fs::exists(file.string() + "-journal");
}

class WalJournalTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    core::reload_settings();  // the backup interval and retention of this data folder
  }
  void TearDown() override {
    db_.reset();
    DataDirTest::TearDown();
  }
  void open_db() {
    db_ = open();
    ASSERT_TRUE(db_);
  }
  void run(const std::string& sql) { exec(db_->lock()->conn(), sql); }
  Rows query(const std::string& sql) { return rows_of(db_->lock()->conn(), sql); }
  std::string state() { return one_of(db_->lock()->conn(), "SELECT value FROM settings WHERE key = 'state'"); }
  fs::path backups() const { return data_dir() / "backups"; }
  // Closes the handle and opens the file again: what a restart sees.
  void reopen() {
    db_.reset();
    EXPECT_FALSE(has_side_files(db_path()));  // the last connection folds the log back
    open_db();
  }

  std::shared_ptr<Database> db_;
};

TEST_F(WalJournalTest, NewAndOlderFilesOpenInWalWithNormalSyncAndThreadedCheckpoints) {
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "a rollback-journal file of version 13" : "a new file");
    db_.reset();
    fs::remove_all(data_dir());
    if (older) {
      fs::create_directories(data_dir());
      auto conn = raw(db_path());
      exec(conn, "PRAGMA auto_vacuum = INCREMENTAL; PRAGMA user_version = 13");
    }
    open_db();
    EXPECT_EQ(query("PRAGMA journal_mode"), Rows{"wal"});
    EXPECT_EQ(query("PRAGMA synchronous"), Rows{"1"});  // NORMAL
    // Checkpoints run on a thread of their own, not inside commits.
    EXPECT_EQ(query("PRAGMA wal_autocheckpoint"), Rows{"0"});
    EXPECT_NE(db_->checkpointer(), nullptr);
    EXPECT_EQ(query("PRAGMA auto_vacuum"), Rows{"2"});
    EXPECT_EQ(query("PRAGMA user_version"), Rows{"14"});
    // A commit lands in the log, and another connection reads it there.
    run("INSERT INTO settings VALUES ('state', 'logged')");
    EXPECT_TRUE(fs::exists(data_dir() / "velmora.db-wal"));
    auto reader = raw(db_path());
    EXPECT_EQ(one_of(reader, "SELECT value FROM settings WHERE key = 'state'"), "logged");
  }
  reopen();
  EXPECT_EQ(format_bytes(db_path()), std::make_pair(2, 2));
  EXPECT_EQ(state(), "logged");
}

TEST_F(WalJournalTest, AConnectionWithoutAFileSystemLogKeepsItsJournal) {
  auto memory = Connection::open_memory();
  ASSERT_TRUE(memory);
  base::log::Capture log;
  use_wal_journal(*memory);
  use_wal_journal(*memory);
  EXPECT_EQ(one_of(*memory, "PRAGMA journal_mode"), "memory");
  EXPECT_EQ(one_of(*memory, "PRAGMA synchronous"), "2");  // FULL stays
  // At most once per process, however often it is refused.
  EXPECT_LE(log.count(base::log::Level::Warn, "WAL journal mode unavailable (memory)"), 1u);
}

TEST_F(WalJournalTest, ABackupIsOneRollbackJournalFileHoldingWhatIsStillInTheLog) {
  open_db();
  run("INSERT INTO settings VALUES ('state', 'in the log')");
  ASSERT_GT(fs::file_size(data_dir() / "velmora.db-wal"), 0u);
  auto made = ok(BackupStore(*db_).create_backup());
  ASSERT_TRUE(made);
  // Nothing beside it, not even while the live file is open.
  Rows names;
  for (const auto& e : fs::directory_iterator(backups())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, Rows{made->filename().string()});
  EXPECT_EQ(format_bytes(*made), std::make_pair(1, 1));

  // Copied elsewhere on its own, it is complete and stays one file.
  fs::path alone = tmp_ / "copied.db";
  fs::copy_file(*made, alone);
  {
    auto copy = raw(alone);
    EXPECT_EQ(one_of(copy, "PRAGMA journal_mode"), "delete");
    EXPECT_EQ(one_of(copy, "SELECT value FROM settings WHERE key = 'state'"), "in the log");
    EXPECT_EQ(one_of(copy, "PRAGMA integrity_check"), "ok");
  }
  EXPECT_FALSE(has_side_files(alone));
}

TEST_F(WalJournalTest, ARestoreSurvivesAReopenAndLeavesNoStaleLog) {
  open_db();
  run("INSERT INTO settings VALUES ('state', 'backed up')");
  auto chosen = ok(BackupStore(*db_).create_backup())->filename().string();
  run("UPDATE settings SET value = 'changed' WHERE key = 'state'");

  auto safety = ok(BackupStore(*db_).restore_from_backup(chosen));
  EXPECT_EQ(state(), "backed up");
  EXPECT_EQ(query("PRAGMA journal_mode"), Rows{"wal"});
  reopen();
  EXPECT_EQ(state(), "backed up");
  EXPECT_EQ(query("PRAGMA journal_mode"), Rows{"wal"});
  {
    auto kept = raw(backups() / safety);
    EXPECT_EQ(one_of(kept, "SELECT value FROM settings WHERE key = 'state'"), "changed");
  }
  for (const auto& e : fs::directory_iterator(backups())) EXPECT_TRUE(e.path().string().ends_with(".db")) << e.path();
}

TEST_F(WalJournalTest, ABackupWithAnotherPageSizeRestoresIntoTheLogModeFile) {
  open_db();
  run("INSERT INTO settings VALUES ('state', 'live')");
  // A file written elsewhere with small pages: a log-mode file cannot take
  // another page size through the copy.
  fs::path other = tmp_ / "small_pages.db";
  {
    auto src = raw(other);
    exec(src, "PRAGMA page_size = 1024; PRAGMA auto_vacuum = INCREMENTAL;");
    exec(src, "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);"
              "INSERT INTO settings VALUES ('state', 'small pages'); PRAGMA user_version = 14;");
  }
  fs::create_directories(backups());
  fs::copy_file(other, backups() / "small.db");

  ok(BackupStore(*db_).restore_from_backup("small.db"));
  EXPECT_EQ(state(), "small pages");
  EXPECT_EQ(query("PRAGMA page_size"), Rows{"1024"});
  EXPECT_EQ(query("PRAGMA journal_mode"), Rows{"wal"});
  reopen();
  EXPECT_EQ(state(), "small pages");
  EXPECT_EQ(query("PRAGMA integrity_check"), Rows{"ok"});
}

TEST_F(WalJournalTest, AnExportImportsBackOverTheLogModeFileAndSurvivesAReopen) {
  open_db();
  run("INSERT INTO settings VALUES ('state', 'exported');"
      "INSERT INTO providers (id, app_type, name, settings_config, meta) VALUES ('p1', 'claude', 'P', '{}', '{}');");
  const fs::path file = tmp_ / "export.sql";
  ASSERT_TRUE(SqlExportStore(*db_).export_sql_to_file(file));
  run("UPDATE settings SET value = 'changed' WHERE key = 'state'");

  ok(SqlExportStore(*db_).import_sql_from_file(file));
  EXPECT_EQ(state(), "exported");
  EXPECT_EQ(query("PRAGMA journal_mode"), Rows{"wal"});
  reopen();
  EXPECT_EQ(state(), "exported");
  EXPECT_EQ(query("SELECT name FROM providers"), Rows{"P"});
  EXPECT_EQ(query("PRAGMA auto_vacuum"), Rows{"2"});
}

TEST_F(WalJournalTest, TheMaintenanceRunTruncatesTheLog) {
  open_db();
  for (int i = 0; i < 50; ++i) run("INSERT INTO settings VALUES ('k" + std::to_string(i) + "', 'v')");
  const fs::path wal = data_dir() / "velmora.db-wal";
  ASSERT_GT(fs::file_size(wal), 0u);
  ASSERT_TRUE(BackupStore(*db_).periodic_maintenance());
  EXPECT_EQ(fs::file_size(wal), 0u);
  EXPECT_EQ(query("SELECT COUNT(*) FROM settings WHERE key LIKE 'k%'"), Rows{"50"});
}

}  // namespace
}  // namespace velmora::database
