// The SQL text export of the whole database, and its guarded import.

#include "database/sql_export.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <filesystem>

#include "base/log.hpp"
#include "base/result.hpp"
#include "base/unicode.hpp"
#include "core/files.hpp"
#include "database/backup.hpp"
#include "database/database.hpp"
#include "database/messages.hpp"
#include "database/messages_backup.hpp"
#include "database/schema.hpp"

namespace velmora::database {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// What the standard library of the exchange partner reports for bytes that
// are not UTF-8: where the valid part ends and how long the bad sequence is.
std::string utf8_error_text(std::string_view bytes) {
  std::size_t at = base::utf8_valid_prefix(bytes);
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = b(at);
  std::size_t width = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 1;
  std::size_t good = 1;
  if (width > 1) {
    for (; good < width; ++good) {
      if (at + good >= bytes.size())
        return "incomplete utf-8 byte sequence from index " + std::to_string(at);
      unsigned char c = b(at + good);
      unsigned char lo = 0x80, hi = 0xBF;
      if (good == 1) {
        if (lead == 0xE0) lo = 0xA0;
        else if (lead == 0xED) hi = 0x9F;
        else if (lead == 0xF0) lo = 0x90;
        else if (lead == 0xF4) hi = 0x8F;
      }
      if (c < lo || c > hi) break;
    }
  }
  return "invalid utf-8 sequence of " + std::to_string(good) + " bytes from index " + std::to_string(at);
}

Result<void> append_value(std::string& out, Statement& stmt, int index) {
  switch (stmt.column_type(index)) {
    case SQLITE_NULL: out += "NULL"; break;
    case SQLITE_INTEGER: out += std::to_string(stmt.column_int64(index)); break;
    case SQLITE_FLOAT: out += format_real(stmt.column_double(index)); break;
    case SQLITE_TEXT: {
      std::string text = stmt.column_text(index);
      if (!base::is_valid_utf8(text))
        return std::unexpected(AppError::database(msg::fill(msg::kTextNotUtf8, {utf8_error_text(text)})));
      out.push_back('\'');
      for (char c : text) {
        if (c == '\'') out += "''";
        else out.push_back(c);
      }
      out.push_back('\'');
      break;
    }
    default: {
      static constexpr char kHex[] = "0123456789ABCDEF";
      std::string bytes = stmt.column_blob(index);
      out += "X'";
      for (unsigned char c : bytes) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0F]);
      }
      out.push_back('\'');
    }
  }
  return {};
}

// "INSERT INTO "table" ("a", "b") VALUES (", the values to follow.
std::string insert_head(std::string_view table, const std::vector<std::string>& columns) {
  std::string head = "INSERT INTO " + quote_identifier(table) + " (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) head += ", ";
    head += quote_identifier(columns[i]);
  }
  return head + ") VALUES (";
}

bool contains_name(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string utc_now_text() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &utc);
  return std::string(buf, n);
}

// A name the authorizer passed (none for some actions) against a lower-case one.
bool equals_ascii_nocase(const char* a, std::string_view b) { return a && same_identifier(a, b); }

bool is_main(const char* database) { return database == nullptr || std::string_view(database) == "main"; }

bool is_schema_table(const char* table) {
  return equals_ascii_nocase(table, "sqlite_master") || equals_ascii_nocase(table, "sqlite_schema");
}

// What the authorizer saw while one imported statement was prepared.
struct StatementAudit {
  bool admitted = false;      // one action an export writes
  bool creates_index = false;  // SQLite then rebuilds the new index
  bool denied = false;
};

