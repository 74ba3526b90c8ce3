#pragma once
// Which kind of shared state each state type of the lower layers is, so
// that commands can receive it by its type.

#include "commands/call.hpp"
#include "core/app_state.hpp"

template <>
struct velmora::commands::ManagedKind<velmora::core::AppState> {
  static constexpr StateKind kind = StateKind::AppState;
};

namespace velmora::services::usage {
class CopilotUsageSource;
}

// The Copilot sign-in state as the usage query sees it.
template <>
struct velmora::commands::ManagedKind<velmora::services::usage::CopilotUsageSource> {
  static constexpr StateKind kind = StateKind::CopilotAuthState;
};
