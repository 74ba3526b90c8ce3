#pragma once
// The provider service as the commands reach it: built per call on the
// shared application state (its database and its proxy service).

#include <memory>
#include <string>
#include <type_traits>

#include "core/app_state.hpp"
#include "services/provider/provider_service.hpp"

namespace velmora::commands {

// The proxy service of the state, or, in a state built without one, a
// stand-in with no running server and no takeover (its tools' switch locks
// are still shared by every call).
services::provider::ProxyTakeover& proxy_takeover_of(const core::AppState& state);

// The service's collaborators; the adapters of OpenCode, OpenClaw, Hermes
// and Grok Build and the MCP and skill syncs are not part of this build.
services::provider::ServiceContext service_context(const core::AppState& state);

// A service result as the page receives it: the error's display text.
template <class T>
std::expected<T, std::string> as_answer(base::Result<T> result) {
  if (!result) return std::unexpected(result.error().to_string());
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*result);
}

// The state with its database, or the text of the missing database.
std::expected<const core::AppState*, std::string> open_state(const std::shared_ptr<core::AppState>& state);

}  // namespace velmora::commands