int audit_action(StatementAudit& audit, int action, const char* a, const char* b, const char* c, const char* d) {
  auto deny = [&] {
    audit.denied = true;
    return SQLITE_DENY;
  };
  // Nothing may run inside a trigger or a view.
  if (d != nullptr) return deny();
  switch (action) {
    case SQLITE_CREATE_TABLE:
      if (!is_main(c)) return deny();
      audit.admitted = true;
      return SQLITE_OK;
    case SQLITE_CREATE_INDEX:
      if (!is_main(c)) return deny();
      audit.admitted = true;
      audit.creates_index = true;
      return SQLITE_OK;
    case SQLITE_INSERT:
      // Creating a table or index inserts its row into the schema table;
      // SQLite itself refuses a direct insert there.
      if (!is_main(c)) return deny();
      if (!is_schema_table(a)) audit.admitted = true;
      return SQLITE_OK;
    case SQLITE_UPDATE:
      // Only the schema row that a CREATE writes.
      if (!is_main(c) || !is_schema_table(a)) return deny();
      return SQLITE_OK;
    case SQLITE_READ:
      // Columns read by CHECK constraints, indexes and foreign keys.
      if (!is_main(c)) return deny();
      return SQLITE_OK;
    case SQLITE_REINDEX:
      if (!audit.creates_index) return deny();
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      // The few scalar functions an index expression of the schema uses.
      if (equals_ascii_nocase(b, "coalesce") || equals_ascii_nocase(b, "ifnull") ||
          equals_ascii_nocase(b, "lower") || equals_ascii_nocase(b, "upper"))
        return SQLITE_OK;
      return deny();
    case SQLITE_TRANSACTION:
      audit.admitted = true;
      return SQLITE_OK;
    case SQLITE_PRAGMA:
      if (!is_main(c) || !(equals_ascii_nocase(a, "foreign_keys") || equals_ascii_nocase(a, "user_version")))
        return deny();
      audit.admitted = true;
      return SQLITE_OK;
    default: return deny();
  }
}

// The first line of a statement, at most 80 characters, for an error text.
std::string statement_head(std::string_view sql) {
  std::string_view text = base::trim_start(sql);
  std::size_t line_end = std::min(text.find_first_of("\r\n"), text.size());
  std::string_view line = base::trim_end(text.substr(0, line_end));
  std::size_t cut = 0;
  for (std::size_t chars = 0; cut < line.size() && chars < 80; ++chars) {
    ++cut;
    while (cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) ++cut;
  }
  std::string out(line.substr(0, cut));
  if (cut < line.size() || line_end < text.size()) out += " ...";
  return out;
}

