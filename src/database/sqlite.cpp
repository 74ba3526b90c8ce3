/*
 * Wraps SQLite's C handles so that compiled statements are reused and unfinished work is undone
 * when its owner goes away. A connection hands out statements; values are bound, rows are stepped
 * through and read, and the destructor offers the handle back to the connection's cache. Both
 * sides share that cache, whose generation and closed fields tell a late statement whether it may
 * still go back. Failed binds are held until the next step, while step, prepare and exec return
 * their errors directly. Savepoints and transactions keep a plain pointer to their connection, so
 * it must outlive them and must not be moved meanwhile.
 */
#include "database/sqlite.hpp"

#include <cstring>

namespace velmora::database {

namespace {

// The connection's message describes its most recent failed call, so this must run before any
// other call on `db`. Without a handle only the generic text for the code is available.
SqliteError error_of(sqlite3* db, int code) {
  if (db) return {sqlite3_errmsg(db), sqlite3_extended_errcode(db)};
  return {sqlite3_errstr(code), code};
}

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// A name such as a"b becomes "a""b"; without the doubling, the inner quote would end the
// identifier early.
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += "\"\"";
    else out.push_back(c);
  }
  return out + "\"";
}

bool same_identifier(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// ---------------------------------------------------------------- statement

void StatementCache::clear() {
  for (auto& [sql, stmts] : idle) {
    for (auto* stmt : stmts) sqlite3_finalize(stmt);
  }
  idle.clear();
  count = 0;
  // Statements still in use carry the older number, so finalize destroys them instead of keeping
  // them: one prepared at generation 0 no longer goes back once this reaches 1.
  ++generation;
}

void Statement::finalize() {
  if (!stmt_) return;
  // A handle goes back only while the connection is open, no clear has run since it was prepared,
  // and fewer than 128 are idle. The reset matters because a statement left in the middle of its
  // rows would hold its read transaction open while idle.
  if (cache_ && !cache_->closed && cache_->generation == generation_ && cache_->count < StatementCache::kCapacity) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    cache_->idle[std::move(sql_)].push_back(stmt_);
    ++cache_->count;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  cache_.reset();
}

Statement& Statement::bind(int index, std::nullptr_t) {
  return noted(sqlite3_bind_null(stmt_, index));
}

Statement& Statement::bind(int index, std::int64_t value) {
  return noted(sqlite3_bind_int64(stmt_, index, value));
}

Statement& Statement::bind(int index, double value) {
  return noted(sqlite3_bind_double(stmt_, index, value));
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so a temporary string may be
  // passed. A view with a null data pointer binds NULL, not empty text.
  return noted(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Statement& Statement::bind(int index, Borrowed text) {
  // SQLITE_STATIC stores just the pointer, which saves the copy for large texts.
  return noted(sqlite3_bind_text64(stmt_, index, text.text.data(), text.text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Statement& Statement::bind_blob(int index, std::string_view bytes) {
  return noted(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

SqlResult<bool> Statement::step() {
  // A statement with a failed bind never runs, since it would otherwise execute with NULL or an
  // older value in that parameter.
  if (bind_error_ != SQLITE_OK) return std::unexpected(error_of(db_, bind_error_));
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(db_, rc));
}

SqlResult<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

SqlResult<void> Statement::reset() {
  // sqlite3_reset repeats the error of the last failed step; in that case the bindings and the
  // noted bind error stay as they were.
  int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  sqlite3_clear_bindings(stmt_);
  bind_error_ = SQLITE_OK;
  return {};
}

std::string Statement::column_text(int index) const {
  // The pointer is fetched before the length because this call may convert the value to UTF-8, and
  // the byte count must be that of the converted text. NULL reads as an empty string; zero bytes
  // inside the text are kept.
  const auto* p = sqlite3_column_text(stmt_, index);
  int n = sqlite3_column_bytes(stmt_, index);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::string> Statement::column_optional_text(int index) const {
  if (is_null(index)) return std::nullopt;
  return column_text(index);
}

std::string Statement::column_blob(int index) const {
  // SQLite returns a null pointer for a blob of length zero as well as for NULL, so both read as
  // an empty string.
  const void* p = sqlite3_column_blob(stmt_, index);
  int n = sqlite3_column_bytes(stmt_, index);
  return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

namespace {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    default: return "Blob";
  }
}

}  // namespace

SqliteError Statement::column_type_error(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return {"Invalid column type " + std::string(storage_class_name(column_type(index))) +
              " at index: " + std::to_string(index) + ", name: " + (name ? name : ""),
          SQLITE_MISMATCH};
}

SqlResult<std::string> Statement::get_text(int index) const {
  // The type is checked before the read, because column_text may convert the value and the
  // reported type is then no longer reliable.
  if (column_type(index) != SQLITE_TEXT) return std::unexpected(column_type_error(index));
  return column_text(index);
}

SqlResult<std::optional<std::string>> Statement::get_optional_text(int index) const {
  if (is_null(index)) return std::optional<std::string>{};
  if (column_type(index) != SQLITE_TEXT) return std::unexpected(column_type_error(index));
  return std::optional<std::string>{column_text(index)};
}

SqlResult<std::int64_t> Statement::get_int64(int index) const {
  if (column_type(index) != SQLITE_INTEGER) return std::unexpected(column_type_error(index));
  return column_int64(index);
}

SqlResult<std::optional<std::int64_t>> Statement::get_optional_int64(int index) const {
  if (is_null(index)) return std::optional<std::int64_t>{};
  if (column_type(index) != SQLITE_INTEGER) return std::unexpected(column_type_error(index));
  return std::optional<std::int64_t>{column_int64(index)};
}

SqlResult<std::int32_t> Statement::get_int32(int index) const {
  auto value = get_int64(index);
  if (!value) return std::unexpected(value.error());
  // The check precedes the cast, which would otherwise wrap: 2147483648 is refused here instead of
  // becoming -2147483648.
  if (*value < INT32_MIN || *value > INT32_MAX)
    return std::unexpected(SqliteError{"Integer " + std::to_string(*value) + " is out of range at index " +
                                           std::to_string(index),
                                       SQLITE_RANGE});
  return static_cast<std::int32_t>(*value);
}

SqlResult<double> Statement::get_double(int index) const {
  // An INTEGER 3 is accepted and read as 3.0; text that looks like a number is refused.
  int type = column_type(index);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::unexpected(column_type_error(index));
  return column_double(index);
}

SqlResult<bool> Statement::get_bool(int index) const {
  auto value = get_int64(index);
  if (!value) return std::unexpected(value.error());
  return *value != 0;
}

// ---------------------------------------------------------------- connection

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      update_hook_(std::move(other.update_hook_)),
      authorizer_(std::move(other.authorizer_)),
      wal_hook_(std::move(other.wal_hook_)),
      statements_(std::exchange(other.statements_, std::make_shared<StatementCache>())) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The old handle closes while its callback boxes still exist. The boxes taken over keep their
    // addresses, so callbacks already registered on the incoming handle need no new registration.
    close();
    db_ = std::exchange(other.db_, nullptr);
    update_hook_ = std::move(other.update_hook_);
    authorizer_ = std::move(other.authorizer_);
    wal_hook_ = std::move(other.wal_hook_);
    // The source gets a fresh cache, so its pointer is never null and it shares nothing with this
    // connection.
    statements_ = std::exchange(other.statements_, std::make_shared<StatementCache>());
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (statements_) {
    statements_->clear();
    statements_->closed = true;
  }
  // With statements still alive, SQLite puts off the real close until the last is finalized. The
  // closed flag set above makes them finalize instead of going back to the cache.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

SqlResult<Connection> Connection::open(const std::string& path, OpenOptions options) {
  // SQLite counts every allocation under one process-wide lock unless told
  // not to, and nothing here reads those counts. It can only be told before
  // it initialises, which the first open does.
  static const bool uncounted = [] { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }();
  (void)uncounted;
  int flags = SQLITE_OPEN_NOMUTEX;
  flags |= options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  // SQLite accepts the create flag only together with read-write access, so read_only overrides
  // create.
  if (options.create && !options.read_only) flags |= SQLITE_OPEN_CREATE;
  if (options.uri) flags |= SQLITE_OPEN_URI;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, options.vfs.empty() ? nullptr : options.vfs.c_str());
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle holding the message, so the error is copied
    // first and the handle then closed. Closing a null handle does nothing.
    SqliteError error = error_of(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(error);
  }
  // From here on, result codes name the precise cause, for example SQLITE_CONSTRAINT_UNIQUE
  // instead of plain SQLITE_CONSTRAINT.
  sqlite3_extended_result_codes(db, 1);
  if (options.busy_timeout_ms > 0) sqlite3_busy_timeout(db, options.busy_timeout_ms);
  return Connection(db);
}

// Each call creates a separate, empty database that disappears with its connection.
SqlResult<Connection> Connection::open_memory() { return open(":memory:", OpenOptions{}); }

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  std::string key(sql);
  // The lookup needs the identical text. Taking the handle out of the list gives it a single
  // owner, so two live statements with the same SQL have two handles, and both may later wait
  // under one key.
  if (auto it = statements_->idle.find(key); it != statements_->idle.end() && !it->second.empty()) {
    Statement reused(it->second.back(), db_);
    it->second.pop_back();
    --statements_->count;
    reused.cache_ = statements_;
    reused.sql_ = std::move(key);
    reused.generation_ = statements_->generation;
    return reused;
  }
  sqlite3_stmt* stmt = nullptr;
  // Just the first statement in the text is compiled, and the rest is ignored. Blank or
  // comment-only text succeeds with a null handle, which is not tied to the cache.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  Statement made(stmt, db_);
  if (stmt) {
    made.cache_ = statements_;
    made.sql_ = std::move(key);
    made.generation_ = statements_->generation;
  }
  return made;
}

// Stops at the first statement that fails; the effects of earlier ones remain unless an enclosing
// transaction is rolled back. The copy supplies the terminating zero that sqlite3_exec needs.
SqlResult<void> Connection::exec(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    SqliteError error{message ? message : sqlite3_errmsg(db_), rc};
    sqlite3_free(message);
    return std::unexpected(error);
  }
  return {};
}

void Connection::set_update_hook(UpdateHook hook) {
  update_hook_ = hook ? std::make_unique<UpdateHook>(std::move(hook)) : nullptr;
  if (!update_hook_) {
    sqlite3_update_hook(db_, nullptr, nullptr);
    return;
  }
  sqlite3_update_hook(
      db_,
      [](void* ctx, int action, const char* database, const char* table, sqlite3_int64) {
        // Nothing may unwind through SQLite's own frames.
        try {
          (*static_cast<UpdateHook*>(ctx))(action, database ? database : "", table ? table : "");
        } catch (...) {
        }
      },
      update_hook_.get());
}

void Connection::set_wal_hook(WalHook hook) {
  auto box = hook ? std::make_unique<WalHook>(std::move(hook)) : nullptr;
  // Registered before the old box goes, so that SQLite never holds a freed one.
  if (!box) {
    sqlite3_wal_hook(db_, nullptr, nullptr);
  } else {
    sqlite3_wal_hook(
        db_,
        [](void* ctx, sqlite3* db, const char* database, int pages) {
          // SQLite also reports commits to attached databases, which are left out here.
          if (database && std::strcmp(database, "main") == 0) {
            try {
              (*static_cast<WalHook*>(ctx))(db, pages);
            } catch (...) {
            }
          }
          // An error code would surface as a failure of the statement that committed, although its
          // commit already stands.
          return SQLITE_OK;
        },
        box.get());
  }
  wal_hook_ = std::move(box);
}

void Connection::set_authorizer(Authorizer authorizer) {
  // Kept statements were authorised under the previous rules.
  statements_->clear();
  authorizer_ = authorizer ? std::make_unique<Authorizer>(std::move(authorizer)) : nullptr;
  if (!authorizer_) {
    sqlite3_set_authorizer(db_, nullptr, nullptr);
    return;
  }
  sqlite3_set_authorizer(
      db_,
      [](void* ctx, int action, const char* a, const char* b, const char* c, const char* d) {
        try {
          // Which of the four strings are null depends on the action, so they are passed on
          // unchanged.
          return (*static_cast<Authorizer*>(ctx))(action, a, b, c, d);
        } catch (...) {
          // An authorizer that throws counts as a refusal, so the statement fails to compile.
          return SQLITE_DENY;
        }
      },
      authorizer_.get());
}

// ---------------------------------------------------------------- savepoints

SqlResult<Savepoint> Savepoint::begin(Connection& conn, std::string name) {
  auto rc = conn.exec("SAVEPOINT " + quote_identifier(name));
  if (!rc) return std::unexpected(rc.error());
  return Savepoint(conn, std::move(name));
}

SqlResult<void> Savepoint::commit() {
  // Clearing the pointer first keeps the destructor from rolling back again. It also means commit
  // may be called once, and not after rollback.
  Connection* conn = std::exchange(conn_, nullptr);
  auto rc = conn->exec("RELEASE " + quote_identifier(name_));
  if (!rc) {
    // Never leave the savepoint open after a failed release.
    (void)conn->exec("ROLLBACK TO " + quote_identifier(name_));
    (void)conn->exec("RELEASE " + quote_identifier(name_));
    return std::unexpected(rc.error());
  }
  return {};
}

// ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack, so the RELEASE must
// follow. A second call does nothing.
void Savepoint::rollback() {
  if (Connection* conn = std::exchange(conn_, nullptr)) {
    (void)conn->exec("ROLLBACK TO " + quote_identifier(name_));
    (void)conn->exec("RELEASE " + quote_identifier(name_));
  }
}

Savepoint::~Savepoint() { rollback(); }

SqlResult<Transaction> Transaction::begin(Connection& conn, std::string_view mode) {
  std::string sql = "BEGIN ";
  // The match is exact: "immediate" in lower case begins a DEFERRED transaction, as does any other
  // word. The caller's text thus reaches the SQL only as one of two fixed words.
  if (mode == "IMMEDIATE" || mode == "EXCLUSIVE") sql += mode;
  else sql += "DEFERRED";
  // SQLite does not nest transactions, so this fails while one is already open; a Savepoint can be
  // used inside it.
  auto rc = conn.exec(sql);
  if (!rc) return std::unexpected(rc.error());
  return Transaction(conn);
}

SqlResult<void> Transaction::commit() {
  Connection* conn = std::exchange(conn_, nullptr);
  auto rc = conn->exec("COMMIT");
  // A COMMIT refused because the database is busy leaves the transaction open, so it is rolled
  // back explicitly and the caller must redo the whole work.
  if (!rc) {
    (void)conn->exec("ROLLBACK");
    return std::unexpected(rc.error());
  }
  return {};
}

void Transaction::rollback() {
  if (Connection* conn = std::exchange(conn_, nullptr)) (void)conn->exec("ROLLBACK");
}

Transaction::~Transaction() { rollback(); }

}  // namespace velmora::database
