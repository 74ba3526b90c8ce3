#pragma once
// The settings every proxied request reads (a tool's proxy row, the
// rectifier and optimizer settings, its providers, its failover queue and
// its current provider), kept in memory so that a request does not query
// the database for them. Each value is the exact answer of the store's
// own read, kept for as long as the database's content version does not
// move: every write through the connection, a copy over the live file and a
// commit of another connection move it (see Database::content_version). The
// first request after a change reads the changed value afresh. A failed
// read is not kept: the next request tries again, as it always did.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "core/settings_store.hpp"
#include "proxy/shared_provider.hpp"
#include "records/provider.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::database {
class Database;
}

namespace velmora::proxy {

// A tool's providers by id.
using SharedProviders = std::map<std::string, SharedProvider, std::less<>>;
using FailoverQueue = std::vector<records::FailoverQueueItem>;

class ConfigSnapshot {
 public:
  explicit ConfigSnapshot(std::shared_ptr<database::Database> db) : db_(std::move(db)) {}

  // Whether the values a request of this tool reads are most likely held,
  // so that it can be served without waiting on the database: it only
  // decides where the request's reads run, never what they answer.
  bool settled(std::string_view app_type);

  base::Result<records::AppProxyConfig> app_proxy_config(std::string_view app_type);
  base::Result<records::RectifierConfig> rectifier_config();
  base::Result<records::OptimizerConfig> optimizer_config();
  base::Result<records::CopilotOptimizerConfig> copilot_optimizer_config();
  // Shared, not copied: every request reads them, and a provider's
  // settings are a deep JSON value.
  base::Result<std::shared_ptr<const SharedProviders>> all_providers(std::string_view app_type);
  base::Result<std::shared_ptr<const FailoverQueue>> failover_queue(std::string_view app_type);
  base::Result<SharedProvider> provider_by_id(std::string_view id, std::string_view app_type);
  base::Result<std::optional<std::string>> current_provider_id(std::string_view app_type);

  // The settings store's lookup of a tool's current provider, answered
  // from the kept values.
  class Directory final : public core::ProviderDirectory {
   public:
    explicit Directory(ConfigSnapshot& snapshot) : snapshot_(snapshot) {}
    core::Result<bool> has_provider(records::AppType app, std::string_view id) override;
    core::Result<std::optional<std::string>> current_provider_id(records::AppType app) override;

   private:
    ConfigSnapshot& snapshot_;
  };

 private:
  struct PairLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return std::pair<std::string_view, std::string_view>(a.first, a.second) <
             std::pair<std::string_view, std::string_view>(b.first, b.second);
    }
  };

  struct Values {
    std::uint64_t version = 0;
    std::map<std::string, records::AppProxyConfig, std::less<>> app_configs;
    std::optional<records::RectifierConfig> rectifier;
    std::optional<records::OptimizerConfig> optimizer;
    std::optional<records::CopilotOptimizerConfig> copilot;
    std::map<std::string, std::shared_ptr<const SharedProviders>, std::less<>> all_providers;
    std::map<std::string, std::shared_ptr<const FailoverQueue>, std::less<>> queues;
    // By (id, app type); looked up by views, without building the key.
    std::map<std::pair<std::string, std::string>, SharedProvider, PairLess> by_id;
    std::map<std::string, std::optional<std::string>, std::less<>> current_ids;
  };

  // The kept value `pick` finds, else `load`'s answer, kept by `keep` when
  // nothing changed in the database while it was read.
  template <class T, class Pick, class Load, class Keep>
  base::Result<T> cached(Pick pick, Load load, Keep keep);

  std::shared_ptr<database::Database> db_;
  std::shared_mutex mutex_;
  Values values_;
};

}  // namespace velmora::proxy
