#pragma once
// Makes the provider that served a request after a failover the tool's
// current provider, while the proxy has taken the tool over: the switch
// goes through the proxy service's takeover road under the tool's switch
// lock, then the tray is refreshed and the interface told with
// "provider-switched". At most one switch per tool and provider at a time.
//
// Blocking (database, files, switch lock): run it on the blocking pool.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "records/enums.hpp"

namespace velmora::core {
class UiEventSink;
}
namespace velmora::database {
class Database;
}
namespace velmora::services::provider {
class ProxyTakeover;
}

namespace velmora::proxy {

inline constexpr std::string_view kFailoverSwitchTarget = "zembra_lib::proxy::failover_switch";

// What the switch needs of the desktop host; the server holds it when a
// host is present. Every member may be empty.
struct FailoverHost {
  // The proxy service of the application state, looked up at switch time.
  std::function<std::shared_ptr<services::provider::ProxyTakeover>()> takeover;
  // Events to the interface.
  std::shared_ptr<core::UiEventSink> events;
  // Rebuilds the tray menu and sets it on the tray icon; a missing icon or
  // a menu that cannot be built is not an error. The error is the text of
  // a menu that could not be set.
  std::function<std::expected<void, std::string>()> refresh_tray;
};

// Makes `provider_id` current for a taken-over tool under its switch lock:
// true when the current provider changed, false when it already was the
// current one; the takeover road's error text otherwise.
std::expected<bool, std::string> hot_switch_provider(services::provider::ProxyTakeover& takeover,
                                                     database::Database& db, records::AppType app,
                                                     std::string_view provider_id);

class FailoverSwitchManager {
 public:
  explicit FailoverSwitchManager(std::shared_ptr<database::Database> db) : db_(std::move(db)) {}

  // True when the tool's current provider was changed. `host` stands for
  // the application handle: without one nothing is switched.
  base::Result<bool> switch_provider_on_failover(const FailoverHost* host, std::string_view app_type,
                                                 std::string_view provider_id, std::string_view provider_name);

  // Whether a switch of this tool and provider is under way.
  bool in_progress(std::string_view app_type, std::string_view provider_id) const;

 private:
  base::Result<bool> run_switch(const FailoverHost* host, std::string_view app_type, std::string_view provider_id,
                                std::string_view provider_name);

  std::shared_ptr<database::Database> db_;
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> switches_in_progress_;
};

std::shared_ptr<FailoverSwitchManager> new_failover_switch_manager(std::shared_ptr<database::Database> db);

}  // namespace velmora::proxy
