#pragma once
// The failover forwarding loop: the one entry through which every route
// handler sends a client request upstream. It walks the request's provider
// chain behind the circuit breakers, makes one attempt per provider, makes
// at most one corrective retry on the same provider (images replaced,
// thinking signatures or budget rectified), returns client errors at once,
// fails over on provider faults, keeps the breakers, the health rows and
// the status counters, and starts the failover switch when a provider
// other than the tool's current one served.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/error.hpp"
#include "proxy/forward_once.hpp"
#include "proxy/handler_context.hpp"

namespace velmora::proxy {

// Counts a request in `active_connections` while it lives; the count goes
// down when the guard dies, on the spot and never below 0.
class ActiveConnectionGuard {
 public:
  explicit ActiveConnectionGuard(std::shared_ptr<Guarded<ProxyStatus>> status);
  ActiveConnectionGuard(ActiveConnectionGuard&& other) noexcept = default;
  ActiveConnectionGuard& operator=(ActiveConnectionGuard&& other) noexcept;
  ActiveConnectionGuard(const ActiveConnectionGuard&) = delete;
  ActiveConnectionGuard& operator=(const ActiveConnectionGuard&) = delete;
  ~ActiveConnectionGuard();

 private:
  void release() noexcept;
  std::shared_ptr<Guarded<ProxyStatus>> status_;
};

struct ForwardResult {
  SharedProvider provider;
  ForwardOnceResult response;
  std::optional<ActiveConnectionGuard> guard;
};

struct ForwardError {
  ProxyError error;
  // The provider whose attempt produced the error; null when no provider
  // was attempted.
  SharedProvider provider;
};

using ForwardOutcome = std::expected<ForwardResult, ForwardError>;

// The loop with the status bookkeeping around it.
boost::asio::awaitable<ForwardOutcome> forward_request(const RequestForwarder& forwarder, records::AppType app,
                                                       const ForwardRequestItems& items, const boost::json::value& body,
                                                       const std::vector<SharedProvider>& chain);

// The loop alone; the result carries no guard.
boost::asio::awaitable<ForwardOutcome> forward_with_failover(const RequestForwarder& forwarder, records::AppType app,
                                                             const ForwardRequestItems& items,
                                                             const boost::json::value& body,
                                                             const std::vector<SharedProvider>& chain);

// True: the error goes back to the client without a breaker penalty and
// without trying another provider.
bool is_non_retryable_error(const ProxyError& error, const records::Provider& provider);

// The readable error of the loop's log lines.
std::string describe_forward_error(const ProxyError& error);
// The upstream body for UpstreamError (none without a body); every other
// error's display text.
std::optional<std::string> error_text_for_rectifiers(const ProxyError& error);

struct ForwardLogRecord {
  std::string code;
  std::string message;
};
ForwardLogRecord provider_failed_error(std::string_view provider_name, std::uint64_t attempts, std::size_t chain_length,
                                       const ProxyError& error);
std::optional<ForwardLogRecord> all_providers_failed_error(std::uint64_t attempts, std::size_t chain_length,
                                                           const std::optional<ProxyError>& last_error);

}  // namespace velmora::proxy
