/*
 * Builds the SQL fragments that let statements cover the per-tool enable columns without naming
 * them by hand. The column list and the assignments walk the same tools' table and skip tools
 * without a column, so their orders agree. A compile-time check stops the build when a column is
 * missing from either CREATE statement.
 */
#include "database/dao/tool_columns.hpp"

#include "database/schema_sql.hpp"

namespace velmora::database {

namespace {

constexpr bool creates_enabled_columns(std::string_view create_sql) {
  for (const auto& tool : records::kTools)
    if (!tool.enabled_column.empty() && create_sql.find(tool.enabled_column) == std::string_view::npos) return false;
  return true;
}

// A tool given an enable column needs it in both tables (and a migration
// that adds it to older databases).
static_assert(creates_enabled_columns(sql::kCreateMcpServers) && creates_enabled_columns(sql::kCreateSkills));

}  // namespace

std::string dao::enabled_columns() {
  std::string out;
  for (const auto& tool : records::kTools) {
    if (tool.enabled_column.empty()) continue;
    if (!out.empty()) out += ", ";
    out += tool.enabled_column;
  }
  return out;
}

std::string dao::enabled_assignments(int first) {
  std::string out;
  for (const auto& tool : records::kTools) {
    if (tool.enabled_column.empty()) continue;
    if (!out.empty()) out += ", ";
    out += tool.enabled_column;
    out += " = ?";
    // The number advances only for tools that have a column, so the parameters stay consecutive.
    out += std::to_string(first++);
  }
  return out;
}

std::string dao::parameters(int first, int last) {
  std::string out;
  for (int i = first; i <= last; ++i) {
    if (i != first) out += ", ";
    out += '?';
    out += std::to_string(i);
  }
  return out;
}

}  // namespace velmora::database