// The temporary folder of an import (owner-only), removed with everything
// in it when the import ends.
struct TempFolder {
  fs::path path;
  TempFolder() = default;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

Result<void> create_temp_database(TempFolder& folder, fs::path& file) {
  auto fail = [](std::error_code ec) {
    return std::unexpected(AppError::io_context(std::string(msg::kCreateTempDbFailed), ec));
  };
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return fail(ec);
  std::string pattern = (base / "velmora-import-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return fail(base::last_os_error());
  folder.path = pattern;
  file = folder.path / "import.db";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(base::last_os_error());
  ::close(fd);
  return {};
}

// Nothing outside the one database file: no attached databases (also what
// VACUUM needs), no extensions, no triggers or views, no functions with
// side effects in the schema.
void harden_import_connection(Connection& conn) {
  sqlite3* db = conn.raw();
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
}

// The check an imported database passes before it replaces the live one.
Result<void> check_imported_database(Connection& conn) {
  auto failed = [](std::string text) {
    return std::unexpected(AppError::database(msg::fill(msg::kImportCheckFailed, {text})));
  };
  auto check = conn.prepare("PRAGMA quick_check;");
  if (!check) return failed(check.error().message);
  auto row = check->step();
  if (!row) return failed(row.error().message);
  std::string verdict = *row ? check->column_text(0) : std::string("no result");
  if (verdict != "ok") return failed(verdict);
  auto active = conn.query_int64("SELECT COUNT(*) FROM sqlite_master WHERE type IN ('trigger', 'view')");
  if (!active) return failed(active.error().message);
  if (active->value_or(0) > 0) return failed(std::string(msg::kImportHasTriggersOrViews));
  return {};
}

std::string strip_boms(std::string_view text) {
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return std::string(text);
}

}  // namespace

// ---------------------------------------------------------------- export

std::string format_real(double value) {
  if (std::isinf(value)) return value > 0 ? "9e999" : "-9e999";
  if (std::isnan(value)) return "NULL";
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "NULL";
  return std::string(buf, end);
}

Result<std::vector<std::string>> get_table_columns(Connection& conn, std::string_view table) {
  return Query(conn, "PRAGMA table_info(" + quote_identifier(table) + ")").all([](RowReader& row) {
    row.skip();  // the column's number
    return row.text();
  });
}

Result<std::string> dump_sql(Connection& conn, std::span<const std::string_view> skipped_tables) {
  std::string out;
  std::int64_t version = 0;
  if (auto stored = conn.query_int64("PRAGMA user_version;"); stored && *stored) version = **stored;
  out += msg::kExportHeader;
  out += "\n";
  out += msg::fill(msg::kExportTimeLine, {utc_now_text()}) + "\n";
  out += msg::fill(msg::kExportVersionLine, {std::to_string(version)}) + "\n";
  out += "PRAGMA foreign_keys=OFF;\n";
  out += "PRAGMA user_version=" + std::to_string(version) + ";\n";
  out += "BEGIN TRANSACTION;\n";

  std::vector<std::string> tables;
  auto schema = Query(conn,
                      "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE sql NOT NULL AND type IN ('table', "
                      "'index', 'trigger', 'view') ORDER BY type='table' DESC, name")
                    .each([&](RowReader& row) {
                      std::string type = row.text();
                      std::string name = row.text();
                      row.skip();  // tbl_name
                      std::string sql = row.text();
                      if (!row.ok() || name.starts_with("sqlite_")) return;
                      out += sql;
                      out += ";\n";
                      if (type == "table") tables.push_back(std::move(name));
                    });
  if (!schema) return base::forward_error(std::move(schema));

  for (const auto& table : tables) {
    if (contains_name(skipped_tables, table)) continue;
    auto columns = get_table_columns(conn, table);
    if (!columns) return base::forward_error(std::move(columns));
    if (columns->empty()) continue;
    const std::string prefix = insert_head(table, *columns);
    auto rows = conn.prepare("SELECT * FROM " + quote_identifier(table));
    if (!rows) return std::unexpected(map_sqlite_error(rows.error()));
    for (;;) {
      auto row = rows->step();
      if (!row) return std::unexpected(map_sqlite_error(row.error()));
      if (!*row) break;
      out += prefix;
      for (std::size_t i = 0; i < columns->size(); ++i) {
        if (i) out += ", ";
        if (auto done = append_value(out, *rows, static_cast<int>(i)); !done) return base::forward_error(std::move(done));
      }
      out += ");\n";
    }
  }

  out += "COMMIT;\n";
  out += "PRAGMA foreign_keys=ON;\n";
  return out;
}

Result<Connection> SqlExportStore::snapshot_to_memory() const {
  return with_lock([](Connection& live) {
    return base::then(to_result(open_memory_copy_target(live)), [&](Connection memory) {
      return base::then(to_result(copy_database(live, memory)), [&] { return std::move(memory); });
    });
  });
}

Result<std::string> SqlExportStore::export_sql_snapshot() const {
  return base::then(snapshot_to_memory(), [](Connection snapshot) { return dump_sql(snapshot, {}); });
}

Result<std::string> SqlExportStore::export_sql_for_sync() const {
  return base::then(snapshot_to_memory(), [](Connection snapshot) { return dump_sql(snapshot, SYNC_EXCLUDED_TABLES); });
}

Result<void> SqlExportStore::export_sql_to_file(const fs::path& path) const {
  return base::then(export_sql_snapshot(), [&](const std::string& text) {
    auto folder = path.has_parent_path() ? core::create_dir_all(path.parent_path()) : Result<void>{};
    // The export holds provider keys in clear: owner-only.
    return base::then(std::move(folder),
                      [&] { return core::atomic_write(path, text, core::WriteOptions{core::kSecretFileMode}); });
  });
}

// ---------------------------------------------------------------- import

Result<void> validate_import_has_data(Connection& conn) {
  auto providers = Query(conn, "SELECT COUNT(*) FROM providers").int64();
  if (!providers) return base::forward_error(std::move(providers));
  auto servers = Query(conn, "SELECT COUNT(*) FROM mcp_servers").int64();
  if (!servers) return base::forward_error(std::move(servers));
  if (providers->value_or(0) == 0 && servers->value_or(0) == 0)
    return std::unexpected(AppError::config(std::string(msg::kImportHasNoData)));
  return {};
}

namespace {

// Copies one row of `rows` into `target` with `insert`; each value keeps its
// storage class.
SqlResult<void> copy_row(Connection& target, const std::string& insert, const Statement& rows, std::size_t columns) {
  // Prepared afresh for every row, like every repeated query of an
  // operation: no statement outlives the step that uses it.
  auto prepared = target.prepare(insert);
  if (!prepared) return std::unexpected(prepared.error());
  Statement& stmt = *prepared;
  for (std::size_t i = 0; i < columns; ++i) {
    int col = static_cast<int>(i);
    int param = col + 1;
    switch (rows.column_type(col)) {
      case SQLITE_NULL: stmt.bind(param, nullptr); break;
      case SQLITE_INTEGER: stmt.bind(param, rows.column_int64(col)); break;
      case SQLITE_FLOAT: stmt.bind(param, rows.column_double(col)); break;
      case SQLITE_TEXT: stmt.bind(param, std::string_view(rows.column_text(col))); break;
      default: stmt.bind_blob(param, rows.column_blob(col));
    }
  }
  return stmt.run();
}

// The rows of `table` in `target` replaced with those of `snapshot`, given
// its columns.
Result<void> restore_table(Connection& snapshot, Connection& target, std::string_view table,
                           const std::vector<std::string>& columns) {
  const std::string name(table);
  if (auto cleared = target.exec("DELETE FROM " + quote_identifier(table)); !cleared)
    return std::unexpected(map_sqlite_error(cleared.error(), msg::kClearTableFailed, {name}));

  std::string insert = insert_head(table, columns);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) insert += ", ";
    insert += "?" + std::to_string(i + 1);
  }
  insert += ")";

