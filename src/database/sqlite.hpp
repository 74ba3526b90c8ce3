#pragma once
// A thin RAII layer over SQLite: connections, prepared statements with
// bound parameters, and savepoints. Every value reaches SQL as a bound
// parameter, never as text spliced into a statement. Failures are returned
// as the SQLite error message.

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::database {

// An SQLite failure: the engine's message text and its result code.
struct SqliteError {
  std::string message;
  int code = SQLITE_ERROR;
};

template <class T>
using SqlResult = std::expected<T, SqliteError>;

// A name between double quotes with every double quote inside doubled, so
// that a table, column or savepoint name is never read as SQL.
std::string quote_identifier(std::string_view name);

// Whether SQLite takes the two names for the same table or column: ASCII
// letters compare without regard to case, every other byte exactly.
bool same_identifier(std::string_view a, std::string_view b) noexcept;

class Connection;

// The prepared statements a connection keeps for reuse: compiling a
// statement costs more than running most of them. A statement goes back
// reset, its parameters cleared; a change of the authorizer (which SQLite
// consults only when it compiles) empties it, and a closed connection
// takes nothing back.
struct StatementCache {
  static constexpr std::size_t kCapacity = 128;
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>> idle;
  std::size_t count = 0;
  std::uint64_t generation = 0;
  bool closed = false;
  void clear();
};

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_), cache_(std::move(other.cache_)),
        sql_(std::move(other.sql_)), generation_(other.generation_) {}
  Statement& operator=(Statement&& other) noexcept {
    if (this != &other) {
      finalize();
      stmt_ = std::exchange(other.stmt_, nullptr);
      db_ = other.db_;
      cache_ = std::move(other.cache_);
      sql_ = std::move(other.sql_);
      generation_ = other.generation_;
    }
    return *this;
  }
  ~Statement() { finalize(); }

  // Parameters count from 1, as in SQL's ?1.
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind_blob(int index, std::string_view bytes);
  // Bound in place instead of copied: the caller keeps the text alive and
  // unchanged until the statement is bound anew or goes back to its cache.
  struct Borrowed {
    std::string_view text;
  };
  Statement& bind(int index, Borrowed text);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    if (value) return bind(index, *value);
    return bind(index, nullptr);
  }
  // Binds every argument in order from ?1; an array binds its elements to
  // consecutive parameters.
  template <class... Args>
  Statement& bind_all(const Args&... args) {
    [[maybe_unused]] int index = 0;
    (bind_next(index, args), ...);
    return *this;
  }

  // One step: true while a row is available, false when done.
  SqlResult<bool> step();
  // Runs to completion, ignoring rows.
  SqlResult<void> run();
  SqlResult<void> reset();

  int column_count() const { return sqlite3_column_count(stmt_); }
  int column_type(int index) const { return sqlite3_column_type(stmt_, index); }
  bool is_null(int index) const { return column_type(index) == SQLITE_NULL; }
  std::int64_t column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }
  double column_double(int index) const { return sqlite3_column_double(stmt_, index); }
  std::string column_text(int index) const;
  std::optional<std::string> column_optional_text(int index) const;
  std::string column_blob(int index) const;

  // Typed reads of stored values. Each refuses a value of another storage
  // class (NULL included, unless optional) with a column-type error naming
  // the column, instead of converting it; a REAL column also accepts an
  // INTEGER value.
  SqlResult<std::string> get_text(int index) const;
  SqlResult<std::optional<std::string>> get_optional_text(int index) const;
  SqlResult<std::int64_t> get_int64(int index) const;
  SqlResult<std::optional<std::int64_t>> get_optional_int64(int index) const;
  // Also refuses an integer outside the signed 32-bit range.
  SqlResult<std::int32_t> get_int32(int index) const;
  SqlResult<double> get_double(int index) const;
  SqlResult<bool> get_bool(int index) const;  // INTEGER, true when nonzero

  // How many parameters (?1, ?2, ...) the statement takes.
  int parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

  sqlite3_stmt* raw() const { return stmt_; }
  bool valid() const { return stmt_ != nullptr; }

  // The error of a value of the wrong storage class at `index`.
  SqliteError column_type_error(int index) const;

 private:
  template <class T>
  void bind_next(int& index, const T& value) {
    bind(++index, value);
  }
  template <class T, std::size_t N>
  void bind_next(int& index, const std::array<T, N>& values) {
    for (const auto& value : values) bind(++index, value);
  }

  // Keeps the first failed bind for the next step to report.
  Statement& noted(int rc) {
    if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
    return *this;
  }

  friend class Connection;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  void finalize();

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  // Where the statement goes back to, under which text.
  std::shared_ptr<StatementCache> cache_;
  std::string sql_;
  std::uint64_t generation_ = 0;
  int bind_error_ = SQLITE_OK;
};

