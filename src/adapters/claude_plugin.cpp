/*
 * Sets, removes and checks one member of a JSON configuration file while carrying the file's other
 * members along. The setter and the remover read the text, parse it to an object, change that one
 * member and write the whole object back, but only when there is something to change. Their bool
 * result tells whether a write happened; the check's result tells whether the expected value is in
 * place. Nothing is cached between calls, so the file on disk is the only state they share.
 */
#include "adapters/claude_plugin.hpp"

#include <boost/json/object.hpp>

#include "adapters/live_files.hpp"
#include "adapters/messages.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/settings_store.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace velmora::adapters {

namespace fs = std::filesystem;
namespace bj = boost::json;
using base::AppError;
using base::Result;

namespace {

constexpr std::string_view kPrimaryApiKey = "primaryApiKey";
constexpr std::string_view kAppliedValue = "any";

// The file's object, or none when the text is not a JSON object.
std::optional<bj::object> plugin_object(const std::string& text) {
  // Broken JSON and valid JSON of another type, such as [1], end the same way. The callers differ
  // in what they make of it: writing starts again from an empty object, while clearing leaves the
  // file as it is.
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(value->get_object());
}

Result<void> write_plugin_file(const fs::path& path, const bj::object& object) {
  std::string text = json::write_pretty(object);
  text += '\n';
  return core::atomic_write(path, text);
}

}  // namespace

Result<fs::path> get_claude_plugin_config_dir() {
  if (auto dir = core::get_claude_config_dir_override()) return *dir;
  if (auto home = core::os_home_dir()) return *home / ".claude";
  return std::unexpected(AppError::config(std::string(msg::kNoHomeDir)));
}

Result<fs::path> get_claude_plugin_config_path() {
  auto dir = get_claude_plugin_config_dir();
  if (!dir) return dir;
  return *dir / "config.json";
}

Result<std::optional<std::string>> read_claude_plugin_config_text() {
  auto path = get_claude_plugin_config_path();
  if (!path) return std::unexpected(path.error());
  return read_text_file_if_exists(*path);
}

Result<bool> write_claude_plugin_api_key() {
  auto dir = get_claude_plugin_config_dir();
  if (!dir) return std::unexpected(dir.error());
  if (!path_exists(*dir)) {
    if (auto made = core::create_dir_all(*dir); !made) return std::unexpected(made.error());
  }
  auto text = read_claude_plugin_config_text();
  if (!text) return std::unexpected(text.error());
  bj::object object;
  if (*text) object = plugin_object(**text).value_or(bj::object());
  // Only the exact string counts as set; another string, a number or null is overwritten below.
  // Returning early here means that repeated calls do not rewrite the file.
  if (const auto* key = object.if_contains(kPrimaryApiKey); key && key->is_string() && key->get_string() == kAppliedValue)
    return false;
  object[kPrimaryApiKey] = kAppliedValue;
  if (auto written = write_plugin_file(*dir / "config.json", object); !written) return std::unexpected(written.error());
  return true;
}

Result<bool> clear_claude_plugin_api_key() {
  auto path = get_claude_plugin_config_path();
  if (!path) return std::unexpected(path.error());
  if (!path_exists(*path)) return false;
  auto text = read_claude_plugin_config_text();
  if (!text) return std::unexpected(text.error());
  if (!*text) return false;
  auto object = plugin_object(**text);
  // The member's value is not looked at, so a key other than "any" is removed too. If it was the
  // only member, the file stays and holds an empty object.
  if (!object || !object->contains(kPrimaryApiKey)) return false;
  object->erase(kPrimaryApiKey);
  if (auto written = write_plugin_file(*path, *object); !written) return std::unexpected(written.error());
  return true;
}

Result<records::ConfigStatus> get_claude_plugin_config_status() {
  auto path = get_claude_plugin_config_path();
  if (!path) return std::unexpected(path.error());
  return records::ConfigStatus{path_exists(*path), base::path_display(*path)};
}

Result<bool> is_claude_plugin_config_applied() {
  auto text = read_claude_plugin_config_text();
  if (!text) return std::unexpected(text.error());
  if (!*text) return false;
  auto object = plugin_object(**text);
  if (!object) return false;
  const auto* key = object->if_contains(kPrimaryApiKey);
  return key && key->is_string() && key->get_string() == kAppliedValue;
}

}  // namespace velmora::adapters
