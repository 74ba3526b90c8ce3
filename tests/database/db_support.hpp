#pragma once
// A scratch data directory for each database test, and small helpers to
// look into the file with a connection of the test's own.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "core/test_support.hpp"
#include "database/backup.hpp"
#include "database/change_feed.hpp"
#include "database/dao/failover.hpp"
#include "database/dao/mcp_servers.hpp"
#include "database/dao/profiles.hpp"
#include "database/dao/prompts.hpp"
#include "database/dao/providers.hpp"
#include "database/dao/proxy_config.hpp"
#include "database/dao/proxy_state.hpp"
#include "database/dao/settings.hpp"
#include "database/dao/skills.hpp"
#include "database/dao/stream_check.hpp"
#include "database/dao/universal_providers.hpp"
#include "database/dao/usage_rollup.hpp"
#include "database/database.hpp"
#include "database/sql_export.hpp"
#include "database/startup_seams.hpp"

namespace velmora::database::testing {

namespace fs = std::filesystem;
using velmora::testing::TempDir;

// The process's time zone for one scope; SQLite's 'localtime' reads the
// same. The zone in force before is read again afterwards.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) : env_("TZ", std::string(zone)) { ::tzset(); }

 private:
  struct Reread {
    ~Reread() { ::tzset(); }
  } reread_;  // destroyed after env_ has put TZ back
  velmora::testing::ScopedEnv env_;
};

// Puts every process-wide value the database layer uses back to its start:
// tests of one executable may share a process.
inline void reset_process_state() {
  install_startup_seams(default_startup_seams());
  set_cost_backfill(nullptr);
  set_change_sender(SyncBackend::WebDav, nullptr);
  set_change_sender(SyncBackend::S3, nullptr);
  while (download_count(SyncBackend::WebDav) != 0) end_download(SyncBackend::WebDav);
  while (download_count(SyncBackend::S3) != 0) end_download(SyncBackend::S3);
}

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_process_state();
    core::set_app_config_dir_override(data_dir());
  }
  void TearDown() override {
    core::set_app_config_dir_override(std::nullopt);
    reset_process_state();
  }

  fs::path data_dir() const { return tmp_ / "data"; }
  fs::path db_path() const { return data_dir() / "velmora.db"; }

  std::shared_ptr<Database> open() {
    auto db = Database::init();
    EXPECT_TRUE(db) << (db ? "" : db.error().to_string());
    return db ? *db : nullptr;
  }

  TempDir tmp_;
};

// A connection of the test's own to a database file.
inline Connection raw(const fs::path& path) {
  auto conn = Connection::open(path.string());
  EXPECT_TRUE(conn) << (conn ? "" : conn.error().message);
  return conn ? std::move(*conn) : Connection();
}

inline void exec(Connection& conn, const std::string& sql) {
  auto done = conn.exec(sql);
  ASSERT_TRUE(done) << done.error().message << "\n" << sql;
}

inline std::int64_t int_of(Connection& conn, const std::string& sql) {
  auto value = conn.query_int64(sql);
  EXPECT_TRUE(value) << (value ? "" : value.error().message) << "\n" << sql;
  return value && *value ? **value : -1;
}

// Every row of a query, each as its columns' texts joined by "|" ("NULL"
// for a NULL).
inline std::vector<std::string> rows_of(Connection& conn, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt) << (stmt ? "" : stmt.error().message) << "\n" << sql;
  if (!stmt) return out;
  for (;;) {
    auto more = stmt->step();
    EXPECT_TRUE(more) << (more ? "" : more.error().message);
    if (!more || !*more) return out;
    std::string row;
    for (int i = 0; i < stmt->column_count(); ++i) {
      if (i) row += "|";
      row += stmt->is_null(i) ? "NULL" : stmt->column_text(i);
    }
    out.push_back(std::move(row));
  }
}

// The value of a result the test expects to succeed.
template <class T>
T ok(base::Result<T> result) {
  EXPECT_TRUE(result) << (result ? "" : result.error().to_string());
  return result ? std::move(*result) : T{};
}

// The display text of a result the test expects to fail.
template <class T>
std::string failure(const base::Result<T>& result) {
  EXPECT_FALSE(result);
  return result ? std::string("<succeeded>") : result.error().to_string();
}

inline std::string one_of(Connection& conn, const std::string& sql) {
  auto rows = rows_of(conn, sql);
  return rows.empty() ? "<no row>" : rows.front();
}

// A test on a database opened in its own data directory, with quick looks
// into the file under the handle's lock.
class OpenDbTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    db_ = open();
    ASSERT_TRUE(db_);
  }
  void run(const std::string& sql) { exec(db_->lock()->conn(), sql); }
  std::vector<std::string> rows(const std::string& sql) { return rows_of(db_->lock()->conn(), sql); }
  std::string one(const std::string& sql) { return one_of(db_->lock()->conn(), sql); }

  std::shared_ptr<Database> db_;
};

}  // namespace velmora::database::testing