  auto rows = snapshot.prepare("SELECT * FROM " + quote_identifier(table));
  if (!rows) return std::unexpected(map_sqlite_error(rows.error(), msg::kReadTableFailed, {name}));
  for (bool first = true;; first = false) {
    auto row = rows->step();
    if (!row) {
      if (first) return std::unexpected(map_sqlite_error(row.error(), msg::kQueryTableFailed, {name}));
      return std::unexpected(map_sqlite_error(row.error()));
    }
    if (!*row) return {};
    if (auto done = copy_row(target, insert, *rows, columns.size()); !done)
      return std::unexpected(map_sqlite_error(done.error(), msg::kRestoreTableFailed, {name}));
  }
}

// The columns of a table present in both databases; none when it is missing
// from either.
Result<std::vector<std::string>> shared_table_columns(Connection& snapshot, Connection& target,
                                                      std::string_view table) {
  return base::then(table_exists(snapshot, table), [&](bool in_snapshot) {
    if (!in_snapshot) return Result<std::vector<std::string>>{};
    return base::then(table_exists(target, table), [&](bool in_target) {
      if (!in_target) return Result<std::vector<std::string>>{};
      return get_table_columns(snapshot, table);
    });
  });
}

}  // namespace

Result<void> restore_preserved_tables(Connection& snapshot, Connection& target,
                                      std::span<const std::string_view> tables) {
  return base::for_each(tables, [&](std::string_view table) {
    return base::then(shared_table_columns(snapshot, target, table), [&](const std::vector<std::string>& columns) {
      return columns.empty() ? Result<void>{} : restore_table(snapshot, target, table, columns);
    });
  });
}

SqlResult<void> run_import_script(Connection& conn, std::string_view sql) {
  StatementAudit audit;
  conn.set_authorizer([&audit](int action, const char* a, const char* b, const char* c, const char* d) {
    return audit_action(audit, action, a, b, c, d);
  });
  struct ClearAuthorizer {
    Connection& conn;
    ~ClearAuthorizer() { conn.set_authorizer(nullptr); }
  } clear{conn};

  sqlite3* db = conn.raw();
  const char* tail = sql.data();
  const char* end = sql.data() + sql.size();
  while (tail < end) {
    audit = StatementAudit{};
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &raw, &next);
    std::string_view text(tail, static_cast<std::size_t>((next ? next : end) - tail));
    if (rc != SQLITE_OK) {
      if (raw) sqlite3_finalize(raw);
      if (audit.denied) {
        std::string_view rest(tail, static_cast<std::size_t>(end - tail));
        return std::unexpected(SqliteError{msg::fill(msg::kStatementNotAllowed, {statement_head(rest)}), SQLITE_AUTH});
      }
      return std::unexpected(SqliteError{sqlite3_errmsg(db), rc});
    }
    if (!raw) {
      // Only white space or a comment; a NUL byte ends the text, as it
      // ends it for SQLite's own batch runner.
      if (!next || next == tail) break;
      tail = next;
      continue;
    }
    tail = next ? next : end;
    if (!audit.admitted) {
      sqlite3_finalize(raw);
      return std::unexpected(SqliteError{msg::fill(msg::kStatementNotAllowed, {statement_head(text)}), SQLITE_AUTH});
    }
    for (;;) {
      rc = sqlite3_step(raw);
      if (rc == SQLITE_ROW) continue;
      break;
    }
    if (rc != SQLITE_DONE) {
      SqliteError error{sqlite3_errmsg(db), rc};
      sqlite3_finalize(raw);
      return std::unexpected(error);
    }
    sqlite3_finalize(raw);
  }
  return {};
}

