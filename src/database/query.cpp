/*
 * Implements the non-template half of the query layer: each runner first checks that the statement
 * was prepared, then steps it and maps a SQLite failure to an AppError.
 */
#include "database/query.hpp"

#include "base/messages.hpp"

namespace velmora::database {

AppError map_sqlite_error(const SqliteError& error) { return AppError::database(error.message); }

AppError map_sqlite_error(const SqliteError& error, std::string_view pattern,
                          std::initializer_list<std::string_view> args) {
  std::vector<std::string_view> filled(args.begin(), args.end());
  filled.push_back(error.message);
  return AppError::database(base::msg::fill(pattern, filled));
}

std::optional<std::int32_t> RowReader::lenient_int32() {
  int index = index_++;
  // The index has already moved on, so later columns stay aligned even when this one does not
  // read.
  if (auto value = stmt_->get_int32(index)) return *value;
  return std::nullopt;
}

Result<void> Query::run() {
  if (!stmt_) return fail(stmt_.error());
  return to_result(stmt_->run());
}

Result<std::int64_t> Query::run_counted() {
  if (!stmt_) return fail(stmt_.error());
  if (auto done = stmt_->run(); !done) return fail(done.error());
  // The count belongs to the connection, so it is read before another statement can replace it.
  return conn_->changes();
}

Result<std::optional<std::int64_t>> Query::int64() {
  if (!stmt_) return fail(stmt_.error());
  auto more = stmt_->step();
  if (!more) return fail(more.error());
  if (!*more || stmt_->is_null(0)) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{stmt_->column_int64(0)};
}

}  // namespace velmora::database
