/*
 * Converts Gemini CLI variables between `.env` text, a sorted map and the `env` object of a
 * provider's settings, and stores the selected authentication type in `settings.json`. The reader
 * skips lines it cannot use, while the writer refuses an entry with a bad key or a line break;
 * both rely on the same key check. Paths are worked out anew on each call, so a changed directory
 * setting takes effect at once.
 */
#include "adapters/gemini_config.hpp"

#include <boost/json/object.hpp>

#include <locale.h>
#include <wctype.h>

#include "adapters/live_files.hpp"
#include "adapters/messages.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/settings_store.hpp"
#include "json/reader.hpp"

namespace velmora::adapters {

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

// "_", or a letter or digit in the Unicode sense (the C library's UTF-8
// character classes, which follow the Unicode tables).
bool is_env_key_char(char32_t c) {
  if (c == '_') return true;
  // ASCII is decided here without the locale, so ordinary keys work even if the locale below
  // cannot be created.
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // Created once, on the first character beyond ASCII, and kept for the life of the process. If
  // creation fails, such characters are refused.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return utf8 && ::iswalnum_l(static_cast<wint_t>(c), utf8);
}

bool is_env_key(std::string_view key) {
  // Validity is checked first so that the loop decodes only well-formed text. The loop has no step
  // of its own: utf8_decode moves `pos` forward.
  if (key.empty() || !base::is_valid_utf8(key)) return false;
  for (std::size_t pos = 0; pos < key.size();)
    if (!is_env_key_char(base::utf8_decode(key, pos))) return false;
  return true;
}

}  // namespace

fs::path get_gemini_config_dir() {
  if (auto dir = core::get_gemini_config_dir_override()) return *dir;
  return core::get_home_dir() / ".gemini";
}

fs::path get_gemini_env_path() { return get_gemini_config_dir() / ".env"; }
fs::path get_gemini_settings_path() { return get_gemini_config_dir() / "settings.json"; }

GeminiEnv parse_gemini_env(std::string_view text) {
  GeminiEnv env;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::trim(line);
    if (line.empty() || line.front() == '#') continue;
    // The first "=" splits the line, so `KEY=a=b` gives the value "a=b" and `KEY=` an empty one. A
    // line such as `export KEY=a` is skipped, because the key would contain a space.
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = base::trim(line.substr(0, eq));
    if (!is_env_key(key)) continue;
    env.insert_or_assign(std::string(key), std::string(base::trim(line.substr(eq + 1))));
  }
  return env;
}

base::Result<GeminiEnv> read_gemini_env() {
  fs::path path = get_gemini_env_path();
  // A missing file is an empty result, but one that exists and cannot be read is an error, so a
  // caller does not mistake it for having no variables.
  if (!path_exists(path)) return GeminiEnv{};
  auto text = read_text_file(path);
  if (!text) return std::unexpected(text.error());
  return parse_gemini_env(*text);
}

base::Result<void> write_gemini_env(const GeminiEnv& env) {
  // Each variable must come back as itself: one line, a key the reader
  // accepts, a value without the white space the reader trims away.
  for (const auto& [key, value] : env) {
    // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
    // end before it.
    bool bad_value = value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
    if (!is_env_key(key) || bad_value) return std::unexpected(msg::localized(msg::kGeminiEnvInvalidEntry, {key}));
  }
  fs::path dir = get_gemini_config_dir();
  if (auto made = core::create_dir_all(dir); !made) return made;
  std::string text;
  for (const auto& [key, value] : env) {
    // The break goes in front of each line but the first, so two variables give "A=1\nB=2" and an
    // empty map gives an empty file.
    if (!text.empty()) text += '\n';
    text += key;
    text += '=';
    text += value;
  }
  fs::path path = get_gemini_env_path();
  return core::atomic_write(path, text, secret_file_options(path));
}

bj::value build_gemini_settings_from_env(const GeminiEnv& env) {
  bj::object vars;
  for (const auto& [key, value] : env) vars[key] = value;
  return bj::object{{"env", std::move(vars)}};
}

GeminiEnv extract_gemini_env_map(const bj::value& settings) {
  GeminiEnv env;
  const auto* object = settings.if_object();
  const auto* vars = object ? object->if_contains("env") : nullptr;
  if (!vars || !vars->is_object()) return env;
  // Members that are not text, such as numbers, are left out without an error.
  for (const auto& member : vars->get_object())
    if (member.value().is_string()) env.insert_or_assign(std::string(member.key()), std::string(member.value().get_string()));
  return env;
}

// Settings that are not an object pass. A null `env` is refused, while a null `config` is
// accepted.
base::Result<void> validate_gemini_settings(const bj::value& settings) {
  const auto* object = settings.if_object();
  if (!object) return {};
  if (const auto* env = object->if_contains("env"); env && !env->is_object())
    return std::unexpected(msg::localized(msg::kGeminiInvalidEnv));
  if (const auto* config = object->if_contains("config"); config && !config->is_object() && !config->is_null())
    return std::unexpected(msg::localized(msg::kGeminiInvalidConfig));
  return {};
}

base::Result<void> write_gemini_selected_auth_type(std::string_view auth_type) {
  fs::path path = get_gemini_settings_path();
  if (auto made = core::create_dir_all(path.parent_path()); !made) return made;
  bj::value root = bj::object();
  if (path_exists(path)) {
    auto bytes = core::read_file_bytes(path);
    if (!bytes) return std::unexpected(base::AppError::io(path, bytes.error()));
    if (auto parsed = json::parse(*bytes); parsed) {
      root = std::move(*parsed);
    } else {
      // Gemini CLI itself reads comments in this file; what we cannot read
      // is kept rather than lost.
      fs::path kept = path;
      kept += ".bak";
      // The copy must succeed before the original is replaced; if it fails, the function returns
      // and `settings.json` stays untouched. The copy takes the original's permission bits and
      // replaces an earlier `.bak`.
      if (auto saved = core::atomic_write(kept, *bytes, core::WriteOptions{file_mode(path)}); !saved) return saved;
      base::log::warn(msg::kGeminiTarget, msg::fill(msg::kGeminiSettingsKept, {base::path_display(kept)}));
    }
  }
  if (auto* object = root.if_object()) {
    // Each level is created only when absent, so its other members survive.
    if (!object->contains("security")) (*object)["security"] = bj::object();
    if (auto* sec = (*object)["security"].if_object()) {
      if (!sec->contains("auth")) (*sec)["auth"] = bj::object();
      if (auto* auth = (*sec)["auth"].if_object()) (*auth)["selectedType"] = auth_type;
    }
  }
  return core::write_json_file(path, root);
}

}  // namespace velmora::adapters
