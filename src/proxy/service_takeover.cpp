// The takeover road of the proxy service: taking a tool over and giving it
// back, the restore of the tools' files, the recovery after a crash and the
// provider switch of a taken-over tool.
//
// Crash safety rests on the order of the writes: the backup row is stored
// before any file changes and deleted only after the files are restored,
// and every file is replaced atomically. Whatever point a crash hits, each
// file is either the user's or the taken-over form, and a backup row or the
// placeholder in the files tells the next start to restore.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/object.hpp>

#include "adapters/claude_desktop_config.hpp"
#include "adapters/codex_config.hpp"
#include "adapters/codex_live.hpp"
#include "adapters/codex_routing.hpp"
#include "adapters/provider_kind.hpp"
#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "core/app_type.hpp"
#include "core/settings_store.hpp"
#include "core/usage_events.hpp"
#include "database/dao/providers.hpp"
#include "database/dao/proxy_config.hpp"
#include "database/dao/proxy_state.hpp"
#include "database/database.hpp"
#include "database/provider_directory.hpp"
#include "database/query.hpp"
#include "formats/toml_document.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/messages.hpp"
#include "proxy/server.hpp"
#include "proxy/service.hpp"
#include "proxy/takeover.hpp"
#include "proxy/takeover_messages.hpp"
#include "records/proxy_settings.hpp"
#include "services/provider/effective.hpp"
#include "services/provider/live.hpp"

