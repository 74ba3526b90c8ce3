// A tool's failover queue: the providers flagged `in_failover_queue`, in
// sort-index order. It has no table of its own.

#include "base/log.hpp"
#include "database/dao/rows.hpp"
#include "database/database.hpp"
#include "database/messages.hpp"
#include "records/provider.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::database {

using dao::sql_failure;

Result<std::vector<records::FailoverQueueItem>> Database::get_failover_queue(std::string_view app_type) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto stmt = guard->conn().prepare(
      "SELECT id, name, sort_index, notes FROM providers WHERE app_type = ?1 AND in_failover_queue = 1 "
      "ORDER BY COALESCE(sort_index, 999999), id ASC");
  if (!stmt) return sql_failure(stmt.error());
  stmt->bind(1, app_type);
  std::vector<records::FailoverQueueItem> queue;
  for (;;) {
    auto more = stmt->step();
    if (!more) return sql_failure(more.error());
    if (!*more) return queue;
    auto id = stmt->get_text(0);
    if (!id) return sql_failure(id.error());
    auto name = stmt->get_text(1);
    if (!name) return sql_failure(name.error());
    auto sort = dao::get_optional_usize(*stmt, 2);
    if (!sort) return sql_failure(sort.error());
    auto notes = stmt->get_optional_text(3);
    if (!notes) return sql_failure(notes.error());
    queue.push_back({std::move(*id), std::move(*name), *sort, std::move(*notes)});
  }
}

Result<void> Database::add_to_failover_queue(std::string_view app_type, std::string_view provider_id) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute("UPDATE providers SET in_failover_queue = 1 WHERE id = ?1 AND app_type = ?2",
                                        provider_id, app_type);
      !done)
    return sql_failure(done.error());
  return {};
}

Result<void> Database::remove_from_failover_queue(std::string_view app_type, std::string_view provider_id) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  Connection& conn = guard->conn();
  if (auto done = conn.execute("UPDATE providers SET in_failover_queue = 0 WHERE id = ?1 AND app_type = ?2",
                               provider_id, app_type);
      !done)
    return sql_failure(done.error());
  // A provider leaving the queue starts over with a clean health record.
  if (auto done = conn.execute("DELETE FROM provider_health WHERE provider_id = ?1 AND app_type = ?2", provider_id,
                               app_type);
      !done)
    return sql_failure(done.error());
  base::log::info(msg::kFailoverTarget, msg::fill(msg::kRemovedFromFailoverQueue, {provider_id, app_type}));
  return {};
}

Result<std::vector<records::Provider>> Database::get_available_providers_for_failover(std::string_view app_type) {
  auto all = get_all_providers(app_type);
  if (!all) return std::unexpected(all.error());
  std::vector<records::Provider> available;
  for (auto& [id, provider] : *all)
    if (!provider.in_failover_queue) available.push_back(std::move(provider));
  return available;
}

}  // namespace velmora::database
