#pragma once
// How changes of the synchronised tables reach the two automatic-sync
// back-ends (WebDAV and S3). The database's update hook hands the name of a
// changed table to each back-end through a channel that holds at most one
// pending message; a back-end that is applying a download of its own raises
// its download counter so that the rows it writes do not trigger an upload
// to the same back-end.
//
// The channels and the counters are process-wide. The setup sequence creates
// the channels once the database is open; changes made before that (schema
// creation, migrations, seeding) are not reported.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "database/sqlite.hpp"

namespace velmora::database {

enum class SyncBackend { WebDav, S3 };

// The tables whose changes are reported, in lower case.
inline constexpr std::string_view kSyncedTables[] = {"providers", "provider_endpoints", "mcp_servers", "prompts",
                                                     "skills",    "skill_repos",        "settings",    "proxy_config"};
bool is_synced_table(std::string_view table) noexcept;

// A channel of capacity one: a message sent while one is pending is dropped,
// since the pending one already stands for every change.
class ChangeChannel {
 public:
  // Never waits. False when a message is pending or the channel is closed.
  bool try_send(std::string table);
  // The pending message, if any; never waits.
  std::optional<std::string> try_receive();
  // Waits up to `timeout` for a message; nothing on time-out or when the
  // channel is closed and empty.
  std::optional<std::string> receive_for(std::chrono::milliseconds timeout);
  // Later sends are dropped; a pending message can still be received.
  void close();
  bool is_closed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<std::string> pending_;
  bool closed_ = false;
};

// The sending side a back-end's auto-sync task receives from; null until
// the setup sequence sets it.
std::shared_ptr<ChangeChannel> change_sender(SyncBackend backend);
void set_change_sender(SyncBackend backend, std::shared_ptr<ChangeChannel> channel);

// Non-zero while that back-end applies downloaded data.
std::uint64_t download_count(SyncBackend backend) noexcept;
void begin_download(SyncBackend backend) noexcept;
// Lowers the counter by one, never below zero.
void end_download(SyncBackend backend) noexcept;

// Raises the counter for its lifetime.
class DownloadScope {
 public:
  explicit DownloadScope(SyncBackend backend) noexcept : backend_(backend) { begin_download(backend_); }
  ~DownloadScope() { end_download(backend_); }
  DownloadScope(const DownloadScope&) = delete;
  DownloadScope& operator=(const DownloadScope&) = delete;

 private:
  SyncBackend backend_;
};

// The update hook: for an insert, update or delete of a synchronised table
// (compared in ASCII lower case), offers the table name as SQLite gave it to
// each back-end whose download counter is zero and whose channel exists,
// WebDAV first. Never waits and never touches the database.
void db_change_hook(int action, std::string_view database, std::string_view table);

// Reports a change of `table` as the hook does, for changes SQLite makes
// without calling its hook.
void report_table_change(std::string_view table);

// Registers the hook on the connection, together with an authorizer that
// makes every DELETE on a synchronised table remove its rows one by one:
// SQLite calls no update hook for a DELETE without WHERE (it empties the
// table at once), so without it such a delete would go unreported.
void install_change_reporting(Connection& conn);

}  // namespace velmora::database
