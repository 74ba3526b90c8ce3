#pragma once
// The settings page's log output record: read it, and store it with the
// new level applied to the running process at once.

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "commands/registry.hpp"
#include "commands/states.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::commands::log_config {

// The stored record, its defaults when none is stored.
base::Result<records::LogConfig> get_log_config(std::shared_ptr<core::AppState> state);
// Stores the record, then makes its level the process-wide maximum; a
// failed store leaves the running level as it was.
base::Result<bool> set_log_config(std::shared_ptr<core::AppState> state, records::LogConfig config);

// Binds both commands; adds the text of each binding failure.
void register_commands(CommandRegistry& registry, std::vector<std::string>& failures);

}  // namespace velmora::commands::log_config
