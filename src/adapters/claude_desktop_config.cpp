/*
 * Locates Claude Desktop's files, edits them as JSON and reports their state. Paths are worked out
 * from the environment and the folders on disk at each call, so nothing is cached here. The edits
 * of the configuration and the catalogue read the existing object, change their own members and
 * write the whole object back, while the profile is built from scratch. Snapshots have to be taken
 * before the first write for a restore to bring the old files back. The status joins what the
 * files say with the stored settings and the URL the current provider should lead to.
 */
#include "adapters/claude_desktop_config.hpp"

#include <algorithm>
#include <cstdlib>

#include "adapters/claude_desktop_routes.hpp"
#include "adapters/live_files.hpp"
#include "base/unicode.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/settings_store.hpp"
#include "database/dao/providers.hpp"
#include "database/dao/settings.hpp"
#include "database/database.hpp"
#include "database/provider_directory.hpp"

namespace velmora::adapters {

namespace fs = std::filesystem;
namespace bj = boost::json;
using base::AppError;
using base::Result;

namespace {

// A missing list, an entry that is not an object and an id that is not text all count as "not
// listed" rather than as errors.
bool profile_listed(const bj::object& meta) {
  const auto* entries = meta.if_contains("entries");
  if (!entries || !entries->is_array()) return false;
  return std::any_of(entries->get_array().begin(), entries->get_array().end(), [](const bj::value& e) {
    const auto* object = e.if_object();
    const auto* id = object ? object->if_contains("id") : nullptr;
    return id && id->is_string() && id->get_string() == kClaudeDesktopProfileId;
  });
}

// A model name of the profile's list that is not a Claude model id.
bool has_stale_raw_model(const bj::object& profile) {
  const auto* models = profile.if_contains("inferenceModels");
  if (!models || !models->is_array()) return false;
  for (const auto& element : models->get_array()) {
    // An element is a bare name or an object with a `name`, the two forms
    // build_claude_desktop_profile writes. An object without a name gives a null pointer, which
    // the test below passes over.
    const bj::value* name = &element;
    if (const auto* object = element.if_object()) name = object->if_contains("name");
    if (name && name->is_string() && !is_claude_model_id(name->get_string())) return true;
  }
  return false;
}

}  // namespace

fs::path claude_desktop_local_dir() {
  const char* local = std::getenv("LOCALAPPDATA");
  // An empty value counts as unset; using it would make the paths relative to the working
  // directory.
  if (local && *local && base::is_valid_utf8(local)) return fs::path(local);
  return core::get_home_dir() / "AppData" / "Local";
}

// Case-sensitive test on the last path component: it must begin with "Claude", and "-3p" anywhere
// in it decides the kind. "Claude-3p-beta" matches only when is_3p is true, "Claude Beta" only
// when it is false.
bool is_claude_desktop_entry_name(const fs::path& entry, bool is_3p) {
  std::string name = entry.filename().native();
  if (!base::is_valid_utf8(name) || name.size() <= 5 || !name.starts_with("Claude")) return false;
  return (name.find("-3p") != std::string::npos) == is_3p;
}

std::optional<fs::path> find_claude_desktop_dir(const fs::path& local, bool is_3p) {
  fs::path candidate = local / (is_3p ? "Claude-3p" : "Claude");
  if (path_exists(candidate)) return candidate;
  std::error_code ec;
  fs::directory_iterator it(local, ec);
  // A parent that cannot be listed means no folder was found, not a failure;
  // get_claude_desktop_paths then falls back to the plain name.
  if (ec) return std::nullopt;
  std::vector<fs::path> kept;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // With the error-code overload an entry that cannot be examined is simply not a directory,
    // where the other overload would throw.
    std::error_code kind;
    if (fs::is_directory(it->path(), kind) && is_claude_desktop_entry_name(it->path(), is_3p)) kept.push_back(it->path());
  }
  if (kept.empty()) return std::nullopt;
  // Directories are listed in no fixed order, so the smallest path is taken to give the same
  // answer as long as the folders stay the same.
  return *std::min_element(kept.begin(), kept.end());
}

