// Providers shared by several tools, read from one settings value.

#include "database/dao/universal_providers.hpp"

#include "base/result.hpp"
#include "database/messages.hpp"
#include "database/schema.hpp"
#include "records/io.hpp"
#include "records/provider.hpp"

namespace velmora::database {

Result<UniversalProviders> UniversalProviderStore::get_all_universal_providers() const {
  // The lock is held only while the text is fetched; parsing happens after it is released.
  auto stored = with_lock([&](Connection& conn) -> Result<std::optional<std::string>> {
    auto stmt = conn.prepare("SELECT value FROM settings WHERE key = ?");
    if (!stmt) return std::unexpected(map_sqlite_error(stmt.error()));
    // No row, a NULL or another kind of value: nothing is stored.
    auto value = query_text_value(*stmt, "universal_providers");
    return value ? std::optional<std::string>(std::move(*value)) : std::nullopt;
  });
  return base::then(std::move(stored), [](const std::optional<std::string>& text) -> Result<UniversalProviders> {
    // Nothing stored gives an empty map, not an error. Text that does not parse fails the whole
    // read, so one malformed value hides all providers.
    if (!text) return UniversalProviders{};
    auto parsed = records::from_text<records::UniversalProviderMap>(*text);
    if (!parsed)
      return std::unexpected(
          AppError::database(msg::fill(msg::kParseUniversalProvidersFailed, {parsed.error().to_string()})));
    UniversalProviders out;
    for (auto& [id, provider] : *parsed) out.insert_or_assign(id, std::move(provider));
    return out;
  });
}

Result<std::optional<records::UniversalProvider>> UniversalProviderStore::get_universal_provider(
    std::string_view id) const {
  // A single lookup reads and parses the complete map, so it fails whenever the full read does. An
  // unknown id is a success with an empty optional.
  return base::then(get_all_universal_providers(), [&](UniversalProviders all) {
    auto it = all.find(std::string(id));
    // The map belongs to this lambda, so the provider can be moved out of it without a copy.
    return it == all.end() ? std::optional<records::UniversalProvider>{} : std::optional{std::move(it->second)};
  });
}

}  // namespace velmora::database
