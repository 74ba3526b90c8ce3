#pragma once
// What the provider service needs of the proxy service: whether it runs,
// the tools' switch locks, and the takeover road (a tool whose files point
// at the local proxy is switched, refreshed and restored by the proxy,
// which keeps the user's real configuration as a stored backup). The
// proxy layer sits below the services, so the proxy service implements
// this interface and the commands hand it to the services.
//
// Errors are texts, shown as they are after the caller's own prefix.
// Everything here is synchronous and may block: call it from a command
// or a blocking pool, never from an I/O thread.

#include <expected>
#include <string>
#include <string_view>

#include "records/enums.hpp"
#include "records/provider.hpp"
#include "services/provider/switch_lock.hpp"

namespace velmora::services::provider {

// Written into a taken-over tool's live configuration in place of its
// credential (Claude settings `env`, Codex `auth.json` and a provider
// table's `experimental_bearer_token`, Gemini `.env`): it marks the
// takeover and is never sent upstream.
inline constexpr std::string_view kTakeoverPlaceholder = "LPDAW_BWBUQZN";

class ProxyTakeover {
 public:
  using Outcome = std::expected<void, std::string>;

  virtual ~ProxyTakeover() = default;

  // Whether the local proxy server runs at this moment.
  virtual bool is_proxy_service_running() const = 0;
  // Serialises takeover, restore, failover and provider switches of one tool.
  virtual SwitchLockManager::Guard acquire_switch_lock(records::AppType app) = 0;
  // Switches the provider of a taken-over tool: refuses an official
  // provider ("codex-official" excepted), marks the provider current,
  // rebuilds the stored backup from it and keeps the tool's files pointed
  // at the proxy. The caller holds the tool's switch lock.
  virtual Outcome switch_provider_in_takeover(records::AppType app, std::string_view provider_id) = 0;
  // Whether the tool's live files still hold the placeholder credential;
  // false for other tools and when the files cannot be read.
  virtual bool live_config_has_placeholder(records::AppType app) = 0;
  // Rebuilds the stored backup (what a restore gives back) from `provider`;
  // takes the tool's switch lock itself, so the caller must not hold it.
  virtual Outcome refresh_takeover_backup(records::AppType app, const records::Provider& provider) = 0;
  // Rewrites the taken-over live files from `provider`, keeping the proxy
  // address and the placeholder credential.
  virtual Outcome sync_claude_live_in_takeover(const records::Provider& provider) = 0;
  virtual Outcome sync_codex_live_in_takeover(const records::Provider& provider) = 0;
  // With `enable` false: restores the tool's live files from the stored
  // backup, deletes the backup and clears the tool's takeover flag and
  // provider health.
  virtual Outcome set_takeover_for_app(records::AppType app, bool enable) = 0;
};

}  // namespace velmora::services::provider
