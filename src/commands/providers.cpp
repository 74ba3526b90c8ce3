/*
 * Implements the provider commands as thin steps around the provider service and the stores. A
 * typical command parses the tool name, checks that the state has a database, applies the managed
 * provider rules where the command has them, calls the service, and turns a base error into text.
 * Functions are bound directly except for the disconnect and the live sync, which are wrapped in
 * coroutines that hand the work to run_blocking_text. Service objects and contexts are built per
 * call, so what lasts between commands lives in the application state.
 */
#include "commands/providers.hpp"

#include <boost/json/object.hpp>

#include <algorithm>
#include <functional>

#include "adapters/claude_desktop_routes.hpp"
#include "commands/blocking.hpp"
#include "commands/provider_context.hpp"
#include "commands/states.hpp"
#include "core/app_type.hpp"
#include "database/dao/universal_providers.hpp"
#include "database/database.hpp"
#include "services/provider/live.hpp"
#include "services/provider/live_sync.hpp"
#include "services/provider/policy.hpp"

namespace velmora::commands::providers {

namespace asio = boost::asio;
namespace sp = services::provider;
using records::AppType;

namespace {

constexpr std::string_view kProviderNotFound = "Velmora provider not found.";
constexpr std::string_view kNoOfficialProvider = "This tool does not support restoring an official configuration.";
constexpr std::string_view kSynchronized = "Live configuration synchronized";
constexpr std::string_view kSyncTaskFailed = "同步当前供应商失败: {}";
// Our own: the disconnect's task ended by an exception.
constexpr std::string_view kDisconnectTaskFailed = "断开 Velmora 供应商失败: {}";

Answer<AppType> parse_app(std::string_view app) { return as_answer(core::app_type_from_str(app)); }

// The state's database and the tool, both checked, in that order of use:
// the tool first, as every provider command answers a bad name before
// anything else.
struct Target {
  // A plain pointer into the caller's StatePtr, so a Target must not outlive the command that made
  // it.
  const core::AppState* state;
  AppType app;
  // Built anew at each use: a command that calls both service() and context() works with two
  // contexts over the same database and takeover object.
  sp::ServiceContext context() const { return service_context(*state); }
  sp::ProviderService service() const { return sp::ProviderService(context()); }
};

Answer<Target> target(const StatePtr& state, std::string_view app) {
  auto parsed = parse_app(app);
  if (!parsed) return std::unexpected(parsed.error());
  auto open = open_state(state);
  if (!open) return std::unexpected(open.error());
  return Target{*open, *parsed};
}

// Lists the member names of a live configuration. They are copied into strings because the names
// belong to the map, which is a temporary in both callers. An empty map gives an empty list, while
// a failed read gives the error's text.
Answer<std::vector<std::string>> keys_of(const base::Result<boost::json::object>& map) {
  if (!map) return std::unexpected(map.error().to_string());
  std::vector<std::string> keys;
  for (const auto& member : *map) keys.emplace_back(member.key());
  return keys;
}

// Takes a tool already parsed, so only the database is checked here. The first star on open
// unwraps the expected, the arrow follows the state pointer, and the outer star reaches the
// database.
Answer<bool> ensure_official(StatePtr state, std::string_view id, AppType app) {
  auto open = open_state(state);
  if (!open) return std::unexpected(open.error());
  return as_answer(database::ProviderStore{*(*open)->db}.ensure_official_provider(id, app));
}

}  // namespace

// Maps a tool to the id of its official provider. Two of these ids, for Codex and Claude Desktop,
// are written out again in the ensure commands below; a change here must be made there too, or the
// disconnect and the ensure command would work on different records.
Answer<std::string> official_provider_id(AppType app) {
  switch (app) {
    case AppType::Claude: return std::string("claude-official");
    case AppType::ClaudeDesktop: return std::string("claude-desktop-official");
    case AppType::Codex: return std::string("codex-official");
    case AppType::Gemini: return std::string("gemini-official");
    // The disconnect asks for the id before it writes anything, so a tool without an official
    // provider is refused with nothing changed.
    default: return std::unexpected(std::string(kNoOfficialProvider));
  }
}

Answer<database::ProviderMap> get_providers(StatePtr state, std::string app) {
  auto t = target(state, app);
  if (!t) return std::unexpected(t.error());
  auto all = t->service().list_providers(t->app);
  if (!all) return std::unexpected(all.error().to_string());
  database::ProviderMap managed;
  for (auto& [id, provider] : *all) {
    // A provider that fails the check is left out of the list without failing the command. With
    // three stored and one refused, the page gets two. The check comes before the move because it
    // still needs the whole record.
    if (sp::validate_managed_provider(provider, t->app, nullptr)) managed.insert_or_assign(id, std::move(provider));
  }
  return managed;
}

Answer<std::string> get_current_provider(StatePtr state, std::string app) {
  auto t = target(state, app);
  if (!t) return std::unexpected(t.error());
  auto id = as_answer(t->service().get_current_provider_id(t->app));
  if (!id) return id;
  // A current provider whose id fails the check is answered as an empty id and not as an error, so
  // the page sees no current provider rather than an id that its list lacks.
  if (!sp::ensure_managed_provider_id(*id)) return std::string();
  return id;
}

Answer<bool> add_provider(StatePtr state, std::string app, records::Provider provider,
                          std::optional<bool> add_to_live) {
  auto t = target(state, app);
  if (!t) return std::unexpected(t.error());
  // Checked before the service is called, so a refused provider reaches neither the database nor
  // the live configuration.
  if (auto allowed = sp::validate_managed_provider(provider, t->app, nullptr); !allowed)
    return std::unexpected(allowed.error());
  // Leaving the option out means true: the new provider goes to the live configuration unless the
  // page says otherwise.
  return as_answer(t->service().add(t->app, std::move(provider), add_to_live.value_or(true)));
}

Answer<bool> update_provider(StatePtr state, std::string app, records::Provider provider,
                             std::optional<std::string> original_id) {
  auto t = target(state, app);
  if (!t) return std::unexpected(t.error());
  if (auto allowed = sp::validate_managed_provider(provider, t->app, nullptr); !allowed)
    return std::unexpected(allowed.error());
  // The id before the edit is held to the same rule as the new record. Checking the new record
  // alone would let an edit replace a provider that the other commands keep out of reach. Without
  // an original id, the service gets the empty optional as it is.
  if (original_id) {
    if (auto allowed = sp::ensure_managed_provider_id(*original_id); !allowed) return std::unexpected(allowed.error());
  }
  return as_answer(t->service().update(t->app, std::move(original_id), std::move(provider)));
}

Answer<bool> delete_provider(StatePtr state, std::string app, std::string id) {
  auto t = target(state, app);
  if (!t) return std::unexpected(t.error());
  // Only the error is taken from the service; success is answered with a plain true.
  if (auto deleted = as_answer(t->service().delete_provider(t->app, id)); !deleted)
    return std::unexpected(deleted.error());
  return true;
}

Answer<bool> remove_provider_from_live_config(StatePtr state, std::string app, std::string id) {
  auto t = target(state, app);
  if (!t) return std::unexpected(t.error());
  if (auto removed = as_answer(t->service().remove_provider_from_live(t->app, id)); !removed)
    return std::unexpected(removed.error());
  return true;
}

Answer<SwitchResult> switch_provider(StatePtr state, std::string app, std::string id) {
  auto parsed = parse_app(app);
  if (!parsed) return std::unexpected(parsed.error());
  // Refused before the database is read.
  if (auto allowed = sp::ensure_managed_provider_id(id); !allowed) return std::unexpected(allowed.error());
  // Parses the name a second time, which cannot fail now, so an error from here is about the
  // database.
  auto t = target(state, app);
  if (!t) return std::unexpected(t.error());
  auto all = t->service().list_providers(t->app);
  if (!all) return std::unexpected(all.error().to_string());
  // Points into the map held by all, which therefore has to stay alive until the check below is
  // done.
  const records::Provider* provider = all->find(id);
  if (!provider) return std::unexpected(std::string(kProviderNotFound));
  // An acceptable id is not enough: the stored record has to pass as well, and only now has it
  // been read.
  if (auto allowed = sp::validate_managed_provider(*provider, t->app, nullptr); !allowed)
    return std::unexpected(allowed.error());
  return as_answer(sp::switch_current_provider(t->context(), t->app, id));
}

// Returns a tool to its official provider in a fixed order: find the official id, make sure its
// record exists, give back the proxy takeover, then switch. For Gemini that means
// "gemini-official" is ensured, takeover is set to false, and the switch goes to that id. Each
// step returns its error at once, so the later ones do not run.
Answer<SwitchResult> disconnect_velmora_provider(StatePtr state, std::string app) {
  auto parsed = parse_app(app);
  if (!parsed) return std::unexpected(parsed.error());
  auto official = official_provider_id(*parsed);
  if (!official) return std::unexpected(official.error());
  // The switch below goes to this id, so its record has to exist first, even in a database that
  // never held it.
  if (auto ensured = ensure_official(state, *official, *parsed); !ensured) return std::unexpected(ensured.error());
  auto t = target(state, app);
  if (!t) return std::unexpected(t.error());
  if (*parsed == AppType::Claude || *parsed == AppType::Codex || *parsed == AppType::Gemini) {
    // If the takeover cannot be given back, the current provider is left as it is.
    if (auto restored = proxy_takeover_of(*t->state).set_takeover_for_app(*parsed, false); !restored)
      return std::unexpected(restored.error());
  }
  return as_answer(sp::switch_current_provider(t->context(), t->app, *official));
}

// Takes no state, so it answers even when the database is not open.
Answer<boost::json::value> read_live_provider_settings(std::string app) {
  auto parsed = parse_app(app);
  if (!parsed) return std::unexpected(parsed.error());
  return as_answer(sp::read_live_settings(*parsed, nullptr));
}

Answer<bool> update_providers_sort_order(StatePtr state, std::string app,
                                         std::vector<records::ProviderSortUpdate> updates) {
  auto t = target(state, app);
  if (!t) return std::unexpected(t.error());
  return as_answer(t->service().update_sort_order(t->app, updates));
}

Answer<std::vector<records::CustomEndpoint>> get_custom_endpoints(StatePtr state, std::string app,
                                                                  std::string provider_id) {
  auto t = target(state, app);
  if (!t) return std::unexpected(t.error());
  return as_answer(t->service().get_custom_endpoints(t->app, provider_id));
}

Answer<records::OrderedMap<records::UniversalProvider>> get_universal_providers(StatePtr state) {
  auto open = open_state(state);
  if (!open) return std::unexpected(open.error());
  auto all = database::UniversalProviderStore{*(*open)->db}.get_all_universal_providers();
  if (!all) return std::unexpected(all.error().to_string());
  // The stored map has no order; the answer lists the ids by their bytes.
  std::vector<std::string> ids;
  for (const auto& [id, provider] : *all) ids.push_back(id);
  // Strings compare byte by byte, so "p10" comes before "p2" and "B" before "a".
  std::sort(ids.begin(), ids.end());
  records::OrderedMap<records::UniversalProvider> answer;
  // The ids came from this same map, so at() finds each one, and as map keys they are unique, so
  // no record is moved from twice.
  for (const auto& id : ids) answer.insert_or_assign(id, std::move(all->at(id)));
  return answer;
}

Answer<std::optional<records::UniversalProvider>> get_universal_provider(StatePtr state, std::string id) {
  auto open = open_state(state);
  if (!open) return std::unexpected(open.error());
  return as_answer(database::UniversalProviderStore{*(*open)->db}.get_universal_provider(id));
}

Answer<bool> ensure_codex_official_provider(StatePtr state) {
  return ensure_official(std::move(state), "codex-official", AppType::Codex);
}

Answer<bool> ensure_claude_desktop_official_provider(StatePtr state) {
  return ensure_official(std::move(state), "claude-desktop-official", AppType::ClaudeDesktop);
}

std::vector<adapters::ClaudeDesktopDefaultRoute> get_claude_desktop_default_routes() {
  return adapters::claude_desktop_default_routes();
}

Answer<std::vector<std::string>> get_opencode_live_provider_ids() {
  auto tools = sp::require_other_tools(nullptr, AppType::OpenCode);
  // The tools pointer may be used only after this test; on an error there is nothing to read from.
  // The OpenClaw command below follows the same pattern.
  if (!tools) return std::unexpected(tools.error().to_string());
  return keys_of((*tools)->read_opencode_providers());
}

Answer<std::vector<std::string>> get_openclaw_live_provider_ids() {
  auto tools = sp::require_other_tools(nullptr, AppType::OpenClaw);
  if (!tools) return std::unexpected(tools.error().to_string());
  return keys_of((*tools)->read_openclaw_providers());
}

Answer<boost::json::value> sync_current_providers_live(StatePtr state) {
  auto open = open_state(state);
  if (!open) return std::unexpected(open.error());
  // Two stars: one unwraps the expected, the other follows the pointer to the state.
  if (auto synced = as_answer(sp::sync_current_providers_to_live(service_context(**open))); !synced)
    return std::unexpected(synced.error());
  // This object is built only on success. A failure reaches the page as an error text, not as an
  // object with success set to false.
  return boost::json::value(boost::json::object{{"success", true}, {"message", kSynchronized}});
}

void register_commands(CommandRegistry& registry, std::vector<std::string>& failures) {
  // Gathers the text of each failed binding and lets the rest go on, so the caller learns of all
  // failures in one pass.
  auto collect = [&](base::Result<void> r) {
    if (!r) failures.push_back(r.error().to_string());
  };
  collect(registry.bind("get_providers", &get_providers));
  collect(registry.bind("get_current_provider", &get_current_provider));
  collect(registry.bind("add_provider", &add_provider));
  collect(registry.bind("update_provider", &update_provider));
  collect(registry.bind("delete_provider", &delete_provider));
  collect(registry.bind("remove_provider_from_live_config", &remove_provider_from_live_config));
  collect(registry.bind("switch_provider", &switch_provider));
  collect(registry.bind("disconnect_velmora_provider",
                        [](StatePtr state, std::string app) -> asio::awaitable<Answer<SwitchResult>> {
                          // The work owns copies of the state pointer and the name, so the state
                          // stays alive while the work runs, whatever becomes of the caller's own
                          // pointer.
                          std::function<Answer<SwitchResult>()> work = [state, app] {
                            return disconnect_velmora_provider(state, app);
                          };
                          // It may wait for the tool's switch lock.
                          auto outcome = co_await run_blocking_text(work, kDisconnectTaskFailed);
                          co_return outcome;
                        }));
  collect(registry.bind("read_live_provider_settings", &read_live_provider_settings));
  collect(registry.bind("update_providers_sort_order", &update_providers_sort_order));
  collect(registry.bind("get_custom_endpoints", &get_custom_endpoints));
  collect(registry.bind("get_universal_providers", &get_universal_providers));
  collect(registry.bind("get_universal_provider", &get_universal_provider));
  collect(registry.bind("ensure_codex_official_provider", &ensure_codex_official_provider));
  collect(registry.bind("ensure_claude_desktop_official_provider", &ensure_claude_desktop_official_provider));
  collect(registry.bind("get_claude_desktop_default_routes", &get_claude_desktop_default_routes));
  collect(registry.bind("get_opencode_live_provider_ids", &get_opencode_live_provider_ids));
  collect(registry.bind("get_openclaw_live_provider_ids", &get_openclaw_live_provider_ids));
  collect(registry.bind("sync_current_providers_live",
                        [](StatePtr state) -> asio::awaitable<Answer<boost::json::value>> {
                          // Wrapped like the disconnect, with its own failure text, so the
                          // synchronization is awaited and does not hold up the thread that runs
                          // this coroutine.
                          std::function<Answer<boost::json::value>()> work = [state] {
                            return sync_current_providers_live(state);
                          };
                          auto outcome = co_await run_blocking_text(work, kSyncTaskFailed);
                          co_return outcome;
                        }));
}

}  // namespace velmora::commands::providers
