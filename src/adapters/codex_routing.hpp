#pragma once
// The provider tables of Codex's `config.toml` and the edits made to them:
// the active provider id, bearer tokens, the proxy placeholder, the OpenAI
// provider table, the unified session routing through the id "custom",
// the field setter of the proxy takeover and the `web_search` switch.
//
// Every edit goes through the format-preserving TOML document and returns
// the document printed back: comments, spacing, key order and every key it
// does not name stay as they were. Nothing here touches a file.

#include <boost/json/value.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"
#include "formats/toml_document.hpp"

namespace velmora::adapters {

using base::AppError;
using base::Result;

// The credential the proxy writes while it has taken a tool over.
inline constexpr std::string_view kProxyPlaceholderKey = "LPDAW_BWBUQZN";
// The provider id under which official and custom sessions are filed.
inline constexpr std::string_view kUnifiedProviderId = "custom";

// The top-level `model_provider` text, trimmed, when not empty.
std::optional<std::string> get_codex_model_provider(const formats::TomlDocument& doc);

// Not blank and none of Codex's built-in ids (ASCII case ignored, blanks
// around the id ignored).
bool is_custom_codex_provider_id(std::string_view id);

// The bearer token: the active custom provider's `experimental_bearer_token`
// when its table has one as text, else the top-level one; trimmed, never
// blank. None when the text does not parse.
std::optional<std::string> get_codex_bearer_token(std::string_view config_text);

// Writes the auth's `OPENAI_API_KEY` (else the text's own token) as the
// bearer token, into the active custom provider's table when it has one,
// else at the top level. Without a key the text comes back unchanged.
Result<std::string> write_codex_bearer_token(const boost::json::value& auth, std::string_view config_text);

// Removes `experimental_bearer_token` = "LPDAW_BWBUQZN" from every table and
// inline table directly inside the table at `table`.
void strip_lpdaw_bwbuqzn_bearer_tokens(formats::TomlDocument& doc, const formats::TomlKeyPath& table);

// name = "OpenAI", requires_openai_auth = true, supports_websockets,
// wire_api = "responses", and base_url (trailing "/" removed) when given.
formats::TomlValue build_openai_provider_table(std::optional<std::string_view> base_url, bool supports_websockets);
// Exactly the four keys of that table without URL, with websockets on.
bool is_openai_provider_table(const formats::TomlItem& table);

// Routes an official configuration that names no provider through the id
// "custom" with the official sign-in.
Result<std::string> inject_codex_unified_routing(std::string_view config_text);
// For an "official" provider while `unifyCodexSessionHistory` is on: the
// same injection into the settings' `config` text.
Result<void> apply_unified_routing_to_settings(std::optional<std::string_view> category, boost::json::value& settings);

// Sets (or, for a blank value, removes) "model" at the top level, or
// "base_url" / "wire_api" in the active provider's table (created when
// missing) or else at the top level. Errors are plain texts.
std::expected<std::string, std::string> set_codex_config_field(std::string_view config_text, std::string_view field,
                                                               std::string_view value);

// Sets `web_search` = "disabled", or removes it only when it holds that.
Result<std::string> set_codex_web_search_disabled(std::string_view config_text, bool disabled);

// Parses a configuration text for an edit: Message "Invalid Codex
// config.toml: {}" when it does not parse.
Result<formats::TomlDocument> parse_codex_config_for_edit(std::string_view config_text);

}  // namespace velmora::adapters
