#pragma once
// What every store of this folder shares: the handle it works through.
// A store holds nothing else, so making one costs nothing; it must not
// outlive the handle.

#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "database/database.hpp"

namespace velmora::database {

class Store {
 public:
  explicit Store(Database& db) noexcept : db_(&db) {}
  Database& database() const noexcept { return *db_; }

 protected:
  // `work(Connection&)` under the handle's lock.
  template <class Work>
  auto with_lock(Work&& work) const {
    return db_->with_lock(std::forward<Work>(work));
  }
  // One statement under the handle's lock, its rows ignored.
  template <class... Args>
  Result<void> execute(std::string_view sql, const Args&... args) const {
    return with_lock([&](Connection& conn) { return Query(conn, sql, args...).run(); });
  }
  // The same; the number of rows it inserted, changed or deleted.
  template <class... Args>
  Result<std::int64_t> execute_counted(std::string_view sql, const Args&... args) const {
    return with_lock([&](Connection& conn) { return Query(conn, sql, args...).run_counted(); });
  }
  // The same; whether it changed any row.
  template <class... Args>
  Result<bool> execute_changed_any(std::string_view sql, const Args&... args) const {
    return base::then(execute_counted(sql, args...), [](std::int64_t changed) { return changed > 0; });
  }
  // `work(Connection&)` under the handle's lock, inside one transaction.
  template <class Work>
  auto with_transaction(Work&& work) const {
    return db_->with_lock([&](Connection& conn) { return in_transaction(conn, work); });
  }

 private:
  Database* db_;
};

}  // namespace velmora::database