ClaudeDesktopPaths get_claude_desktop_paths() {
  fs::path local = claude_desktop_local_dir();
  // The fallback gives callers a path to write to even before either folder exists.
  fs::path claude = find_claude_desktop_dir(local, false).value_or(local / "Claude");
  fs::path claude_3p = find_claude_desktop_dir(local, true).value_or(local / "Claude-3p");
  fs::path library = claude_3p / "configLibrary";
  return {claude / "claude_desktop_config.json", claude_3p / "claude_desktop_config.json", library,
          library / (std::string(kClaudeDesktopProfileId) + ".json"), library / "_meta.json"};
}

fs::path get_claude_desktop_config_dir() { return get_claude_desktop_paths().config_library_dir; }

Result<bj::object> read_json_object_file(const fs::path& path) {
  if (!path_exists(path)) return bj::object();
  // A file that exists but cannot be read or parsed is an error, which stops the writers below
  // before they replace it. A root that parses as something else, such as an array, counts as
  // empty and is replaced by their next write.
  auto value = core::read_json_file(path);
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) return bj::object();
  return std::move(value->get_object());
}

Result<void> write_claude_desktop_deployment_mode(const fs::path& path, std::string_view mode) {
  auto object = read_json_object_file(path);
  if (!object) return std::unexpected(object.error());
  (*object)["deploymentMode"] = mode;
  return core::write_json_file(path, *object);
}

Result<void> write_claude_desktop_meta(const fs::path& meta_path, std::optional<std::string_view> applied_id) {
  auto meta = read_json_object_file(meta_path);
  if (!meta) return std::unexpected(meta.error());
  bj::array entries;
  if (const auto* old = meta->if_contains("entries"); old && old->is_array()) entries = old->get_array();
  auto ours = [](const bj::value& e) {
    const auto* object = e.if_object();
    const auto* id = object ? object->if_contains("id") : nullptr;
    return id && id->is_string() && id->get_string() == kClaudeDesktopProfileId;
  };
  // Our entry is dropped in both cases and appended again when applying, so repeated calls leave
  // one copy with the current name. Entries of other profiles keep their order.
  entries.erase(std::remove_if(entries.begin(), entries.end(), ours), entries.end());
  if (applied_id) {
    entries.push_back(bj::object{{"id", kClaudeDesktopProfileId}, {"name", kClaudeDesktopProfileName}});
    (*meta)["appliedId"] = *applied_id;
  } else if (const auto* applied = meta->if_contains("appliedId");
             applied && applied->is_string() && applied->get_string() == kClaudeDesktopProfileId) {
    // Our profile was the applied one, so the first remaining entry with a text id takes over: of
    // ours, A and B, A becomes applied. With none left the member is removed. When another profile
    // is applied, this branch is skipped and its id stays.
    std::optional<std::string> next;
    for (const auto& e : entries) {
      const auto* object = e.if_object();
      const auto* id = object ? object->if_contains("id") : nullptr;
      if (id && id->is_string()) {
        next = std::string(id->get_string());
        break;
      }
    }
    if (next) (*meta)["appliedId"] = *next;
    else meta->erase("appliedId");
  }
  (*meta)["entries"] = std::move(entries);
  return core::write_json_file(meta_path, *meta);
}

// No list and an empty list differ: without `models` the profile has no `inferenceModels` member,
// with an empty vector it has an empty array.
bj::object build_claude_desktop_profile(std::string_view base_url, std::string_view api_key,
                                        const std::optional<std::vector<records::ClaudeDesktopModelRoute>>& models) {
  bj::object profile;
  profile["coworkEgressAllowedHosts"] = bj::array{"*"};
  profile["disableDeploymentModeChooser"] = true;
  profile["inferenceGatewayApiKey"] = api_key;
  profile["inferenceGatewayAuthScheme"] = "bearer";
  profile["inferenceGatewayBaseUrl"] = base_url;
  if (models) {
    bj::array list;
    for (const auto& route : *models) {
      bool one_m = route.supports_1m.value_or(false);
      // A route with neither label nor 1M support shrinks to its bare name. One for
      // claude-opus-4-8 with 1M support and no label becomes an object with `name` and
      // `supports1m`; `labelOverride` is left out, not written as null.
      if (!route.label_override && !one_m) {
        list.emplace_back(route.model);
        continue;
      }
      bj::object element{{"name", route.model}};
      if (route.label_override) element["labelOverride"] = *route.label_override;
      if (one_m) element["supports1m"] = true;
      list.push_back(std::move(element));
    }
    profile["inferenceModels"] = std::move(list);
  }
  profile["inferenceProvider"] = "gateway";
  return profile;
}

