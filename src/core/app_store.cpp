/*
 * Reads and rewrites a small JSON key-value file whose one key used here names another data
 * directory, and applies that choice to the process-wide override. The setter changes the file
 * under a mutex and then calls the loader, so the override takes its value from what was saved.
 * The loader opens the store afresh on each call, and a value has to pass its checks before it
 * takes effect. Code that computes the data directory has to run after the loader to see the
 * choice.
 */
#include "core/app_store.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/settings_store.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace velmora::core {

namespace fs = std::filesystem;
namespace msg = base::msg;
namespace log = base::log;

namespace {

constexpr std::string_view kAppStoreTarget = "zembra_lib::app_store";

// Writers of the store file run one at a time.
std::mutex& store_write_mutex() {
  static std::mutex m;
  return m;
}

// One component of the data directory's own name, ASCII case ignored. The
// data directory is `.velmora`; `.zembra` is refused as well.
bool is_data_dir_name(std::string_view component) {
  // The whole component is compared, so ".Velmora" matches and ".velmora-old" does not.
  std::string lowered = base::ascii_lowercase(component);
  return lowered == ".zembra" || lowered == ".velmora";
}

}  // namespace

std::expected<JsonStore, std::string> JsonStore::open(const fs::path& file) {
  JsonStore store;
  store.file_ = file;
  std::error_code ec;
  // An absent file gives an empty store that already knows its path, so a later save can create
  // it.
  if (!fs::exists(file, ec)) return store;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + base::path_display(file));
  std::string text(std::istreambuf_iterator<char>(in), {});
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error().to_string());
  if (!value->is_object()) return std::unexpected("the store file does not hold a JSON object");
  store.values_ = std::move(value->as_object());
  return store;
}

std::expected<void, std::string> JsonStore::save() const {
  // The write goes through a temporary file and a rename, so a reader sees the old or the new
  // content, not a part.
  auto written = write_text_file(file_, json::write_pretty(values_));
  if (!written) return std::unexpected(written.error().to_string());
  return {};
}

fs::path app_store_dir() {
  fs::path base_dir;
  // Only an absolute path counts; an unset, empty or relative value falls back to ".config" under
  // the home directory.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && xdg[0] == '/') {
    base_dir = xdg;
  } else {
    base_dir = os_home_dir().value_or(fs::path(".")) / ".config";
  }
  return base_dir / kAppIdentifier;
}

fs::path app_store_path() { return app_store_dir() / kAppStoreFileName; }

std::optional<fs::path> load_app_config_dir_from_store(const fs::path& store_file) {
  std::optional<fs::path> result;
  auto store = JsonStore::open(store_file);
  if (!store) {
    log::warn(kAppStoreTarget, msg::fill(msg::kStoreOpenFailedWarn, {store.error()}));
  } else if (const auto* value = store->get(kAppConfigDirOverrideKey)) {
    if (!value->is_string()) {
      log::warn(kAppStoreTarget, msg::fill(msg::kStoreWrongType, {kAppConfigDirOverrideKey}));
    } else {
      std::string_view trimmed = base::trim(std::string_view(value->as_string()));
      if (!trimmed.empty()) {
        // The tilde is expanded before the checks, so they see the real path.
        fs::path path = expand_tilde_path(trimmed);
        bool inside = false;
        // A match at any depth refuses the path: "/home/u/.velmora/data" fails on its third name.
        for (const auto& component : path) inside = inside || is_data_dir_name(base::utf8_lossy(component.native()));
        std::error_code ec;
        if (inside) {
          log::warn(kAppStoreTarget, msg::fill(msg::kStoreInsideDataDir, {base::path_display(path)}));
        } else if (!fs::exists(path, ec)) {
          log::warn(kAppStoreTarget, msg::fill(msg::kStoreDirMissing, {base::path_display(path)}));
        } else {
          log::info(kAppStoreTarget, msg::fill(msg::kStoreDirUsed, {base::path_display(path)}));
          result = path;
        }
      }
    }
  }
  // Reached on every outcome: a refused, blank or absent value passes none and so clears an
  // earlier override.
  set_app_config_dir_override(result);
  return result;
}

std::optional<fs::path> migrate_app_config_dir_from_store(const fs::path& store_file) {
  log::info(kAppStoreTarget, msg::kStoreMigrationRemoved);
  return load_app_config_dir_from_store(store_file);
}

base::Result<void> set_app_config_dir_in_store(std::optional<std::string_view> dir, const fs::path& store_file) {
  {
    // Held from open to save, so that two writers cannot start from the same content and lose
    // one's change. The block ends before the reload, which takes no lock.
    std::lock_guard lock(store_write_mutex());
    auto store = JsonStore::open(store_file);
    if (!store) return std::unexpected(base::AppError::message(msg::fill(msg::kStoreOpenFailed, {store.error()})));
    std::string_view trimmed = dir ? base::trim(*dir) : std::string_view{};
    if (!trimmed.empty()) {
      // The text is stored trimmed but unexpanded: " ~/work " is kept as "~/work".
      store->set(kAppConfigDirOverrideKey, boost::json::string(trimmed));
      log::info(kAppStoreTarget, msg::fill(msg::kStoreDirWritten, {trimmed}));
    } else {
      store->remove(kAppConfigDirOverrideKey);
      log::info(kAppStoreTarget, msg::kStoreDirDeleted);
    }
    if (auto saved = store->save(); !saved)
      return std::unexpected(base::AppError::message(msg::fill(msg::kStoreSaveFailed, {saved.error()})));
  }
  // The result is dropped: a saved path that the loader refuses still counts as success here, but
  // is not in force.
  load_app_config_dir_from_store(store_file);
  return {};
}

}  // namespace velmora::core
