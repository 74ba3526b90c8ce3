// Checkpoints of the write-ahead log on their own thread: the log stays
// bounded, commits never wait for a checkpoint, and whatever needs the file
// to itself (journal changes, copies over the live file, TRUNCATE
// checkpoints) still works while the thread's connection is open.

#include "database/checkpointer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include "core/settings_store.hpp"
#include "database/db_support.hpp"

namespace velmora::database {
namespace {

using namespace testing;
using Rows = std::vector<std::string>;

// How long a step that should take milliseconds may take before the test
// gives up on it instead of hanging: a guard, not a measurement.
constexpr auto kHangGuard = std::chrono::seconds(60);

// A one-shot signal between two threads.
class Latch {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kHangGuard, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// ---------------------------------------------------------------- a file layer that holds a sync

// The default file layer, except that the first sync of a write-ahead log
// after `arm()` waits until `release()`: a checkpoint syncs the log before
// it copies pages, holding SQLite's checkpoint lock, and a slow disk keeps
// it there.
class HeldSyncVfs {
 public:
  static constexpr const char* kName = "velmora_test_held_sync";

  static HeldSyncVfs& instance() {
    static HeldSyncVfs vfs;
    return vfs;
  }
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
    held_ = false;
    released_ = false;
  }
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kHangGuard, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    armed_ = false;
    cv_.notify_all();
  }

 private:
  struct File {
    sqlite3_file base;
    bool wal;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real(); }

  HeldSyncVfs() {
    default_ = sqlite3_vfs_find(nullptr);
    vfs_ = *default_;
    vfs_.zName = kName;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + default_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &open;
    methods_ = {};
    methods_.iVersion = 3;
    methods_.xClose = [](sqlite3_file* f) {
      int rc = real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK;
      f->pMethods = nullptr;
      return rc;
    };
    methods_.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); };
    methods_.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      return real(f)->pMethods->xWrite(real(f), b, n, o);
    };
    methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) { return real(f)->pMethods->xTruncate(real(f), s); };
    methods_.xSync = [](sqlite3_file* f, int flags) {
      if (reinterpret_cast<File*>(f)->wal) instance().hold_if_armed();
      return real(f)->pMethods->xSync(real(f), flags);
    };
    methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) { return real(f)->pMethods->xFileSize(real(f), s); };
    methods_.xLock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); };
    methods_.xUnlock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); };
    methods_.xCheckReservedLock = [](sqlite3_file* f, int* r) {
      return real(f)->pMethods->xCheckReservedLock(real(f), r);
    };
    methods_.xFileControl = [](sqlite3_file* f, int op, void* a) { return real(f)->pMethods->xFileControl(real(f), op, a); };
    methods_.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
    methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
      return real(f)->pMethods->xDeviceCharacteristics(real(f));
    };
    methods_.xShmMap = [](sqlite3_file* f, int p, int s, int e, void volatile** m) {
      return real(f)->pMethods->xShmMap(real(f), p, s, e, m);
    };
    methods_.xShmLock = [](sqlite3_file* f, int o, int n, int fl) { return real(f)->pMethods->xShmLock(real(f), o, n, fl); };
    methods_.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
    methods_.xShmUnmap = [](sqlite3_file* f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); };
    methods_.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
      return real(f)->pMethods->xFetch(real(f), o, n, p);
    };
    methods_.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); };
    sqlite3_vfs_register(&vfs_, 0);
  }

  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    auto* self = static_cast<HeldSyncVfs*>(vfs->pAppData);
    auto* file = reinterpret_cast<File*>(f);
    file->base.pMethods = nullptr;
    file->wal = (flags & SQLITE_OPEN_WAL) != 0;
    std::memset(file->real(), 0, static_cast<std::size_t>(self->default_->szOsFile));
    int rc = self->default_->xOpen(self->default_, name, file->real(), flags, out_flags);
    if (file->real()->pMethods) file->base.pMethods = &self->methods_;
    return rc;
  }

  void hold_if_armed() {
    std::unique_lock lock(mutex_);
    if (!armed_ || held_) return;
    held_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
  }

  sqlite3_vfs* default_ = nullptr;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool armed_ = false;
  bool held_ = false;
  bool released_ = false;
};

// ---------------------------------------------------------------- the checkpointer on its own

// A WAL file with a writer connection whose commits report to a
// checkpointer.
class CheckpointerTest : public ::testing::Test {
 protected:
  static constexpr int kRowBytes = 3000;  // about one page per row

