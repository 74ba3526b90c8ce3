// The layout of a fresh database, compared with the documented tables,
// and the schema helpers.

#include <gtest/gtest.h>

#include "database/dao/tool_columns.hpp"
#include "database/db_support.hpp"
#include "database/schema.hpp"

namespace velmora::database {
namespace {

using namespace testing;

// One column as PRAGMA table_info reports it: name, declared type, NOT NULL,
// default (as written in the statement; "" for none), position in the
// primary key (0: not part of it).
struct Col {
  // The order of the members is the order of the braces in expected_tables() and of the values
  // columns_of() pushes. Members of the same type that trade places here would still compile, but
  // describe() would print them in each other's position.
  std::string name, type;
  // Takes the flag as SQLite gives it, 0 or 1; describe() only asks whether it is nonzero.
  int notnull;
  // Holds the SQL text of the default, quotes included: the number 0 is "0", the text 1.0 is
  // "'1.0'". An empty string as default is "''", two quote characters, and so stays distinct from
  // "", which means no default.
  std::string dflt;
  // Counts from 1 in the order of the key, not of the columns. The six key columns of
  // usage_daily_rollups run from 1 to 6, so a key with its columns reordered no longer matches.
  int pk;
};

// The order of the columns counts in the comparison. The order of the tables does not, since the
// test sorts their names and then looks up each table by name.
struct Table {
  std::string name;
  std::vector<Col> columns;
};

// The sixteen tables of a database at the current version, columns in the
// order a new file has them.
const std::vector<Table>& expected_tables() {
  // Built once, on the first call, and alive until the program ends, so the returned reference
  // stays valid. A primary key alone does not make a TEXT column NOT NULL in SQLite: providers.id
  // has 1 here because its table declares NOT NULL as well, while mcp_servers.id, a key without
  // it, has 0.
  static const std::vector<Table> tables = {
      {"providers",
       {{"id", "TEXT", 1, "", 1},
        {"app_type", "TEXT", 1, "", 2},
        {"name", "TEXT", 1, "", 0},
        {"settings_config", "TEXT", 1, "", 0},
        {"website_url", "TEXT", 0, "", 0},
        {"category", "TEXT", 0, "", 0},
        {"created_at", "INTEGER", 0, "", 0},
        {"sort_index", "INTEGER", 0, "", 0},
        {"notes", "TEXT", 0, "", 0},
        {"icon", "TEXT", 0, "", 0},
        {"icon_color", "TEXT", 0, "", 0},
        {"meta", "TEXT", 1, "'{}'", 0},
        {"is_current", "BOOLEAN", 1, "0", 0},
        {"in_failover_queue", "BOOLEAN", 1, "0", 0},
        {"cost_multiplier", "TEXT", 1, "'1.0'", 0},
        {"limit_daily_usd", "TEXT", 0, "", 0},
        {"limit_monthly_usd", "TEXT", 0, "", 0},
        {"provider_type", "TEXT", 0, "", 0}}},
      {"provider_endpoints",
       {{"id", "INTEGER", 0, "", 1},
        {"provider_id", "TEXT", 1, "", 0},
        {"app_type", "TEXT", 1, "", 0},
        {"url", "TEXT", 1, "", 0},
        {"added_at", "INTEGER", 0, "", 0}}},
      {"mcp_servers",
       {{"id", "TEXT", 0, "", 1},
        {"name", "TEXT", 1, "", 0},
        {"server_config", "TEXT", 1, "", 0},
        {"description", "TEXT", 0, "", 0},
        {"homepage", "TEXT", 0, "", 0},
        {"docs", "TEXT", 0, "", 0},
        {"tags", "TEXT", 1, "'[]'", 0},
        {"enabled_claude", "BOOLEAN", 1, "0", 0},
        {"enabled_codex", "BOOLEAN", 1, "0", 0},
        {"enabled_gemini", "BOOLEAN", 1, "0", 0},
        {"enabled_grokbuild", "BOOLEAN", 1, "0", 0},
        {"enabled_opencode", "BOOLEAN", 1, "0", 0},
        {"enabled_hermes", "BOOLEAN", 1, "0", 0}}},
      {"prompts",
       {{"id", "TEXT", 1, "", 1},
        {"app_type", "TEXT", 1, "", 2},
        {"name", "TEXT", 1, "", 0},
        {"content", "TEXT", 1, "", 0},
        {"description", "TEXT", 0, "", 0},
        {"enabled", "BOOLEAN", 1, "1", 0},
        {"created_at", "INTEGER", 0, "", 0},
        {"updated_at", "INTEGER", 0, "", 0}}},
      {"skills",
       {{"id", "TEXT", 0, "", 1},
        {"name", "TEXT", 1, "", 0},
        {"description", "TEXT", 0, "", 0},
        {"directory", "TEXT", 1, "", 0},
        {"repo_owner", "TEXT", 0, "", 0},
        {"repo_name", "TEXT", 0, "", 0},
        {"repo_branch", "TEXT", 0, "'main'", 0},
        {"readme_url", "TEXT", 0, "", 0},
        {"enabled_claude", "BOOLEAN", 1, "0", 0},
        {"enabled_codex", "BOOLEAN", 1, "0", 0},
        {"enabled_gemini", "BOOLEAN", 1, "0", 0},
        {"enabled_grokbuild", "BOOLEAN", 1, "0", 0},
        {"enabled_opencode", "BOOLEAN", 1, "0", 0},
        {"enabled_hermes", "BOOLEAN", 1, "0", 0},
        {"installed_at", "INTEGER", 1, "0", 0},
        {"content_hash", "TEXT", 0, "", 0},
        {"updated_at", "INTEGER", 1, "0", 0}}},
      {"skill_repos",
       {{"owner", "TEXT", 1, "", 1},
        {"name", "TEXT", 1, "", 2},
        {"branch", "TEXT", 1, "'main'", 0},
        {"enabled", "BOOLEAN", 1, "1", 0}}},
      {"settings", {{"key", "TEXT", 0, "", 1}, {"value", "TEXT", 0, "", 0}}},
      {"proxy_config",
       {{"app_type", "TEXT", 0, "", 1},
        {"proxy_enabled", "INTEGER", 1, "0", 0},
        {"listen_address", "TEXT", 1, "'127.0.0.1'", 0},
        {"listen_port", "INTEGER", 1, "15721", 0},
        {"enable_logging", "INTEGER", 1, "1", 0},
        {"enabled", "INTEGER", 1, "0", 0},
        {"auto_failover_enabled", "INTEGER", 1, "0", 0},
        {"max_retries", "INTEGER", 1, "3", 0},
        {"streaming_first_byte_timeout", "INTEGER", 1, "60", 0},
        {"streaming_idle_timeout", "INTEGER", 1, "120", 0},
        {"non_streaming_timeout", "INTEGER", 1, "600", 0},
        {"circuit_failure_threshold", "INTEGER", 1, "4", 0},
        {"circuit_success_threshold", "INTEGER", 1, "2", 0},
        {"circuit_timeout_seconds", "INTEGER", 1, "60", 0},
        {"circuit_error_rate_threshold", "REAL", 1, "0.6", 0},
        {"circuit_min_requests", "INTEGER", 1, "10", 0},
        {"default_cost_multiplier", "TEXT", 1, "'1'", 0},
        {"pricing_model_source", "TEXT", 1, "'response'", 0},
        {"created_at", "TEXT", 1, "datetime('now')", 0},
        {"updated_at", "TEXT", 1, "datetime('now')", 0},
        {"live_takeover_active", "INTEGER", 1, "0", 0}}},
      {"provider_health",
       {{"provider_id", "TEXT", 1, "", 1},
        {"app_type", "TEXT", 1, "", 2},
        {"is_healthy", "INTEGER", 1, "1", 0},
        {"consecutive_failures", "INTEGER", 1, "0", 0},
        {"last_success_at", "TEXT", 0, "", 0},
        {"last_failure_at", "TEXT", 0, "", 0},
        {"last_error", "TEXT", 0, "", 0},
        {"updated_at", "TEXT", 1, "", 0}}},
      {"proxy_request_logs",
       {{"request_id", "TEXT", 0, "", 1},
        {"provider_id", "TEXT", 1, "", 0},
        {"app_type", "TEXT", 1, "", 0},
        {"model", "TEXT", 1, "", 0},
        {"request_model", "TEXT", 0, "", 0},
        {"pricing_model", "TEXT", 0, "", 0},
        {"input_tokens", "INTEGER", 1, "0", 0},
        {"output_tokens", "INTEGER", 1, "0", 0},
        {"cache_read_tokens", "INTEGER", 1, "0", 0},
        {"cache_creation_tokens", "INTEGER", 1, "0", 0},
        {"input_token_semantics", "INTEGER", 1, "0", 0},
        {"input_cost_usd", "TEXT", 1, "'0'", 0},
        {"output_cost_usd", "TEXT", 1, "'0'", 0},
        {"cache_read_cost_usd", "TEXT", 1, "'0'", 0},
        {"cache_creation_cost_usd", "TEXT", 1, "'0'", 0},
        {"total_cost_usd", "TEXT", 1, "'0'", 0},
        {"latency_ms", "INTEGER", 1, "", 0},
        {"first_token_ms", "INTEGER", 0, "", 0},
        {"duration_ms", "INTEGER", 0, "", 0},
        {"status_code", "INTEGER", 1, "", 0},
        {"error_message", "TEXT", 0, "", 0},
        {"session_id", "TEXT", 0, "", 0},
        {"provider_type", "TEXT", 0, "", 0},
        {"is_streaming", "INTEGER", 1, "0", 0},
        {"cost_multiplier", "TEXT", 1, "'1.0'", 0},
        {"created_at", "INTEGER", 1, "", 0},
        {"data_source", "TEXT", 1, "'proxy'", 0}}},
      {"model_pricing",
       {{"model_id", "TEXT", 0, "", 1},
        {"display_name", "TEXT", 1, "", 0},
        {"input_cost_per_million", "TEXT", 1, "", 0},
        {"output_cost_per_million", "TEXT", 1, "", 0},
        {"cache_read_cost_per_million", "TEXT", 1, "'0'", 0},
        {"cache_creation_cost_per_million", "TEXT", 1, "'0'", 0}}},
      {"stream_check_logs",
       {{"id", "INTEGER", 0, "", 1},
        {"provider_id", "TEXT", 1, "", 0},
        {"provider_name", "TEXT", 1, "", 0},
        {"app_type", "TEXT", 1, "", 0},
        {"status", "TEXT", 1, "", 0},
        {"success", "INTEGER", 1, "", 0},
        {"message", "TEXT", 1, "", 0},
        {"response_time_ms", "INTEGER", 0, "", 0},
        {"http_status", "INTEGER", 0, "", 0},
        {"model_used", "TEXT", 0, "", 0},
        {"retry_count", "INTEGER", 0, "0", 0},
        {"tested_at", "INTEGER", 1, "", 0}}},
      {"proxy_live_backup",
       {{"app_type", "TEXT", 0, "", 1}, {"original_config", "TEXT", 1, "", 0}, {"backed_up_at", "TEXT", 1, "", 0}}},
      // A new file goes through every migration step: the rebuild to
      // version 11 drops the input-token semantics and version 13 adds it
      // again at the end.
      {"usage_daily_rollups",
       {{"date", "TEXT", 1, "", 1},
        {"app_type", "TEXT", 1, "", 2},
        {"provider_id", "TEXT", 1, "", 3},
        {"model", "TEXT", 1, "", 4},
        {"request_model", "TEXT", 1, "''", 5},
        {"pricing_model", "TEXT", 1, "''", 6},
        {"request_count", "INTEGER", 1, "0", 0},
        {"success_count", "INTEGER", 1, "0", 0},
        {"input_tokens", "INTEGER", 1, "0", 0},
        {"output_tokens", "INTEGER", 1, "0", 0},
        {"cache_read_tokens", "INTEGER", 1, "0", 0},
        {"cache_creation_tokens", "INTEGER", 1, "0", 0},
        {"total_cost_usd", "TEXT", 1, "'0'", 0},
        {"avg_latency_ms", "INTEGER", 1, "0", 0},
        {"input_token_semantics", "INTEGER", 1, "0", 0}}},
      {"session_log_sync",
       {{"file_path", "TEXT", 0, "", 1},
        {"last_modified", "INTEGER", 1, "", 0},
        {"last_line_offset", "INTEGER", 1, "0", 0},
        {"last_synced_at", "INTEGER", 1, "", 0}}},
      {"profiles",
       {{"id", "TEXT", 0, "", 1},
        {"name", "TEXT", 1, "", 0},
        {"payload", "TEXT", 1, "", 0},
        {"sort_order", "INTEGER", 0, "", 0},
        {"created_at", "INTEGER", 0, "", 0},
        {"updated_at", "INTEGER", 0, "", 0}}},
  };
  return tables;
}

// The named indexes: table and key columns ("<expr>" for an expression,
// " DESC" after a descending column).
const std::vector<std::pair<std::string, std::string>>& expected_indexes() {
  // Must stay sorted by name: the test reads the indexes with ORDER BY name and compares the whole
  // list, so an entry in the wrong place fails even if its shape is right.
  static const std::vector<std::pair<std::string, std::string>> indexes = {
      {"idx_providers_failover", "providers(app_type, in_failover_queue, sort_index)"},
      {"idx_request_logs_app_created_at", "proxy_request_logs(app_type, created_at DESC)"},
      {"idx_request_logs_created_at", "proxy_request_logs(created_at)"},
      {"idx_request_logs_dedup_lookup_expr",
       "proxy_request_logs(app_type, <expr>, input_tokens, output_tokens, cache_read_tokens, created_at, "
       "cache_creation_tokens)"},
      {"idx_request_logs_model", "proxy_request_logs(model)"},
      {"idx_request_logs_provider", "proxy_request_logs(provider_id, app_type)"},
      {"idx_request_logs_session", "proxy_request_logs(session_id)"},
      {"idx_request_logs_status", "proxy_request_logs(status_code)"},
      {"idx_stream_check_logs_provider", "stream_check_logs(app_type, provider_id, tested_at DESC)"},
  };
  return indexes;
}

std::vector<Col> columns_of(Connection& conn, const std::string& table) {
  std::vector<Col> out;
  auto stmt = conn.prepare("PRAGMA table_info(\"" + table + "\")");
  EXPECT_TRUE(stmt);
  // EXPECT_TRUE does not leave the function, so the loop tests stmt again before using it. A step
  // that fails ends the loop just as the last row does; the list is then too short, and the
  // comparison in the caller shows it.
  while (stmt && stmt->step().value_or(false)) {
    // Field 0, the column's number, is left out because the position in the vector already says
    // it. Field 4 is NULL for a column without a default and is turned into "" to match Col.
    out.push_back({stmt->column_text(1), stmt->column_text(2), static_cast<int>(stmt->column_int64(3)),
                   stmt->is_null(4) ? "" : stmt->column_text(4), static_cast<int>(stmt->column_int64(5))});
  }
  return out;
}

// Turns a column into one line, which can be compared and is readable when a test fails; Col
// itself has no comparison. {"listen_port", "INTEGER", 1, "15721", 0} becomes "listen_port INTEGER
// NN DEFAULT 15721", and {"app_type", "TEXT", 1, "", 2} becomes "app_type TEXT NN PK2".
std::string describe(const Col& c) {
  return c.name + " " + c.type + (c.notnull ? " NN" : "") + (c.dflt.empty() ? "" : " DEFAULT " + c.dflt) +
         (c.pk ? " PK" + std::to_string(c.pk) : "");
}

// Keeps the order, so two columns that have changed places count as a difference.
std::vector<std::string> describe_all(const std::vector<Col>& cols) {
  std::vector<std::string> out;
  for (const auto& c : cols) out.push_back(describe(c));
  return out;
}

// Writes an index in the form expected_indexes() uses, such as "stream_check_logs(app_type,
// provider_id, tested_at DESC)". It asks index_xinfo, not index_info, because only the former
// reports the descending flag and tells key columns from the others.
std::string index_shape(Connection& conn, const std::string& index, const std::string& table) {
  std::string out = table + "(";
  auto stmt = conn.prepare("PRAGMA index_xinfo(\"" + index + "\")");
  bool first = true;
  while (stmt && stmt->step().value_or(false)) {
    // The skip comes before the separator is written, so the rowid entry at the end leaves no
    // stray ", " behind.
    if (stmt->column_int64(5) == 0) continue;  // not a key column (rowid)
    if (!first) out += ", ";
    first = false;
    // SQLite gives -2 as the column number of an expression, which has no column name to read.
    out += stmt->column_int64(1) == -2 ? "<expr>" : stmt->column_text(2);
    if (stmt->column_int64(3)) out += " DESC";
  }
  return out + ")";
}

// Gives the cases that call open() a suite of their own; the repair and helper cases below work on
// a bare in-memory connection instead.
class SchemaTest : public DataDirTest {};

// Checks the set of table names first and then the columns of each expected table. The second step
// alone would not notice a table that nobody listed.
TEST_F(SchemaTest, FreshDatabaseHasTheDocumentedTablesColumnsAndDefaults) {
  auto db = open();
  ASSERT_TRUE(db);
  // conn is a reference obtained through the guard, so the guard has to live as long as conn is
  // used.
  auto guard = db->lock();
  auto& conn = guard->conn();

  std::vector<std::string> names;
  for (const auto& t : expected_tables()) names.push_back(t.name);
  // Matches the ORDER BY name of the query: both compare the names byte by byte.
  std::sort(names.begin(), names.end());
  // The pattern drops SQLite's own tables, among them sqlite_sequence, which exists as soon as one
  // table uses AUTOINCREMENT.
  EXPECT_EQ(rows_of(conn,
                    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
            names);
  for (const auto& t : expected_tables()) {
    // Names the table in the failure message, since the column lists do not mention it.
    SCOPED_TRACE(t.name);
    EXPECT_EQ(describe_all(columns_of(conn, t.name)), describe_all(t.columns));
  }
}

// Covers what table_info does not report: indexes, foreign keys, AUTOINCREMENT, the CHECK on
// proxy_config and the rows a new file starts with.
TEST_F(SchemaTest, FreshDatabaseHasTheDocumentedIndexesKeysAndConstraints) {
  auto db = open();
  ASSERT_TRUE(db);
  auto guard = db->lock();
  auto& conn = guard->conn();

  std::vector<std::pair<std::string, std::string>> indexes;
  // The name filter leaves out the sqlite_autoindex entries that SQLite makes for primary keys and
  // unique constraints.
  auto stmt = conn.prepare(
      "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  // index_shape() runs a second statement on the same connection while this one stands on a row.
  // Both only read, so the outer rows are not disturbed.
  while (stmt->step().value_or(false))
    indexes.emplace_back(stmt->column_text(0), index_shape(conn, stmt->column_text(0), stmt->column_text(1)));
  EXPECT_EQ(indexes, expected_indexes());
  // index_shape() shows an expression only as "<expr>", so its text is looked up in the stored
  // CREATE statement. SQLite keeps that text as written, and a change of spacing alone would fail
  // here.
  EXPECT_NE(one_of(conn, "SELECT sql FROM sqlite_master WHERE name = 'idx_request_logs_dedup_lookup_expr'")
                .find("COALESCE(data_source, 'proxy')"),
            std::string::npos);

  // Endpoints and health go with their provider.
  for (std::string table : {"provider_endpoints", "provider_health"}) {
    // A foreign key over two columns gives two rows, numbered by seq, so the order is that of the
    // key. The names table, from and to are SQL keywords and need their quotes.
    EXPECT_EQ(rows_of(conn, "SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list('" + table +
                                "') ORDER BY seq"),
              (std::vector<std::string>{"providers|provider_id|id|CASCADE", "providers|app_type|app_type|CASCADE"}))
        << table;
  }
  // Only the stored statement tells whether AUTOINCREMENT was given. Without it SQLite may hand
  // out the id of a deleted last row again.
  for (std::string table : {"provider_endpoints", "stream_check_logs"})
    EXPECT_NE(one_of(conn, "SELECT sql FROM sqlite_master WHERE name = '" + table + "'").find("AUTOINCREMENT"),
              std::string::npos)
        << table;

  // Only three tools have proxy settings.
  auto refused = conn.exec("INSERT INTO proxy_config (app_type) VALUES ('opencode')");
  // Stops the test here if the insert went through, because error() may only be read on a failed
  // result.
  ASSERT_FALSE(refused);
  // Looks for the start of the message only, since SQLite adds which constraint failed.
  EXPECT_NE(refused.error().message.find("CHECK constraint failed"), std::string::npos);
  // No row was inserted by this test, so these three come with the new database. The codex row
  // equals the column defaults (3 retries, 60, 120, 600 and so on), gemini differs from it only in
  // its 5 retries, and claude has its own retries, streaming timeouts and circuit values. A
  // changed column default therefore does not have to show up here.
  EXPECT_EQ(rows_of(conn,
                    "SELECT app_type, max_retries, streaming_first_byte_timeout, streaming_idle_timeout, "
                    "non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, "
                    "circuit_timeout_seconds, circuit_error_rate_threshold, circuit_min_requests, proxy_enabled, "
                    "listen_address, listen_port, enable_logging, default_cost_multiplier, pricing_model_source "
                    "FROM proxy_config ORDER BY app_type"),
            (std::vector<std::string>{
                "claude|6|90|180|600|8|3|90|0.7|15|0|127.0.0.1|15721|1|1|response",
                "codex|3|60|120|600|4|2|60|0.6|10|0|127.0.0.1|15721|1|1|response",
                "gemini|5|60|120|600|4|2|60|0.6|10|0|127.0.0.1|15721|1|1|response",
            }));
  // Written out as a number, so a new schema version has to be entered here too.
  EXPECT_EQ(int_of(conn, "PRAGMA user_version"), 14);
}

// The stores name the enable columns from the tools' table: a tool given a
// column there must have it in both tables of a fresh database.
TEST_F(SchemaTest, EnableColumnsAreThoseOfTheToolsTable) {
  auto db = open();
  ASSERT_TRUE(db);
  auto guard = db->lock();
  auto& conn = guard->conn();
  for (std::string table : {"mcp_servers", "skills"}) {
    SCOPED_TRACE(table);
    // Joins the names into one string in table order. The escaped underscore is taken literally;
    // unescaped, LIKE would let it stand for any character.
    auto columns = rows_of(conn, "SELECT group_concat(name, ', ') FROM pragma_table_info('" + table +
                                     "') WHERE name LIKE 'enabled\\_%' ESCAPE '\\'");
    // An aggregate without GROUP BY gives exactly one row, hence a vector of one. The text must
    // match to the character, so the order of the tools and the ", " between them count as well.
    EXPECT_EQ(columns, std::vector<std::string>{dao::enabled_columns()});
  }
  // The argument is the number of the first parameter: six columns starting at 3 use ?3 to ?8,
  // which leaves ?1 and ?2 to the rest of the statement.
  EXPECT_EQ(dao::enabled_assignments(3),
            "enabled_claude = ?3, enabled_codex = ?4, enabled_gemini = ?5, "
            "enabled_grokbuild = ?6, enabled_opencode = ?7, enabled_hermes = ?8");
  EXPECT_EQ(dao::parameters(1, 3), "?1, ?2, ?3");
}

// The cascade runs only while foreign key enforcement is on, which is a setting of the connection
// and off in SQLite by default. The zero counts therefore also check the connection that open()
// returns.
TEST_F(SchemaTest, DeletingAProviderTakesItsEndpointsAndHealthButNotItsLogs) {
  auto db = open();
  ASSERT_TRUE(db);
  auto guard = db->lock();
  auto& conn = guard->conn();
  // The provider is inserted first, since the endpoint and health rows refer to it by the pair
  // ('p', 'claude') and would be refused without it. The two log rows carry the same pair but are
  // expected to outlive the provider.
  exec(conn,
       "INSERT INTO providers (id, app_type, name, settings_config) VALUES ('p', 'claude', 'P', '{}');"
       "INSERT INTO provider_endpoints (provider_id, app_type, url) VALUES ('p', 'claude', 'https://a');"
       "INSERT INTO provider_health (provider_id, app_type, updated_at) VALUES ('p', 'claude', 'x');"
       "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, "
       "created_at) VALUES ('r', 'p', 'claude', 'm', 1, 200, 1);"
       "INSERT INTO stream_check_logs (provider_id, provider_name, app_type, status, success, message, tested_at) "
       "VALUES ('p', 'P', 'claude', 'failed', 0, 'x', 1);"
       "DELETE FROM providers WHERE id = 'p';");
  EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM provider_endpoints"), 0);
  EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM provider_health"), 0);
  EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM proxy_request_logs"), 1);
  EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM stream_check_logs"), 1);
}

// Needs both counters: schema_version moves when a table, column or index is created, altered or
// dropped, and the change count moves when rows are written. Neither would notice the other kind
// of change.
TEST_F(SchemaTest, CreatingTheSchemaAgainChangesNothing) {
  auto db = open();
  ASSERT_TRUE(db);
  auto guard = db->lock();
  auto& conn = guard->conn();
  std::int64_t schema_version = int_of(conn, "PRAGMA schema_version");
  // Counts the rows inserted, updated or deleted since the connection was opened. An update that
  // writes the same value back counts too, while an insert that is ignored does not.
  std::int64_t changes = sqlite3_total_changes64(conn.raw());
  ASSERT_TRUE(create_schema(conn));
  ASSERT_TRUE(create_schema(conn));
  EXPECT_EQ(int_of(conn, "PRAGMA schema_version"), schema_version);
  EXPECT_EQ(sqlite3_total_changes64(conn.raw()), changes);
}

// Calls create_schema() alone on a hand-made old layout, so whatever is repaired here is repaired
// by that function.
TEST(SchemaRepairs, OlderLayoutsAreRepairedByTableCreation) {
  auto conn = Connection::open_memory();
  ASSERT_TRUE(conn);
  exec(*conn,
       // The per-tool layout of before the takeover flag.
       "CREATE TABLE proxy_config (app_type TEXT PRIMARY KEY, enabled INTEGER NOT NULL DEFAULT 0, "
       "max_retries INTEGER NOT NULL DEFAULT 3, streaming_first_byte_timeout INTEGER NOT NULL DEFAULT 60, "
       "streaming_idle_timeout INTEGER NOT NULL DEFAULT 120, non_streaming_timeout INTEGER NOT NULL DEFAULT 600, "
       "circuit_failure_threshold INTEGER NOT NULL DEFAULT 4, circuit_success_threshold INTEGER NOT NULL DEFAULT 2, "
       "circuit_timeout_seconds INTEGER NOT NULL DEFAULT 60, circuit_error_rate_threshold REAL NOT NULL DEFAULT 0.6, "
       "circuit_min_requests INTEGER NOT NULL DEFAULT 10);"
       "INSERT INTO proxy_config (app_type, enabled) VALUES ('claude', 1);"
       "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);"
       "INSERT INTO settings VALUES ('current_profile_id', 'prof-1');"
       "CREATE TABLE failover_queue (id INTEGER);");
  // One call has to do all the repairs and keep the data: claude stays enabled = 1, while the rows
  // for codex and gemini are added with 0. The settings table ends with a single row, so the old
  // profile key is renamed, not copied.
  ASSERT_TRUE(create_schema(*conn));
  // The takeover flag arrives with 0 on every row.
  EXPECT_EQ(rows_of(*conn, "SELECT app_type, enabled, live_takeover_active FROM proxy_config ORDER BY app_type"),
            (std::vector<std::string>{"claude|1|0", "codex|0|0", "gemini|0|0"}));
  // The single current profile becomes Claude's.
  EXPECT_EQ(rows_of(*conn, "SELECT key, value FROM settings"),
            (std::vector<std::string>{"current_profile_id_claude|prof-1"}));
  // The old queue table has to be gone, not just emptied.
  EXPECT_EQ(int_of(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'failover_queue'"), 0);
}

// SQLite cannot bind a table or column name as a parameter, so names are checked as text. The
// cases show that the check accepts ASCII letters, digits and underscores and refuses the empty
// name, a hyphen, a space, a quote and a letter outside ASCII.
TEST(SchemaHelpers, IdentifierValidation) {
  struct Case {
    // kind is the word the message uses for the name: "bad-name" with 表名 gives 非法表名: bad-name,
    // followed by the rule. It affects the text, not the expected verdict.
    std::string_view name, kind;
    std::string error;  // "" when valid
  };
  const Case cases[] = {
      {"usage_daily_rollups", "表名", ""},
      {"Table_2", "列名", ""},
      {"", "表名", "数据库错误: 表名 不能为空"},
      {"", "列名", "数据库错误: 列名 不能为空"},
      {"bad-name", "表名", "数据库错误: 非法表名: bad-name，仅允许字母、数字和下划线"},
      {"two words", "列名", "数据库错误: 非法列名: two words，仅允许字母、数字和下划线"},
      {"表", "表名", "数据库错误: 非法表名: 表，仅允许字母、数字和下划线"},
      {"x\"; DROP TABLE t; --", "表名", "数据库错误: 非法表名: x\"; DROP TABLE t; --，仅允许字母、数字和下划线"},
  };
  for (const auto& c : cases) {
    auto result = validate_sql_identifier(c.name, c.kind);
    if (c.error.empty()) EXPECT_TRUE(result) << c.name;
    else {
      // Guards the error() below, and ends the whole test on a name wrongly accepted, so the cases
      // after it are not run.
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().to_string(), c.error);
    }
  }
}

// Runs the helpers in sequence on one connection; later steps rely on what earlier ones left, such
// as the meta column and the version 9.
TEST(SchemaHelpers, TablesColumnsAndVersion) {
  auto conn = Connection::open_memory();
  ASSERT_TRUE(conn);
  exec(*conn, "CREATE TABLE providers (id TEXT, Name TEXT)");
  // SQLite compares table and column names without regard to case, and the helpers have to agree
  // with it. Comparing the result with true also fails on an error, which equals neither true nor
  // false.
  EXPECT_EQ(table_exists(*conn, "PROVIDERS"), true);
  EXPECT_EQ(table_exists(*conn, "nothing"), false);
  EXPECT_EQ(column_exists(*conn, "providers", "NAME"), true);
  EXPECT_EQ(column_exists(*conn, "providers", "meta"), false);

  // The result says whether the column was added: true the first time, false when it is already
  // there. Repeating the call is no error.
  EXPECT_EQ(add_column_if_missing(*conn, "providers", "meta", "TEXT NOT NULL DEFAULT '{}'"), true);
  EXPECT_EQ(add_column_if_missing(*conn, "providers", "meta", "TEXT NOT NULL DEFAULT '{}'"), false);
  // A missing table, unlike an existing column, is an error, and the check after it makes sure
  // that the call did not create the table.
  auto missing = add_column_if_missing(*conn, "nothing", "x", "TEXT");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "数据库错误: 表 nothing 不存在，无法添加列 x");
  EXPECT_EQ(table_exists(*conn, "nothing"), false);

  // A new database has version 0 until one is set.
  EXPECT_EQ(get_user_version(*conn), 0);
  ASSERT_TRUE(set_user_version(*conn, 9));
  auto negative = set_user_version(*conn, -1);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().to_string(), "数据库错误: user_version 不能为负数");
  // Still 9: the refused -1 left the stored version as it was.
  EXPECT_EQ(get_user_version(*conn), 9);
}

// Asks for one text value and expects a distinct error for no row, for NULL, for a value of
// another type and for a wrong number of parameters.
TEST(SchemaHelpers, OneTextValueQuery) {
  auto conn = Connection::open_memory();
  ASSERT_TRUE(conn);
  // No declared type, so that an integer stays an integer.
  exec(*conn, "CREATE TABLE settings (key TEXT PRIMARY KEY, value);"
              "INSERT INTO settings VALUES ('t', 'text'), ('n', NULL), ('i', 5)");
  // Puts "=" before a value and "!" before an error, so that one string comparison covers both and
  // a value can never pass for a message.
  auto ask = [&](std::string_view sql, std::string_view key) {
    auto stmt = conn->prepare(sql);
    EXPECT_TRUE(stmt);
    auto value = query_text_value(*stmt, key);
    return value ? "=" + *value : "!" + value.error().message;
  };
  constexpr std::string_view kOne = "SELECT value FROM settings WHERE key = ?";
  EXPECT_EQ(ask(kOne, "t"), "=text");
  EXPECT_EQ(ask(kOne, "missing"), "!Query returned no rows");
  EXPECT_EQ(ask(kOne, "n"), "!Invalid column type Null at index: 0, name: value");
  // The number is not converted. With value declared as TEXT, SQLite would have stored 5 as the
  // text '5', and this query would give "=5".
  EXPECT_EQ(ask(kOne, "i"), "!Invalid column type Integer at index: 0, name: value");
  // The statement has two parameters and only one is supplied. SQLite treats an unbound parameter
  // as NULL, so without a check of the count the row 't' would still be found and the mistake
  // would go unnoticed.
  EXPECT_EQ(ask("SELECT value FROM settings WHERE key = ?1 OR key = ?2", "t"),
            "!Wrong number of parameters passed to query. Got 1, needed 2");
}

}  // namespace
}  // namespace velmora::database
