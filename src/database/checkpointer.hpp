#pragma once
// Write-ahead-log checkpoints on a thread and a connection of their own.
//
// A checkpoint copies the pages of the log back into the database file and
// syncs the file twice. Run inside a commit, as SQLite does by default, it
// stalls whoever committed (the request log's writer, mostly) for as long as
// the disk takes. Here the committing connection only reports the log's
// size after each commit (`after_commit`, its wal hook); once the log has
// grown by `threshold_pages` since the last pass, the thread wakes and runs
// PASSIVE checkpoints, which never wait for the writer nor make it wait.
//
// A log is only started over from its beginning by a transaction that
// begins while every page of it has been copied back (and only such a
// checkpoint syncs the database file). Under a steady stream of commits a
// pass on another thread never sees that. So the thread copies and syncs
// what it can, and the committing connection, at its next commit, copies
// the little that came in meanwhile: between two of its own commits
// nothing is added, the log is complete in the file and the next
// transaction reuses it from its start.
//
// Bounded whatever happens: past `hard_cap_pages` (the thread stopped,
// paused, or not keeping up) the committing connection checkpoints itself,
// as it would without this class.
//
// Whatever needs the file to itself (a journal-mode change, a copy over the
// live database, a TRUNCATE checkpoint) first takes a `Pause`: it waits for
// a running pass to end and closes the thread's connection until released.

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "database/sqlite.hpp"

namespace velmora::database {

class Checkpointer {
 public:
  struct Options {
    // Log growth, in pages, that wakes the thread (~40 MB of 4 KiB pages).
    std::int64_t threshold_pages = 10000;
    // Log size past which the committing connection checkpoints itself.
    std::int64_t hard_cap_pages = 40000;
    // The SQLite file layer the thread's connection uses (empty: the default).
    std::string vfs;
  };

  // While held, no pass runs and the thread's connection is closed.
  class Pause {
   public:
    Pause() = default;
    Pause(Pause&&) noexcept = default;
    Pause& operator=(Pause&&) noexcept = default;

   private:
    friend class Checkpointer;
    explicit Pause(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}
    std::unique_lock<std::mutex> lock_;
  };

  Checkpointer(std::string path, Options options);
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;
  ~Checkpointer();

  void start();
  // Ends the thread and closes its connection; waits for a running pass.
  void stop();

  // The wal hook of the committing connection: called after each commit of
  // `committing` with the number of pages in its log.
  void after_commit(sqlite3* committing, int pages);

  [[nodiscard]] Pause pause();

  // Passes run by the thread and checkpoints the committing connection ran
  // itself, since the start.
  std::uint64_t passes() const noexcept { return passes_.load(); }
  std::uint64_t self_checkpoints() const noexcept { return self_checkpoints_.load(); }

  // Tests: called on the thread at the start of each pass, its connection
  // open, before anything is copied.
  void set_pass_hook(std::function<void()> hook);

 private:
  void run();
  void pass();
  bool open_connection();
  // One PASSIVE checkpoint: the log's pages and how many of them are back
  // in the file, or false.
  bool checkpoint(int& log, int& copied);
  // Syncs the database file through the thread's connection.
  void sync_database_file();

  const std::string path_;
  const Options options_;

  // Held for a pass and by a Pause; guards conn_ and pass_hook_.
  std::mutex run_mutex_;
  Connection conn_;
  std::function<void()> pass_hook_;
  bool open_failed_logged_ = false;

  // Wake-ups: a leaf lock, never held while taking another.
  std::mutex state_mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::atomic<bool> requested_{false};
  // A pass is over: the next commit finishes it.
  std::atomic<bool> finish_ready_{false};
  std::thread thread_;

  // The log's size at the latest commit and at the end of the last pass.
  std::atomic<std::int64_t> latest_pages_{0};
  std::atomic<std::int64_t> pass_end_pages_{0};
  // The committing connection's own checkpoints past the cap: next size at
  // which one runs (used by the committing connection only).
  std::int64_t next_self_checkpoint_ = 0;
  std::int64_t previous_pages_ = 0;

  std::atomic<std::uint64_t> passes_{0};
  std::atomic<std::uint64_t> self_checkpoints_{0};
};

}  // namespace velmora::database
