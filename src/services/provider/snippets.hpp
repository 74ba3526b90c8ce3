#pragma once
// The common configuration snippet of each tool as the service keeps it:
// stored in the database's key-value settings ("common_config_<tool>",
// with "common_config_<tool>_cleared" once the user emptied it), extracted
// from a provider's settings (never its address, model or credentials),
// adopted by providers that still carry it in their own settings, updated
// from hand edits of the live files during a switch, and brought into the
// live files when it changes. The merge and removal rules are snippet.hpp's.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"
#include "services/provider/provider_service.hpp"

namespace velmora::services::provider {

// Compared in ASCII upper case: key, token, secret, password and
// credential names.
bool is_sensitive_env_name(std::string_view name);

// The snippet text of a provider's settings: JSON object text for Claude
// Code, Gemini CLI, OpenCode and OpenClaw ("{}" when nothing is left), TOML
// for Codex ("" when nothing is left); "" for the other tools.
Result<std::string> extract_common_config_from_settings(AppType app, const boost::json::value& settings);
Result<std::string> extract_claude_common_config(const boost::json::value& settings);
Result<std::string> extract_codex_common_config(const boost::json::value& settings);
Result<std::string> extract_gemini_common_config(const boost::json::value& settings);
Result<std::string> extract_opencode_common_config(const boost::json::value& settings);
Result<std::string> extract_openclaw_common_config(const boost::json::value& settings);

// From the tool's current provider: "No current provider", "Provider {} not
// found".
Result<std::string> extract_common_config_from_current_provider(const ServiceContext& context, AppType app);

// Providers of a switch-mode tool that never chose (no
// `commonConfigEnabled`) and already contain the snippet switch to the
// shared form: the flag set, the snippet taken out of their settings.
Result<void> adopt_common_config_snippet(const ServiceContext& context, AppType app, std::string_view snippet);
// The stored snippet adopted, when there is one.
Result<void> normalize_legacy_common_config(const ServiceContext& context, AppType app);

// During a switch's backfill: a Claude Code or Codex provider that uses the
// snippet updates it from the live settings. Failures are log lines; only
// a failed store adds "common_config_sync_failed:<id>" to `warnings`.
void sync_common_config_from_live(const ServiceContext& context, AppType app, const Provider& provider,
                                  const boost::json::value& live, std::vector<std::string>& warnings);

// After the snippet was stored or cleared: the current provider's live
// files (or the proxy's stored backup while it has the tool), every
// managed entry of an additive tool.
Result<void> apply_common_config_to_live(const ServiceContext& context, AppType app);

// Start-up: each tool without a stored (or cleared) snippet gets one
// extracted from its live files; then, once, the legacy adoption for
// Claude Code, Codex and Gemini CLI. Only logs.
void seed_common_config_snippets(const ServiceContext& context);
void migrate_legacy_common_config(const ServiceContext& context);

}  // namespace velmora::services::provider
