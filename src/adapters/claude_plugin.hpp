#pragma once
// The Claude plugin's file `config.json` in Claude Code's configuration
// directory: `primaryApiKey` = "any" tells the plugin that a key is
// configured (any provider but the vendor's own sign-in). Every other member
// is kept with its value.

#include <filesystem>
#include <optional>
#include <string>

#include "base/app_error.hpp"
#include "records/status.hpp"

namespace velmora::adapters {

// The `claudeConfigDir` setting (tilde expanded), else `.claude` in the
// user's own home directory (the test-home variable does not apply); Config
// "无法获取用户主目录" when neither is known.
base::Result<std::filesystem::path> get_claude_plugin_config_dir();
base::Result<std::filesystem::path> get_claude_plugin_config_path();

// None when the file does not exist.
base::Result<std::optional<std::string>> read_claude_plugin_config_text();
// Sets `primaryApiKey` = "any" (a file that is not a JSON object is
// replaced); whether the file was written.
base::Result<bool> write_claude_plugin_api_key();
// Removes `primaryApiKey`; whether the file was written.
base::Result<bool> clear_claude_plugin_api_key();
base::Result<records::ConfigStatus> get_claude_plugin_config_status();
base::Result<bool> is_claude_plugin_config_applied();

}  // namespace velmora::adapters
