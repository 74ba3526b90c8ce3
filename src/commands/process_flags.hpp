#pragma once
// Process-wide flags shared by the shell and the commands.

#include <atomic>

namespace velmora::commands {

// The user confirmed quitting although the local proxy runs; read and
// cleared by one exchange at every explicit quit.
inline std::atomic<bool> PROXY_EXIT_CONFIRMED{false};

// The main window is destroyed and the application lives in the tray only.
inline std::atomic<bool> LIGHTWEIGHT_MODE{false};

}  // namespace velmora::commands
