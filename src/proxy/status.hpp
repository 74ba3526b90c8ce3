/*
 * Defines plain value structs for the proxy's state and, for each, a Record specialisation that
 * pairs JSON keys with member pointers. The two JSON functions hand a struct to the records
 * library, which finds its specialisation by type. A new member therefore needs an entry in the
 * matching field list as well. Nothing here locks or computes: whoever fills a struct must keep
 * its values in step.
 */
#pragma once
// The live state of the local proxy as the interface sees it: the status
// counters, the targets being served and what a start reports.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "records/codec.hpp"

namespace velmora::proxy {

struct ActiveTarget {
  std::string app_type;
  std::string provider_name;
  std::string provider_id;
  friend bool operator==(const ActiveTarget&, const ActiveTarget&) = default;
};

// Equality compares member by member: success_rate exactly as a float, and active_targets in
// order, so the same targets in another order make two statuses unequal.
struct ProxyStatus {
  bool running = false;
  std::string address;
  std::uint16_t port = 0;
  std::uint64_t active_connections = 0;
  std::uint64_t total_requests = 0;
  std::uint64_t success_requests = 0;
  std::uint64_t failed_requests = 0;
  // Stored beside the counters and not derived from them here, so code that changes the counters
  // has to set it too.
  float success_rate = 0;
  std::uint64_t uptime_seconds = 0;
  std::optional<std::string> current_provider;
  std::optional<std::string> current_provider_id;
  std::optional<std::string> last_request_at;
  std::optional<std::string> last_error;
  std::uint64_t failover_count = 0;
  std::vector<ActiveTarget> active_targets;
  friend bool operator==(const ProxyStatus&, const ProxyStatus&) = default;
};

struct ProxyServerInfo {
  std::string address;
  std::uint16_t port = 0;
  std::string started_at;
  friend bool operator==(const ProxyServerInfo&, const ProxyServerInfo&) = default;
};

// The compact JSON texts, as the status route and the commands answer.
std::string proxy_status_json(const ProxyStatus& status);
std::string proxy_server_info_json(const ProxyServerInfo& info);

}  // namespace velmora::proxy

// Stands outside velmora::proxy because a specialisation must be declared in a namespace that
// encloses its template, and after the struct because the member pointers need the complete type.
template <>
struct velmora::records::Record<velmora::proxy::ActiveTarget> {
  using T = velmora::proxy::ActiveTarget;
  static constexpr std::string_view name = "ActiveTarget";
  static constexpr auto fields = std::tuple{
      field("app_type", &T::app_type),
      field("provider_name", &T::provider_name),
      field("provider_id", &T::provider_id),
  };
};

template <>
struct velmora::records::Record<velmora::proxy::ProxyStatus> {
  using T = velmora::proxy::ProxyStatus;
  static constexpr std::string_view name = "ProxyStatus";
  // The keys are string literals, so renaming a C++ member leaves the JSON key as it was. The four
  // optional members are the ones marked write_always().
  static constexpr auto fields = std::tuple{
      field("running", &T::running),
      field("address", &T::address),
      field("port", &T::port),
      field("active_connections", &T::active_connections),
      field("total_requests", &T::total_requests),
      field("success_requests", &T::success_requests),
      field("failed_requests", &T::failed_requests),
      field("success_rate", &T::success_rate),
      field("uptime_seconds", &T::uptime_seconds),
      field("current_provider", &T::current_provider).write_always(),
      field("current_provider_id", &T::current_provider_id).write_always(),
      field("last_request_at", &T::last_request_at).write_always(),
      field("last_error", &T::last_error).write_always(),
      field("failover_count", &T::failover_count),
      field("active_targets", &T::active_targets),
  };
};

template <>
struct velmora::records::Record<velmora::proxy::ProxyServerInfo> {
  using T = velmora::proxy::ProxyServerInfo;
  static constexpr std::string_view name = "ProxyServerInfo";
  static constexpr auto fields = std::tuple{
      field("address", &T::address),
      field("port", &T::port),
      field("started_at", &T::started_at),
  };
};
