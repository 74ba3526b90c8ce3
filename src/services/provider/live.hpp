#pragma once
// A provider made real for its tool: the writer turns one provider into
// the tool's own configuration files (its live configuration), the reader
// turns those files back into the shape of a provider's `settingsConfig`.
//
// Switch-mode tools (Claude Code, Claude Desktop, Codex, Gemini CLI, Grok
// Build) mirror their one current provider: some files are replaced whole,
// some patched. Additive tools (OpenCode, OpenClaw, Hermes) keep many
// providers side by side in one file, and writing a provider only adds or
// replaces its own entry. The writer always writes the effective settings
// (the stored ones with the tool's common snippet merged in), never the
// stored ones directly.
//
// Nothing here takes a lock: callers that may run at once for one tool
// serialise their calls (the tool's switch lock).

#include <boost/json/value.hpp>

#include <functional>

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

// What the writer works with besides the provider.
struct LiveContext {
  // The common snippets, the providers of a tool, the proxy's address and
  // the Claude Desktop gateway token (created once, on first use).
  database::Database& db;
  // OpenCode, OpenClaw, Hermes and Grok Build; without them those tools
  // fail with a clear error.
  OtherToolAdapters* other_tools = nullptr;
  // Writes the tool's MCP servers into its live files again; skipped when
  // not given.
  std::function<Result<void>(AppType)> sync_mcp_to_app;
};

// Whether a Gemini provider is the official Google sign-in (authentication
// type "oauth-personal"), a PackyCode partner, or any other.
enum class GeminiProviderKind { PackyCode, GoogleOfficial, Generic };
GeminiProviderKind classify_gemini_provider(const Provider& provider);

// A copy without the top-level keys `api_format`, `apiFormat`,
// `openrouter_compat_mode` and `openrouterCompatMode`, which configure this
// program, not Claude Code.
boost::json::value strip_internal_settings_keys(boost::json::value settings);

// Writes the provider's effective settings into the tool's live files.
// Changes neither the provider nor the current-provider marks. Only Claude
// Desktop undoes a partial write; Codex puts `auth.json` back when
// `config.toml` cannot be written.
Result<void> write_live_config(const LiveContext& context, AppType app, const Provider& provider);

// Writes every provider of an additive tool whose live entry is managed
// (`liveConfigManaged` not false); failures are logged and skipped.
Result<void> sync_managed_providers_to_live(const LiveContext& context, AppType app);

// Brings one tool's live files in line with the database after its common
// snippet changed, then writes its MCP servers again.
Result<void> reapply_app_live_config(const LiveContext& context, AppType app);

// The tool's live files in the shape of a provider's settings. Claude
// Desktop cannot be read back.
Result<boost::json::value> read_live_settings(AppType app, OtherToolAdapters* other_tools);

}  // namespace velmora::services::provider
