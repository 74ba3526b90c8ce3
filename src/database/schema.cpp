/*
 * Builds and repairs the database layout. Helpers find tables and columns by listing names, and a
 * column is added only after both names pass the identifier check, because names go into the SQL
 * text and cannot be bound. create_schema chains these helpers with the constants of
 * schema_sql.hpp: tables first, then repairs whose order matters, since later steps rely on
 * columns that earlier ones add. A failure in a chained step ends the work, while a few repair
 * statements have their results dropped.
 */
#include "database/schema.hpp"

#include "base/log.hpp"
#include "base/result.hpp"
#include "database/database.hpp"
#include "database/messages.hpp"
#include "database/schema_sql.hpp"

namespace velmora::database {

namespace {

namespace log = base::log;

Result<void> fatal(Connection& conn, std::string_view sql) { return to_result(conn.exec(sql)); }

}  // namespace

// ---------------------------------------------------------------- helpers

Result<void> validate_sql_identifier(std::string_view name, std::string_view kind) {
  if (name.empty()) return std::unexpected(AppError::database(msg::fill(msg::kIdentifierEmpty, {kind})));
  // The test is per byte, so the bytes of a non-ASCII letter are refused too; "app_type" passes,
  // "app-type" stops at the hyphen.
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return std::unexpected(AppError::database(msg::fill(msg::kIdentifierInvalid, {kind, name})));
  }
  return {};
}

namespace {

// Whether `sql` lists a row whose column `index` names `wanted` (as SQLite
// compares names); the first match ends the search.
Result<bool> lists_name(Connection& conn, const std::string& sql, int index, std::string_view wanted,
                        const QueryFailureTexts& texts) {
  bool found = false;
  auto done = Query(conn, sql).each(
      [&](RowReader& row) {
        row.skip(index);
        // A failed read gives an empty text, so ok() keeps it from counting as a match; each()
        // then returns that failure.
        found = same_identifier(row.text(), wanted) && row.ok();
        return !found;
      },
      texts);
  return base::then(std::move(done), [&] { return found; });
}

}  // namespace

Result<bool> table_exists(Connection& conn, std::string_view table) {
  return base::then(validate_sql_identifier(table, msg::kKindTable), [&] {
    // Only entries of type 'table' are listed, so a view or an index of the same name gives false.
    return lists_name(conn, "SELECT name FROM sqlite_master WHERE type='table'", 0, table,
                      {msg::kPrepareTableNamesFailed, msg::kQueryTableNamesFailed, {}, msg::kReadTableNameFailed});
  });
}

Result<bool> column_exists(Connection& conn, std::string_view table, std::string_view column) {
  return base::then(base::sequence([&] { return validate_sql_identifier(table, msg::kKindTable); },
                                   [&] { return validate_sql_identifier(column, msg::kKindColumn); }),
                    [&] {
                      return lists_name(
                          conn, "PRAGMA table_info(" + quote_identifier(table) + ");", 1, column,
                          {msg::kPrepareTableInfoFailed, msg::kQueryTableInfoFailed, {}, msg::kReadColumnNameFailed});
                    });
}

Result<bool> add_column_if_missing(Connection& conn, std::string_view table, std::string_view column,
                                   std::string_view definition) {
  auto exists = base::then(base::sequence([&] { return validate_sql_identifier(table, msg::kKindTable); },
                                          [&] { return validate_sql_identifier(column, msg::kKindColumn); }),
                           [&] { return table_exists(conn, table); });
  if (!exists) return base::forward_error(std::move(exists));
  // column_exists would also say false for a missing table, so this check is what gives the caller
  // an error naming the table instead of SQLite's own ALTER failure.
  if (!*exists) return std::unexpected(AppError::database(msg::fill(msg::kTableMissingForColumn, {table, column})));
  auto has = column_exists(conn, table, column);
  if (!has || *has) return base::then(std::move(has), [](bool) { return false; });
  // SQLite accepts a NOT NULL column here only with a non-NULL default, as in "BOOLEAN NOT NULL
  // DEFAULT 0"; existing rows then read as 0.
  std::string sql =
      "ALTER TABLE " + quote_identifier(table) + " ADD COLUMN " + quote_identifier(column) + " " + std::string(definition) + ";";
  if (auto added = conn.exec(sql); !added)
    return std::unexpected(map_sqlite_error(added.error(), msg::kAddColumnFailed, {table, column}));
  log::info(msg::kSchemaTarget, msg::fill(msg::kColumnAdded, {table, column}));
  return true;
}

Result<std::int32_t> get_user_version(Connection& conn) {
  auto fail = [](const SqliteError& e) { return std::unexpected(map_sqlite_error(e, msg::kReadUserVersionFailed)); };
  auto stmt = conn.prepare("PRAGMA user_version;");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(SqliteError{std::string(msg::kQueryNoRows), SQLITE_DONE});
  auto version = stmt->get_int32(0);
  if (!version) return fail(version.error());
  return *version;
}

