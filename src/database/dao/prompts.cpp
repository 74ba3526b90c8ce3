// The system prompts, kept per tool: the same prompt id may exist once for
// each tool.

#include "database/dao/prompts.hpp"

#include "base/result.hpp"
#include "records/mcp_prompt_skill.hpp"

namespace velmora::database {

// Loads, saves and deletes system prompts, with each call bound to one tool by app_type. The load
// walks the rows oldest first into an ordered map keyed by prompt id, and hands the map on only
// when the whole walk succeeded. A save replaces a conflicting row whole, and a delete must match
// both id and tool, so the same id under another tool stays.
Result<PromptMap> PromptStore::get_prompts(std::string_view app_type) const {
  return with_lock([&](Connection& conn) {
    PromptMap prompts;
    auto done = Query(conn,
                      "SELECT id, name, content, description, enabled, created_at, updated_at FROM prompts "
                      "WHERE app_type = ?1 ORDER BY created_at ASC, id ASC",
                      app_type)
                    .each([&](RowReader& row) {
                      // Braces evaluate their elements left to right, so this list must stay in
                      // the order of the SELECT.
                      records::Prompt prompt{row.text(),          row.text(),    row.text(),
                                             row.optional_text(), row.boolean(), row.optional_int64(),
                                             row.optional_int64()};
                      // Copied first, because the prompt that holds the id is moved into the map.
                      std::string id = prompt.id;
                      prompts.insert_or_assign(std::move(id), std::move(prompt));
                    });
    return base::then(std::move(done), [&] { return std::move(prompts); });
  });
}

Result<void> PromptStore::save_prompt(std::string_view app_type, const records::Prompt& prompt) const {
  return execute(
      "INSERT OR REPLACE INTO prompts (id, app_type, name, content, description, enabled, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      prompt.id, app_type, prompt.name, prompt.content, prompt.description, prompt.enabled, prompt.created_at,
      prompt.updated_at);
}

Result<void> PromptStore::delete_prompt(std::string_view app_type, std::string_view id) const {
  return execute("DELETE FROM prompts WHERE id = ?1 AND app_type = ?2", id, app_type);
}

}  // namespace velmora::database
