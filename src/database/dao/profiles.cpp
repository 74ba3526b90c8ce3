// Saved profiles and the current profile of each scope.

#include "database/database.hpp"

namespace velmora::database {

namespace {

constexpr std::string_view kColumns = "id, name, payload, sort_order, created_at, updated_at";

std::string current_profile_key(std::string_view scope) { return "current_profile_id_" + std::string(scope); }

SqlResult<ProfileRow> map_profile_row(const Statement& stmt) {
  ProfileRow row;
  auto id = stmt.get_text(0);
  if (!id) return std::unexpected(id.error());
  auto name = stmt.get_text(1);
  if (!name) return std::unexpected(name.error());
  auto payload = stmt.get_text(2);
  if (!payload) return std::unexpected(payload.error());
  auto sort_order = stmt.get_optional_int64(3);
  if (!sort_order) return std::unexpected(sort_order.error());
  auto created_at = stmt.get_optional_int64(4);
  if (!created_at) return std::unexpected(created_at.error());
  auto updated_at = stmt.get_optional_int64(5);
  if (!updated_at) return std::unexpected(updated_at.error());
  row.id = std::move(*id);
  row.name = std::move(*name);
  row.payload = std::move(*payload);
  row.sort_order = *sort_order;
  row.created_at = *created_at;
  row.updated_at = *updated_at;
  return row;
}

}  // namespace

Result<std::optional<ProfileRow>> Database::get_profile(std::string_view id) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto stmt = guard->conn().prepare("SELECT " + std::string(kColumns) + " FROM profiles WHERE id = ?1");
  if (!stmt) return std::unexpected(map_sqlite_error(stmt.error()));
  stmt->bind(1, id);
  auto more = stmt->step();
  if (!more) return std::unexpected(map_sqlite_error(more.error()));
  if (!*more) return std::optional<ProfileRow>{};
  auto row = map_profile_row(*stmt);
  if (!row) return std::unexpected(map_sqlite_error(row.error()));
  return std::optional<ProfileRow>{std::move(*row)};
}

Result<std::vector<ProfileRow>> Database::get_all_profiles() {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto stmt = guard->conn().prepare("SELECT " + std::string(kColumns) +
                                    " FROM profiles ORDER BY sort_order IS NULL, sort_order, created_at, id");
  if (!stmt) return std::unexpected(map_sqlite_error(stmt.error()));
  std::vector<ProfileRow> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(map_sqlite_error(more.error()));
    if (!*more) return rows;
    auto row = map_profile_row(*stmt);
    if (!row) return std::unexpected(map_sqlite_error(row.error()));
    rows.push_back(std::move(*row));
  }
}

Result<void> Database::save_profile(const ProfileRow& profile) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute(
          "INSERT OR REPLACE INTO profiles (id, name, payload, sort_order, created_at, updated_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
          profile.id, profile.name, profile.payload, profile.sort_order, profile.created_at, profile.updated_at);
      !done)
    return std::unexpected(map_sqlite_error(done.error()));
  return {};
}

Result<bool> Database::delete_profile(std::string_view id) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute("DELETE FROM profiles WHERE id = ?1", id); !done)
    return std::unexpected(map_sqlite_error(done.error()));
  return guard->conn().changes() > 0;
}

Result<std::optional<std::string>> Database::get_current_profile_id(std::string_view scope) {
  return get_setting(current_profile_key(scope));
}

Result<void> Database::set_current_profile_id(std::string_view scope, const std::optional<std::string>& id) {
  if (id) return set_setting(current_profile_key(scope), *id);
  return delete_setting(current_profile_key(scope));
}

}  // namespace velmora::database
