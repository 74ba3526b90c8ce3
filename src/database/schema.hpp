#pragma once
// The schema of `velmora.db`: table creation (with the repairs of a few
// older layouts), the schema helpers, the migrations from every older
// schema version and the default model prices. Every function here runs on
// a connection whose lock the caller holds.

#include <cstdint>
#include <string_view>

#include "base/app_error.hpp"
#include "database/sqlite.hpp"

namespace velmora::database {

using base::Result;

// ---- tables
// Creates every missing table and index in its newest layout and repairs
// older layouts; idempotent, without a transaction.
Result<void> create_schema(Connection& conn);

// ASCII letters, digits and "_" only; `kind` is "表名" or "列名".
Result<void> validate_sql_identifier(std::string_view name, std::string_view kind);
Result<bool> table_exists(Connection& conn, std::string_view table);
Result<bool> column_exists(Connection& conn, std::string_view table, std::string_view column);
// True when the column was added. `definition` is a constant of the
// program, never outside input.
Result<bool> add_column_if_missing(Connection& conn, std::string_view table, std::string_view column,
                                   std::string_view definition);
Result<std::int32_t> get_user_version(Connection& conn);
Result<void> set_user_version(Connection& conn, std::int32_t version);

// ---- migrations
// Brings the stored version up to SCHEMA_VERSION inside the savepoint
// "schema_migration": every step and the new version are kept together, or
// nothing is.
Result<void> migrate_schema(Connection& conn);
Result<void> run_migration_steps(std::int32_t& version, Connection& conn);
// The single-row proxy settings become one row per tool.
Result<void> migrate_proxy_config_to_per_app(Connection& conn);
// "1" or "true" is true; anything else, a missing key or a failure false.
bool read_bool_setting_raw(Connection& conn, std::string_view key);
Result<void> ensure_request_log_indexes(Connection& conn);

// ---- default model pricing
// Inserts every default price row that is missing (INSERT OR IGNORE).
Result<void> seed_model_pricing(Connection& conn);
// Seeds, then corrects the rows that still hold superseded default prices.
Result<void> apply_model_pricing_defaults(Connection& conn);

// The first column of the first row as text, for a statement that takes
// exactly one parameter: no row, another parameter count and a value that
// is not text are errors.
SqlResult<std::string> query_text_value(Statement& stmt, std::string_view param);

}  // namespace velmora::database
