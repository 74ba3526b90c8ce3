// The system prompts, kept per tool: the same prompt id may exist once for
// each tool.

#include "database/dao/rows.hpp"
#include "database/database.hpp"
#include "records/mcp_prompt_skill.hpp"

namespace velmora::database {

using dao::sql_failure;

Result<PromptMap> Database::get_prompts(std::string_view app_type) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto stmt = guard->conn().prepare(
      "SELECT id, name, content, description, enabled, created_at, updated_at FROM prompts WHERE app_type = ?1 "
      "ORDER BY created_at ASC, id ASC");
  if (!stmt) return sql_failure(stmt.error());
  stmt->bind(1, app_type);
  PromptMap prompts;
  for (;;) {
    auto more = stmt->step();
    if (!more) return sql_failure(more.error());
    if (!*more) return prompts;
    auto id = stmt->get_text(0);
    if (!id) return sql_failure(id.error());
    auto name = stmt->get_text(1);
    if (!name) return sql_failure(name.error());
    auto content = stmt->get_text(2);
    if (!content) return sql_failure(content.error());
    auto description = stmt->get_optional_text(3);
    if (!description) return sql_failure(description.error());
    auto enabled = stmt->get_bool(4);
    if (!enabled) return sql_failure(enabled.error());
    auto created = stmt->get_optional_int64(5);
    if (!created) return sql_failure(created.error());
    auto updated = stmt->get_optional_int64(6);
    if (!updated) return sql_failure(updated.error());
    records::Prompt prompt{*id,      std::move(*name), std::move(*content), std::move(*description),
                           *enabled, *created,         *updated};
    prompts.insert_or_assign(std::move(*id), std::move(prompt));
  }
}

Result<void> Database::save_prompt(std::string_view app_type, const records::Prompt& prompt) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute(
          "INSERT OR REPLACE INTO prompts (id, app_type, name, content, description, enabled, created_at, "
          "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
          prompt.id, app_type, prompt.name, prompt.content, prompt.description, prompt.enabled, prompt.created_at,
          prompt.updated_at);
      !done)
    return sql_failure(done.error());
  return {};
}

Result<void> Database::delete_prompt(std::string_view app_type, std::string_view id) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute("DELETE FROM prompts WHERE id = ?1 AND app_type = ?2", id, app_type); !done)
    return sql_failure(done.error());
  return {};
}

}  // namespace velmora::database
