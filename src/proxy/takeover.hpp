#pragma once
// The proxy service's takeover road beyond the provider service's
// interface: the addresses a taken-over tool is pointed at, the restore of
// the tools' own files, the recovery after a crash, and the provider switch
// of a taken-over tool. Everything here is synchronous and may block (the
// database, files, waiting for a switch lock or a server start): call it
// from a blocking pool or a command's worker, never from an I/O thread.
//
// Errors are the user's texts. Functions named "...locked" or documented
// as such expect the caller to hold the tool's switch lock.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "proxy/takeover_live.hpp"
#include "records/provider.hpp"

namespace velmora::database {
class Database;
}

namespace velmora::proxy {

class ProxyService;

// The base address ("http://host:port") for Claude Code and Gemini CLI and
// the same with "/v1" for Codex.
struct TakeoverUrls {
  std::string base;
  std::string codex;
};
TextResult<TakeoverUrls> takeover_base_url(ProxyService& service);

// The tool's current provider; none when it has none.
TextResult<std::optional<records::Provider>> load_current_provider(database::Database& db, records::AppType app);
TextResult<records::Provider> require_current_provider(database::Database& db, records::AppType app);
// A copy whose settings are the effective Claude Code settings.
TextResult<records::Provider> effective_claude_provider(database::Database& db, const records::Provider& provider);

// After the proxy settings changed: points a taken-over tool's files at
// the new address. Unreadable files, and failed Claude or Gemini writes,
// count as success; Codex failures and address errors are returned.
TextResult<void> apply_proxy_config_to_live(ProxyService& service, records::AppType app);

// ---- restore (the caller holds the tool's switch lock, except for
// restore_all_live_configs, which takes each tool's lock in turn)
// From the backup row, else rebuilt from the current provider, else only
// the takeover marks cleaned. Deletes no row and changes no flag.
TextResult<void> restore_live_config(ProxyService& service, records::AppType app);
TextResult<void> restore_all_live_configs(ProxyService& service);
// True when the live files were written from the current provider.
TextResult<bool> restore_live_from_ssot(database::Database& db, records::AppType app);
// The backup row alone written back; no row writes nothing.
TextResult<void> restore_live_from_backup(ProxyService& service, records::AppType app);
// Restore, delete the backup, clear the flag and the health rows; no lock,
// no server stop.
TextResult<void> disable_takeover_blocking(ProxyService& service, records::AppType app);
// Restores every tool, then deletes all backups.
TextResult<void> recover_from_crash(ProxyService& service);
// The start-up step after an abnormal exit: when a backup is stored or a
// tool's files still carry the placeholder, restore every tool.
void run_takeover_recovery(ProxyService& service);

// ---- provider switch while taken over
// `changed`: the tool's current provider was another one (or none).
// The caller holds the tool's switch lock.
TextResult<bool> switch_provider_in_takeover_locked(ProxyService& service, std::string_view app,
                                                    std::string_view provider_id);
// Takes the lock, then switches.
TextResult<bool> hot_switch_provider(ProxyService& service, std::string_view app, std::string_view provider_id);
// hot_switch_provider, logging the outcome.
TextResult<bool> switch_proxy_target(ProxyService& service, std::string_view app, std::string_view provider_id);
TextResult<void> refresh_takeover_backup_locked(ProxyService& service, std::string_view app,
                                                const records::Provider& provider);
TextResult<void> reapply_claude_takeover_live(ProxyService& service, const records::Provider& provider);
TextResult<void> reapply_codex_takeover_live(ProxyService& service, const records::Provider& provider);
// MCP servers only the existing configuration lists are kept.
TextResult<void> merge_codex_mcp_servers(boost::json::value& backup, const boost::json::value& existing);
// The user's ChatGPT sign-in stays in `auth`; the new key moves into the
// configuration as its bearer token.
TextResult<void> preserve_codex_login_in_backup(boost::json::value& backup, const boost::json::value& existing,
                                                bool official);

}  // namespace velmora::proxy