  void SetUp() override {
    writer_ = raw(path());
    exec(writer_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                  "CREATE TABLE log (id INTEGER PRIMARY KEY, body BLOB)");
    ASSERT_EQ(one_of(writer_, "PRAGMA journal_mode"), "wal");
  }
  void TearDown() override {
    writer_.set_wal_hook(nullptr);
    checkpointer_.reset();
  }

  fs::path path() const { return tmp_ / "log.db"; }
  fs::path wal() const { return tmp_ / "log.db-wal"; }

  void make_checkpointer(Checkpointer::Options options) {
    options_ = options;
    checkpointer_ = std::make_unique<Checkpointer>(path().string(), options);
    writer_.set_wal_hook([this](sqlite3* db, int pages) {
      max_pages_ = std::max(max_pages_, pages);
      if (pages < last_pages_) ++restarts_;
      last_pages_ = pages;
      checkpointer_->after_commit(db, pages);
    });
  }

  // One transaction of `rows` rows, under the writers' lock.
  void commit(int rows) {
    std::lock_guard lock(writers_);
    auto begin = writer_.exec("BEGIN");
    ASSERT_TRUE(begin) << begin.error().message;
    for (int i = 0; i < rows; ++i) {
      auto done = writer_.execute("INSERT INTO log (body) VALUES (randomblob(?1))", kRowBytes);
      ASSERT_TRUE(done) << done.error().message;
    }
    auto end = writer_.exec("COMMIT");
    ASSERT_TRUE(end) << end.error().message;
  }

  std::int64_t rows() { return int_of(writer_, "SELECT COUNT(*) FROM log"); }

  // The log file's size in pages (header and frame headers included).
  std::int64_t wal_pages() {
    auto page = int_of(writer_, "PRAGMA page_size");
    return fs::exists(wal()) ? static_cast<std::int64_t>(fs::file_size(wal())) / (page + 24) : 0;
  }

  velmora::testing::TempDir tmp_;
  Connection writer_;
  std::mutex writers_;
  Checkpointer::Options options_;
  std::unique_ptr<Checkpointer> checkpointer_;
  int max_pages_ = 0;
  int last_pages_ = 0;
  int restarts_ = 0;  // commits that found the log started over
};

TEST_F(CheckpointerTest, TheLogStaysBoundedWhetherTheThreadRunsOrNot) {
  struct Case {
    const char* name;
    bool start;
    bool hold_paused;
  };
  for (Case c : {Case{"thread running", true, false}, Case{"thread never started", false, false},
                 Case{"thread paused throughout", true, true}}) {
    SCOPED_TRACE(c.name);
    exec(writer_, "DELETE FROM log; PRAGMA wal_checkpoint(TRUNCATE)");
    make_checkpointer({.threshold_pages = 64, .hard_cap_pages = 512, .vfs = {}});
    if (c.start) checkpointer_->start();
    Checkpointer::Pause paused;
    if (c.hold_paused) paused = checkpointer_->pause();
    max_pages_ = 0;
    restarts_ = 0;

    for (int i = 0; i < 1500; ++i) commit(4);  // ~6,000 pages, many times the cap

    if (!c.start || c.hold_paused) {
      // Without the thread the committing connection keeps the log below
      // the cap itself: past it, one checkpoint and the log starts over.
      const int one_commit = 16;
      EXPECT_LE(max_pages_, options_.hard_cap_pages + one_commit);
      EXPECT_LE(wal_pages(), options_.hard_cap_pages + one_commit);
      EXPECT_GT(checkpointer_->self_checkpoints(), 0u);
      EXPECT_EQ(checkpointer_->passes(), 0u);
    } else {
      // With it, the log may overshoot the cap by what comes in while one
      // of the thread's checkpoints runs (the committer's attempt then gives
      // way, and how much that is depends on the disk), but it starts over.
      // Once the thread's last pass is over, two commits are enough: one
      // finishes that pass (or checkpoints past the cap), the next reuses
      // the log from its start.
      EXPECT_GT(checkpointer_->passes(), 0u);
      EXPECT_GT(restarts_, 0);
      checkpointer_->stop();
      const int before = restarts_;
      commit(4);
      commit(4);
      EXPECT_TRUE(restarts_ > before || last_pages_ < options_.hard_cap_pages) << last_pages_;
      exec(writer_, "DELETE FROM log WHERE id > 6000");
    }
    EXPECT_EQ(rows(), 6000);
    paused = {};
    writer_.set_wal_hook(nullptr);
    checkpointer_.reset();
  }
  // Everything committed is there after a reopen, in a sound file.
  writer_ = Connection();
  writer_ = raw(path());
  EXPECT_EQ(rows(), 6000);
  EXPECT_EQ(one_of(writer_, "PRAGMA integrity_check"), "ok");
}

