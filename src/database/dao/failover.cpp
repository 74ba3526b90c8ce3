// A tool's failover queue: the providers flagged `in_failover_queue`, in
// sort-index order. It has no table of its own.

#include "database/dao/failover.hpp"

#include "base/log.hpp"
#include "base/result.hpp"
#include "database/dao/providers.hpp"
#include "database/dao/rows.hpp"
#include "database/messages.hpp"
#include "records/provider.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::database {

// Keeps a tool's failover queue as a flag on its provider rows, so listing, joining and leaving
// are statements on `providers` filtered by `app_type`. Joining only sets the flag, while leaving
// clears it and also deletes the provider's health row. The queue and the list of available
// providers split the same rows by that flag, so flipping it moves a provider from one to the
// other.
Result<std::vector<records::FailoverQueueItem>> FailoverStore::get_failover_queue(std::string_view app_type) const {
  return with_lock([&](Connection& conn) {
    // A provider without a sort index sorts as 999999, so indexes 7, null and 2 come out as 2, 7,
    // null; equal keys fall back to the id, which keeps the order stable.
    return Query(conn,
                 "SELECT id, name, sort_index, notes FROM providers WHERE app_type = ?1 AND in_failover_queue = 1 "
                 "ORDER BY COALESCE(sort_index, 999999), id ASC",
                 app_type)
        .all([](RowReader& row) {
          records::FailoverQueueItem item;
          item.provider_id = row.text();
          item.provider_name = row.text();
          item.sort_index = row.next(dao::get_optional_usize);
          item.provider_notes = row.optional_text();
          return item;
        });
  });
}

Result<void> FailoverStore::add_to_failover_queue(std::string_view app_type, std::string_view provider_id) const {
  return execute("UPDATE providers SET in_failover_queue = 1 WHERE id = ?1 AND app_type = ?2", provider_id, app_type);
}

Result<void> FailoverStore::remove_from_failover_queue(std::string_view app_type, std::string_view provider_id) const {
  auto removed = with_lock([&](Connection& conn) {
    return base::sequence(
        [&] {
          return Query(conn, "UPDATE providers SET in_failover_queue = 0 WHERE id = ?1 AND app_type = ?2", provider_id,
                       app_type)
              .run();
        },
        // A provider leaving the queue starts over with a clean health record.
        [&] {
          return Query(conn, "DELETE FROM provider_health WHERE provider_id = ?1 AND app_type = ?2", provider_id,
                       app_type)
              .run();
        });
  });
  // Logged only after the removal has succeeded; a failure goes to the caller without this entry.
  return base::then(std::move(removed), [&] {
    base::log::info(msg::kFailoverTarget, msg::fill(msg::kRemovedFromFailoverQueue, {provider_id, app_type}));
  });
}

Result<std::vector<records::Provider>> FailoverStore::get_available_providers_for_failover(
    std::string_view app_type) const {
  // The map arrives by value, so its providers can be moved out instead of copied; walking it
  // front to back keeps its order.
  return base::then(ProviderStore(database()).get_all_providers(app_type), [](ProviderMap all) {
    std::vector<records::Provider> available;
    for (auto& [id, provider] : all)
      if (!provider.in_failover_queue) available.push_back(std::move(provider));
    return available;
  });
}

}  // namespace velmora::database
