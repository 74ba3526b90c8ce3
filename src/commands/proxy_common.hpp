#pragma once
// What the proxy command files share: the proxy service of the state and
// a way to run blocking work whose failures are texts. Include only from
// those .cpp files (it pulls Asio's coroutine machinery in).

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/blocking.hpp"
#include "core/app_state.hpp"
#include "proxy/service.hpp"

namespace velmora::commands::proxy_commands {

inline constexpr std::string_view kNoProxyService = "the proxy service is not available";
inline constexpr std::string_view kBlockingFailed = "{}";

inline proxy::ProxyService* proxy_service_of(const std::shared_ptr<core::AppState>& state) {
  return state ? state->proxy_service.get() : nullptr;
}

inline std::unexpected<std::string> no_proxy_service() { return std::unexpected(std::string(kNoProxyService)); }

// Runs `work` on the commands' blocking pool; its failure text is answered
// as it is.
template <class T>
boost::asio::awaitable<std::expected<T, std::string>> on_pool(std::function<std::expected<T, std::string>()> work) {
  auto running = run_blocking_text(work, kBlockingFailed);
  auto outcome = co_await std::move(running);
  co_return outcome;
}

}  // namespace velmora::commands::proxy_commands
