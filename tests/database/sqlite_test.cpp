/*
 * Each case opens its own in-memory database and drives the connection wrapper with real SQL, so
 * nothing carries over from one case to the next. Values go in through bound parameters and come
 * back through typed column reads or a one-number query, and failures come back as results that
 * carry SQLite's own text. Savepoints follow C++ scope: one that ends uncommitted takes its
 * changes with it. The last two cases install callbacks that SQLite calls while it changes rows or
 * compiles a statement.
 */
#include <gtest/gtest.h>

#include "database/sqlite.hpp"

namespace velmora::database {
namespace {

Connection memory() {
  auto conn = Connection::open_memory();
  EXPECT_TRUE(conn);
  return std::move(*conn);
}

TEST(Sqlite, BoundParametersAreNeverSql) {
  Connection db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT PRIMARY KEY, n INTEGER, r REAL, b BLOB)"));
  // Pasted into the INSERT, this text would close the VALUES list and drop the table. Bound as ?1
  // it must come back unchanged, with the table still holding one row.
  std::string hostile = "x'); DROP TABLE t; --";
  ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4)", hostile, std::int64_t{7}, 1.5, nullptr));
  auto stmt = db.prepare("SELECT k, n, r, b FROM t WHERE k = ?1");
  ASSERT_TRUE(stmt);
  stmt->bind(1, hostile);
  ASSERT_EQ(stmt->step(), true);
  EXPECT_EQ(stmt->column_text(0), hostile);
  EXPECT_EQ(stmt->column_int64(1), 7);
  EXPECT_EQ(stmt->column_double(2), 1.5);
  // The bound nullptr is stored as NULL and reads back as no value, not as an empty string.
  EXPECT_EQ(stmt->column_optional_text(3), std::nullopt);
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM t").value(), 1);
}

TEST(Sqlite, ErrorsCarryTheEngineMessage) {
  Connection db = memory();
  auto bad = db.prepare("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "near \"SELEC\": syntax error");
  ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT PRIMARY KEY)"));
  ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?1)", "a"));
  auto dup = db.execute("INSERT INTO t VALUES (?1)", "a");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "UNIQUE constraint failed: t.k");
}

TEST(Sqlite, SavepointRollsBackUnlessCommitted) {
  Connection db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t (n INTEGER)"));
  {
    auto sp = Savepoint::begin(db, "outer");
    ASSERT_TRUE(sp);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)"));
  }
  // The first savepoint went out of scope without commit(), so its insert is undone.
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM t").value(), 0);
  {
    auto sp = Savepoint::begin(db, "outer");
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(sp->commit());
  }
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM t").value(), 1);
  // A savepoint opened outside a transaction starts one, so this shows that the release also ended
  // it.
  EXPECT_FALSE(db.in_transaction());
}

TEST(Sqlite, FailedReleaseRollsBackAndLeavesNoSavepointOpen) {
  // A deferred foreign key is checked when the outermost savepoint is
  // released; the failed release must not leave the savepoint open.
  Connection db = memory();
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys = ON;"
                      "CREATE TABLE p (id INTEGER PRIMARY KEY);"
                      "CREATE TABLE c (pid INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);"));
  auto sp = Savepoint::begin(db, "mig");
  ASSERT_TRUE(sp);
  // No parent row 42 exists, but the deferred check lets the insert itself succeed.
  ASSERT_TRUE(db.execute("INSERT INTO c VALUES (42)"));
  auto done = sp->commit();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "FOREIGN KEY constraint failed");
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM c").value(), 0);
}

TEST(Sqlite, UpdateHookSeesEveryChangedRow) {
  Connection db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE Providers (n INTEGER)"));
  std::vector<std::pair<int, std::string>> seen;
  db.set_update_hook([&](int action, std::string_view, std::string_view table) { seen.emplace_back(action, table); });
  ASSERT_TRUE(db.execute("INSERT INTO Providers VALUES (1)"));
  ASSERT_TRUE(db.execute("UPDATE Providers SET n = 2 WHERE n = 99"));  // no row changed
  // The WHERE 1 matches every row yet keeps SQLite from truncating the table, so the hook still
  // runs per row.
  ASSERT_TRUE(db.execute("DELETE FROM Providers WHERE 1"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::pair<int, std::string>{SQLITE_INSERT, "Providers"}));
  EXPECT_EQ(seen[1].first, SQLITE_DELETE);
  // A DELETE without WHERE empties the table by truncation and calls no
  // hook: callers that must see such changes report them themselves.
  ASSERT_TRUE(db.execute("INSERT INTO Providers VALUES (1)"));
  seen.clear();
  ASSERT_TRUE(db.execute("DELETE FROM Providers"));
  EXPECT_TRUE(seen.empty());
}

TEST(Sqlite, AuthorizerCanRefuseActions) {
  Connection db = memory();
  // SQLite asks the authorizer while it compiles a statement, so a denied ATTACH fails before it
  // runs.
  db.set_authorizer([](int action, const char*, const char*, const char*, const char*) {
    return action == SQLITE_ATTACH ? SQLITE_DENY : SQLITE_OK;
  });
  auto attach = db.exec("ATTACH DATABASE ':memory:' AS other");
  ASSERT_FALSE(attach);
  EXPECT_EQ(attach.error().message, "not authorized");
}

}  // namespace
}  // namespace velmora::database
