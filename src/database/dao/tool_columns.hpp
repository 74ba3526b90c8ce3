#pragma once
// The per-tool enable columns of the MCP server and skill tables, derived
// from the tools' table: their names in listing order, the statements'
// pieces that name them, and the reading of the flags back.

#include <string>

#include "database/query.hpp"
#include "records/tools.hpp"

namespace velmora::database::dao {

// "enabled_claude, enabled_codex, ...".
std::string enabled_columns();
// "enabled_claude = ?first, enabled_codex = ?first+1, ...".
std::string enabled_assignments(int first);
// "?first, ?first+1, ..., ?last".
std::string parameters(int first, int last);

// Reads the enable columns, in their order, into a record's flags.
template <class Flags>
void read_enabled_flags(RowReader& row, Flags& flags) {
  for (records::AppType app : records::kFlagTools) flags.set_enabled_for(app, row.boolean());
}

}  // namespace velmora::database::dao
