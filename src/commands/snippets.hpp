#pragma once
// The common configuration snippet commands: read a tool's snippet, save it
// (its format checked first, then the tool's configuration brought in
// line), extract one from a provider's settings, and preview a Codex
// configuration with a snippet merged in or taken out. The key of the
// get and set commands is used exactly as sent ("omo" and "omo-slim" name
// the two OpenCode plug-in variants).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/registry.hpp"
#include "core/app_state.hpp"

namespace velmora::commands::snippets {

template <class T>
using Answer = std::expected<T, std::string>;
using StatePtr = std::shared_ptr<core::AppState>;

// "Invalid JSON format: {}" in English, else "无效的 JSON 格式: {}".
std::string invalid_json_message(std::string_view parser_message);
// Blank passes; JSON for "claude", "gemini", "omo", "omo-slim"; TOML for
// "codex"; any other key is not checked.
Answer<void> validate_common_config_snippet(std::string_view key, std::string_view snippet);

Answer<std::optional<std::string>> get_common_config_snippet(std::string app_type, StatePtr state);
Answer<std::optional<std::string>> get_claude_common_config_snippet(StatePtr state);
Answer<void> set_common_config_snippet(std::string app_type, std::string snippet, StatePtr state);
// Stores the "claude" snippet only: no providers adopted, no live file.
Answer<void> set_claude_common_config_snippet(std::string snippet, StatePtr state);
Answer<std::string> extract_common_config_snippet(std::string app_type, std::optional<std::string> settings_config,
                                                  StatePtr state);
Answer<std::string> update_toml_common_config_snippet(std::string config_toml, std::string snippet_toml, bool enabled);

void register_commands(CommandRegistry& registry, std::vector<std::string>& failures);

}  // namespace velmora::commands::snippets
