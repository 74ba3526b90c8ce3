#pragma once
// The commands this build has: binds their functions into the registry.

#include <string>
#include <vector>

#include "commands/registry.hpp"

namespace velmora::commands {

// Binds every built command; gives the texts of binding failures (a
// function that does not match its table row), none when all went well.
std::vector<std::string> register_built_commands(CommandRegistry& registry);

}  // namespace velmora::commands
