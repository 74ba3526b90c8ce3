#pragma once
// A provider's stored settings and what the tool's live files hold differ:
// on the way out the live files get the effective settings (the stored
// ones with the tool's common snippet merged in and, for two kinds of
// Claude Code provider, context-window defaults); on the way back, when a
// hand edit of the live files is saved into the provider, everything this
// program injected comes out again (the snippet, the defaults, the MCP
// servers, the unified session routing, a bearer token moved into
// config.toml), so that the stored provider does not absorb it.
//
// Only database errors are returned; every other problem is a warning and
// the step is skipped, so that a switch or a save never fails because of a
// snippet or a damaged live file.

#include <boost/json/value.hpp>

#include "base/app_error.hpp"
#include "records/enums.hpp"
#include "records/provider.hpp"
#include "services/provider/other_tools.hpp"

namespace velmora::database {
class Database;
}

namespace velmora::services::provider {

using base::Result;
using records::AppType;
using records::Provider;

// The two context-window variables of Claude Code, in order.
inline constexpr std::string_view kContextWindowKeys[] = {"CLAUDE_CODE_MAX_CONTEXT_TOKENS",
                                                          "CLAUDE_CODE_AUTO_COMPACT_WINDOW"};
// Their defaults for a ChatGPT sign-in provider whose models are all
// GPT-5.5, and for Kimi's coding endpoint.
inline constexpr std::string_view kGpt55ContextWindow = "372000";
inline constexpr std::string_view kKimiContextWindow = "262144";
// Kimi's coding endpoint as a Claude Code provider names it.
inline constexpr std::string_view kKimiCodingBaseUrl = "https://api.kimi.com/coding";

// The stored settings, the snippet merged in when the provider uses it,
// and the context-window defaults of Claude Code's ChatGPT sign-in and
// Kimi coding providers.
Result<boost::json::value> build_effective_settings(database::Database& db, AppType app, const Provider& provider);

// What to store into `provider` (the one being left) from the live
// settings read back: the snippet taken out, then
// `normalize_backfill_settings`.
boost::json::value prepare_backfill_settings(database::Database& db, AppType app, const Provider& provider,
                                             const boost::json::value& live, OtherToolAdapters* other_tools);

// Takes out of live settings what the writers and the other syncs add:
// Claude Code's default context windows, Grok Build's MCP tables, and for
// Codex the bearer token (back into `auth`), the MCP servers, the unified
// routing of the official provider and the live model catalog (the stored
// one is kept).
boost::json::value normalize_backfill_settings(AppType app, const Provider& provider, boost::json::value settings,
                                               OtherToolAdapters* other_tools);

// A provider saved with `commonConfigEnabled` true does not store the
// snippet itself.
Result<void> strip_common_config_for_save(database::Database& db, AppType app, Provider& provider);

// Every Claude model variable that is set names a GPT-5.5 model, and one
// is set at least. `env` may be null.
bool claude_models_all_gpt55(const boost::json::value* env);

// The stored `env.ANTHROPIC_BASE_URL`, trimmed and without trailing "/",
// is Kimi's coding endpoint.
bool is_kimi_coding_provider(const Provider& provider);

}  // namespace velmora::services::provider
