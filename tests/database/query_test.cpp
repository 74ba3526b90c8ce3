// Statements as the stores run them: the row reader, the mapped failures of
// each stage of a query and the transaction helper.

#include <gtest/gtest.h>

#include "base/result.hpp"
#include "database/query.hpp"

namespace velmora::database {
namespace {

Connection table_of(std::string_view rows) {
  auto conn = Connection::open_memory();
  EXPECT_TRUE(conn);
  EXPECT_TRUE(conn->exec("CREATE TABLE t (a, b, c);" + std::string(rows)));
  return std::move(*conn);
}

std::string failure_text(const Result<void>& result) { return result ? "<ok>" : result.error().to_string(); }

TEST(Query, RowReaderKeepsTheFirstFailureOfARow) {
  Connection db = table_of("INSERT INTO t VALUES ('x', NULL, 'not a number');");
  struct Row {
    std::string a, b;
    std::int64_t c = 0;
  };
  // The NULL in column 1 is the failure reported, not the text in column 2.
  auto read = Query(db, "SELECT a, b, c FROM t").first([](RowReader& row) {
    Row r;
    r.a = row.text();
    r.b = row.text();
    r.c = row.int64();
    return r;
  });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(), "数据库错误: Invalid column type Null at index: 1, name: b");

  // Lenient reads and skipped columns are no failure; a missing row is none.
  auto lenient = Query(db, "SELECT a, b, c FROM t").first([](RowReader& row) {
    row.skip(2);
    return row.lenient_int32().value_or(-1);
  });
  EXPECT_EQ(lenient.value(), std::optional<int>(-1));
  EXPECT_EQ(Query(db, "SELECT a FROM t WHERE a = ?1", "y").first([](RowReader& row) { return row.text(); }).value(),
            std::nullopt);
}

TEST(Query, EachStageReportsItsOwnText) {
  const QueryFailureTexts texts{"prepare: {}", "first: {}", "later: {}", "column: {}"};
  Connection db = table_of("INSERT INTO t VALUES ('1', 2, 3), ('4', 5, 6);");
  auto visit_all = [](RowReader& row) { row.text(); };
  struct Case {
    std::string sql;
    std::string expected;
  } cases[] = {
      {"SELEC a FROM t", "数据库错误: prepare: near \"SELEC\": syntax error"},
      // The function fails on the row it is called for: first or later.
      {"SELECT abs(-9223372036854775807 - 1) FROM t", "数据库错误: first: integer overflow"},
      {"SELECT CASE WHEN a = '4' THEN abs(-9223372036854775807 - 1) ELSE a END FROM t",
       "数据库错误: later: integer overflow"},
      {"SELECT b FROM t", "数据库错误: column: Invalid column type Integer at index: 0, name: b"},
      {"SELECT a FROM t", "<ok>"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_text(Query(db, c.sql).each(visit_all, texts)), c.expected) << c.sql;
  // Without texts, the SQLite text alone.
  EXPECT_EQ(failure_text(Query(db, "SELECT b FROM t").each(visit_all)),
            "数据库错误: Invalid column type Integer at index: 0, name: b");
}

TEST(Query, AVisitorReturningFalseStopsTheRows) {
  Connection db = table_of("INSERT INTO t VALUES ('1', 0, 0), ('2', 0, 0), ('3', NULL, 0);");
  std::vector<std::string> seen;
  // The third row, whose read would fail, is never reached.
  auto done = Query(db, "SELECT a, b FROM t ORDER BY a").each([&](RowReader& row) {
    seen.push_back(row.text());
    row.int64();
    return seen.size() < 2;
  });
  EXPECT_TRUE(done);
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Query(db, "DELETE FROM t WHERE b = 0").run_counted(), 2);
  EXPECT_EQ(Query(db, "SELECT COUNT(*) FROM t").int64().value(), 1);
}

TEST(Query, SqliteFailuresMapWithTheirPattern) {
  SqliteError e{"disk I/O error", SQLITE_IOERR};
  EXPECT_EQ(map_sqlite_error(e).to_string(), "数据库错误: disk I/O error");
  EXPECT_EQ(map_sqlite_error(e, "{} of {} failed: {}", {"copy", "t"}).to_string(),
            "数据库错误: copy of t failed: disk I/O error");
  // An argument holding "{}" is not filled again.
  EXPECT_EQ(map_sqlite_error(e, "table {}: {}", {"a{}b"}).text(), "table a{}b: disk I/O error");
}

TEST(Query, TransactionKeepsAllOrNothing) {
  Connection db = table_of("");
  auto insert_then = [](bool ok) {
    return [ok](Connection& conn) {
      return base::then(Query(conn, "INSERT INTO t VALUES (1, 1, 1)").run(), [&]() -> Result<void> {
        if (!ok) return std::unexpected(AppError::message("stop"));
        return {};
      });
    };
  };
  auto count = [&] { return Query(db, "SELECT COUNT(*) FROM t").int64()->value_or(-1); };
  EXPECT_EQ(failure_text(in_transaction(db, insert_then(false))), "stop");
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(in_transaction(db, insert_then(true)));
  EXPECT_EQ(count(), 1);

  // A commit that fails is reported with its pattern and keeps nothing.
  ASSERT_TRUE(
      db.exec("PRAGMA foreign_keys = ON; CREATE TABLE p (id INTEGER PRIMARY KEY);"
              "CREATE TABLE c (pid INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);"));
  auto orphan = in_transaction(
      db, [](Connection& conn) { return Query(conn, "INSERT INTO c VALUES (42)").run(); }, "commit: {}");
  EXPECT_EQ(failure_text(orphan), "数据库错误: commit: FOREIGN KEY constraint failed");
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(Query(db, "SELECT COUNT(*) FROM c").int64().value(), 0);
}

}  // namespace
}  // namespace velmora::database
