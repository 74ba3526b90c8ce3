#include "database/checkpointer.hpp"

#include <pthread.h>

#include <utility>

#include "base/log.hpp"
#include "database/messages.hpp"

namespace velmora::database {

namespace {

namespace log = base::log;

constexpr std::string_view kCheckpointOpenFailed = "WAL checkpoint connection could not be opened: {}";
constexpr std::string_view kCheckpointFailed = "WAL checkpoint failed: {}";

// Rounds of sync and copy in a pass: the last stops once a sync let in no
// more than a few pages.
constexpr int kMaxRounds = 4;
constexpr int kCloseEnoughPages = 256;

}  // namespace

Checkpointer::Checkpointer(std::string path, Options options)
    : path_(std::move(path)), options_(std::move(options)) {}

Checkpointer::~Checkpointer() { stop(); }

void Checkpointer::start() {
  std::lock_guard lock(state_mutex_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] {
    // Named, or it shows under the name of the thread that opened the file.
    ::pthread_setname_np(::pthread_self(), "db-checkpoint");
    run();
  });
}

void Checkpointer::stop() {
  std::thread thread;
  {
    std::lock_guard lock(state_mutex_);
    stopping_ = true;
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
  std::lock_guard run(run_mutex_);
  conn_ = Connection();
}

Checkpointer::Pause Checkpointer::pause() {
  std::unique_lock lock(run_mutex_);
  // Closed, not just idle: an open connection keeps the log in use, and a
  // journal-mode change needs the file to itself.
  conn_ = Connection();
  return Pause(std::move(lock));
}

void Checkpointer::set_pass_hook(std::function<void()> hook) {
  std::lock_guard run(run_mutex_);
  pass_hook_ = std::move(hook);
}

void Checkpointer::after_commit(sqlite3* committing, int pages) {
  latest_pages_.store(pages, std::memory_order_relaxed);
  if (pages < previous_pages_) {
    // The log started over from its beginning.
    pass_end_pages_.store(0, std::memory_order_relaxed);
    next_self_checkpoint_ = 0;
  }
  previous_pages_ = pages;

  if (pages >= options_.hard_cap_pages && pages >= next_self_checkpoint_) {
    int log_pages = -1;
    int copied = -1;
    int rc = sqlite3_wal_checkpoint_v2(committing, "main", SQLITE_CHECKPOINT_PASSIVE, &log_pages, &copied);
    // Busy: a pass of the thread is copying right now; the next commit
    // tries again. Done: at most once more per threshold of growth, should
    // a reader keep the log from starting over.
    if (rc == SQLITE_OK) {
      self_checkpoints_.fetch_add(1);
      next_self_checkpoint_ = pages + options_.threshold_pages;
    }
    return;
  }

  if (finish_ready_.load(std::memory_order_relaxed) && finish_ready_.exchange(false)) {
    // The thread's pass is over and left only what came in during its last
    // copy: copied here, between two commits, the log is complete in the
    // file and the next transaction starts it over.
    int log_pages = -1;
    int copied = -1;
    if (sqlite3_wal_checkpoint_v2(committing, "main", SQLITE_CHECKPOINT_PASSIVE, &log_pages, &copied) == SQLITE_OK)
      pass_end_pages_.store(log_pages, std::memory_order_relaxed);
    return;
  }

  std::int64_t since = pages - pass_end_pages_.load(std::memory_order_relaxed);
  if (since < 0) since = pages;
  if (since >= options_.threshold_pages && !requested_.exchange(true)) {
    // Under the lock, so that the thread is either past its test of the
    // flag or already waiting.
    std::lock_guard lock(state_mutex_);
    wake_.notify_one();
  }
}

void Checkpointer::run() {
  std::unique_lock lock(state_mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || requested_.load(); });
    if (stopping_) return;
    requested_.store(false);
    lock.unlock();
    pass();
    lock.lock();
  }
}

bool Checkpointer::open_connection() {
  Connection::OpenOptions options;
  options.create = false;
  options.uri = false;
  options.vfs = options_.vfs;
  options.busy_timeout_ms = 1000;
  auto opened = Connection::open(path_, options);
  // A connection that has read nothing yet has not opened the log, and a
  // checkpoint on it would find nothing to copy.
  SqlResult<std::optional<std::int64_t>> read =
      opened ? opened->query_int64("SELECT COUNT(*) FROM sqlite_master")
             : SqlResult<std::optional<std::int64_t>>(std::unexpected(opened.error()));
  if (!read) {
    if (!open_failed_logged_) log::warn(msg::kTarget, msg::fill(kCheckpointOpenFailed, {read.error().message}));
    open_failed_logged_ = true;
    return false;
  }
  open_failed_logged_ = false;
  conn_ = std::move(*opened);
  return true;
}

bool Checkpointer::checkpoint(int& log_pages, int& copied) {
  log_pages = -1;
  copied = -1;
  int rc = sqlite3_wal_checkpoint_v2(conn_.raw(), "main", SQLITE_CHECKPOINT_PASSIVE, &log_pages, &copied);
  if (rc == SQLITE_OK) return log_pages > 0;
  if (rc != SQLITE_BUSY) {
    log::warn(msg::kTarget, msg::fill(kCheckpointFailed, {sqlite3_errmsg(conn_.raw())}));
    // Opened again for the next pass, in case the file changed under it.
    conn_ = Connection();
  }
  return false;
}

void Checkpointer::pass() {
  std::unique_lock run(run_mutex_);
  {
    std::lock_guard state(state_mutex_);
    if (stopping_) return;
  }
  std::int64_t latest = latest_pages_.load(std::memory_order_relaxed);
  std::int64_t since = latest - pass_end_pages_.load(std::memory_order_relaxed);
  if (since < 0) since = latest;
  // A wake-up raised while the last pass ran may be stale by now; and a
  // pass still to be finished by the next commit would find this one's
  // checkpoint in its way.
  if (since < options_.threshold_pages || finish_ready_.load()) return;
  if (!conn_.raw() && !open_connection()) return;
  if (pass_hook_) pass_hook_();

  int log_pages = -1;
  int copied = -1;
  if (!checkpoint(log_pages, copied)) return;
  passes_.fetch_add(1);
  // A checkpoint syncs the database file only when it has copied the whole
  // log, which only the finishing one does. Synced here, round by round,
  // the pages copied so far reach the disk off the writer's thread; each
  // round copies what the writer added during the sync before, so the
  // finishing checkpoint is left little to copy and to sync.
  for (int round = 0; round < kMaxRounds; ++round) {
    sync_database_file();
    int synced = copied;
    if (!checkpoint(log_pages, copied)) return;
    if (copied - synced <= kCloseEnoughPages) break;
    // Past the cap the committer is waiting to start the log over, which
    // these checkpoints keep it from: the finishing one copies the rest.
    if (latest_pages_.load(std::memory_order_relaxed) >= options_.hard_cap_pages) break;
  }
  pass_end_pages_.store(log_pages, std::memory_order_relaxed);
  finish_ready_.store(true);
}

void Checkpointer::sync_database_file() {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(conn_.raw(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      !file->pMethods)
    return;
  // A failure here only leaves the work to the checkpoint's own sync.
  (void)file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
}

}  // namespace velmora::database
