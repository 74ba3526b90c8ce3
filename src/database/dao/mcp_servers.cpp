// The MCP server definitions with one enable flag per tool.

#include "database/dao/mcp_servers.hpp"

#include <boost/json/array.hpp>

#include "base/result.hpp"
#include "database/dao/rows.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "records/mcp_prompt_skill.hpp"

namespace velmora::database {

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
    if (!item.is_string()) return {};
    tags.emplace_back(item.get_string());
  }
  return tags;
}

records::McpServer read_server(RowReader& row) {
  records::McpServer s;
  s.id = row.text();
  s.name = row.text();
  std::string config = row.text();
  s.description = row.optional_text();
  s.homepage = row.optional_text();
  s.docs = row.optional_text();
  std::string tags = row.text();
  for (bool* flag :
       {&s.apps.claude, &s.apps.codex, &s.apps.gemini, &s.apps.grokbuild, &s.apps.opencode, &s.apps.hermes})
    *flag = row.boolean();
  if (!row.ok()) return s;
  // A specification that no longer parses reads as null.
  auto server = json::parse(config);
  s.server = server ? std::move(*server) : boost::json::value();
  s.tags = lenient_tags(tags);
  return s;
}

}  // namespace

Result<void> McpStore::save_mcp_server(const records::McpServer& server) const {
  const auto& a = server.apps;
  return execute(
      "INSERT OR REPLACE INTO mcp_servers (id, name, server_config, description, homepage, docs, tags, "
      "enabled_claude, enabled_codex, enabled_gemini, enabled_grokbuild, enabled_opencode, "
      "enabled_hermes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
      server.id, server.name, json::write_compact(server.server), server.description, server.homepage, server.docs,
      dao::tags_text(server.tags), a.claude, a.codex, a.gemini, a.grokbuild, a.opencode, a.hermes);
}

Result<void> McpStore::delete_mcp_server(std::string_view id) const {
  return execute("DELETE FROM mcp_servers WHERE id = ?1", id);
}

Result<McpServerMap> McpStore::get_all_mcp_servers() const {
  return with_lock([&](Connection& conn) {
    McpServerMap servers;
    auto done = Query(conn,
                      "SELECT id, name, server_config, description, homepage, docs, tags, enabled_claude, "
                      "enabled_codex, enabled_gemini, enabled_grokbuild, enabled_opencode, enabled_hermes "
                      "FROM mcp_servers ORDER BY name ASC, id ASC")
                    .each([&](RowReader& row) {
                      records::McpServer server = read_server(row);
                      std::string id = server.id;
                      servers.insert_or_assign(std::move(id), std::move(server));
                    });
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
