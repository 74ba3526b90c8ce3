#include "database/schema.hpp"

#include "base/log.hpp"
#include "database/database.hpp"
#include "database/messages.hpp"
#include "database/schema_sql.hpp"

namespace velmora::database {

namespace {

namespace log = base::log;

Result<void> fatal(Connection& conn, std::string_view sql) {
  if (auto done = conn.exec(sql); !done) return std::unexpected(map_sqlite_error(done.error()));
  return {};
}

}  // namespace

// ---------------------------------------------------------------- helpers

Result<void> validate_sql_identifier(std::string_view name, std::string_view kind) {
  if (name.empty()) return std::unexpected(AppError::database(msg::fill(msg::kIdentifierEmpty, {kind})));
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return std::unexpected(AppError::database(msg::fill(msg::kIdentifierInvalid, {kind, name})));
  }
  return {};
}

Result<bool> table_exists(Connection& conn, std::string_view table) {
  if (auto valid = validate_sql_identifier(table, msg::kKindTable); !valid) return std::unexpected(valid.error());
  auto stmt = conn.prepare("SELECT name FROM sqlite_master WHERE type='table'");
  if (!stmt) return std::unexpected(sqlite_error_with(msg::kPrepareTableNamesFailed, stmt.error()));
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      if (first) return std::unexpected(sqlite_error_with(msg::kQueryTableNamesFailed, row.error()));
      return std::unexpected(map_sqlite_error(row.error()));
    }
    if (!*row) return false;
    auto name = stmt->get_text(0);
    if (!name) return std::unexpected(sqlite_error_with(msg::kReadTableNameFailed, name.error()));
    if (same_identifier(*name, table)) return true;
  }
}

Result<bool> column_exists(Connection& conn, std::string_view table, std::string_view column) {
  if (auto valid = validate_sql_identifier(table, msg::kKindTable); !valid) return std::unexpected(valid.error());
  if (auto valid = validate_sql_identifier(column, msg::kKindColumn); !valid) return std::unexpected(valid.error());
  auto stmt = conn.prepare("PRAGMA table_info(" + quote_identifier(table) + ");");
  if (!stmt) return std::unexpected(sqlite_error_with(msg::kPrepareTableInfoFailed, stmt.error()));
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      if (first) return std::unexpected(sqlite_error_with(msg::kQueryTableInfoFailed, row.error()));
      return std::unexpected(map_sqlite_error(row.error()));
    }
    if (!*row) return false;
    auto name = stmt->get_text(1);
    if (!name) return std::unexpected(sqlite_error_with(msg::kReadColumnNameFailed, name.error()));
    if (same_identifier(*name, column)) return true;
  }
}

Result<bool> add_column_if_missing(Connection& conn, std::string_view table, std::string_view column,
                                   std::string_view definition) {
  if (auto valid = validate_sql_identifier(table, msg::kKindTable); !valid) return std::unexpected(valid.error());
  if (auto valid = validate_sql_identifier(column, msg::kKindColumn); !valid) return std::unexpected(valid.error());
  auto exists = table_exists(conn, table);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::unexpected(AppError::database(msg::fill(msg::kTableMissingForColumn, {table, column})));
  auto has = column_exists(conn, table, column);
  if (!has) return std::unexpected(has.error());
  if (*has) return false;
  std::string sql =
      "ALTER TABLE " + quote_identifier(table) + " ADD COLUMN " + quote_identifier(column) + " " + std::string(definition) + ";";
  if (auto added = conn.exec(sql); !added)
    return std::unexpected(AppError::database(msg::fill(msg::kAddColumnFailed, {table, column, added.error().message})));
  log::info(msg::kSchemaTarget, msg::fill(msg::kColumnAdded, {table, column}));
  return true;
}

Result<std::int32_t> get_user_version(Connection& conn) {
  auto fail = [](const SqliteError& e) { return std::unexpected(sqlite_error_with(msg::kReadUserVersionFailed, e)); };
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
    return std::unexpected(sqlite_error_with(msg::kWriteUserVersionFailed, done.error()));
  return {};
}

SqlResult<std::string> query_text_value(Statement& stmt, std::string_view param) {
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

Result<void> create_schema(Connection& conn) {
  // 1. The synchronised tables.
  for (std::string_view sql : {sql::kCreateProviders, sql::kCreateProviderEndpoints, sql::kCreateMcpServers,
                               sql::kCreatePrompts, sql::kCreateSkills, sql::kCreateSkillRepos, sql::kCreateSettings,
                               sql::kCreateProxyConfig}) {
    if (auto done = fatal(conn, sql); !done) return done;
  }

  // 2. The per-tool rows, when the table has its per-tool layout.
  {
    auto per_app = column_exists(conn, "proxy_config", "app_type");
    if (!per_app) return std::unexpected(per_app.error());
    if (*per_app) {
      if (auto done = fatal(conn, sql::kInsertDefaultProxyRows); !done) return done;
    }
  }

  // 3. Health and the request log.
  for (std::string_view sql : {sql::kCreateProviderHealth, sql::kCreateProxyRequestLogs, sql::kCreateRequestLogIndexes}) {
    if (auto done = fatal(conn, sql); !done) return done;
  }
  if (auto done = ensure_request_log_indexes(conn); !done) return done;

  // 4. The local tables.
  for (std::string_view sql : {sql::kCreateModelPricing, sql::kCreateStreamCheckLogs, sql::kCreateProxyLiveBackup,
                               sql::kCreateUsageDailyRollups, sql::kCreateSessionLogSync, sql::kCreateProfiles}) {
    if (auto done = fatal(conn, sql); !done) return done;
  }

  // 5. The current profile of the time when there was one scope.
  if (conn.execute("INSERT OR REPLACE INTO settings (key, value) SELECT ?1, value FROM settings WHERE key = ?2",
                   "current_profile_id_claude", "current_profile_id")) {
    (void)conn.execute("DELETE FROM settings WHERE key = ?1", "current_profile_id");
  }

  // 6. Columns of later releases; an existing column makes the ALTER fail,
  // which is expected.
  for (std::string_view sql : sql::kProxyConfigRepairs) (void)conn.exec(sql);

  // 7. The single-row proxy settings of older releases.
  {
    auto exists = table_exists(conn, "proxy_config");
    if (!exists) return std::unexpected(exists.error());
    if (*exists) {
      auto per_app = column_exists(conn, "proxy_config", "app_type");
      if (!per_app) return std::unexpected(per_app.error());
      if (!*per_app) {
        if (auto done = migrate_proxy_config_to_per_app(conn); !done) return done;
      }
    }
  }

  // 8. Queue membership is a column of providers.
  if (auto added = add_column_if_missing(conn, "providers", "in_failover_queue", "BOOLEAN NOT NULL DEFAULT 0");
      !added)
    return std::unexpected(added.error());

  // 9. The old queue table goes, unread.
  (void)conn.exec("DROP INDEX IF EXISTS idx_failover_queue_order");
  (void)conn.exec("DROP TABLE IF EXISTS failover_queue");
  (void)conn.exec(sql::kCreateProvidersFailoverIndex);
  return {};
}

}  // namespace velmora::database
