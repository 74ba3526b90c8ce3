#pragma once
// Statements as the stores run them: the one mapping of SQLite failures
// into `AppError::Database`, a row reader that keeps the first failure, and
// `Query`, a prepared statement with its parameters bound whose failures
// (preparing, stepping, reading a column) all arrive mapped.
//
//   Query(conn, "SELECT id, name FROM t WHERE app_type = ?1", app)
//       .all([](RowReader& row) { return Item{row.text(), row.text()}; });

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/app_error.hpp"
#include "database/sqlite.hpp"

namespace velmora::database {

using base::AppError;
using base::Result;

// An SQLite failure as the application reports it: `AppError::Database`
// with the engine's text; with a pattern, the pattern with its "{}" filled
// by `args` and then, last, by the engine's text.
AppError map_sqlite_error(const SqliteError& error);
AppError map_sqlite_error(const SqliteError& error, std::string_view pattern,
                          std::initializer_list<std::string_view> args = {});

// A result of the SQLite layer with its failure mapped.
template <class T>
Result<T> to_result(SqlResult<T> result) {
  if (!result) return std::unexpected(map_sqlite_error(result.error()));
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*result);
}

// Reads the columns of the current row from left to right. A column that
// does not read as asked (another storage class, NULL where a value is
// required, an integer out of range) gives a default value and is kept as
// the row's failure; after a failure nothing more is read, so the failure
// kept is the first one, as a reader that stopped there would report it.
class RowReader {
 public:
  explicit RowReader(const Statement& stmt, int first_column = 0) : stmt_(&stmt), index_(first_column) {}

  std::string text() { return next(&Statement::get_text); }
  std::optional<std::string> optional_text() { return next(&Statement::get_optional_text); }
  std::int64_t int64() { return next(&Statement::get_int64); }
  std::optional<std::int64_t> optional_int64() { return next(&Statement::get_optional_int64); }
  std::int32_t int32() { return next(&Statement::get_int32); }
  double real() { return next(&Statement::get_double); }
  bool boolean() { return next(&Statement::get_bool); }
  // A 32-bit integer narrowed (or widened) to `T`, as it was written.
  template <class T>
  T int32_as() {
    return static_cast<T>(int32());
  }
  // The next column read by `get(stmt, index)`, a reader of the SQLite
  // layer's form.
  template <class Get>
  auto next(Get&& get) -> typename std::invoke_result_t<Get, const Statement&, int>::value_type {
    using T = typename std::invoke_result_t<Get, const Statement&, int>::value_type;
    int index = index_++;
    if (failure_) return T{};
    auto value = std::invoke(std::forward<Get>(get), *stmt_, index);
    if (!value) {
      failure_ = std::move(value).error();
      return T{};
    }
    return std::move(*value);
  }
  // The next column as a 32-bit integer, or nothing when it is not one; such
  // a column is not a failure of the row.
  std::optional<std::int32_t> lenient_int32();
  void skip(int columns = 1) { index_ += columns; }

  bool ok() const noexcept { return !failure_; }
  const std::optional<SqliteError>& failure() const noexcept { return failure_; }
  const Statement& statement() const noexcept { return *stmt_; }

 private:
  const Statement* stmt_;
  int index_;
  std::optional<SqliteError> failure_;
};

// The patterns (see map_sqlite_error) that the failures of each stage of a
// query are reported with; an empty one reports the SQLite text alone.
struct QueryFailureTexts {
  std::string_view prepare;
  std::string_view first_step;
  std::string_view later_step;
  std::string_view column;
};

// One statement with its parameters bound. A failure to prepare it is
// reported by the first thing done with it.
class Query {
 public:
  template <class... Args>
  Query(Connection& conn, std::string_view sql, const Args&... args) : conn_(&conn), stmt_(conn.prepare(sql)) {
    if (stmt_) stmt_->bind_all(args...);
  }

  // Runs to completion, ignoring rows.
  Result<void> run();
  // Runs to completion; the number of rows it inserted, changed or deleted.
  Result<std::int64_t> run_counted();
  // The first column of the first row as an integer; nothing without a row
  // or for NULL.
  Result<std::optional<std::int64_t>> int64();

  // Calls `visit(RowReader&)` for every row; a visitor returning bool stops
  // the rows with false. Ends at the first failure of a step or a column.
  template <class Visit>
  Result<void> each(Visit&& visit, const QueryFailureTexts& texts = {}) {
    if (!stmt_) return fail(stmt_.error(), texts.prepare);
    for (bool first = true;; first = false) {
      auto more = stmt_->step();
      if (!more) return fail(more.error(), first ? texts.first_step : texts.later_step);
      if (!*more) return {};
      RowReader row(*stmt_);
      bool go_on = true;
      if constexpr (std::is_same_v<std::invoke_result_t<Visit&, RowReader&>, bool>) go_on = visit(row);
      else visit(row);
      if (!row.ok()) return fail(*row.failure(), texts.column);
      if (!go_on) return {};
    }
  }

  // The first row read by `read(RowReader&)`, or nothing without a row.
  template <class Read>
  auto first(Read&& read) -> Result<std::optional<std::invoke_result_t<Read&, RowReader&>>> {
    using T = std::invoke_result_t<Read&, RowReader&>;
    if (!stmt_) return fail(stmt_.error());
    auto more = stmt_->step();
    if (!more) return fail(more.error());
    if (!*more) return std::optional<T>{};
    RowReader row(*stmt_);
    T value = read(row);
    if (!row.ok()) return fail(*row.failure());
    return std::optional<T>{std::move(value)};
  }

  // Every row, each read by `read(RowReader&)`.
  template <class Read>
  auto all(Read&& read) -> Result<std::vector<std::invoke_result_t<Read&, RowReader&>>> {
    std::vector<std::invoke_result_t<Read&, RowReader&>> rows;
    auto done = each([&](RowReader& row) { rows.push_back(read(row)); });
    if (!done) return std::unexpected(std::move(done).error());
    return rows;
  }

 private:
  static std::unexpected<AppError> fail(const SqliteError& error, std::string_view pattern = {}) {
    return std::unexpected(pattern.empty() ? map_sqlite_error(error) : map_sqlite_error(error, pattern));
  }

  Connection* conn_;
  SqlResult<Statement> stmt_;
};

// Runs `work(conn)` inside a transaction that is committed when the work
// succeeds and rolled back otherwise. A failed commit is mapped with
// `commit_pattern` when one is given.
template <class Work>
auto in_transaction(Connection& conn, Work&& work, std::string_view commit_pattern = {})
    -> std::invoke_result_t<Work&, Connection&> {
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(map_sqlite_error(tx.error()));
  auto result = work(conn);
  if (!result) return result;
  if (auto done = tx->commit(); !done)
    return std::unexpected(commit_pattern.empty() ? map_sqlite_error(done.error())
                                                  : map_sqlite_error(done.error(), commit_pattern));
  return result;
}

}  // namespace velmora::database
