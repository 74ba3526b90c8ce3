#pragma once
// Where Codex keeps its configuration, and its two live files: `auth.json`
// (a JSON object with the credentials) and `config.toml` (the TOML
// configuration). Reading, checking, the credential tests, and the writers,
// of which `write_codex_live_atomic` writes both files or neither. Holds no
// state; callers serialise writes (the tool's switch lock).

#include <boost/json/value.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"

namespace velmora::adapters {

using base::AppError;
using base::Result;

inline constexpr std::string_view kCodexAuthFileName = "auth.json";
inline constexpr std::string_view kCodexConfigFileName = "config.toml";
inline constexpr std::string_view kCodexModelCatalogFileName = "zembra-model-catalog.json";

// The `codexConfigDir` setting (tilde expanded) when set, else `.codex` in
// the home directory. The path functions never touch the disk.
std::filesystem::path get_codex_config_dir();
std::filesystem::path get_codex_auth_path();
std::filesystem::path get_codex_config_path();
std::filesystem::path get_codex_model_catalog_path();

// The text of `config.toml`; the empty text when the file does not exist.
Result<std::string> read_codex_config_text();
// A blank text passes; any other must parse as TOML (Toml error naming
// "config.toml").
Result<void> validate_codex_config_toml(std::string_view text);
Result<std::string> read_validated_codex_config();

// {"auth": the auth object or {}, "config": the text}; "codex.live.missing"
// when `auth.json` is missing and the configuration is blank.
Result<boost::json::value> read_codex_live_settings();

// `OPENAI_API_KEY` when it is a text, trimmed, if not blank.
std::optional<std::string> get_codex_auth_api_key(const boost::json::value& auth);
// The auth's key, else the bearer token of the configuration text.
std::optional<std::string> extract_codex_api_key(const boost::json::value* auth,
                                                 std::optional<std::string_view> config_text);
// `model_providers.<model_provider>.base_url`, else the top-level
// `base_url`; none when the text does not parse.
std::optional<std::string> extract_codex_base_url(std::string_view config_text);
// The top-level `model_context_window` when it is an integer above 0.
std::optional<std::uint64_t> get_codex_model_context_window(std::string_view config_text);

// Some member other than `auth_mode` holds something (an `OPENAI_API_KEY`
// only when it is a text that is not blank).
bool has_codex_auth_credentials(const boost::json::value& auth);
// The same, `OPENAI_API_KEY` not counted: sign-in data is present.
bool has_codex_login_tokens(const boost::json::value& auth);

// Writes `config.toml` alone; a text that is not blank must parse (Toml
// error naming the file). The file is owner-only: it may hold a bearer
// token.
Result<void> write_codex_config_toml(std::string_view text);
// Writes `auth.json` (keys sorted, owner-only) and then `config.toml`; when
// the second write fails, `auth.json` gets its old bytes back (or goes away
// again when it was new). An absent text writes an empty `config.toml`.
Result<void> write_codex_live_atomic(const boost::json::value& auth, std::optional<std::string_view> config_text);

}  // namespace velmora::adapters
