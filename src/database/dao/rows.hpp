#pragma once
// Reads and binds shared by the stores of this folder.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "database/query.hpp"
#include "records/codec.hpp"

namespace velmora::database::dao {

// A sort index column: NULL is none, a negative value is out of range.
// Read with RowReader::next.
inline SqlResult<std::optional<records::Usize>> get_optional_usize(const Statement& stmt, int index) {
  auto value = stmt.get_optional_int64(index);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::optional<records::Usize>{};
  if (**value < 0)
    return std::unexpected(SqliteError{
        "Integer " + std::to_string(**value) + " is out of range at index " + std::to_string(index), SQLITE_RANGE});
  return std::optional<records::Usize>{records::Usize(static_cast<std::uint64_t>(**value))};
}

// A sort index as SQLite's signed integer; one beyond its range is refused
// rather than stored negative.
inline Result<std::optional<std::int64_t>> usize_param(const std::optional<records::Usize>& value) {
  if (!value) return std::optional<std::int64_t>{};
  if (value->value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(AppError::database("out of range integral type conversion attempted"));
  return std::optional<std::int64_t>{static_cast<std::int64_t>(value->value)};
}

// The stored form of an MCP server's tags: a compact JSON array of strings.
std::string tags_text(const std::vector<std::string>& tags);

// The statement that saves an MCP server. Its parameters: id, name,
// server_config, description, homepage, docs, tags, then the enable flags in
// column order (McpApps::values()).
const std::string& mcp_server_insert_sql();

}  // namespace velmora::database::dao