namespace {

// 4. A private temporary database in `folder`, which goes after the
// connection.
Result<Connection> open_import_database(TempFolder& folder) {
  fs::path file;
  if (auto made = create_temp_database(folder, file); !made) return base::forward_error(std::move(made));
  Connection::OpenOptions options;
  options.create = false;
  options.uri = false;
  return base::then(to_result(Connection::open(file.string(), options)), [](Connection temp) {
    harden_import_connection(temp);
    // Before the first table, so that the live file stays incremental.
    return base::then(to_result(temp.exec("PRAGMA auto_vacuum = INCREMENTAL;")), [&] { return std::move(temp); });
  });
}

// 5-8. The imported text brought to the current schema on `temp`, with the
// preserved rows of `snapshot` put back, and checked.
Result<void> build_imported_database(Connection& temp, const std::string& sql, std::optional<Connection>& snapshot,
                                     std::span<const std::string_view> preserved_tables) {
  return base::sequence(
      // 5. The text, under the import's authorizer.
      [&]() -> Result<void> {
        if (auto ran = run_import_script(temp, sql); !ran)
          return std::unexpected(map_sqlite_error(ran.error(), msg::kImportSqlFailed));
        return {};
      },
      // 6. The current schema.
      [&] { return create_schema(temp); }, [&] { return migrate_schema(temp); },
      // 7-8. Data present, preserved rows back.
      [&] { return validate_import_has_data(temp); },
      [&] { return snapshot ? restore_preserved_tables(*snapshot, temp, preserved_tables) : Result<void>{}; },
      [&] { return check_imported_database(temp); });
}

}  // namespace

Result<std::string> SqlExportStore::import_sql_from_file(const fs::path& path) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(AppError::invalid_input(msg::fill(msg::kSqlFileMissing, {base::path_display(path)})));
  auto bytes = core::read_file_bytes(path);
  if (!bytes) return std::unexpected(AppError::io(path, bytes.error()));
  if (!base::is_valid_utf8(*bytes))
    return std::unexpected(AppError::io(path, std::string("stream did not contain valid UTF-8")));
  // import_sql strips the byte order marks.
  return import_sql(*bytes, {});
}

Result<std::string> SqlExportStore::import_sql(std::string_view text,
                                               std::span<const std::string_view> preserved_tables) const {
  // 1. Only our own export format.
  const std::string sql = strip_boms(text);
  if (!base::trim_start(sql).starts_with(msg::kExportHeader))
    return std::unexpected(AppError::localized(msg::kInvalidFormatKey, std::string(msg::kInvalidFormatZh),
                                               std::string(msg::kInvalidFormatEn)));

  // 2. The safety backup.
  auto safety = BackupStore(database()).create_backup();
  if (!safety) return base::forward_error(std::move(safety));
  std::string safety_name = *safety && (*safety)->has_filename() ? base::path_display((*safety)->filename()) : "";

  // 3. The local rows that must survive.
  std::optional<Connection> snapshot;
  if (!preserved_tables.empty()) {
    auto taken = snapshot_to_memory();
    if (!taken) return base::forward_error(std::move(taken));
    snapshot.emplace(std::move(*taken));
  }

  // 4-8. The imported database, ready.
  TempFolder folder;
  auto built = base::then(open_import_database(folder), [&](Connection temp) {
    return base::then(build_imported_database(temp, sql, snapshot, preserved_tables), [&] { return std::move(temp); });
  });
  // 9. Over the live database.
  return base::then(std::move(built), [&](Connection temp) {
    // The copy leaves the write-ahead log for a while: no checkpoint may run
    // on the file meanwhile, nor keep the log open.
    auto copied = [&] {
      auto paused = database().pause_checkpoints();
      return with_lock([&](Connection& live) { return to_result(copy_into_live(temp, live)); });
    }();
    // SQLite reports no row of a copy: the settings kept in memory are stale.
    database().note_content_replaced();
    return base::then(std::move(copied), [&] { return safety_name; });
  });
}

}  // namespace velmora::database
