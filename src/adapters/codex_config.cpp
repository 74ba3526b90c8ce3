/*
 * Locates, reads, checks and writes the pair of files that hold Codex's credentials (JSON) and
 * configuration (TOML). Readers treat a missing configuration as empty text, and the lookup
 * helpers give none instead of an error when the text does not parse. Writers check the TOML
 * before they touch a file. Writing both files is handled as one step: the credentials go first
 * and are put back if the configuration cannot be written.
 */
#include "adapters/codex_config.hpp"

#include <boost/json/object.hpp>

#include "adapters/codex_routing.hpp"
#include "adapters/live_files.hpp"
#include "adapters/messages.hpp"
#include "base/unicode.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/settings_store.hpp"
#include "formats/toml_document.hpp"
#include "json/writer.hpp"

namespace velmora::adapters {

namespace fs = std::filesystem;
namespace bj = boost::json;

// The file paths below all build on this directory, so an override moves the credentials, the
// configuration and the catalog together.
fs::path get_codex_config_dir() {
  if (auto dir = core::get_codex_config_dir_override()) return *dir;
  return core::get_home_dir() / ".codex";
}

fs::path get_codex_auth_path() { return get_codex_config_dir() / kCodexAuthFileName; }
fs::path get_codex_config_path() { return get_codex_config_dir() / kCodexConfigFileName; }
fs::path get_codex_model_catalog_path() { return get_codex_config_dir() / kCodexModelCatalogFileName; }

// A missing file reads as empty text, so callers cannot tell it from an empty one; a file that
// exists but cannot be read is still an error.
Result<std::string> read_codex_config_text() {
  fs::path path = get_codex_config_path();
  if (!path_exists(path)) return std::string();
  return read_text_file(path);
}

Result<void> validate_codex_config_toml(std::string_view text) {
  if (base::trim(text).empty()) return {};
  auto doc = formats::TomlDocument::parse(text);
  if (!doc) return std::unexpected(AppError::toml(fs::path(kCodexConfigFileName), doc.error().to_string()));
  return {};
}

Result<std::string> read_validated_codex_config() {
  auto text = read_codex_config_text();
  if (!text) return text;
  if (auto valid = validate_codex_config_toml(*text); !valid) return std::unexpected(valid.error());
  return text;
}

Result<bj::value> read_codex_live_settings() {
  fs::path auth_path = get_codex_auth_path();
  bj::value auth = bj::object();
  // Remembered because a missing file is replaced by an empty object, which would otherwise look
  // the same as a file holding {}. Only a missing credentials file together with a blank
  // configuration counts as not set up; either one alone is enough to return settings.
  bool auth_missing = !path_exists(auth_path);
  if (!auth_missing) {
    auto read = core::read_json_file(auth_path);
    if (!read) return std::unexpected(read.error());
    auth = std::move(*read);
  }
  auto config = read_validated_codex_config();
  if (!config) return std::unexpected(config.error());
  if (auth_missing && base::trim(*config).empty()) return std::unexpected(msg::localized(msg::kCodexLiveMissing));
  bj::object out;
  out["auth"] = std::move(auth);
  out["config"] = std::move(*config);
  return bj::value(std::move(out));
}

std::optional<std::string> get_codex_auth_api_key(const bj::value& auth) {
  const auto* object = auth.if_object();
  if (!object) return std::nullopt;
  const auto* key = object->if_contains("OPENAI_API_KEY");
  if (!key || !key->is_string()) return std::nullopt;
  std::string_view trimmed = base::trim(key->get_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> extract_codex_api_key(const bj::value* auth, std::optional<std::string_view> config_text) {
  // Credentials take precedence over the bearer token in the configuration, which is consulted
  // only when they are absent or hold no usable key.
  if (auth) {
    if (auto key = get_codex_auth_api_key(*auth)) return key;
  }
  if (config_text) return get_codex_bearer_token(*config_text);
  return std::nullopt;
}

std::optional<std::string> extract_codex_base_url(std::string_view config_text) {
  auto doc = formats::TomlDocument::parse(config_text);
  if (!doc) return std::nullopt;
  auto root = doc->root();
  // The selected provider's own table is tried first. A top-level base_url serves only as a
  // fallback, when no provider is selected or its table gives no URL.
  if (auto id = root.get("model_provider").as_string()) {
    if (auto url = root.get("model_providers").get(*id).get("base_url").as_string()) return std::string(*url);
  }
  if (auto url = root.get("base_url").as_string()) return std::string(*url);
  return std::nullopt;
}

std::optional<std::uint64_t> get_codex_model_context_window(std::string_view config_text) {
  auto doc = formats::TomlDocument::parse(config_text);
  if (!doc) return std::nullopt;
  auto window = doc->root().get("model_context_window").as_integer();
  // Zero and negative values are refused before the cast, since -1 would turn into a huge unsigned
  // number. The catalog code then falls back to its default window.
  if (!window || *window <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(*window);
}

namespace {

// Whether a member of `auth.json` holds something that counts as a
// credential.
bool holds_credential(std::string_view key, const bj::value& value) {
  if (key == "OPENAI_API_KEY") return value.is_string() && !base::trim(value.get_string()).empty();
  switch (value.kind()) {
    case bj::kind::string: return !base::trim(value.get_string()).empty();
    case bj::kind::array: return !value.get_array().empty();
    case bj::kind::object: return !value.get_object().empty();
    case bj::kind::null: return false;
    default: return true;  // booleans and numbers, false and 0 included
  }
}

bool has_member_credential(const bj::value& auth, bool count_api_key) {
  const auto* object = auth.if_object();
  if (!object) return false;
  for (const auto& member : *object) {
    std::string_view key = member.key();
    // auth_mode is skipped because it would otherwise count as a credential by being a non-empty
    // string. Leaving out the API key as well is what separates has_codex_login_tokens from
    // has_codex_auth_credentials: {"OPENAI_API_KEY": "k"} satisfies only the latter.
    if (key == "auth_mode" || (!count_api_key && key == "OPENAI_API_KEY")) continue;
    if (holds_credential(key, member.value())) return true;
  }
  return false;
}

Result<void> check_config_for_write(std::string_view text, const fs::path& path) {
  if (base::trim(text).empty()) return {};
  auto doc = formats::TomlDocument::parse(text);
  if (!doc) return std::unexpected(AppError::toml(path, doc.error().to_string()));
  return {};
}

// The old bytes of a file when it exists; Io with the path when it cannot
// be read.
Result<std::optional<std::string>> old_bytes(const fs::path& path) {
  if (!path_exists(path)) return std::optional<std::string>{};
  auto bytes = core::read_file_bytes(path);
  if (!bytes) return std::unexpected(AppError::io(path, bytes.error()));
  return std::optional<std::string>{std::move(*bytes)};
}

}  // namespace

bool has_codex_auth_credentials(const bj::value& auth) { return has_member_credential(auth, true); }
bool has_codex_login_tokens(const bj::value& auth) { return has_member_credential(auth, false); }

Result<void> write_codex_config_toml(std::string_view text) {
  fs::path path = get_codex_config_path();
  if (auto valid = check_config_for_write(text, path); !valid) return valid;
  return core::write_text_file(path, text, secret_file_options(path));
}

Result<void> write_codex_live_atomic(const bj::value& auth, std::optional<std::string_view> config_text) {
  fs::path dir = get_codex_config_dir();
  if (auto made = core::create_dir_all(dir); !made) return made;
  fs::path auth_path = dir / kCodexAuthFileName;
  fs::path config_path = dir / kCodexConfigFileName;
  auto old_auth = old_bytes(auth_path);
  if (!old_auth) return std::unexpected(old_auth.error());
  // The configuration's old bytes are not kept, as it is written last and never rolled back here.
  // The read is a test: a configuration that exists but cannot be read stops the call before
  // anything is written.
  if (auto old_config = old_bytes(config_path); !old_config) return std::unexpected(old_config.error());

  // Passing no text means an empty configuration, not an unchanged one: config.toml is still
  // written, with nothing in it.
  std::string_view text = config_text.value_or(std::string_view());
  if (auto valid = check_config_for_write(text, config_path); !valid) return valid;

  // Has to be taken before the first write, so that a rollback can restore the old file's mode
  // along with its bytes.
  std::optional<unsigned> old_auth_mode = file_mode(auth_path);
  if (auto written = core::write_json_file(auth_path, auth, secret_file_options(auth_path)); !written) return written;
  auto written = core::write_text_file(config_path, text, secret_file_options(config_path));
  if (!written) {
    // Never leave the new credentials beside the old configuration.
    if (!*old_auth) (void)core::remove_file_if_exists(auth_path);
    else (void)core::atomic_write(auth_path, **old_auth, core::WriteOptions{old_auth_mode});
  }
  return written;
}

}  // namespace velmora::adapters
