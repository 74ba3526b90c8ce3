/*
 * Answers the settings store's questions about providers by making a temporary ProviderStore over
 * the shared database for each call and passing it the tool as text.
 */
#include "database/provider_directory.hpp"

#include "database/dao/providers.hpp"
#include "database/database.hpp"
#include "records/provider.hpp"

namespace velmora::database {

core::Result<bool> DatabaseProviderDirectory::has_provider(records::AppType app, std::string_view id) {
  auto provider = ProviderStore(db_).get_provider_by_id(id, records::as_str(app));
  if (!provider) return std::unexpected(provider.error());
  // An absent provider is a successful false, not an error.
  return provider->has_value();
}

core::Result<std::optional<std::string>> DatabaseProviderDirectory::current_provider_id(records::AppType app) {
  return ProviderStore(db_).get_current_provider_id(records::as_str(app));
}

}  // namespace velmora::database
