#pragma once
// Which managed state each shared state type is.

#include "commands/call.hpp"
#include "core/app_state.hpp"

template <>
struct velmora::commands::ManagedKind<velmora::core::AppState> {
  static constexpr StateKind kind = StateKind::AppState;
};