TEST_F(CheckpointerTest, WithoutACapTheThreadAloneStartsTheLogOver) {
  // A cap the writes never reach: every checkpoint is the thread's, and
  // the log still starts over instead of growing with every commit.
  make_checkpointer({.threshold_pages = 64, .hard_cap_pages = 1 << 30, .vfs = {}});
  Latch passed;
  checkpointer_->set_pass_hook([&] { passed.open(); });
  checkpointer_->start();
  for (int i = 0; i < 20; ++i) commit(4);
  ASSERT_TRUE(passed.wait());
  for (int i = 0; i < 200; ++i) commit(4);  // while the pass runs, or after it
  // Once the last pass is over (stop waits for it), the next commit
  // finishes it and the one after reuses the log from its start, if that
  // has not happened already.
  checkpointer_->stop();
  commit(4);
  commit(4);
  EXPECT_GT(restarts_, 0);
  EXPECT_LT(last_pages_, max_pages_);
  EXPECT_EQ(checkpointer_->self_checkpoints(), 0u);
  EXPECT_EQ(rows(), 888);
}

TEST_F(CheckpointerTest, CommitsGoOnWhileACheckpointIsHeldInsideItsLogSync) {
  HeldSyncVfs& vfs = HeldSyncVfs::instance();
  // A low cap: past it the committer's own attempt must give way at once to
  // the running checkpoint, not wait for it.
  make_checkpointer({.threshold_pages = 64, .hard_cap_pages = 256, .vfs = HeldSyncVfs::kName});
  checkpointer_->start();
  vfs.arm();
  for (int i = 0; i < 20; ++i) commit(4);  // past the threshold: the thread wakes
  ASSERT_TRUE(vfs.wait_until_held());

  // The checkpoint holds its lock and waits for the disk. The writer goes
  // on, far past the cap, on a thread of its own so that a wait would show
  // as a failure rather than a hang.
  auto writing = std::async(std::launch::async, [&] {
    for (int i = 0; i < 200; ++i) commit(4);
  });
  bool finished = writing.wait_for(kHangGuard) == std::future_status::ready;
  EXPECT_TRUE(finished) << "a commit waited for the checkpoint";
  EXPECT_GT(max_pages_, 256);
  EXPECT_EQ(checkpointer_->self_checkpoints(), 0u);  // each attempt was refused as busy
  {
    // A reader sees every commit meanwhile.
    auto reader = raw(path());
    EXPECT_EQ(int_of(reader, "SELECT COUNT(*) FROM log"), 880);
  }

  vfs.release();
  if (!finished) writing.wait();
  // Once the pass is over, the log starts over within two commits.
  checkpointer_->stop();
  commit(4);
  commit(4);
  EXPECT_GT(restarts_, 0);
  EXPECT_LT(last_pages_, max_pages_);
  EXPECT_EQ(rows(), 888);
  writer_.set_wal_hook(nullptr);
  checkpointer_.reset();
  writer_ = Connection();
  writer_ = raw(path());
  EXPECT_EQ(rows(), 888);
  EXPECT_EQ(one_of(writer_, "PRAGMA integrity_check"), "ok");
}

TEST_F(CheckpointerTest, APauseClosesTheThreadsConnectionSoTheJournalCanChange) {
  make_checkpointer({.threshold_pages = 64, .hard_cap_pages = 1 << 30, .vfs = {}});
  Latch passed;
  checkpointer_->set_pass_hook([&] { passed.open(); });
  checkpointer_->start();
  for (int i = 0; i < 20; ++i) commit(4);
  ASSERT_TRUE(passed.wait());  // its connection is open now

  {
    auto paused = checkpointer_->pause();
    std::lock_guard lock(writers_);
    auto mode = set_journal_mode(writer_, "DELETE");
    ASSERT_TRUE(mode);
    EXPECT_EQ(*mode, "delete");
    EXPECT_FALSE(fs::exists(wal()));
    mode = set_journal_mode(writer_, "WAL");
    ASSERT_TRUE(mode);
    EXPECT_EQ(*mode, "wal");
  }
  // Released, the thread opens its connection again and goes on (the hook
  // runs only once it is open).
  Latch again;
  checkpointer_->set_pass_hook([&] { again.open(); });
  for (int i = 0; i < 40; ++i) commit(4);
  EXPECT_TRUE(again.wait());
  EXPECT_EQ(rows(), 240);
}

// ---------------------------------------------------------------- the live database

class LiveCheckpointTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    core::reload_settings();
  }
  void TearDown() override {
    db_.reset();
    DataDirTest::TearDown();
  }
  Rows query(const std::string& sql) { return rows_of(db_->lock()->conn(), sql); }
  void run(const std::string& sql) { exec(db_->lock()->conn(), sql); }
  std::string state() { return one_of(db_->lock()->conn(), "SELECT value FROM settings WHERE key = 'state'"); }

  // Commits until the thread has run a pass, so that its connection is
  // open beside the application's.
  void force_a_pass() {
    Checkpointer* checkpointer = db_->checkpointer();
    ASSERT_NE(checkpointer, nullptr);
    Latch passed;
    checkpointer->set_pass_hook([&] { passed.open(); });
    run("CREATE TABLE IF NOT EXISTS padding (body BLOB)");
    // Past the threshold of 10,000 pages, a few pages per commit.
    for (int i = 0; i < 3000; ++i) run("INSERT INTO padding VALUES (randomblob(12000))");
    ASSERT_TRUE(passed.wait());
    checkpointer->set_pass_hook(nullptr);
    run("DROP TABLE padding");
  }

  std::shared_ptr<Database> db_;
};

TEST_F(LiveCheckpointTest, CopiesJournalChangesAndTruncationWorkBesideTheThreadsConnection) {
  db_ = open();
  ASSERT_TRUE(db_);
  // The application's connection leaves checkpoints to the thread.
  EXPECT_EQ(query("PRAGMA wal_autocheckpoint"), Rows{"0"});
  run("INSERT INTO settings VALUES ('state', 'first');"
      "INSERT INTO providers (id, app_type, name, settings_config, meta) VALUES ('p1', 'claude', 'P', '{}', '{}');");
  force_a_pass();

  // A restore from a file with another page size needs the rollback journal
  // for its copy: it must get the file to itself.
  fs::path other = tmp_ / "small_pages.db";
  {
    auto src = raw(other);
    exec(src, "PRAGMA page_size = 1024; PRAGMA auto_vacuum = INCREMENTAL;");
    exec(src, "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);"
              "INSERT INTO settings VALUES ('state', 'small pages'); PRAGMA user_version = 14;");
  }
  fs::create_directories(data_dir() / "backups");
  fs::copy_file(other, data_dir() / "backups" / "small.db");
  ok(BackupStore(*db_).restore_from_backup("small.db"));
  EXPECT_EQ(state(), "small pages");
  EXPECT_EQ(query("PRAGMA page_size"), Rows{"1024"});
  EXPECT_EQ(query("PRAGMA journal_mode"), Rows{"wal"});
  EXPECT_EQ(query("PRAGMA wal_autocheckpoint"), Rows{"0"});  // the journal change kept the hook

  // An import copies over the live file the same way.
  const fs::path file = tmp_ / "export.sql";
  run("UPDATE settings SET value = 'exported' WHERE key = 'state';"
      "INSERT INTO providers (id, app_type, name, settings_config, meta) VALUES ('p1', 'claude', 'P', '{}', '{}');");
  force_a_pass();
  ASSERT_TRUE(SqlExportStore(*db_).export_sql_to_file(file));
  run("UPDATE settings SET value = 'changed' WHERE key = 'state'");
  ok(SqlExportStore(*db_).import_sql_from_file(file));
  EXPECT_EQ(state(), "exported");
  EXPECT_EQ(query("PRAGMA journal_mode"), Rows{"wal"});
  EXPECT_EQ(query("PRAGMA wal_autocheckpoint"), Rows{"0"});

  // The maintenance run's TRUNCATE checkpoint empties the log.
  force_a_pass();
  for (int i = 0; i < 50; ++i) run("INSERT INTO settings VALUES ('k" + std::to_string(i) + "', 'v')");
  ASSERT_TRUE(BackupStore(*db_).periodic_maintenance());
  EXPECT_EQ(fs::file_size(data_dir() / "velmora.db-wal"), 0u);

  // Closed, the thread's connection goes first and the last close folds
  // the log back; everything is there after a reopen.
  db_.reset();
  EXPECT_FALSE(fs::exists(data_dir() / "velmora.db-wal"));
  EXPECT_FALSE(fs::exists(data_dir() / "velmora.db-shm"));
  db_ = open();
  ASSERT_TRUE(db_);
  EXPECT_EQ(state(), "exported");
  EXPECT_EQ(query("SELECT COUNT(*) FROM settings WHERE key LIKE 'k%'"), Rows{"50"});
  EXPECT_EQ(query("SELECT name FROM providers"), Rows{"P"});
  EXPECT_EQ(query("PRAGMA integrity_check"), Rows{"ok"});
}

}  // namespace
}  // namespace velmora::database
