#pragma once
// Saved profiles (the `profiles` table) and the current profile of each
// scope (a settings value).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/dao/store.hpp"

namespace velmora::database {

// One saved profile (a row of `profiles`). `payload` is kept as the JSON
// text the profile service gave.
struct ProfileRow {
  std::string id;
  std::string name;
  std::string payload;
  std::optional<std::int64_t> sort_order;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;
  friend bool operator==(const ProfileRow&, const ProfileRow&) = default;
};

class ProfileStore : public Store {
 public:
  using Store::Store;

  Result<std::optional<ProfileRow>> get_profile(std::string_view id) const;
  // By sort order (rows without one last), then creation time and id.
  Result<std::vector<ProfileRow>> get_all_profiles() const;
  Result<void> save_profile(const ProfileRow& profile) const;
  // True when a row was deleted.
  Result<bool> delete_profile(std::string_view id) const;
  Result<std::optional<std::string>> get_current_profile_id(std::string_view scope) const;
  Result<void> set_current_profile_id(std::string_view scope, const std::optional<std::string>& id) const;
};

}  // namespace velmora::database