namespace velmora::proxy {

namespace asio = boost::asio;
namespace bj = boost::json;
using base::msg::fill;
using records::AppType;
using records::Provider;
using services::provider::kTakeoverPlaceholder;
using Void = TextResult<void>;

namespace {

constexpr std::string_view kTarget = msg::kServiceTarget;
// The tools `restore_all_live_configs` walks, in this order. They are the same three that the
// rewriting steps below have a case for, so a further tool needs both.
constexpr AppType kTakeoverApps[] = {AppType::Claude, AppType::Codex, AppType::Gemini};

std::string text_of(const base::AppError& error) { return error.to_string(); }
// Fills the `{}` slots of `pattern` with `args` and wraps the text as the error; the arguments
// must match the slots of the message in number and order.
std::unexpected<std::string> failure(std::string_view pattern, std::initializer_list<std::string_view> args) {
  return std::unexpected(fill(pattern, args));
}
std::string_view bool_text(bool b) { return b ? "true" : "false"; }

// `pattern` needs one slot, which receives the unknown name. Callers pass different patterns so
// that the error fits their operation.
TextResult<AppType> parse_app(std::string_view text, std::string_view pattern) {
  auto app = core::app_type_from_str(text);
  if (!app) return failure(pattern, {text});
  return *app;
}

// Has two levels: an error when the lookup fails, and an empty optional when no provider is set.
// Callers must test both before they use the id.
TextResult<std::optional<std::string>> current_provider_id(database::Database& db, AppType app) {
  database::DatabaseProviderDirectory directory{db};
  auto id = core::get_effective_current_provider(directory, app);
  if (!id) return std::unexpected(text_of(id.error()));
  return std::move(*id);
}

// Answers in three ways: an error when the row cannot be read or parsed, no value when there is no
// row, and the parsed files otherwise. `name` goes into the parse error through `parse_pattern`; a
// failed read is reported with the tool's id.
TextResult<std::optional<bj::value>> backup_snapshot(database::Database& db, AppType app,
                                                     std::string_view parse_pattern, std::string_view name) {
  auto row = database::ProxyStateStore{db}.get_live_backup(records::as_str(app));
  if (!row) return failure(msg::kGetBackupFailed, {records::as_str(app), text_of(row.error())});
  if (!*row) return std::nullopt;
  auto parsed = json::parse((*row)->original_config);
  if (!parsed) return failure(parse_pattern, {name, parsed.error().to_string()});
  return std::optional<bj::value>(std::move(*parsed));
}

}  // namespace

// ------------------------------------------------------------ service bits

std::expected<ProxyServerInfo, std::string> ProxyService::start_proxy_service_blocking() {
  // Runs the coroutine on `io_` and blocks until it ends. On a thread that runs `io_` the wait
  // could keep the coroutine from progressing and so never end. `get` also rethrows an exception
  // that left the coroutine. `enable_takeover` gets here with the tool's switch lock held, so the
  // start must not wait for that lock.
  return asio::co_spawn(io_, start_proxy_service(), asio::use_future).get();
}

// The same blocking wait as the start, with the same rule about threads; `disable_takeover` calls
// it while it holds the tool's switch lock.
std::expected<void, std::string> ProxyService::stop_proxy_service_blocking() {
  return asio::co_spawn(io_, stop_proxy_service(), asio::use_future).get();
}

void ProxyService::set_event_sink(std::shared_ptr<core::UiEventSink> sink) {
  std::lock_guard lock(event_mutex_);
  event_sink_ = std::move(sink);
}

void ProxyService::emit_event(std::string_view event, const boost::json::value& payload) const {
  // The pointer is copied under the mutex and the sink called after its release. The copy keeps
  // the sink alive if `set_event_sink` replaces it meanwhile, and a sink that calls back into
  // these two methods cannot deadlock on the mutex.
  std::shared_ptr<core::UiEventSink> sink;
  {
    std::lock_guard lock(event_mutex_);
    sink = event_sink_;
  }
  // Without a sink the event is dropped, and a failed delivery is ignored so that it cannot fail
  // the operation that reports it.
  if (sink) (void)sink->emit(event, payload);
}

services::provider::SwitchLockManager::Guard ProxyService::acquire_switch_lock(AppType app) {
  // One lock per tool, keyed by its id text; it is held as long as the returned guard lives, so
  // callers keep the guard in a named variable.
  return switch_locks_.acquire_switch_lock(records::as_str(app));
}

// ------------------------------------------------------------ addresses and providers

TextResult<TakeoverUrls> takeover_base_url(ProxyService& service) {
  auto config = database::ProxyConfigStore{*service.db()}.get_proxy_config();
  if (!config) return failure(msg::kGetProxyConfigFailed, {text_of(config.error())});
  std::string host = config->listen_address;
  // The wildcard addresses mean every interface when listening but are no destination for a
  // client, so the loopback address of the same family takes their place.
  if (host == "0.0.0.0") host = "127.0.0.1";
  else if (host == "::") host = "::1";
  // An IPv6 address needs brackets in a URL, or its colons could not be told from the one before
  // the port. A host that already has them is left alone.
  if (host.find(':') != std::string::npos && !host.starts_with("[")) host = "[" + host + "]";
  std::uint16_t port = config->listen_port;
  // The port of the running server wins over the stored one, as the two can differ, for instance
  // when the stored port is 0 and the system picked one.
  if (auto server = service.running_server()) {
    auto status = get_proxy_server_status(*server);
    if (status.running) port = status.port;
  }
  // Port 0 is a request for any free port, not an address, so without a running server there is
  // nothing to write into the files.
  if (port == 0) return std::unexpected(std::string(msg::kPortZeroNotRunning));
  TakeoverUrls urls;
  urls.base = "http://" + host + ":" + std::to_string(port);
  std::string_view trimmed = urls.base;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  urls.codex = std::string(trimmed) + "/v1";
  return urls;
}

// Empty both when no current provider is set and when the set id has no provider behind it.
TextResult<std::optional<Provider>> load_current_provider(database::Database& db, AppType app) {
  auto id = current_provider_id(db, app);
  if (!id) return failure(msg::kGetCurrentProviderFailed, {app_display_name(app), id.error()});
  if (!*id) return std::nullopt;
  auto provider = database::ProviderStore{db}.get_provider_by_id(**id, records::as_str(app));
  if (!provider) return failure(msg::kReadCurrentProviderFailed, {app_display_name(app), text_of(provider.error())});
  return std::move(*provider);
}

// Like `load_current_provider`, but turns the empty case into an error, for steps that cannot go
// on without a provider.
TextResult<Provider> require_current_provider(database::Database& db, AppType app) {
  auto provider = load_current_provider(db, app);
  if (!provider) return std::unexpected(provider.error());
  if (!*provider) return failure(msg::kNoCurrentProvider, {app_display_name(app)});
  return std::move(**provider);
}

// Returns a copy whose settings are the effective ones. The provider passed in and its stored row
// stay as they are, so the merged settings do not leak into the database.
TextResult<Provider> effective_claude_provider(database::Database& db, const Provider& provider) {
  auto settings = services::provider::build_effective_settings(db, AppType::Claude, provider);
  if (!settings) return failure(msg::kClaudeEffectiveFailed, {text_of(settings.error())});
  Provider copy = provider;
  copy.settings_config = std::move(*settings);
  return copy;
}

// Points a tool's existing files at the proxy's present address. Unlike `takeover_live_config`, it
// treats files that cannot be read as nothing to update and returns success. It neither makes a
// backup nor touches the takeover flag.
TextResult<void> apply_proxy_config_to_live(ProxyService& service, AppType app) {
  auto& db = *service.db();
  auto urls = takeover_base_url(service);
  if (!urls) return std::unexpected(urls.error());
  switch (app) {
    case AppType::Claude: {
      auto settings = read_live_claude_settings();
      if (!settings) return {};
      auto provider = load_current_provider(db, app);
      // A provider that cannot be loaded is handled like a missing one: the model mapping is then
      // taken from the settings in the file itself.
      if (provider && *provider) {
        auto effective = effective_claude_provider(db, **provider);
        if (!effective) return std::unexpected(effective.error());
        build_claude_takeover_settings(*settings, urls->base, *effective);
      } else {
        auto mapping = claude_model_env_mapping(*settings);
        apply_claude_proxy_env(*settings, urls->base, SubscriptionKind::None, mapping);
      }
      (void)write_live_claude_settings(*settings);
      return {};
    }
    case AppType::Codex: {
      auto snapshot = read_live_codex_config();
      if (!snapshot) return {};
      // Codex has no fallback here: both the preparation and the write need the provider, so its
      // absence is an error.
      auto provider = require_current_provider(db, app);
      if (!provider) return std::unexpected(provider.error());
      if (auto prepared = prepare_codex_takeover(*snapshot, urls->codex, *provider); !prepared) return prepared;
      return write_codex_takeover(*snapshot, &*provider);
    }
    case AppType::Gemini: {
      auto snapshot = read_live_gemini_env();
      if (!snapshot) return {};
      // `get_object` throws on a value of another kind, so this relies on `read_live_gemini_env`
      // handing out an object.
      auto& root = snapshot->get_object();
      // With an `env` object the two entries are set in place and the others stay; otherwise a new
      // object with just these two takes its place.
      if (auto* env = root.if_contains("env"); env && env->is_object()) {
        env->get_object()["GOOGLE_GEMINI_BASE_URL"] = urls->base;
        env->get_object()["GEMINI_API_KEY"] = kTakeoverPlaceholder;
      } else {
        root["env"] = bj::object{{"GOOGLE_GEMINI_BASE_URL", urls->base}, {"GEMINI_API_KEY", kTakeoverPlaceholder}};
      }
      (void)write_live_gemini_env(*snapshot);
      return {};
    }
    default: return {};
  }
}

// ------------------------------------------------------------ restore

TextResult<bool> restore_live_from_ssot(database::Database& db, AppType app) {
  // Rebuilds the files from the current provider's stored settings. True means they were written,
  // false that there is no usable provider, and an error that a step failed; `restore_live_config`
  // moves on to its last resort for both of the latter.
  auto name = app_display_name(app);
  auto id = current_provider_id(db, app);
  if (!id) return failure(msg::kGetCurrentProviderFailed, {name, id.error()});
  if (!*id) return false;
  auto providers = database::ProviderStore{db}.get_all_providers(records::as_str(app));
  if (!providers) return failure(msg::kReadProvidersFailed, {name, text_of(providers.error())});
  const Provider* provider = providers->find(**id);
  if (!provider) return false;
  // Settings that hold the placeholder themselves would write it straight back into the files, so
  // they are no source for a restore.
  if (config_has_placeholder(app, provider->settings_config)) {
    base::log::warn(kTarget, fill(msg::kProviderHasPlaceholder, {name}));
    return false;
  }
  services::provider::LiveContext context{db, nullptr, {}};
  if (auto written = services::provider::write_live_config(context, app, *provider); !written)
    return failure(msg::kWriteLiveFailed, {name, text_of(written.error())});
  return true;
}

// Tries its sources in order of fidelity: the backup, then the current provider's settings, and
// last the removal of the placeholders from the files. The backup row is left in place, so a
// caller deletes it after success and can try again after a failure.
TextResult<void> restore_live_config(ProxyService& service, AppType app) {
  auto& db = *service.db();
  auto id = records::as_str(app);
  auto backup = backup_snapshot(db, app, msg::kParseBackupFailed, id);
  if (!backup) return std::unexpected(backup.error());
  if (*backup) {
    // A backup that holds the placeholder is a copy of taken-over files. Writing it would leave
    // the tool on the proxy, so it is passed over for the next source.
    if (config_has_placeholder(app, **backup)) {
      base::log::warn(kTarget, fill(msg::kBackupHasPlaceholder, {id}));
    } else {
      // A failed write of a usable backup ends here with the error; the later sources would lose
      // what the backup still holds.
      if (auto written = write_live_snapshot(app, **backup); !written) return written;
      base::log::info(kTarget, fill(msg::kRestoredFromBackup, {id}));
      return {};
    }
  }
  // Without the placeholder the files are already in the user's form, and rewriting them from the
  // provider could overwrite edits.
  if (!live_files_have_placeholder(app)) return {};
  auto rebuilt = restore_live_from_ssot(db, app);
  if (rebuilt && *rebuilt) {
    base::log::info(kTarget, fill(msg::kRestoredFromSsot, {id}));
    return {};
  }
  // No provider and a failed rebuild differ in the log level but both lead to the cleaning below,
  // which at least takes the proxy's marks out of the files.
  if (rebuilt) base::log::warn(kTarget, fill(msg::kNoSsotWarn, {id}));
  else base::log::error(kTarget, fill(msg::kSsotFailed, {id, rebuilt.error()}));
  if (auto cleaned = clean_takeover_placeholders(app); !cleaned) return cleaned;
  base::log::info(kTarget, fill(msg::kPlaceholdersCleaned, {id}));
  return {};
}

// A failure on one tool does not stop the others: the errors are collected and returned joined
// together. Each tool's lock is taken for its own turn and released before the next, so no two are
// held at once.
TextResult<void> restore_all_live_configs(ProxyService& service) {
  std::string errors;
  for (auto app : kTakeoverApps) {
    auto guard = service.acquire_switch_lock(app);
    auto restored = restore_live_config(service, app);
    if (!restored) {
      if (!errors.empty()) errors += msg::kRestoreJoin;
      errors += restored.error();
    }
  }
  if (!errors.empty()) return std::unexpected(std::move(errors));
  return {};
}

// Writes the stored files back without looking for the placeholder or turning to another source,
// unlike `restore_live_config`. A missing row counts as success, and the row itself is left for
// the caller to delete.
TextResult<void> restore_live_from_backup(ProxyService& service, AppType app) {
  if (!is_takeover_app(app)) return {};
  auto name = app_display_name(app);
  auto row = database::ProxyStateStore{*service.db()}.get_live_backup(records::as_str(app));
  if (!row || !*row) return {};
  auto parsed = json::parse((*row)->original_config);
  if (!parsed) return failure(msg::kParseToolBackupFailed, {name, parsed.error().to_string()});
  if (auto written = write_live_snapshot(app, *parsed); !written) return written;
  base::log::info(kTarget, fill(msg::kToolLiveRestored, {name}));
  return {};
}

// Gives a tool's files back and then clears what the takeover stored. In contrast to
// `set_takeover_for_app` it takes no switch lock, does the restore even when the flag is already
// off, and leaves the server running.
TextResult<void> disable_takeover_blocking(ProxyService& service, AppType app) {
  auto& db = *service.db();
  auto id = records::as_str(app);
  if (auto restored = restore_live_config(service, app); !restored)
    return failure(msg::kRestoreFailed, {id, restored.error()});
  // Comes after the restore: deleting the row first would lose the user's files if the restore
  // then failed.
  if (auto deleted = database::ProxyStateStore{db}.delete_live_backup(id); !deleted)
    return failure(msg::kDeleteBackupFailed, {id, text_of(deleted.error())});
  database::ProxyConfigStore proxy_config{db};
  auto row = proxy_config.get_app_proxy_config(id);
  if (!row) return failure(msg::kGetAppConfigFailed, {id, text_of(row.error())});
  // The row is read first and written back whole, so its other settings survive; with the flag
  // already off the write is spared.
  if (row->enabled) {
    row->enabled = false;
    if (auto stored = proxy_config.update_app_proxy_config(*row); !stored)
      return failure(msg::kClearEnabledFailed, {id, text_of(stored.error())});
  }
  if (auto cleared = database::ProxyStateStore{db}.clear_provider_health_for_app(id); !cleared)
    return failure(msg::kClearHealthFailed, {id, text_of(cleared.error())});
  return {};
}

TextResult<void> recover_from_crash(ProxyService& service) {
  // One tool that fails to restore keeps the backup rows of them all, so the next recovery still
  // has its sources. The takeover flags are not changed here.
  if (auto restored = restore_all_live_configs(service); !restored) return restored;
  if (auto deleted = database::ProxyStateStore{*service.db()}.delete_all_live_backups(); !deleted)
    return failure(msg::kDeleteBackupsFailed, {text_of(deleted.error())});
  base::log::info(kTarget, msg::kRecoveredFromCrash);
  return {};
}

void run_takeover_recovery(ProxyService& service) {
  auto backups = database::ProxyStateStore{*service.db()}.has_live_backups();
  // A failed check is logged and counts as no backup, but the files are still examined, so the
  // placeholder in them can start the recovery alone.
  if (!backups) base::log::error(msg::kStartupTarget, fill(msg::kCheckBackupsFailed, {text_of(backups.error())}));
  bool stored = backups && *backups;
  bool residue = any_live_takeover_residue();
  // Either sign is enough. A row without the placeholder fits a crash between the backup and the
  // first file write; the placeholder without a row fits a backup that was lost.
  if (!stored && !residue) return;
  base::log::warn(msg::kStartupTarget, msg::kResidueFound);
  if (auto recovered = recover_from_crash(service); recovered) base::log::info(msg::kStartupTarget, msg::kLiveRestored);
  else base::log::error(msg::kStartupTarget, fill(msg::kLiveRestoreFailed, {recovered.error()}));
}

// ------------------------------------------------------------ takeover of one tool

namespace {

// Whether the files point at the proxy as it runs now and carry the mark.
bool live_matches_current_proxy(ProxyService& service, AppType app) {
  // Both conditions are needed. Files that carry the placeholder but name port 8080 while the
  // server now runs on 9090 do not match, nor do files with the right address and a real key. A
  // file that cannot be read counts as no match, which makes `enable_takeover` write it again.
  auto id = records::as_str(app);
  auto urls = takeover_base_url(service);
  // A failed address lookup is passed on as a failed snapshot, so the one check below covers both
  // and `urls` holds a value after it.
  TextResult<bj::value> snapshot = urls ? read_live_snapshot(app) : std::unexpected(urls.error());
  if (!snapshot) {
    base::log::warn(kTarget, fill(msg::kLiveCheckWarn, {id, snapshot.error()}));
    return false;
  }
  // A missing or non-object `env`, a missing key and a value that is not a text all count as a
  // different address.
  auto env_url = [&](std::string_view key, std::string_view url) {
    const auto* env = snapshot->is_object() ? snapshot->get_object().if_contains("env") : nullptr;
    const auto* value = env && env->is_object() ? env->get_object().if_contains(key) : nullptr;
    return value && value->is_string() && base_urls_match(value->get_string(), url);
  };
  switch (app) {
    case AppType::Claude:
      return env_url("ANTHROPIC_BASE_URL", urls->base) && claude_env_has_placeholder(*snapshot);
    case AppType::Codex: {
      const auto* config = snapshot->is_object() ? snapshot->get_object().if_contains("config") : nullptr;
      return config && config->is_string() && codex_config_uses_base_url(config->get_string(), urls->codex) &&
             codex_config_has_placeholder(*snapshot);
    }
    case AppType::Gemini:
      return env_url("GOOGLE_GEMINI_BASE_URL", urls->base) && gemini_env_has_placeholder(*snapshot);
    default: return false;
  }
}

// Stores the files as one compact JSON text, which `backup_snapshot` and
// `restore_live_from_backup` parse again.
Void backup_live_config(database::Database& db, AppType app) {
  auto id = records::as_str(app);
  auto snapshot = read_live_snapshot(app);
  if (!snapshot) return std::unexpected(snapshot.error());
  // Files with the placeholder are not the user's, and storing them could replace a good backup
  // with the proxy's form. The skip is a success, so the takeover goes on with whatever row is
  // there.
  if (config_has_placeholder(app, *snapshot)) {
    base::log::warn(kTarget, fill(msg::kSkipBackupWarn, {id}));
    return {};
  }
  std::string text = json::write_compact(*snapshot);
  if (auto saved = database::ProxyStateStore{db}.save_live_backup(id, text); !saved)
    return failure(msg::kBackupFailed, {id, text_of(saved.error())});
  return {};
}

// The credential the live files hold, copied into the current provider so
// that the proxy forwards with it and a release without backup can rebuild
// the files.
Void sync_live_token_to_provider(database::Database& db, AppType app) {
  auto snapshot = read_live_snapshot(app);
  if (!snapshot) return std::unexpected(snapshot.error());
  auto name = app_display_name(app);
  auto id = current_provider_id(db, app);
  if (!id) return failure(msg::kTokenCurrentFailed, {name, id.error()});
  // Without a current provider there is nowhere to copy the credential to; that is no error for
  // this step.
  if (!*id) return {};
  database::ProviderStore providers{db};
  auto provider = providers.get_provider_by_id(**id, records::as_str(app));
  if (!provider || !*provider) return {};

  auto env_of = [&](const bj::value& value, std::string_view key) -> const bj::object* {
    const auto* object = value.if_object();
    const auto* member = object ? object->if_contains(key) : nullptr;
    return member ? member->if_object() : nullptr;
  };
  std::string key;
  std::optional<std::string> credential;
  // Notes the name and the trimmed value of a credential and reports whether the key held a text,
  // which ends the search in the loop below.
  auto take = [&](const bj::object* from, std::string_view k) {
    const auto* value = from ? from->if_contains(k) : nullptr;
    if (!value || !value->is_string()) return false;
    key = k;
    credential = std::string(base::trim(value->get_string()));
    return true;
  };
  switch (app) {
    case AppType::Claude:
      // The order is the precedence: the first name that holds a text is used and the later ones
      // are not looked at.
      for (std::string_view k : {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY", "OPENROUTER_API_KEY", "OPENAI_API_KEY"})
        if (take(env_of(*snapshot, "env"), k)) break;
      break;
    case AppType::Codex:
      // An official Codex provider is left as stored; no key from the files is copied into it.
      if (adapters::is_codex_official_provider(**provider)) return {};
      take(env_of(*snapshot, "auth"), "OPENAI_API_KEY");
      break;
    default: take(env_of(*snapshot, "env"), "GEMINI_API_KEY"); break;
  }
  // The placeholder is not a credential: copied into the provider, it would be what the proxy
  // sends upstream and what a later rebuild writes into the files.
  if (!credential || credential->empty() || *credential == kTakeoverPlaceholder) return {};

  bj::value settings = (*provider)->settings_config;
  // Null settings become an empty object that can take the credential. Settings of another kind
  // are left untouched with a warning, as there is no place in them for a key.
  if (settings.is_null()) settings = bj::object();
  if (!settings.is_object()) {
    base::log::warn(kTarget, fill(msg::kTokenSettingsNotObject, {name, (*provider)->id}));
    return {};
  }
  auto& root = settings.get_object();
  std::string_view holder = app == AppType::Codex ? "auth" : "env";
  // Without an object under `auth` or `env`, a new one with just this credential is created; a
  // value of another kind there is replaced.
  auto* inner = root.if_contains(holder);
  if (!inner || !inner->is_object()) {
    root[holder] = bj::object{{app == AppType::Codex ? "OPENAI_API_KEY" : key, *credential}};
  } else if (app == AppType::Claude && (key == "ANTHROPIC_AUTH_TOKEN" || key == "ANTHROPIC_API_KEY")) {
    // The names the provider already uses are kept, and both are updated if both exist. With
    // `ANTHROPIC_AUTH_TOKEN` in the files and `ANTHROPIC_API_KEY` in the provider, the value goes
    // under the latter and no second name is added. If the provider has neither, the name from the
    // files is used.
    auto& env = inner->get_object();
    bool any = false;
    for (std::string_view k : {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY"})
      if (auto* v = env.if_contains(k)) {
        *v = *credential;
        any = true;
      }
    if (!any) env[key] = *credential;
  } else {
    inner->get_object()[key] = *credential;
  }
  // A failed store is logged and the step still succeeds, so it does not stop the takeover.
  if (auto stored = providers.update_provider_settings_config(records::as_str(app), (*provider)->id, settings); stored)
    base::log::info(kTarget, fill(msg::kTokenSynced, {name, (*provider)->id}));
  else
    base::log::warn(kTarget, fill(msg::kTokenSyncFailed, {name, text_of(stored.error())}));
  return {};
}

// `writing` is set once the step reaches its file writes: a failure before
// that has changed no file.
Void takeover_live_config(ProxyService& service, AppType app, bool& writing) {
  // Reads the files, changes the values in memory and writes them at the end. Unlike
  // `apply_proxy_config_to_live`, files that cannot be read and, for Claude and Codex, a missing
  // provider are errors, because a takeover that changed nothing must not be flagged as done.
  auto& db = *service.db();
  auto urls = takeover_base_url(service);
  if (!urls) return std::unexpected(urls.error());
  switch (app) {
    case AppType::Claude: {
      auto settings = read_live_claude_settings();
      if (!settings) return std::unexpected(settings.error());
      auto provider = require_current_provider(db, app);
      if (!provider) return std::unexpected(provider.error());
      auto effective = effective_claude_provider(db, *provider);
      if (!effective) return std::unexpected(effective.error());
      build_claude_takeover_settings(*settings, urls->base, *effective);
      // Set directly before the write and after the last step that can fail without touching a
      // file. Moving it up would make `enable_takeover` rewrite the user's files for nothing;
      // moving it behind the write would skip the restore after a partial one.
      writing = true;
      if (auto written = write_live_claude_settings(*settings); !written) return written;
      base::log::info(kTarget, fill(msg::kLiveTakenOver, {"Claude", urls->base}));
      return {};
    }
    case AppType::Codex: {
      auto snapshot = read_live_codex_config();
      if (!snapshot) return std::unexpected(snapshot.error());
      auto provider = require_current_provider(db, app);
      if (!provider) return std::unexpected(provider.error());
      if (auto prepared = prepare_codex_takeover(*snapshot, urls->codex, *provider); !prepared) return prepared;
      writing = true;
      if (auto written = write_codex_takeover(*snapshot, &*provider); !written) return written;
      base::log::info(kTarget, fill(msg::kLiveTakenOver, {"Codex", urls->codex}));
      return {};
    }
    case AppType::Gemini: {
      auto snapshot = read_live_gemini_env();
      if (!snapshot) return std::unexpected(snapshot.error());
      auto& root = snapshot->get_object();
      // An `env` that is missing or not an object is replaced first, because `get_object` on the
      // next line throws on another kind of value.
      if (auto* env = root.if_contains("env"); !env || !env->is_object()) root["env"] = bj::object();
      auto& env = root["env"].get_object();
      env["GOOGLE_GEMINI_BASE_URL"] = urls->base;
      env["GEMINI_API_KEY"] = kTakeoverPlaceholder;
      writing = true;
      if (auto written = write_live_gemini_env(*snapshot); !written) return written;
      base::log::info(kTarget, fill(msg::kLiveTakenOver, {"Gemini", urls->base}));
      return {};
    }
    default: return std::unexpected(std::string(msg::kUnsupportedApp));
  }
}

// Sends a notice to the pages and changes nothing. A provider that cannot be loaded is passed
// over, as the takeover is already complete at this point.
void warn_official_provider(ProxyService& service, AppType app) {
  auto provider = load_current_provider(*service.db(), app);
  if (!provider || !*provider) return;
  const Provider& p = **provider;
  if (p.category != std::optional<std::string>("official")) return;
  // The official Codex provider is exempt, matching `switch_provider_in_takeover_locked`, which
  // accepts it while refusing other official ones.
  if (app == AppType::Codex && adapters::is_codex_official_provider(p)) return;
  bj::object payload{{"appType", records::as_str(app)}, {"providerName", p.name}};
  service.emit_event(msg::kOfficialWarningEvent, payload);
}

Void store_enabled(database::Database& db, AppType app, bool enabled, std::string_view store_failed) {
  auto id = records::as_str(app);
  database::ProxyConfigStore proxy_config{db};
  // Reads the row and writes it back with the one flag changed, so the tool's other proxy settings
  // are kept. `store_failed` needs two slots, for the tool and the cause.
  auto row = proxy_config.get_app_proxy_config(id);
  if (!row) return failure(msg::kGetAppConfigFailed, {id, text_of(row.error())});
  row->enabled = enabled;
  if (auto stored = proxy_config.update_app_proxy_config(*row); !stored)
    return failure(store_failed, {id, text_of(stored.error())});
  return {};
}

// The order is server, backup, credential, files, flag. Each step relies on the one before, and a
// failure undoes the backup row where no file was changed. The caller holds the tool's switch lock
// throughout.
Void enable_takeover(ProxyService& service, AppType app) {
  auto& db = *service.db();
  auto id = records::as_str(app);
  // The server comes first because the address written into the files uses its actual port.
  if (!service.is_proxy_service_running())
    if (auto started = service.start_proxy_service_blocking(); !started) return std::unexpected(started.error());
  auto row = database::ProxyConfigStore{db}.get_app_proxy_config(id);
  if (!row) return failure(msg::kGetAppConfigFailed, {id, text_of(row.error())});

  bool take_backup = true;
  // The flag says the tool is already taken over, so what is stored and what the files hold
  // decide. With a backup and matching files there is nothing to do; otherwise the files are
  // written again.
  if (row->enabled) {
    auto stored = database::ProxyStateStore{db}.get_live_backup(id);
    if (!stored) base::log::warn(kTarget, fill(msg::kBackupReadWarn, {id, text_of(stored.error())}));
    bool has_backup = stored && *stored;
    bool matches = live_matches_current_proxy(service, app);
    if (has_backup && matches) return {};
    base::log::warn(kTarget, fill(msg::kRetakeWarn, {id, bool_text(has_backup), bool_text(matches)}));
    // Restoring first gives the rewrite the user's own files to start from instead of an outdated
    // taken-over form. Taking no new backup keeps the original one. With the flag set but no
    // backup, the normal path below tries to make one.
    if (has_backup) {
      // The backup keeps the configuration from before the first takeover.
      if (auto restored = restore_live_from_backup(service, app); !restored) return restored;
      take_backup = false;
    }
  }
  if (take_backup) {
    // Must come before the first file write: from here on a crash leaves a row by which
    // `run_takeover_recovery` can restore the files.
    if (auto saved = backup_live_config(db, app); !saved) return saved;
    if (auto synced = sync_live_token_to_provider(db, app); !synced) {
      (void)database::ProxyStateStore{db}.delete_live_backup(id);
      return synced;
    }
  }
  bool writing = false;
  if (auto rewritten = takeover_live_config(service, app, writing); !rewritten) {
    base::log::error(kTarget, fill(msg::kRewriteFailedRecovering, {id, rewritten.error()}));
    // Nothing to give back when the step failed before its first write:
    // rewriting the backup would only reformat the user's files.
    if (!writing) {
      (void)database::ProxyStateStore{db}.delete_live_backup(id);
      return rewritten;
    }
    // The row is deleted only after a successful restore. If that fails too, it stays as the one
    // copy of the user's files, and the next start finds it and tries again.
    if (auto restored = restore_live_from_backup(service, app); restored)
      (void)database::ProxyStateStore{db}.delete_live_backup(id);
    else
      base::log::error(kTarget, fill(msg::kRecoveryFailedKeepBackup, {id, restored.error()}));
    // The caller gets the reason the takeover failed; a failure of the restore appears in the log.
    return rewritten;
  }
  // Set last, so that a takeover that stopped halfway is not marked as on.
  if (auto flagged = store_enabled(db, app, true, msg::kSetEnabledFailed); !flagged) return flagged;
  warn_official_provider(service, app);
  return {};
}

Void disable_takeover(ProxyService& service, AppType app) {
  auto& db = *service.db();
  auto id = records::as_str(app);
  database::ProxyConfigStore proxy_config{db};
  auto row = proxy_config.get_app_proxy_config(id);
  if (!row) return failure(msg::kGetAppConfigFailed, {id, text_of(row.error())});
  // A tool that is already off is left alone, so a repeated call neither rewrites its files nor
  // stops the server.
  if (!row->enabled) return {};
  // The restore precedes the deletion of its source, and the flag is cleared after both. A failure
  // on the way leaves the flag on, so the same call can be made again.
  if (auto restored = restore_live_config(service, app); !restored) return restored;
  if (auto deleted = database::ProxyStateStore{db}.delete_live_backup(id); !deleted)
    return failure(msg::kDeleteBackupFailed, {id, text_of(deleted.error())});
  if (auto cleared = store_enabled(db, app, false, msg::kClearEnabledFailed); !cleared) return cleared;
  if (auto cleared = database::ProxyStateStore{db}.clear_provider_health_for_app(id); !cleared)
    return failure(msg::kClearHealthFailed, {id, text_of(cleared.error())});

  // Counted after this tool's flag was cleared. With Claude and Codex on, giving Codex back counts
  // 1 and the server stays; giving Claude back then counts 0 and the server may stop.
  auto count = db.with_lock([](database::Connection& conn) {
    return database::Query(conn, "SELECT COUNT(*) FROM proxy_config WHERE enabled = 1").int64();
  });
  if (!count) return failure(msg::kCountTakeoversFailed, {text_of(count.error())});
  auto route = adapters::is_claude_desktop_route_enabled(db);
  if (!route) return failure(msg::kDesktopRouteFailed, {text_of(route.error())});
  // Claude Desktop can use the server by its own route without a takeover flag, so that has to be
  // off as well. The outcome of the stop is dropped, because the tool itself has already been
  // given back.
  if (count->value_or(0) == 0 && !*route && service.is_proxy_service_running())
    (void)service.stop_proxy_service_blocking();
  return {};
}

}  // namespace

ProxyService::Outcome ProxyService::set_takeover_for_app(AppType app, bool enable) {
  // Refused before the server starts: a tool that cannot be taken over
  // must not leave a proxy running with nothing behind it.
  if (!is_takeover_app(app)) {
    if (enable) return std::unexpected(std::string(msg::kUnsupportedApp));
    // Turning off what cannot be on is a success.
    return {};
  }
  // Held for the whole operation, so a switch or a restore of the same tool cannot come between
  // its backup, its files and its flag.
  auto guard = acquire_switch_lock(app);
  return enable ? enable_takeover(*this, app) : disable_takeover(*this, app);
}

bool ProxyService::live_config_has_placeholder(AppType app) { return live_files_have_placeholder(app); }

// ------------------------------------------------------------ provider switch

TextResult<void> merge_codex_mcp_servers(bj::value& backup, const bj::value& existing) {
  // Adds the MCP servers of `existing` to the new settings in `backup`, and the new settings win
  // on equal names. With `a` in the new text and `a` and `b` in the old one, the result has the
  // new `a` and the old `b`. A missing or blank `config` counts as an empty document.
  if (!backup.is_object()) return std::unexpected(std::string(msg::kBackupNotObject));
  auto& root = backup.get_object();
  std::string new_text;
  if (const auto* config = root.if_contains("config"); config && config->is_string()) new_text = config->get_string();
  auto parse = [](const std::string& text) {
    return base::trim(text).empty() ? formats::TomlDocument::parse("") : formats::TomlDocument::parse(text);
  };
  auto doc = parse(new_text);
  if (!doc) return failure(msg::kParseNewCodexFailed, {doc.error().to_string()});
  std::string old_text;
  if (const auto* object = existing.if_object())
    if (const auto* config = object->if_contains("config"); config && config->is_string())
      old_text = config->get_string();
  if (!base::trim(old_text).empty()) {
    auto old_doc = formats::TomlDocument::parse(old_text);
    if (!old_doc) return failure(msg::kParseExistingCodexFailed, {old_doc.error().to_string()});
    auto old_servers = old_doc->get({"mcp_servers"});
    if (old_servers) {
      auto new_servers = doc->get({"mcp_servers"});
      // Without servers of its own the new document takes over the whole old table.
      if (!new_servers) {
        if (auto merged = doc->set({"mcp_servers"}, formats::TomlValue::copy_of(old_servers)); !merged)
          return failure(msg::kParseNewCodexFailed, {merged.error().to_string()});
      } else if (old_servers.is_table_like() && new_servers.is_table_like()) {
        for (const auto& [key, entry] : old_servers.entries()) {
          // Looked up anew on each pass, as `set` changes the document within the loop.
          if (doc->get({"mcp_servers"}).contains(key)) continue;
          if (auto merged = doc->set({"mcp_servers", std::string(key)}, formats::TomlValue::copy_of(entry)); !merged)
            return failure(msg::kParseNewCodexFailed, {merged.error().to_string()});
        }
      } else {
        // If either side is not a table there are no names to merge by; the new value stays and
        // the old one is dropped with a warning.
        base::log::warn(kTarget, msg::kMcpNotTable);
      }
    }
  }
  // Written back even when nothing was merged, so `config` is a text afterwards although it may
  // have been missing before.
  root["config"] = doc->text();
  return {};
}

TextResult<void> preserve_codex_login_in_backup(bj::value& backup, const bj::value& existing, bool official) {
  // Keeps the user's Codex login when the provider changes. The old `auth` qualifies if it is free
  // of the placeholder and has login tokens; for an official provider other credentials are
  // enough. If it does not qualify, the new settings stay as they are.
  const bj::value* kept = nullptr;
  if (const auto* object = existing.if_object())
    if (const auto* auth = object->if_contains("auth"); auth && auth->is_object() && !codex_auth_has_placeholder(*auth))
      if (adapters::has_codex_login_tokens(*auth) || (official && adapters::has_codex_auth_credentials(*auth)))
        kept = auth;
  if (!kept || !backup.is_object()) return {};
  auto& root = backup.get_object();
  // Has to run before `auth` is replaced below: the provider's own credentials are still there and
  // are handed over for the `config` text. Afterwards they would be gone from the settings.
  if (auto* config = root.if_contains("config"); config && config->is_string()) {
    const auto* own = root.if_contains("auth");
    bj::value empty = bj::object();
    auto text = adapters::write_codex_bearer_token(own ? *own : empty, config->get_string());
    if (!text) return failure(msg::kUpdateCodexBackupFailed, {text_of(text.error())});
    *config = *text;
  }
  root["auth"] = *kept;
  return {};
}

TextResult<void> refresh_takeover_backup_locked(ProxyService& service, std::string_view app_text,
                                                const Provider& provider) {
  // Builds what a later restore should write, now for this provider, and stores it as the tool's
  // backup. It takes no lock, so the caller must hold the one of the tool, or a takeover could
  // change the same row in between.
  auto app = parse_app(app_text, msg::kUnknownAppType);
  if (!app) return std::unexpected(app.error());
  auto& db = *service.db();
  auto settings = services::provider::build_effective_settings(db, *app, provider);
  if (!settings) return failure(msg::kBuildEffectiveFailed, {app_text, text_of(settings.error())});
  if (*app == AppType::Codex) {
    std::optional<bj::value> existing;
    auto row = database::ProxyStateStore{db}.get_live_backup(app_text);
    if (!row) return failure(msg::kReadExistingBackupFailed, {app_text, text_of(row.error())});
    // The stored backup is the preferred source of the user's MCP servers and login, since the
    // live files may be in the proxy's form. They are used when there is no row; if they cannot be
    // read either, nothing is carried over.
    if (*row) {
      auto parsed = json::parse((*row)->original_config);
      // A stored backup that does not parse stops the refresh instead of being overwritten without
      // its servers and login.
      if (!parsed) return failure(msg::kParseExistingBackupFailed, {app_text, parsed.error().to_string()});
      existing = std::move(*parsed);
    } else if (auto live = read_live_codex_config()) {
      existing = std::move(*live);
    }
    if (existing) {
      if (auto merged = merge_codex_mcp_servers(*settings, *existing); !merged) return merged;
      if (auto kept = preserve_codex_login_in_backup(*settings, *existing, adapters::is_codex_official_provider(provider));
          !kept)
        return kept;
    }
    // Applied after the merges, so it works on the `config` text in its final form.
    if (auto routed = adapters::apply_unified_routing_to_settings(provider.category, *settings); !routed)
      return failure(msg::kUnifiedRoutingFailed, {text_of(routed.error())});
  }
  std::string text;
  switch (*app) {
    case AppType::Claude:
    case AppType::Codex: text = json::write_compact(*settings); break;
    case AppType::Gemini: {
      const auto* object = settings->if_object();
      const auto* env = object ? object->if_contains("env") : nullptr;
      // The Gemini backup holds just the `env` member, empty if the settings have none; other
      // members of the settings are not part of it.
      bj::object backup{{"env", env ? *env : bj::value(bj::object())}};
      text = json::write_compact(backup);
      break;
    }
    default: return failure(msg::kUnknownAppType, {app_text});
  }
  if (auto saved = database::ProxyStateStore{db}.save_live_backup(app_text, text); !saved)
    return failure(msg::kUpdateBackupFailed, {app_text, text_of(saved.error())});
  base::log::info(kTarget, fill(msg::kBackupRefreshed, {app_text}));
  return {};
}

TextResult<void> reapply_claude_takeover_live(ProxyService& service, const Provider& provider) {
  // Starts from the provider's effective settings, not from what the file holds now. It takes no
  // lock and stores no backup.
  auto effective = effective_claude_provider(*service.db(), provider);
  if (!effective) return std::unexpected(effective.error());
  auto urls = takeover_base_url(service);
  if (!urls) return std::unexpected(urls.error());
  // A copy, because the next call changes `settings` in place while it still reads the provider
  // beside it.
  bj::value settings = effective->settings_config;
  build_claude_takeover_settings(settings, urls->base, *effective);
  return write_live_claude_settings(settings);
}

TextResult<void> reapply_codex_takeover_live(ProxyService& service, const Provider& provider) {
  // The live files serve as the source of the MCP servers alone, so a failed read is tolerated and
  // the provider's settings are written without them.
  auto snapshot = read_live_codex_config();
  auto settings = services::provider::build_effective_settings(*service.db(), AppType::Codex, provider);
  if (!settings) return failure(msg::kCodexEffectiveFailed, {text_of(settings.error())});
  if (snapshot)
    if (auto merged = merge_codex_mcp_servers(*settings, *snapshot); !merged) return merged;
  auto urls = takeover_base_url(service);
  if (!urls) return std::unexpected(urls.error());
  // Puts the proxy's address into the settings after the merge, so that the form written is the
  // taken-over one and not the provider's own.
  if (auto prepared = prepare_codex_takeover(*settings, urls->codex, provider); !prepared) return prepared;
  return write_codex_takeover(*settings, &provider);
}

TextResult<bool> switch_provider_in_takeover_locked(ProxyService& service, std::string_view app_text,
                                                    std::string_view provider_id) {
  // Makes `provider_id` current for a taken-over tool and returns whether that changed anything.
  // The checks and reads come first, so a missing or refused provider leaves no trace. The caller
  // must hold the tool's switch lock.
  auto app = parse_app(app_text, msg::kInvalidAppType);
  if (!app) return std::unexpected(app.error());
  auto& db = *service.db();
  database::ProviderStore providers{db};
  auto loaded = providers.get_provider_by_id(provider_id, app_text);
  if (!loaded) return failure(msg::kReadProviderFailed, {text_of(loaded.error())});
  if (!*loaded) return failure(msg::kProviderMissing, {provider_id});
  const Provider& provider = **loaded;
  // Official providers are refused while the proxy serves the tool, with the exception of the
  // official Codex one.
  if (provider.category == std::optional<std::string>("official") &&
      !(*app == AppType::Codex && adapters::is_codex_official_provider(provider)))
    return std::unexpected(std::string(msg::kOfficialRefused));
  auto previous = current_provider_id(db, *app);
  if (!previous) return failure(msg::kReadCurrentFailed, {previous.error()});
  // Selecting the current provider again gives false, but the steps below still run and bring the
  // backup and the files in line with its settings.
  bool changed = !*previous || **previous != provider_id;
  auto row = database::ProxyStateStore{db}.get_live_backup(records::as_str(*app));
  if (!row) return failure(msg::kReadBackupFailed, {app_text, text_of(row.error())});
  // Both signs are read before the first write, because the refresh below stores a backup row and
  // would otherwise make `has_backup` true where none existed.
  bool has_backup = row->has_value();
  bool has_placeholder = live_files_have_placeholder(*app);
  // The choice is kept in two places, the database and the local settings, and both are updated so
  // that a later lookup of the current provider agrees.
  if (auto set = providers.set_current_provider(records::as_str(*app), provider_id); !set)
    return failure(msg::kUpdateCurrentFailed, {text_of(set.error())});
  if (auto set = core::set_settings_current_provider(*app, std::string(provider_id)); !set)
    return failure(msg::kUpdateLocalCurrentFailed, {text_of(set.error())});
  // For Gemini the refreshed backup is enough, as its taken-over files hold the proxy's address
  // and the placeholder whichever provider is current. The Claude and Codex files also depend on
  // the provider and are written again.
  if (has_backup || has_placeholder) {
    if (auto refreshed = refresh_takeover_backup_locked(service, app_text, provider); !refreshed)
      return std::unexpected(refreshed.error());
    if (*app == AppType::Claude)
      if (auto done = reapply_claude_takeover_live(service, provider); !done) return std::unexpected(done.error());
    if (*app == AppType::Codex && has_placeholder)
      if (auto done = reapply_codex_takeover_live(service, provider); !done) return std::unexpected(done.error());
  }
  // A backup without the placeholder means the Codex files are not in the proxy's form at this
  // moment. The provider's own configuration is then written to them directly, without the proxy's
  // address.
  if (*app == AppType::Codex && has_backup && !has_placeholder) {
    auto settings = services::provider::build_effective_settings(db, AppType::Codex, provider);
    if (!settings) return failure(msg::kBuildCodexEffectiveFailed, {text_of(settings.error())});
    const auto* object = settings->if_object();
    const auto* auth = object ? object->if_contains("auth") : nullptr;
    if (!auth) return std::unexpected(std::string(msg::kCodexProviderNoAuth));
    std::optional<std::string_view> config;
    // Stays empty when `config` is missing or not a text; unlike a missing `auth`, that is no
    // error here.
    if (const auto* text = object->if_contains("config"); text && text->is_string()) config = text->get_string();
    auto written = adapters::write_codex_live(*settings, provider.category, *auth, config,
                                              adapters::codex_provider_upstream_kind(provider));
    if (!written) return failure(msg::kCodexWriteFailed, {text_of(written.error())});
  }
  // Comes last, so the running server is told of the new provider after the stored state and the
  // files have followed. Without a server there is nothing to tell.
  if (auto server = service.running_server()) {
    server->state().current_providers->update([&](ServingProviders& map) {
      map[std::string(records::as_str(*app))] = {std::string(provider_id), provider.name};
    });
  }
  return changed;
}

TextResult<bool> hot_switch_provider(ProxyService& service, std::string_view app_text, std::string_view provider_id) {
  // The name is parsed here as well because the lock is chosen by tool; an unknown name fails
  // before a lock is taken. Callers that already hold the lock use
  // `switch_provider_in_takeover_locked`.
  auto app = parse_app(app_text, msg::kInvalidAppType);
  if (!app) return std::unexpected(app.error());
  auto guard = service.acquire_switch_lock(*app);
  return switch_provider_in_takeover_locked(service, app_text, provider_id);
}

TextResult<bool> switch_proxy_target(ProxyService& service, std::string_view app, std::string_view provider_id) {
  auto changed = hot_switch_provider(service, app, provider_id);
  if (changed) {
    // A switch to the provider that was already current is logged at debug level, so repeated
    // calls do not fill the log.
    if (*changed) base::log::info(kTarget, fill(msg::kSwitched, {app, provider_id}));
    else base::log::debug(kTarget, fill(msg::kAligned, {app, provider_id}));
  }
  return changed;
}

// ------------------------------------------------------------ the provider service's interface

ProxyService::Outcome ProxyService::switch_provider_in_takeover(AppType app, std::string_view provider_id) {
  // Takes no lock, unlike `hot_switch_provider`: the caller gets the guard from
  // `acquire_switch_lock` first and keeps it over the call. Whether the provider changed is
  // dropped, as this interface reports just success or failure.
  auto switched = switch_provider_in_takeover_locked(*this, records::as_str(app), provider_id);
  if (!switched) return std::unexpected(switched.error());
  return {};
}

// Its callers (updates, snippet saves, the re-sync) hold no switch lock:
// the backup is rebuilt under the tool's lock here.
ProxyService::Outcome ProxyService::refresh_takeover_backup(AppType app, const Provider& provider) {
  auto guard = acquire_switch_lock(app);
  return refresh_takeover_backup_locked(*this, records::as_str(app), provider);
}

ProxyService::Outcome ProxyService::sync_claude_live_in_takeover(const Provider& provider) {
  // Rewrites the live file alone and takes no lock; the backup is refreshed by a separate call.
  return reapply_claude_takeover_live(*this, provider);
}

ProxyService::Outcome ProxyService::sync_codex_live_in_takeover(const Provider& provider) {
  return reapply_codex_takeover_live(*this, provider);
}

}  // namespace velmora::proxy
