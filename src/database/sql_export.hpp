#pragma once
// The SQL text export of the whole database and its import. The text is
// the exchange format of the configuration: the user's export file and the
// synchronisation artifact `db.sql`. The operations on the live database go
// through `SqlExportStore` (snapshot_to_memory, export_sql_*, import_sql*).
//
// An imported text comes from a file or a sync peer, so it never runs on
// the live database: it runs on a private temporary database under an
// authorizer that admits only what an export writes (creating tables and
// indexes, inserting rows, transactions, the pragmas foreign_keys and
// user_version), with attached databases, extensions, triggers and views
// off. The result must pass a quick check before it replaces anything.

#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"
#include "database/dao/store.hpp"
#include "database/sqlite.hpp"

namespace velmora::database {

// Tables whose rows the synchronisation export leaves out.
inline constexpr std::array<std::string_view, 5> SYNC_EXCLUDED_TABLES = {
    "proxy_request_logs", "stream_check_logs", "provider_health", "proxy_live_backup", "usage_daily_rollups"};
// Tables whose local rows survive a synchronised import.
inline constexpr std::array<std::string_view, 4> SYNC_PRESERVED_TABLES = {
    "proxy_request_logs", "stream_check_logs", "proxy_live_backup", "usage_daily_rollups"};

// The export text of the database behind `conn`, without the rows of the
// tables in `skipped_tables` (their CREATE statements are written).
base::Result<std::string> dump_sql(Connection& conn, std::span<const std::string_view> skipped_tables);

// The column names of a table in declaration order (none for a table that
// does not exist).
base::Result<std::vector<std::string>> get_table_columns(Connection& conn, std::string_view table);

// At least one provider or MCP server, else Config "导入的 SQL 未包含有效的供应商或 MCP 数据".
base::Result<void> validate_import_has_data(Connection& conn);

// Replaces the rows of each listed table of `target` with those of
// `snapshot`; a table missing on either side is skipped.
base::Result<void> restore_preserved_tables(Connection& snapshot, Connection& target,
                                            std::span<const std::string_view> tables);

// Runs an imported SQL text on `conn` statement by statement under the
// import's authorizer. Failures carry the SQLite text or, for a statement
// the import does not admit, which statement it was.
SqlResult<void> run_import_script(Connection& conn, std::string_view sql);

// The text of a REAL value in the export: the shortest decimal that reads
// back to the same double, never in exponent form, without a fraction when
// integral; infinities as 9e999 and -9e999, which read back as infinities.
std::string format_real(double value);

class SqlExportStore : public Store {
 public:
  using Store::Store;

  // A private in-memory copy of the live database.
  Result<Connection> snapshot_to_memory() const;
  Result<std::string> export_sql_snapshot() const;
  // Without the rows of SYNC_EXCLUDED_TABLES.
  Result<std::string> export_sql_for_sync() const;
  // Written atomically, owner-only.
  Result<void> export_sql_to_file(const std::filesystem::path& path) const;
  // The name of the safety backup taken before the import ("" when none).
  Result<std::string> import_sql_from_file(const std::filesystem::path& path) const;
  // Replaces the live database by the imported text, keeping the local rows
  // of `preserved_tables`; the name of the safety backup ("" when none).
  Result<std::string> import_sql(std::string_view text, std::span<const std::string_view> preserved_tables) const;
};

}  // namespace velmora::database