Result<void> set_user_version(Connection& conn, std::int32_t version) {
  if (version < 0) return std::unexpected(AppError::database(std::string(msg::kNegativeUserVersion)));
  if (auto done = conn.exec("PRAGMA user_version = " + std::to_string(version) + ";"); !done)
    return std::unexpected(map_sqlite_error(done.error(), msg::kWriteUserVersionFailed));
  return {};
}

SqlResult<std::string> query_text_value(Statement& stmt, std::string_view param) {
  // Checked before anything is bound; a statement with two parameters gives SQLITE_RANGE and a
  // message filled with "1" and "2".
  if (int needed = stmt.parameter_count(); needed != 1)
    return std::unexpected(
        SqliteError{msg::fill(msg::kWrongParameterCount, {"1", std::to_string(needed)}), SQLITE_RANGE});
  stmt.bind(1, param);
  auto row = stmt.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(SqliteError{std::string(msg::kQueryNoRows), SQLITE_DONE});
  return stmt.get_text(0);
}

// ---------------------------------------------------------------- create_schema

namespace {

Result<void> run_all(Connection& conn, std::initializer_list<std::string_view> statements) {
  return base::for_each(statements, [&](std::string_view sql) { return fatal(conn, sql); });
}

// `then` when the table has (or, with `has` false, lacks) the column.
template <class Then>
Result<void> when_column(Connection& conn, std::string_view table, std::string_view column, bool has, Then then) {
  // With `has` false and no such column, found == has holds and `then` runs; when the two differ
  // the step is skipped and counts as success.
  return base::then(column_exists(conn, table, column),
                    [&](bool found) { return found == has ? then() : Result<void>{}; });
}

}  // namespace

Result<void> create_schema(Connection& conn) {
  auto created = base::sequence(
      // 1. The synchronised tables.
      [&] {
        return run_all(
            conn, {sql::kCreateProviders, sql::kCreateProviderEndpoints, sql::kCreateMcpServers, sql::kCreatePrompts,
                   sql::kCreateSkills, sql::kCreateSkillRepos, sql::kCreateSettings, sql::kCreateProxyConfig});
      },
      // 2. The per-tool rows, when the table has its per-tool layout.
      [&] {
        // The CREATE above leaves an older single-row table untouched, and inserting into that one
        // would fail on the unknown app_type column; step 7 converts it later.
        return when_column(conn, "proxy_config", "app_type", true,
                           [&] { return fatal(conn, sql::kInsertDefaultProxyRows); });
      },
      // 3. Health and the request log.
      [&] {
        return run_all(conn, {sql::kCreateProviderHealth, sql::kCreateProxyRequestLogs, sql::kCreateRequestLogIndexes});
      },
      [&] { return ensure_request_log_indexes(conn); },
      // 4. The local tables.
      [&] {
        return run_all(conn, {sql::kCreateModelPricing, sql::kCreateStreamCheckLogs, sql::kCreateProxyLiveBackup,
                              sql::kCreateUsageDailyRollups, sql::kCreateSessionLogSync, sql::kCreateProfiles});
      });
  // Steps 1 to 4 stop at the first failure, and what they made before it stays, as no transaction
  // is opened here; a second run passes over what exists.
  if (!created) return created;

  // 5. The current profile of the time when there was one scope.
  if (conn.execute("INSERT OR REPLACE INTO settings (key, value) SELECT ?1, value FROM settings WHERE key = ?2",
                   "current_profile_id_claude", "current_profile_id")) {
    (void)conn.execute("DELETE FROM settings WHERE key = ?1", "current_profile_id");
  }

  // 6. Columns of later releases; an existing column makes the ALTER fail,
  // which is expected.
  for (std::string_view sql : sql::kProxyConfigRepairs) (void)conn.exec(sql);

  auto repaired = base::sequence(
      // 7. The single-row proxy settings of older releases.
      [&] {
        return base::then(table_exists(conn, "proxy_config"), [&](bool exists) {
          if (!exists) return Result<void>{};
          // Step 6 has already run, so the newer columns have been tried on the old table before
          // its settings are split per tool.
          return when_column(conn, "proxy_config", "app_type", false,
                             [&] { return migrate_proxy_config_to_per_app(conn); });
        });
      },
      // 8. Queue membership is a column of providers.
      [&] { return add_column_if_missing(conn, "providers", "in_failover_queue", "BOOLEAN NOT NULL DEFAULT 0"); });
  if (!repaired) return repaired;

  // 9. The old queue table goes, unread.
  (void)conn.exec("DROP INDEX IF EXISTS idx_failover_queue_order");
  (void)conn.exec("DROP TABLE IF EXISTS failover_queue");
  (void)conn.exec(sql::kCreateProvidersFailoverIndex);
  // The index names in_failover_queue, which step 8 adds to older tables, so it is created only
  // after that step.
  return {};
}

}  // namespace velmora::database
