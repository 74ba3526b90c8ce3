// Providers shared by several tools, read from one settings value.

#include "database/database.hpp"
#include "database/messages.hpp"
#include "database/schema.hpp"
#include "records/io.hpp"
#include "records/provider.hpp"

namespace velmora::database {

Result<UniversalProviders> Database::get_all_universal_providers() {
  std::string text;
  {
    auto guard = lock();
    if (!guard) return std::unexpected(guard.error());
    auto stmt = guard->conn().prepare("SELECT value FROM settings WHERE key = ?");
    if (!stmt) return std::unexpected(map_sqlite_error(stmt.error()));
    // No row, a NULL or another kind of value: nothing is stored.
    auto value = query_text_value(*stmt, "universal_providers");
    if (!value) return UniversalProviders{};
    text = std::move(*value);
  }
  auto parsed = records::from_text<records::UniversalProviderMap>(text);
  if (!parsed)
    return std::unexpected(
        AppError::database(msg::fill(msg::kParseUniversalProvidersFailed, {parsed.error().to_string()})));
  UniversalProviders out;
  for (auto& [id, provider] : *parsed) out.insert_or_assign(id, std::move(provider));
  return out;
}

Result<std::optional<records::UniversalProvider>> Database::get_universal_provider(std::string_view id) {
  auto all = get_all_universal_providers();
  if (!all) return std::unexpected(all.error());
  auto it = all->find(std::string(id));
  if (it == all->end()) return std::optional<records::UniversalProvider>{};
  return std::optional<records::UniversalProvider>{it->second};
}

}  // namespace velmora::database