class Connection {
 public:
  struct OpenOptions {
    bool read_only = false;
    bool create = true;
    bool uri = true;
    int busy_timeout_ms = 5000;
    std::string vfs;  // the SQLite file layer by name; empty: the default
  };

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  // Opens without SQLite's own mutex: the owner serialises all use.
  static SqlResult<Connection> open(const std::string& path, OpenOptions options);
  static SqlResult<Connection> open(const std::string& path) { return open(path, OpenOptions{}); }
  static SqlResult<Connection> open_memory();

  SqlResult<Statement> prepare(std::string_view sql);
  // Runs one or more statements without parameters.
  SqlResult<void> exec(std::string_view sql);
  // Runs one statement with parameters, ignoring rows.
  template <class... Args>
  SqlResult<void> execute(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind_all(args...);
    return stmt->run();
  }
  // The first column of the first row, if there is a row.
  template <class... Args>
  SqlResult<std::optional<std::int64_t>> query_int64(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind_all(args...);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || stmt->is_null(0)) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{stmt->column_int64(0)};
  }

  std::int64_t changes() const { return sqlite3_changes64(db_); }
  std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
  bool in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }

  // Called with (action, database name, table name) inside every statement
  // that inserts, updates or deletes a row.
  using UpdateHook = std::function<void(int action, std::string_view database, std::string_view table)>;
  void set_update_hook(UpdateHook hook);

  // Called after each commit that wrote to the main database's write-ahead
  // log, with the connection and the log's size in pages. Replaces SQLite's automatic
  // checkpoint on commit; an empty hook leaves the connection with none.
  using WalHook = std::function<void(sqlite3* db, int pages)>;
  void set_wal_hook(WalHook hook);
  bool has_wal_hook() const noexcept { return wal_hook_ != nullptr; }

  // Decides for each action a statement would take; see sqlite3_set_authorizer.
  using Authorizer = std::function<int(int action, const char* a, const char* b, const char* c, const char* d)>;
  void set_authorizer(Authorizer authorizer);

  sqlite3* raw() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  void close();

  sqlite3* db_ = nullptr;
  // Boxed so that their addresses stay fixed for SQLite's callbacks.
  std::unique_ptr<UpdateHook> update_hook_;
  std::unique_ptr<Authorizer> authorizer_;
  std::unique_ptr<WalHook> wal_hook_;
  std::shared_ptr<StatementCache> statements_ = std::make_shared<StatementCache>();
};

// A named savepoint: released on commit(), rolled back and released when it
// goes out of scope uncommitted. A release that fails is rolled back too,
// so that no savepoint is ever left open.
class Savepoint {
 public:
  static SqlResult<Savepoint> begin(Connection& conn, std::string name);
  Savepoint(Savepoint&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)), name_(std::move(other.name_)) {}
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint();
  SqlResult<void> commit();
  void rollback();

 private:
  Savepoint(Connection& conn, std::string name) : conn_(&conn), name_(std::move(name)) {}
  Connection* conn_;
  std::string name_;
};

// A BEGIN ... COMMIT transaction with the same guarantees.
class Transaction {
 public:
  static SqlResult<Transaction> begin(Connection& conn, std::string_view mode = "DEFERRED");
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  SqlResult<void> commit();
  void rollback();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

}  // namespace velmora::database
