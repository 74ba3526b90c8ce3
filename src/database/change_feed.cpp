/*
 * Passes the names of changed tables from SQLite's callbacks to two independent one-slot channels.
 * On a connection set up by install_change_reporting, a row change runs the update hook, which
 * filters by action and table and then offers the name to each back-end. The receiver picks it up
 * with try_receive or receive_for, and gets a signal that something changed rather than a full
 * list of tables. Channel pointers and download counters are process-wide atomics, while each
 * channel guards its slot with its own mutex.
 */
#include "database/change_feed.hpp"

#include <algorithm>
#include <array>

#include "base/unicode.hpp"

namespace velmora::database {

namespace {

struct Backend {
  // Loading yields an owning reference, so a channel replaced during an offer stays alive until
  // that send is done.
  std::atomic<std::shared_ptr<ChangeChannel>> sender;
  std::atomic<std::uint64_t> downloads{0};
};

std::array<Backend, 2>& backends() {
  static std::array<Backend, 2> all;
  return all;
}

Backend& backend_of(SyncBackend backend) { return backends()[backend == SyncBackend::WebDav ? 0 : 1]; }

void offer(std::string_view table) {
  // WebDAV first, then S3; each independently of the other.
  for (SyncBackend backend : {SyncBackend::WebDav, SyncBackend::S3}) {
    Backend& b = backend_of(backend);
    // A change skipped here is not kept for later: once the counter is back at zero, only new
    // changes are offered.
    if (b.downloads.load() != 0) continue;
    if (auto channel = b.sender.load()) channel->try_send(std::string(table));
  }
}

}  // namespace

bool is_synced_table(std::string_view table) noexcept {
  return std::ranges::any_of(kSyncedTables, [&](std::string_view synced) { return same_identifier(synced, table); });
}

// ---------------------------------------------------------------- channel

bool ChangeChannel::try_send(std::string table) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || pending_) return false;
    pending_ = std::move(table);
  }
  ready_.notify_one();
  return true;
}

std::optional<std::string> ChangeChannel::try_receive() {
  std::lock_guard lock(mutex_);
  // Exchanged rather than moved out: a moved-from optional still holds a value, and try_send would
  // then refuse every later message.
  return std::exchange(pending_, std::nullopt);
}

std::optional<std::string> ChangeChannel::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before waiting, so a message sent earlier is returned at once, and
  // spurious wake-ups do not end the wait.
  ready_.wait_for(lock, timeout, [&] { return pending_.has_value() || closed_; });
  return std::exchange(pending_, std::nullopt);
}

void ChangeChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

bool ChangeChannel::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// ---------------------------------------------------------------- process-wide state

std::shared_ptr<ChangeChannel> change_sender(SyncBackend backend) { return backend_of(backend).sender.load(); }

void set_change_sender(SyncBackend backend, std::shared_ptr<ChangeChannel> channel) {
  backend_of(backend).sender.store(std::move(channel));
}

std::uint64_t download_count(SyncBackend backend) noexcept { return backend_of(backend).downloads.load(); }

void begin_download(SyncBackend backend) noexcept { backend_of(backend).downloads.fetch_add(1); }

void end_download(SyncBackend backend) noexcept {
  auto& count = backend_of(backend).downloads;
  std::uint64_t current = count.load();
  // A failed exchange reloads `current`. With the count at 1 and two concurrent calls, one stores
  // 0 and the other then reads 0 and stops, instead of wrapping the unsigned counter.
  while (current != 0 && !count.compare_exchange_weak(current, current - 1)) {
  }
}

// ---------------------------------------------------------------- hook

void db_change_hook(int action, std::string_view /*database*/, std::string_view table) {
  if (action != SQLITE_INSERT && action != SQLITE_UPDATE && action != SQLITE_DELETE) return;
  if (!is_synced_table(table)) return;
  offer(table);
}

void report_table_change(std::string_view table) {
  if (is_synced_table(table)) offer(table);
}

void install_change_reporting(Connection& conn) {
  conn.set_update_hook(&db_change_hook);
  // DROP TABLE asks for the table's DELETE right after its own DROP_TABLE
  // right; refusing the truncation there would skip the drop, so that one
  // DELETE of the statement is let through.
  conn.set_authorizer([dropping = std::string()](int action, const char* a, const char*, const char*,
                                                 const char*) mutable -> int {
    switch (action) {
      case SQLITE_DROP_TABLE:
      case SQLITE_DROP_TEMP_TABLE:
        dropping = a ? base::ascii_lowercase(a) : std::string();
        return SQLITE_OK;
      case SQLITE_DELETE: {
        if (!a) return SQLITE_OK;
        std::string table = base::ascii_lowercase(a);
        // Dropping `providers` stores that name, and the DELETE on it that follows passes and
        // clears it, so a later DELETE is again handled row by row. A DELETE on another table
        // leaves the name in place.
        if (!dropping.empty() && table == dropping) {
          dropping.clear();
          return SQLITE_OK;
        }
        // SQLITE_IGNORE for a DELETE keeps the statement and only turns
        // off the truncate optimisation: rows go one by one through the hook.
        return is_synced_table(table) ? SQLITE_IGNORE : SQLITE_OK;
      }
      default:
        dropping.clear();
        return SQLITE_OK;
    }
  });
}

}  // namespace velmora::database
