// Saved profiles and the current profile of each scope.

#include "database/dao/profiles.hpp"

#include "base/result.hpp"
#include "database/dao/settings.hpp"

namespace velmora::database {

namespace {

// Keeps saved profiles as rows of one table and the current profile of each scope as a settings
// value. The reads run a query under the store's lock and decode rows through read_profile, while
// the current-profile calls go to a SettingsStore on the same database. The two parts meet only in
// the profile id: deleting a profile does not touch the settings, so a scope may still name an id
// that get_profile no longer finds.
constexpr std::string_view kColumns = "id, name, payload, sort_order, created_at, updated_at";

std::string current_profile_key(std::string_view scope) { return "current_profile_id_" + std::string(scope); }

// Takes the columns by position, so these calls must follow the order of kColumns.
ProfileRow read_profile(RowReader& row) {
  ProfileRow p;
  p.id = row.text();
  p.name = row.text();
  p.payload = row.text();
  p.sort_order = row.optional_int64();
  p.created_at = row.optional_int64();
  p.updated_at = row.optional_int64();
  return p;
}

}  // namespace

Result<std::optional<ProfileRow>> ProfileStore::get_profile(std::string_view id) const {
  return with_lock([&](Connection& conn) {
    return Query(conn, "SELECT " + std::string(kColumns) + " FROM profiles WHERE id = ?1", id).first(read_profile);
  });
}

Result<std::vector<ProfileRow>> ProfileStore::get_all_profiles() const {
  return with_lock([&](Connection& conn) {
    // "sort_order IS NULL" is 0 for a row with an order and 1 without, which moves the unordered
    // rows to the end; SQLite would otherwise sort nulls first.
    return Query(conn, "SELECT " + std::string(kColumns) +
                           " FROM profiles ORDER BY sort_order IS NULL, sort_order, created_at, id")
        .all(read_profile);
  });
}

Result<void> ProfileStore::save_profile(const ProfileRow& profile) const {
  // A conflicting row is replaced whole, so an empty created_at in the record also clears the
  // stored one.
  return execute(
      "INSERT OR REPLACE INTO profiles (id, name, payload, sort_order, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      profile.id, profile.name, profile.payload, profile.sort_order, profile.created_at, profile.updated_at);
}

Result<bool> ProfileStore::delete_profile(std::string_view id) const {
  return execute_changed_any("DELETE FROM profiles WHERE id = ?1", id);
}

Result<std::optional<std::string>> ProfileStore::get_current_profile_id(std::string_view scope) const {
  return SettingsStore(database()).get_setting(current_profile_key(scope));
}

Result<void> ProfileStore::set_current_profile_id(std::string_view scope, const std::optional<std::string>& id) const {
  SettingsStore settings(database());
  // No id means the setting is removed, not stored as empty text.
  if (id) return settings.set_setting(current_profile_key(scope), *id);
  return settings.delete_setting(current_profile_key(scope));
}

}  // namespace velmora::database
