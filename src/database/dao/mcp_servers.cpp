// The MCP server definitions with one enable flag per tool.

#include "database/dao/mcp_servers.hpp"

#include <boost/json/array.hpp>

#include "base/result.hpp"
#include "database/dao/rows.hpp"
#include "database/dao/tool_columns.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "records/mcp_prompt_skill.hpp"

namespace velmora::database {

// Translates between `McpServer` records and `mcp_servers` rows, with the specification and the
// tags held as compact JSON text and each tool's enable flag in a column of its own. The insert,
// the select and `read_server` depend on one shared column order: seven fixed columns, then the
// flags. Writing serializes the JSON fields, and reading parses them leniently, so one damaged
// field does not make the whole list fail.
std::string dao::tags_text(const std::vector<std::string>& tags) {
  boost::json::array array;
  for (const auto& tag : tags) array.emplace_back(tag);
  return json::write_compact(array);
}

namespace {

// A damaged tag list reads as no tags rather than hiding the server.
std::vector<std::string> lenient_tags(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> tags;
  for (const auto& item : parsed->get_array()) {
    // One entry that is not a string discards the whole list: `["a", 1]` reads as no tags, not as
    // "a" alone.
    if (!item.is_string()) return {};
    tags.emplace_back(item.get_string());
  }
  return tags;
}

// Each read takes the next column, so these calls must stay in the order of the select in
// `get_all_mcp_servers`.
records::McpServer read_server(RowReader& row) {
  records::McpServer s;
  s.id = row.text();
  s.name = row.text();
  std::string config = row.text();
  s.description = row.optional_text();
  s.homepage = row.optional_text();
  s.docs = row.optional_text();
  std::string tags = row.text();
  dao::read_enabled_flags(row, s.apps);
  // After a failed column read the texts may be incomplete, so the record goes back part filled
  // and nothing is parsed.
  if (!row.ok()) return s;
  // A specification that no longer parses reads as null.
  auto server = json::parse(config);
  s.server = server ? std::move(*server) : boost::json::value();
  s.tags = lenient_tags(tags);
  return s;
}

}  // namespace

// Built once, on first use. The parameter count is the seven fixed columns plus one per flag tool,
// so five tools would give 12; a new fixed column must raise the 7 as well.
const std::string& dao::mcp_server_insert_sql() {
  static const std::string sql =
      "INSERT OR REPLACE INTO mcp_servers (id, name, server_config, description, homepage, docs, tags, " +
      enabled_columns() + ") VALUES (" + parameters(1, 7 + static_cast<int>(records::kFlagToolCount)) + ")";
  return sql;
}

// The arguments bind by position, so they follow the insert's column list, with the flag values
// last.
Result<void> McpStore::save_mcp_server(const records::McpServer& server) const {
  return execute(dao::mcp_server_insert_sql(), server.id, server.name, json::write_compact(server.server),
                 server.description, server.homepage, server.docs, dao::tags_text(server.tags), server.apps.values());
}

Result<void> McpStore::delete_mcp_server(std::string_view id) const {
  return execute("DELETE FROM mcp_servers WHERE id = ?1", id);
}

Result<McpServerMap> McpStore::get_all_mcp_servers() const {
  return with_lock([&](Connection& conn) {
    McpServerMap servers;
    static const std::string select = "SELECT id, name, server_config, description, homepage, docs, tags, " +
                                      dao::enabled_columns() + " FROM mcp_servers ORDER BY name ASC, id ASC";
    auto done = Query(conn, select).each([&](RowReader& row) {
      records::McpServer server = read_server(row);
      // The key is copied first because the record, its own id included, is moved into the map on
      // the next line.
      std::string id = server.id;
      servers.insert_or_assign(std::move(id), std::move(server));
    });
    // The map is handed over only if the whole walk succeeded; a failure part way returns the
    // error, not a shortened list.
    return base::then(std::move(done), [&] { return std::move(servers); });
  });
}

Result<bool> McpStore::is_mcp_table_empty() const {
  return with_lock([&](Connection& conn) {
    return base::then(Query(conn, "SELECT COUNT(*) FROM mcp_servers").int64(),
                      [](std::optional<std::int64_t> count) { return count.value_or(0) == 0; });
  });
}

}  // namespace velmora::database
