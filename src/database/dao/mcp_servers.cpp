// The MCP server definitions with one enable flag per tool.

#include <boost/json/array.hpp>

#include "database/dao/rows.hpp"
#include "database/database.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "records/mcp_prompt_skill.hpp"

namespace velmora::database {

using dao::sql_failure;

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

SqlResult<records::McpServer> map_server_row(const Statement& stmt) {
  records::McpServer s;
  auto id = stmt.get_text(0);
  if (!id) return std::unexpected(id.error());
  auto name = stmt.get_text(1);
  if (!name) return std::unexpected(name.error());
  auto config = stmt.get_text(2);
  if (!config) return std::unexpected(config.error());
  auto description = stmt.get_optional_text(3);
  if (!description) return std::unexpected(description.error());
  auto homepage = stmt.get_optional_text(4);
  if (!homepage) return std::unexpected(homepage.error());
  auto docs = stmt.get_optional_text(5);
  if (!docs) return std::unexpected(docs.error());
  auto tags = stmt.get_text(6);
  if (!tags) return std::unexpected(tags.error());
  bool* flags[] = {&s.apps.claude, &s.apps.codex, &s.apps.gemini, &s.apps.grokbuild, &s.apps.opencode, &s.apps.hermes};
  for (int i = 0; i < 6; ++i) {
    auto flag = stmt.get_bool(7 + i);
    if (!flag) return std::unexpected(flag.error());
    *flags[i] = *flag;
  }
  s.id = std::move(*id);
  s.name = std::move(*name);
  // A specification that no longer parses reads as null.
  auto server = json::parse(*config);
  s.server = server ? std::move(*server) : boost::json::value();
  s.description = std::move(*description);
  s.homepage = std::move(*homepage);
  s.docs = std::move(*docs);
  s.tags = lenient_tags(*tags);
  return s;
}

}  // namespace

Result<void> Database::save_mcp_server(const records::McpServer& server) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  const auto& a = server.apps;
  if (auto done = guard->conn().execute(
          "INSERT OR REPLACE INTO mcp_servers (id, name, server_config, description, homepage, docs, tags, "
          "enabled_claude, enabled_codex, enabled_gemini, enabled_grokbuild, enabled_opencode, enabled_hermes) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
          server.id, server.name, json::write_compact(server.server), server.description, server.homepage,
          server.docs, dao::tags_text(server.tags), a.claude, a.codex, a.gemini, a.grokbuild, a.opencode, a.hermes);
      !done)
    return sql_failure(done.error());
  return {};
}

Result<void> Database::delete_mcp_server(std::string_view id) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute("DELETE FROM mcp_servers WHERE id = ?1", id); !done)
    return sql_failure(done.error());
  return {};
}

Result<McpServerMap> Database::get_all_mcp_servers() {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto stmt = guard->conn().prepare(
      "SELECT id, name, server_config, description, homepage, docs, tags, enabled_claude, enabled_codex, "
      "enabled_gemini, enabled_grokbuild, enabled_opencode, enabled_hermes FROM mcp_servers "
      "ORDER BY name ASC, id ASC");
  if (!stmt) return sql_failure(stmt.error());
  McpServerMap servers;
  for (;;) {
    auto more = stmt->step();
    if (!more) return sql_failure(more.error());
    if (!*more) return servers;
    auto server = map_server_row(*stmt);
    if (!server) return sql_failure(server.error());
    std::string id = server->id;
    servers.insert_or_assign(std::move(id), std::move(*server));
  }
}

}  // namespace velmora::database
