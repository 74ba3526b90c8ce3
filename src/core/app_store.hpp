#pragma once
// The data-directory override: the user's choice of another data directory,
// kept in the small key-value file `app_paths.json` outside the data
// directory ($XDG_CONFIG_HOME/com.velmora.desktop/, by default under
// ~/.config), and loaded into the process-wide override before anything
// computes the data directory.

#include <boost/json/object.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"

namespace velmora::core {

inline constexpr std::string_view kAppStoreFileName = "app_paths.json";
inline constexpr std::string_view kAppConfigDirOverrideKey = "app_config_dir_override";
inline constexpr std::string_view kAppIdentifier = "com.velmora.desktop";

// A JSON object kept in one file, with get, set, delete and save. A missing
// file is an empty store.
class JsonStore {
 public:
  // Fails with the reason's text when the file exists but cannot be read or
  // does not hold a JSON object.
  static std::expected<JsonStore, std::string> open(const std::filesystem::path& file);

  const boost::json::value* get(std::string_view key) const { return values_.if_contains(key); }
  void set(std::string_view key, boost::json::value value) { values_[key] = std::move(value); }
  bool remove(std::string_view key) { return values_.erase(key) > 0; }
  const boost::json::object& values() const { return values_; }
  const std::filesystem::path& file() const { return file_; }

  // Writes the object atomically (pretty, keys in their order).
  std::expected<void, std::string> save() const;

 private:
  std::filesystem::path file_;
  boost::json::object values_;
};

// The folder of the application's own small store files.
std::filesystem::path app_store_dir();
std::filesystem::path app_store_path();  // app_paths.json in it

// `expand_tilde_path` (the system's home directory) applied to `text`.
// Reads the override from the store, checks it, puts the result into the
// process-wide override and returns it. Never fails: problems are logged
// and clear the override.
std::optional<std::filesystem::path> load_app_config_dir_from_store(
    const std::filesystem::path& store_file = app_store_path());

// The start-up step that once moved the override: now it only says so and
// loads the override again.
std::optional<std::filesystem::path> migrate_app_config_dir_from_store(
    const std::filesystem::path& store_file = app_store_path());

// Stores the trimmed text (or deletes the key when it is absent or blank),
// saves the store, then loads it again.
base::Result<void> set_app_config_dir_in_store(std::optional<std::string_view> dir,
                                               const std::filesystem::path& store_file = app_store_path());

}  // namespace velmora::core
