#pragma once
// Bringing the tools' live files back in line with the database without a
// switch: after an SQL import or a sync download and on the user's
// request, and when the setting that unifies the official Codex session
// history changes. Tools the proxy has taken over get their stored backup
// rebuilt instead (Claude Desktop excepted), so that their files keep
// pointing at the proxy.

#include "base/app_error.hpp"
#include "services/provider/provider_service.hpp"

namespace velmora::services::provider {

// Every tool in order; the first tool that fails ends it (earlier tools
// stay written, MCP servers and skills are then not synced). Then the MCP
// servers of every tool, then each tool's skills (failures only logged);
// an MCP failure is the result once the skills are done.
Result<void> sync_current_providers_to_live(const ServiceContext& context);

// Rewrites Codex when its current provider is the official one (only that
// one is routed by the setting); whether it did.
Result<bool> rewrite_codex_live_for_unify_toggle(const ServiceContext& context);

}  // namespace velmora::services::provider
