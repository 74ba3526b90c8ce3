#pragma once
// Gemini CLI's configuration: the `.env` file with the provider's variables
// and, in `settings.json`, the selected authentication type. Holds no state.

#include <boost/json/value.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/app_error.hpp"

namespace velmora::adapters {

using GeminiEnv = std::map<std::string, std::string, std::less<>>;  // ordered by key bytes

// The `geminiConfigDir` setting (tilde expanded) when set and not blank,
// else `.gemini` at home. The path functions never touch the disk.
std::filesystem::path get_gemini_config_dir();
std::filesystem::path get_gemini_env_path();
std::filesystem::path get_gemini_settings_path();

// The assignments of `.env` (empty when the file is missing): one KEY=value
// a line, both trimmed, "#" lines skipped, a key of "_" and Unicode letters
// and digits only, the last assignment of a key kept; no quoting, escapes
// or expansion.
base::Result<GeminiEnv> read_gemini_env();
// Parses `.env` text by the same rules.
GeminiEnv parse_gemini_env(std::string_view text);
// Replaces `.env` (owner-only: it holds the key) with one KEY=value line per
// variable in key order, joined by "\n" without a final line break. A key
// the reader would not read back, or a value holding a line break or NUL,
// is refused before anything is written.
base::Result<void> write_gemini_env(const GeminiEnv& env);

// {"env": {KEY: value, ...}}.
boost::json::value build_gemini_settings_from_env(const GeminiEnv& env);
// The text members of the settings' `env` object.
GeminiEnv extract_gemini_env_map(const boost::json::value& settings);
// `env` must be an object and `config` an object or null, when present.
base::Result<void> validate_gemini_settings(const boost::json::value& settings);

// Sets `security.auth.selectedType` in `settings.json`, keeping every other
// member. A file that is not JSON is kept as `settings.json.bak` before it
// is replaced by one holding only the type.
base::Result<void> write_gemini_selected_auth_type(std::string_view auth_type);

}  // namespace velmora::adapters
