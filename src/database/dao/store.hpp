#pragma once
// What every store of this folder shares: the handle it works through.
// A store holds nothing else, so making one costs nothing; it must not
// outlive the handle.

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
  // `work(Connection&)` under the handle's lock, inside one transaction.
  template <class Work>
  auto with_transaction(Work&& work) const {
    return db_->with_lock([&](Connection& conn) { return in_transaction(conn, work); });
  }

 private:
  Database* db_;
};

}  // namespace velmora::database