Result<void> write_claude_desktop_profile(const fs::path& path, const bj::object& profile) {
  return core::write_json_file(path, profile, secret_file_options(path));
}

Result<FileSnapshot> take_file_snapshot(const fs::path& path) {
  FileSnapshot snapshot{path, std::nullopt, file_mode(path)};
  // Leaving the content unset is what later tells restore_file_snapshots to delete the file.
  if (!path_exists(path)) return snapshot;
  auto bytes = core::read_file_bytes(path);
  if (!bytes) return std::unexpected(AppError::io(path, bytes.error()));
  snapshot.content = std::move(*bytes);
  return snapshot;
}

Result<void> restore_file_snapshots(const std::vector<FileSnapshot>& snapshots) {
  for (const auto& snapshot : snapshots) {
    if (!snapshot.content) {
      if (auto removed = core::remove_file_if_exists(snapshot.path); !removed) return removed;
      continue;
    }
    // The folder may have gone since the snapshot was taken, and the write needs it.
    if (auto made = core::create_dir_all(snapshot.path.parent_path()); !made) return made;
    if (auto written = core::atomic_write(snapshot.path, *snapshot.content, core::WriteOptions{snapshot.mode}); !written)
      return written;
  }
  return {};
}

Result<bool> is_claude_desktop_route_enabled(database::Database& db) {
  auto value = database::SettingsStore(db).get_setting(kClaudeDesktopRouteEnabledKey);
  if (!value) return std::unexpected(value.error());
  // A missing setting is an empty optional, which compares unequal and gives false.
  return *value == std::optional<std::string>("true");
}

Result<ClaudeDesktopStatus> build_claude_desktop_status(database::Database& db, bool proxy_running) {
  ClaudeDesktopPaths paths = get_claude_desktop_paths();
  ClaudeDesktopStatus status;
  auto meta = read_json_object_file(paths.meta_path);
  // An unreadable catalogue does not fail the status: there is then no applied id, and the profile
  // file alone decides `configured`.
  if (meta) {
    if (const auto* applied = meta->if_contains("appliedId"); applied && applied->is_string())
      status.applied_id = std::string(applied->get_string());
  }
  status.configured = path_exists(paths.profile_path) || (meta && profile_listed(*meta));
  bj::object profile = read_json_object_file(paths.profile_path).value_or(bj::object());
  if (const auto* url = profile.if_contains("inferenceGatewayBaseUrl"); url && url->is_string())
    status.actual_base_url = std::string(url->get_string());
  status.stale_raw_models = has_stale_raw_model(profile);
  auto token = database::SettingsStore(db).get_setting(kGatewayTokenKey);
  // A failed read, a missing row and a blank token all report as not configured, whereas a failed
  // read of the route setting below ends the whole call with its error.
  status.gateway_token_configured = token && *token && !base::trim(**token).empty();
  auto route = is_claude_desktop_route_enabled(db);
  if (!route) return std::unexpected(route.error());
  status.route_enabled = *route;

  database::DatabaseProviderDirectory providers(db);
  std::optional<records::Provider> current;
  if (auto id = core::get_effective_current_provider(providers, records::AppType::ClaudeDesktop); id && *id) {
    if (auto found = database::ProviderStore(db).get_provider_by_id(**id, "claude-desktop"); found && *found) current = std::move(**found);
  }
  if (current && current->meta && current->meta->claude_desktop_mode == records::ClaudeDesktopMode::Proxy) {
    status.mode = "proxy";
    if (auto url = build_claude_desktop_proxy_url(db)) status.expected_base_url = std::move(*url);
    // Set when no route can be derived, for instance when the key or the model of each table entry
    // is blank.
    status.missing_route_mappings = !get_claude_desktop_model_routes(*current);
  } else if (current) {
    // A provider without metadata or without a mode lands here too: whatever is not Proxy is
    // treated as direct.
    status.mode = "direct";
    if (auto credentials = get_claude_desktop_direct_credentials(*current))
      status.expected_base_url = std::move(credentials->first);
  }
  status.profile_path = base::path_display(paths.profile_path);
  status.config_library_path = base::path_display(paths.config_library_dir);
  status.proxy_running = proxy_running;
  return status;
}

}  // namespace velmora::adapters
