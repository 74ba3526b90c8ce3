#pragma once
// The database as the settings store's current-provider lookup needs it:
// whether a provider still exists, and which one the database marks
// current.

#include "core/settings_store.hpp"

namespace velmora::database {

class Database;

class DatabaseProviderDirectory final : public core::ProviderDirectory {
 public:
  explicit DatabaseProviderDirectory(Database& db) : db_(db) {}
  core::Result<bool> has_provider(records::AppType app, std::string_view id) override;
  core::Result<std::optional<std::string>> current_provider_id(records::AppType app) override;

 private:
  Database& db_;
};

}  // namespace velmora::database
