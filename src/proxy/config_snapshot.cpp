/*
 * Answers the proxy's settings reads from one in-memory set of values tied to a database content
 * version. The accessors hand `cached` three small functions: one finds the kept value, one reads
 * the store, one keeps the answer. A different version drops the whole set at once, so answers of
 * two versions are not mixed. The mutex guards the set alone and is not held during a store read,
 * so two threads that miss together may both query the database. Directory gives the same answers
 * through the settings store's interface.
 */
#include "proxy/config_snapshot.hpp"

#include "database/dao/failover.hpp"
#include "database/dao/providers.hpp"
#include "database/dao/proxy_config.hpp"
#include "database/dao/settings.hpp"
#include "database/database.hpp"

namespace velmora::proxy {

namespace {

// The kept value under `key`, or null when none is kept.
template <class Map, class Key>
auto* kept_entry(const Map& map, const Key& key) {
  // The pointer leads into the map, so it holds only while the caller keeps the mutex. A kept null
  // or empty value still gives a non-null pointer and so counts as found.
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

template <class T, class Pick, class Load, class Keep>
base::Result<T> ConfigSnapshot::cached(Pick pick, Load load, Keep keep) {
  // The version is taken before the read: a write that lands while the
  // value is read moves it, and the value is then not kept.
  const std::uint64_t version = db_->content_version();
  {
    // Every request reads here, on every proxy thread: readers share.
    std::shared_lock lock(mutex_);
    if (values_.version == version) {
      // The answer is copied out while the lock is still held, because a writer may clear the set
      // as soon as it is released.
      if (const auto* found = pick(values_)) return *found;
    }
  }
  {
    // A shared lock cannot be turned into an exclusive one, so it was released first. Another
    // thread may have filled the value in that gap, hence the second `pick` below.
    std::lock_guard lock(mutex_);
    if (values_.version != version) {
      values_ = Values{};
      values_.version = version;
    }
    if (const auto* found = pick(values_)) return *found;
  }
  base::Result<T> loaded = load();
  if (!loaded) return loaded;
  std::lock_guard lock(mutex_);
  // Both checks are needed: another thread may have reset the set for a different version, or a
  // write may have landed during the read. With version 7 taken and a write moving it to 8
  // meanwhile, the caller still gets the loaded value, but the next request reads again.
  if (values_.version == version && db_->content_version() == version) keep(values_, *loaded);
  return loaded;
}

bool ConfigSnapshot::settled(std::string_view app_type) {
  const std::uint64_t version = db_->content_version();
  std::shared_lock lock(mutex_);
  // Loads nothing itself. The last term does not look at the tool: an entry by id for any tool
  // satisfies it. The failover queue is not looked at.
  return values_.version == version && values_.rectifier && values_.optimizer && values_.copilot &&
         values_.app_configs.contains(app_type) &&
         (values_.all_providers.contains(app_type) || values_.current_ids.contains(app_type) || !values_.by_id.empty());
}

base::Result<records::AppProxyConfig> ConfigSnapshot::app_proxy_config(std::string_view app_type) {
  return cached<records::AppProxyConfig>(
      [&](const Values& v) { return kept_entry(v.app_configs, app_type); },
      [&] { return database::ProxyConfigStore(*db_).get_app_proxy_config(app_type); },
      [&](Values& v, const records::AppProxyConfig& c) { v.app_configs.insert_or_assign(std::string(app_type), c); });
}

base::Result<records::RectifierConfig> ConfigSnapshot::rectifier_config() {
  return cached<records::RectifierConfig>(
      [](const Values& v) { return v.rectifier ? &*v.rectifier : nullptr; },
      [&] { return database::SettingsStore(*db_).get_rectifier_config(); },
      [](Values& v, const records::RectifierConfig& c) { v.rectifier = c; });
}

base::Result<records::OptimizerConfig> ConfigSnapshot::optimizer_config() {
  return cached<records::OptimizerConfig>(
      [](const Values& v) { return v.optimizer ? &*v.optimizer : nullptr; },
      [&] { return database::SettingsStore(*db_).get_optimizer_config(); },
      [](Values& v, const records::OptimizerConfig& c) { v.optimizer = c; });
}

base::Result<records::CopilotOptimizerConfig> ConfigSnapshot::copilot_optimizer_config() {
  return cached<records::CopilotOptimizerConfig>(
      [](const Values& v) { return v.copilot ? &*v.copilot : nullptr; },
      [&] { return database::SettingsStore(*db_).get_copilot_optimizer_config(); },
      [](Values& v, const records::CopilotOptimizerConfig& c) { v.copilot = c; });
}

base::Result<std::shared_ptr<const SharedProviders>> ConfigSnapshot::all_providers(std::string_view app_type) {
  using Shared = std::shared_ptr<const SharedProviders>;
  return cached<Shared>(
      [&](const Values& v) { return kept_entry(v.all_providers, app_type); },
      [&]() -> base::Result<Shared> {
        auto loaded = database::ProviderStore(*db_).get_all_providers(app_type);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        auto providers = std::make_shared<SharedProviders>();
        for (auto& [id, provider] : *loaded) {
          // Each provider gets its own shared pointer, so a request that holds one provider does
          // not keep the whole map alive.
          providers->emplace(id, std::make_shared<const records::Provider>(std::move(provider)));
        }
        return providers;
      },
      [&](Values& v, const Shared& m) { v.all_providers.insert_or_assign(std::string(app_type), m); });
}

base::Result<std::shared_ptr<const FailoverQueue>> ConfigSnapshot::failover_queue(std::string_view app_type) {
  using Shared = std::shared_ptr<const FailoverQueue>;
  return cached<Shared>(
      [&](const Values& v) { return kept_entry(v.queues, app_type); },
      [&]() -> base::Result<Shared> {
        auto loaded = database::FailoverStore(*db_).get_failover_queue(app_type);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        return std::make_shared<const FailoverQueue>(std::move(*loaded));
      },
      [&](Values& v, const Shared& q) { v.queues.insert_or_assign(std::string(app_type), q); });
}

base::Result<SharedProvider> ConfigSnapshot::provider_by_id(std::string_view id, std::string_view app_type) {
  const std::pair<std::string_view, std::string_view> key{id, app_type};
  return cached<SharedProvider>(
      [&](const Values& v) { return kept_entry(v.by_id, key); },
      [&]() -> base::Result<SharedProvider> {
        auto loaded = database::ProviderStore(*db_).get_provider_by_id(id, app_type);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        // An unknown id is an answer too: the null pointer is kept like a provider, and repeated
        // lookups of it stay off the database until the version moves.
        if (!*loaded) return SharedProvider();
        return std::make_shared<const records::Provider>(std::move(**loaded));
      },
      [&](Values& v, const SharedProvider& p) {
        // The key is built from owned strings here, since the views belong to the caller and end
        // with its call.
        v.by_id.insert_or_assign(std::pair{std::string(id), std::string(app_type)}, p);
      });
}

base::Result<std::optional<std::string>> ConfigSnapshot::current_provider_id(std::string_view app_type) {
  return cached<std::optional<std::string>>(
      [&](const Values& v) { return kept_entry(v.current_ids, app_type); },
      [&] { return database::ProviderStore(*db_).get_current_provider_id(app_type); },
      [&](Values& v, const std::optional<std::string>& id) {
        // An empty optional is kept as well, so "no current provider" is also answered from
        // memory.
        v.current_ids.insert_or_assign(std::string(app_type), id);
      });
}

core::Result<bool> ConfigSnapshot::Directory::has_provider(records::AppType app, std::string_view id) {
  auto provider = snapshot_.provider_by_id(id, records::as_str(app));
  // A failed read is passed on as an error, not reported as a provider that does not exist.
  if (!provider) return std::unexpected(provider.error());
  return *provider != nullptr;
}

core::Result<std::optional<std::string>> ConfigSnapshot::Directory::current_provider_id(records::AppType app) {
  return snapshot_.current_provider_id(records::as_str(app));
}

}  // namespace velmora::proxy
