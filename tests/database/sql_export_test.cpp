// The SQL export text and its import: the exact frame, value encoding,
// the sync export's skipped rows, round trips, the header rule, and the
// guard that refuses every statement an export never writes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <regex>

#include "database/backup.hpp"
#include "database/db_support.hpp"
#include "database/sql_export.hpp"

namespace velmora::database {
namespace {

using namespace testing;
using velmora::testing::read_file;
using velmora::testing::ScopedEnv;
using velmora::testing::write_file;
using Rows = std::vector<std::string>;

// Dumps SQLite databases to SQL text and loads such text back, checking both directions. The
// SqlExport tests call dump_sql and format_real on small in-memory databases, where the whole text
// can be compared. The SqlImportTest cases fill the application's database, export it through
// SqlExportStore, often splice a statement in before COMMIT, and import the result into db_.
// Refused imports are judged by the error, the backups made and the bytes of the live file. Line
// two of an export holds the time, so texts are compared only after without_time has cut it out.
const std::regex kTimeLine(R"(-- 生成时间: \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");

// The text without its second line (the time of the export).
std::string without_time(const std::string& text) {
  // Expects a text with at least two line breaks. The first part keeps the break that ends line
  // one, the second part starts after the break that ends line two, so the remaining lines join
  // cleanly.
  auto first = text.find('\n');
  auto second = text.find('\n', first + 1);
  return text.substr(0, first + 1) + text.substr(second + 1);
}

// Returns line two without its line break. For "ab\ncd\nef" the breaks are at 2 and 5, so the
// result starts at 3 and is 5 - 2 - 1 = 2 characters long: "cd".
std::string time_line(const std::string& text) {
  auto first = text.find('\n');
  return text.substr(first + 1, text.find('\n', first + 1) - first - 1);
}

// The number is padded to two digits, so version 5 gives v05.sql.
fs::path version_fixture(int version) {
  char name[16];
  std::snprintf(name, sizeof name, "v%02d.sql", version);
  return fs::path(VELMORA_SOURCE_DIR) / "tests" / "fixtures" / "db" / name;
}

// ---------------------------------------------------------------- the text

TEST(SqlExport, WritesTheExactFrameSchemaOrderAndValues) {
  auto conn = Connection::open_memory();
  ASSERT_TRUE(conn);
  // Objects are created in an order the export must not follow. Tables come out sorted by name,
  // then the view, then the index, and the rows come after the whole schema. The AUTOINCREMENT
  // table makes SQLite add its own sqlite_sequence, which must not appear, and the table without
  // rows gives a CREATE but no INSERT.
  exec(*conn,
       "CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n);\n"
       "CREATE TABLE \"we\"\"ird\" (\"a\"\"b\" INTEGER);\n"
       "CREATE TABLE empty (x);\n"
       "CREATE TABLE seq (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);\n"
       "CREATE INDEX idx_t ON t (i);\n"
       "CREATE VIEW a_view AS SELECT i FROM t;\n"
       "INSERT INTO t VALUES (-5, 2.0, 'O''Brien', X'00FF', NULL);\n"
       "INSERT INTO t VALUES (9223372036854775807, 0.1, 'two\nlines', X'', 1e20);\n"
       "INSERT INTO \"we\"\"ird\" VALUES (1);\n"
       "INSERT INTO seq (v) VALUES ('x');\n"
       "PRAGMA user_version = 7;");
  auto text = ok(dump_sql(*conn, {}));
  EXPECT_TRUE(std::regex_match(time_line(text), kTimeLine)) << time_line(text);
  const std::string expected =
      "-- Zembra SQLite 导出\n"
      "-- user_version: 7\n"
      "PRAGMA foreign_keys=OFF;\n"
      "PRAGMA user_version=7;\n"
      "BEGIN TRANSACTION;\n"
      "CREATE TABLE empty (x);\n"
      "CREATE TABLE seq (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);\n"
      "CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n);\n"
      "CREATE TABLE \"we\"\"ird\" (\"a\"\"b\" INTEGER);\n"
      "CREATE VIEW a_view AS SELECT i FROM t;\n"
      "CREATE INDEX idx_t ON t (i);\n"
      "INSERT INTO \"seq\" (\"id\", \"v\") VALUES (1, 'x');\n"
      "INSERT INTO \"t\" (\"i\", \"r\", \"s\", \"b\", \"n\") VALUES (-5, 2, 'O''Brien', X'00FF', NULL);\n"
      "INSERT INTO \"t\" (\"i\", \"r\", \"s\", \"b\", \"n\") VALUES (9223372036854775807, 0.1, 'two\nlines', X'', "
      "100000000000000000000);\n"
      "INSERT INTO \"we\"\"ird\" (\"a\"\"b\") VALUES (1);\n"
      "COMMIT;\n"
      "PRAGMA foreign_keys=ON;\n";
  EXPECT_EQ(without_time(text), expected);
}

TEST(SqlExport, RealValuesReadBackExactlyInfinitiesIncluded) {
  // Includes values that need 17 digits, the largest magnitudes and subnormals such as 5e-324,
  // where a shortened or rounded text would read back as another number.
  const double values[] = {1.0,     0.5,    -2.25,   0.1,       0.30000000000000004,  1e21, 1e-7, 123456.789,
                           1e308,   5e-324, -1e-300, 2.5e-310, std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  auto conn = Connection::open_memory();
  ASSERT_TRUE(conn);
  for (double v : values) {
    std::string text = format_real(v);
    SCOPED_TRACE(text);
    // Finite values must be written without an exponent. The infinities are the exception: the e
    // of "9e999" is at index 1, and the minus sign of "-9e999" moves it to 2.
    EXPECT_EQ(text.find_first_of("eE"), std::isinf(v) ? 1 + (v < 0) : std::string::npos);
    // SQLite itself parses the text, so exactness is judged by the reader that an import uses.
    // 9e999 is too large for a double and becomes infinity. The comparison is exact, with no
    // tolerance.
    auto stmt = conn->prepare("SELECT " + text);
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(stmt->column_double(0), v);
  }
  EXPECT_EQ(format_real(1.0), "1");
  EXPECT_EQ(format_real(-2.25), "-2.25");
  EXPECT_EQ(format_real(std::numeric_limits<double>::infinity()), "9e999");
  EXPECT_EQ(format_real(-std::numeric_limits<double>::infinity()), "-9e999");
}

TEST(SqlExport, TextThatIsNotUtf8IsRefused) {
  // FF can never start a character, so one byte at index 1 is bad. E5 90 at index 5 is cut off by
  // the end of the text. After E0 the byte 80 is not allowed, so only E0 is counted. F0 9F 98 is a
  // good beginning broken by 41, so three bytes are counted.
  const std::pair<const char*, const char*> cases[] = {
      {"X'61FF62'", "数据库错误: 文本字段不是有效的 UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
      {"X'61E5908D62E590'", "数据库错误: 文本字段不是有效的 UTF-8: incomplete utf-8 byte sequence from index 5"},
      {"X'E0800A'", "数据库错误: 文本字段不是有效的 UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"X'F09F9841'", "数据库错误: 文本字段不是有效的 UTF-8: invalid utf-8 sequence of 3 bytes from index 0"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(bytes);
    auto conn = Connection::open_memory();
    ASSERT_TRUE(conn);
    // CAST relabels the bytes as text without checking them. A bare X'..' literal would be stored
    // as a blob and exported without any UTF-8 check.
    exec(*conn, std::string("CREATE TABLE t (s TEXT); INSERT INTO t VALUES (CAST(") + bytes + " AS TEXT));");
    EXPECT_EQ(failure(dump_sql(*conn, {})), text);
  }
}

// ---------------------------------------------------------------- with the application's database

class SqlImportTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    db_ = open();
    ASSERT_TRUE(db_);
  }
  // Reverse of SetUp: the database is closed before the base class tears down the directory it
  // lives in.
  void TearDown() override {
    db_.reset();
    DataDirTest::TearDown();
  }
  // The guard must live as long as its connection is used. It is released on return, so the helper
  // can be followed by a store call on the same database.
  void run(const std::string& sql) {
    auto guard = db_->lock();
    exec(guard->conn(), sql);
  }
  Rows query(const std::string& sql) {
    auto guard = db_->lock();
    return rows_of(guard->conn(), sql);
  }
  // Some of everything, the local-only tables included.
  void populate() {
    // Picks values that are hard to write as SQL: a quote, non-ASCII text, a line break and an
    // infinite threshold. The provider goes in first because later rows refer to it.
    run("INSERT INTO providers (id, app_type, name, settings_config, meta) "
        "VALUES ('p1', 'claude', 'O''Brien', '{\"env\":{}}', '{}');"
        "INSERT INTO provider_endpoints (provider_id, app_type, url, added_at) "
        "VALUES ('p1', 'claude', 'https://e', 5);"
        "INSERT INTO mcp_servers (id, name, server_config) VALUES ('m1', '名字', '{}');"
        "INSERT INTO settings VALUES ('multi', 'line one\nline two');"
        "UPDATE proxy_config SET circuit_error_rate_threshold = 9e999 WHERE app_type = 'codex';"
        "INSERT INTO provider_health (provider_id, app_type, is_healthy, consecutive_failures, updated_at) "
        "VALUES ('p1', 'claude', 1, 0, 'now');"
        "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, "
        "created_at) VALUES ('r1', 'p1', 'claude', 'm', 5, 200, strftime('%s', 'now'));"
        "INSERT INTO stream_check_logs (provider_id, provider_name, app_type, status, success, message, tested_at) "
        "VALUES ('p1', 'n', 'claude', 'operational', 1, 'ok', strftime('%s', 'now'));"
        "INSERT INTO proxy_live_backup VALUES ('claude', '{}', 'then');"
        "INSERT INTO usage_daily_rollups (date, app_type, provider_id, model) VALUES ('2020-01-01', 'claude', "
        "'p1', 'm');");
  }
  // Also fills the database as a side effect, so a test that calls this does not need populate as
  // well.
  std::string valid_text() {
    populate();
    return ok(SqlExportStore(*db_).export_sql_snapshot());
  }
  // A listing that fails counts as zero backups.
  std::size_t backup_count() {
    auto listed = list_db_backup_files();
    return listed ? listed->size() : 0;
  }

  std::shared_ptr<Database> db_;
};

TEST_F(SqlImportTest, TheSyncExportHasEveryTableButNoRowsOfTheLocalOnes) {
  populate();
  auto text = ok(SqlExportStore(*db_).export_sql_for_sync());
  for (auto table : SYNC_EXCLUDED_TABLES) {
    SCOPED_TRACE(table);
    // The schema of a local table is still exported, so the receiving side gets a complete
    // database; only its rows are held back.
    EXPECT_NE(text.find("CREATE TABLE " + std::string(table)), std::string::npos);
    EXPECT_EQ(text.find("INSERT INTO \"" + std::string(table) + "\""), std::string::npos);
  }
  EXPECT_NE(text.find("INSERT INTO \"providers\""), std::string::npos);
  EXPECT_EQ(text.find("sqlite_"), std::string::npos);  // SQLite's own objects
  // Guards the loop above: if populate left one of these tables empty, the missing INSERT would
  // prove nothing. The full export has to show rows for each of them.
  auto whole = ok(SqlExportStore(*db_).export_sql_snapshot());
  for (auto table : SYNC_EXCLUDED_TABLES)
    EXPECT_NE(whole.find("INSERT INTO \"" + std::string(table) + "\""), std::string::npos) << table;
}

TEST_F(SqlImportTest, AFileExportImportsIntoAnEmptyDataDirectoryRowForRow) {
  populate();
  // The two directories do not exist yet, so the export has to create them.
  const fs::path file = tmp_ / "out" / "nested" / "export.sql";
  ASSERT_TRUE(SqlExportStore(*db_).export_sql_to_file(file));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = read_file(file);
  EXPECT_NE(text.find("9e999"), std::string::npos);  // the infinite threshold
  std::string source_dump = without_time(ok(SqlExportStore(*db_).export_sql_snapshot()));
  // The source is dumped and closed before the directory changes. The next open() then creates a
  // new database under "other", so rows found there can only come from the import.
  db_.reset();

  core::set_app_config_dir_override(tmp_ / "other");
  db_ = open();
  ASSERT_TRUE(db_);
  // The import returns the file name of the backup it took of the database being replaced.
  auto safety = ok(SqlExportStore(*db_).import_sql_from_file(file));
  EXPECT_TRUE(fs::exists(tmp_ / "other" / "backups" / safety)) << safety;
  // Table by table, row by row, the schema text and version included.
  EXPECT_EQ(without_time(ok(SqlExportStore(*db_).export_sql_snapshot())), source_dump);
  EXPECT_EQ(query("SELECT circuit_error_rate_threshold FROM proxy_config WHERE app_type = 'codex'"), Rows{"Inf"});
  EXPECT_EQ(query("PRAGMA auto_vacuum"), Rows{"2"});
}

TEST_F(SqlImportTest, ByteOrderMarksAndBlankLinesMayPrecedeTheHeader) {
  std::string text = valid_text();
  // Deleted after the export was taken, so the name seen at the end shows that the import really
  // ran.
  run("DELETE FROM mcp_servers");
  const fs::path file = tmp_ / "bom.sql";
  write_file(file, "\xEF\xBB\xBF\xEF\xBB\xBF\n \n\t" + text);
  ASSERT_TRUE(SqlExportStore(*db_).import_sql_from_file(file));
  EXPECT_EQ(query("SELECT name FROM mcp_servers"), Rows{"名字"});
}

TEST_F(SqlImportTest, TextsThatAreNotOurExportAreRefusedBeforeAnyBackup) {
  // Ordinary dump text without the header line. The header decides, not whether the SQL would run.
  const std::string dump =
      "PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\nCREATE TABLE x (a);\nCOMMIT;\n";
  EXPECT_EQ(failure(SqlExportStore(*db_).import_sql(dump, {})),
            "仅支持导入由 Zembra 导出的 SQL 备份文件。 (Only SQL backups exported by Zembra are supported.)");
  // Leading blanks are allowed, but the header is cut short of its last word, so it does not
  // match.
  EXPECT_EQ(failure(SqlExportStore(*db_).import_sql("  -- Zembra SQLite", {})),
            "仅支持导入由 Zembra 导出的 SQL 备份文件。 (Only SQL backups exported by Zembra are supported.)");
  EXPECT_FALSE(fs::exists(data_dir() / "backups"));

  EXPECT_EQ(failure(SqlExportStore(*db_).import_sql_from_file(tmp_ / "none.sql")),
            "无效输入: SQL 文件不存在: " + (tmp_ / "none.sql").string());
  // E9 is a letter in Latin-1 but an unfinished sequence in UTF-8. The header is fine, so the
  // refusal comes from reading the file and is reported as an IO error.
  write_file(tmp_ / "latin1.sql", "-- Zembra SQLite 导出\n'\xE9'");
  EXPECT_EQ(failure(SqlExportStore(*db_).import_sql_from_file(tmp_ / "latin1.sql")),
            "IO 错误: " + (tmp_ / "latin1.sql").string() + ": stream did not contain valid UTF-8");
}

TEST_F(SqlImportTest, FailuresAfterTheSafetyBackupLeaveTheLiveDatabaseUnchanged) {
  std::string text = valid_text();
  // Puts the statement inside the transaction, after all genuine rows. It works on a copy, so the
  // cases do not affect one another.
  auto lines_before_commit = [&](const std::string& inserted) {
    std::string out = text;
    out.insert(out.find("COMMIT;\n"), inserted + "\n");
    return out;
  };
  // Removes whole INSERT lines, which works because the rows of these four tables hold no line
  // breaks. Endpoints and health go too, as they refer to the removed provider.
  std::string no_data = text;
  for (auto table : {"providers", "mcp_servers", "provider_endpoints", "provider_health"}) {
    std::regex row("INSERT INTO \"" + std::string(table) + "\"[^\n]*\n");
    no_data = std::regex_replace(no_data, row, "");
  }
  // Added after the export, so the live data differs from the text. An import that slipped through
  // would change the file compared below.
  run("INSERT INTO settings VALUES ('live', 'yes')");
  const std::string live_before = read_file(db_path());

  const std::pair<std::string, std::string> cases[] = {
      {no_data, "配置错误: 导入的 SQL 未包含有效的供应商或 MCP 数据"},
      {lines_before_commit("GARBAGE here;"), "数据库错误: 执行 SQL 导入失败: near \"GARBAGE\": syntax error"},
      {lines_before_commit("INSERT INTO nowhere VALUES (1);"), "数据库错误: 执行 SQL 导入失败: no such table: nowhere"},
      {std::regex_replace(text, std::regex("PRAGMA user_version=14;"), "PRAGMA user_version=15;"),
       "数据库错误: 数据库版本过新（15），当前应用仅支持 14，请升级应用后再尝试。"},
  };
  std::size_t backups = 0;
  for (const auto& [sql, error] : cases) {
    SCOPED_TRACE(error);
    EXPECT_EQ(failure(SqlExportStore(*db_).import_sql(sql, {})), error);
    EXPECT_EQ(backup_count(), ++backups);  // the safety backup stays
    EXPECT_EQ(read_file(db_path()), live_before);
  }
}

TEST_F(SqlImportTest, StatementsAnExportNeverWritesAreRefused) {
  std::string text = valid_text();
  run("INSERT INTO settings VALUES ('live', 'yes')");
  const std::string live_before = read_file(db_path());
  // TMPDIR points at an empty directory, so temporary databases left behind by an import can be
  // found there.
  velmora::testing::TempDir scratch;
  ScopedEnv tmpdir("TMPDIR", scratch.path().string());
  const std::string outside = (tmp_ / "outside.db").string();

  // Each statement is added to an otherwise good export and is the one thing wrong with it. An
  // INSERT may carry literal values only, so a SELECT as source or inside VALUES is refused.
  // CREATE VIEW is refused as well, although dump_sql writes the views it finds.
  const std::string refused[] = {
      "ATTACH DATABASE '" + outside + "' AS evil;",
      "VACUUM INTO '" + outside + "';",
      "VACUUM;",
      "CREATE TRIGGER wipe AFTER INSERT ON settings BEGIN DELETE FROM providers; END;",
      "CREATE VIEW v AS SELECT * FROM providers;",
      "CREATE TEMP TABLE scratch (a);",
      "CREATE VIRTUAL TABLE f USING fts5(x);",
      "CREATE TABLE copied AS SELECT * FROM providers;",
      "CREATE INDEX odd ON settings (random());",
      "PRAGMA writable_schema = ON;",
      "PRAGMA journal_mode = OFF;",
      "SELECT load_extension('/tmp/x.so');",
      "SELECT * FROM providers;",
      "DELETE FROM providers;",
      "UPDATE providers SET name = 'x';",
      "DROP TABLE settings;",
      "ALTER TABLE settings ADD COLUMN extra TEXT;",
      "INSERT INTO settings SELECT 'k2', 'v2';",
      "INSERT INTO settings VALUES ((SELECT name FROM providers LIMIT 1), 'v');",
      "REINDEX;",
      "ANALYZE;",
      "SAVEPOINT s;",
      "DETACH DATABASE main;",
  };
  for (const auto& statement : refused) {
    SCOPED_TRACE(statement);
    std::string sql = text;
    sql.insert(sql.find("COMMIT;\n"), statement + "\n");
    auto error = failure(SqlExportStore(*db_).import_sql(sql, {}));
    EXPECT_TRUE(error.starts_with("数据库错误: 执行 SQL 导入失败: not authorized: an import may only create tables "
                                  "and indexes, insert rows"))
        << error;
    // The error quotes the refused statement. Twenty characters are enough to recognise it, and
    // substr returns shorter ones such as "VACUUM;" whole.
    std::string head = statement.substr(0, 20);
    EXPECT_NE(error.find(head), std::string::npos) << error;
  }
  // SQLite itself keeps its schema table out of reach.
  {
    std::string sql = text;
    sql.insert(sql.find("COMMIT;\n"), "INSERT INTO sqlite_master VALUES ('table', 'x', 'x', 0, 'CREATE TABLE x (a)');\n");
    EXPECT_EQ(failure(SqlExportStore(*db_).import_sql(sql, {})),
              "数据库错误: 执行 SQL 导入失败: table sqlite_master may not be modified");
  }
  EXPECT_EQ(read_file(db_path()), live_before);
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_TRUE(fs::is_empty(scratch.path()));  // every temporary database removed

  // Our own export goes through the same guard.
  ASSERT_TRUE(SqlExportStore(*db_).import_sql(text, {}));
  // An import replaces the data instead of merging it: 'live' was added after the export, so it is
  // gone.
  EXPECT_EQ(query("SELECT COUNT(*) FROM settings WHERE key = 'live'"), Rows{"0"});
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST_F(SqlImportTest, ASyncImportKeepsTheLocalRowsOfThePreservedTables) {
  populate();
  // Taken before the local edits, so it stands for another machine's state and carries no rows of
  // the local tables.
  std::string remote = ok(SqlExportStore(*db_).export_sql_for_sync());
  // Local history that differs from the remote side's.
  run("DELETE FROM proxy_request_logs; DELETE FROM usage_daily_rollups;"
      "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, created_at) "
      "VALUES ('local', 'p1', 'claude', 'm', 5, 200, strftime('%s', 'now'));"
      "UPDATE mcp_servers SET name = 'local name'");
  Rows logs = query("SELECT * FROM proxy_request_logs");
  Rows checks = query("SELECT * FROM stream_check_logs");
  Rows live_backups = query("SELECT * FROM proxy_live_backup");

  // Preserved tables keep the rows read just before. The rollups were emptied locally and stay
  // empty, while mcp_servers is not preserved and takes the remote name over 'local name'.
  ASSERT_TRUE(SqlExportStore(*db_).import_sql(remote, SYNC_PRESERVED_TABLES));
  EXPECT_EQ(query("SELECT * FROM proxy_request_logs"), logs);
  EXPECT_EQ(query("SELECT * FROM stream_check_logs"), checks);
  EXPECT_EQ(query("SELECT * FROM proxy_live_backup"), live_backups);
  EXPECT_EQ(query("SELECT COUNT(*) FROM usage_daily_rollups"), Rows{"0"});
  EXPECT_EQ(query("SELECT COUNT(*) FROM provider_health"), Rows{"0"});  // not preserved, not exported
  EXPECT_EQ(query("SELECT name FROM mcp_servers"), Rows{"名字"});
}

TEST_F(SqlImportTest, PreservedTablesMissingOnEitherSideAreSkipped) {
  auto snapshot = Connection::open_memory();
  auto target = Connection::open_memory();
  ASSERT_TRUE(snapshot && target);
  exec(*snapshot, "CREATE TABLE kept (a, b); INSERT INTO kept VALUES (1, X'00'), (2.5, NULL); CREATE TABLE only_here (a);");
  exec(*target, "CREATE TABLE kept (a, b); INSERT INTO kept VALUES ('gone', 1); CREATE TABLE only_there (a);");
  // One table on both sides, one only in the snapshot, one only in the target and one in neither.
  // Only the first can be copied; the other three must not make the call fail.
  const std::string_view tables[] = {"kept", "only_here", "only_there", "missing"};
  ASSERT_TRUE(restore_preserved_tables(*snapshot, *target, tables));
  // The snapshot's rows replace 'gone'. typeof and quote are used because plain text would hide a
  // changed type, such as 1 turned into '1' or the blob into text.
  EXPECT_EQ(rows_of(*target, "SELECT typeof(a), a, quote(b) FROM kept"), (Rows{"integer|1|X'00'", "real|2.5|NULL"}));
}

TEST_F(SqlImportTest, AnExportOfAnOlderSchemaEndsAtTheCurrentOne) {
  auto old = Connection::open_memory();
  ASSERT_TRUE(old);
  exec(*old, read_file(version_fixture(5)));
  std::string text = ok(dump_sql(*old, {}));
  // Makes sure the text really declares version 5. Otherwise reaching 14 below would say nothing
  // about upgrading during an import.
  ASSERT_NE(text.find("PRAGMA user_version=5;"), std::string::npos);
  ASSERT_TRUE(SqlExportStore(*db_).import_sql(text, {}));
  EXPECT_EQ(query("PRAGMA user_version"), Rows{"14"});
  EXPECT_EQ(query("SELECT COUNT(*) FROM providers"), Rows{"4"});
  EXPECT_EQ(query("SELECT COUNT(*) FROM proxy_config"), Rows{"3"});
}

}  // namespace
}  // namespace velmora::database
