#pragma once
// The one table of the tools Velmora configures. Everything that lists the
// tools derives from it: the enumeration's spellings and text form, the
// lenient parser of commands, the per-tool keys of the settings and of the
// legacy configuration, and the per-tool enable columns of the MCP and
// skills tables. Adding a tool: a variant in AppType and a row in kTools
// (same place in both), then a member in each record that holds a value per
// tool (their member lists fail to compile until then) and the tool's own
// adapter.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace velmora::records {

// The tool a record, setting, command or request belongs to; the order is
// the order in which tools are listed.
enum class AppType { Claude, ClaudeDesktop, Codex, Gemini, GrokBuild, OpenCode, OpenClaw, Hermes };

struct ToolInfo {
  AppType app;
  // The written form: column value, JSON form, settings key part and the
  // key of the tool's section in per-tool records.
  std::string_view id;
  // Other spellings that records and the parser accept (the parser after
  // lower-casing them); never written.
  std::array<std::string_view, 2> aliases;
  // Further names only the lenient command parser accepts (lower case).
  std::array<std::string_view, 3> loose_names;
  // The name people know the tool by.
  std::string_view display_name;
  // The settings key of its current provider.
  std::string_view current_provider_key;
  // The settings key of its configuration-directory override; empty when
  // the tool has none.
  std::string_view config_dir_key;
  // The column of its enable flag in the MCP server and skill tables; empty
  // when MCP servers and skills are not enabled per server for it.
  std::string_view enabled_column;
  // Whether the interface shows it while the user has not chosen.
  bool visible_by_default;
};

// Empty texts mean "none". Every member is written out, empty ones too: g++ 12
// refuses to read a constant array whose rows leave members to their
// defaults.
inline constexpr ToolInfo kTools[] = {
    {.app = AppType::Claude,
     .id = "claude",
     .aliases = {"", ""},
     .loose_names = {"", "", ""},
     .display_name = "Claude Code",
     .current_provider_key = "currentProviderClaude",
     .config_dir_key = "claudeConfigDir",
     .enabled_column = "enabled_claude",
     .visible_by_default = true},
    {.app = AppType::ClaudeDesktop,
     .id = "claude-desktop",
     .aliases = {"claudeDesktop", "claude_desktop"},
     .loose_names = {"", "", ""},
     .display_name = "Claude Desktop",
     .current_provider_key = "currentProviderClaudeDesktop",
     .config_dir_key = "",
     .enabled_column = "",
     .visible_by_default = true},
    {.app = AppType::Codex,
     .id = "codex",
     .aliases = {"", ""},
     .loose_names = {"", "", ""},
     .display_name = "Codex",
     .current_provider_key = "currentProviderCodex",
     .config_dir_key = "codexConfigDir",
     .enabled_column = "enabled_codex",
     .visible_by_default = true},
    {.app = AppType::Gemini,
     .id = "gemini",
     .aliases = {"", ""},
     .loose_names = {"", "", ""},
     .display_name = "Gemini CLI",
     .current_provider_key = "currentProviderGemini",
     .config_dir_key = "geminiConfigDir",
     .enabled_column = "enabled_gemini",
     .visible_by_default = true},
    {.app = AppType::GrokBuild,
     .id = "grokbuild",
     .aliases = {"", ""},
     .loose_names = {"grok", "grok-build", "grok_build"},
     .display_name = "Grok Build",
     .current_provider_key = "currentProviderGrokbuild",
     .config_dir_key = "grokConfigDir",
     .enabled_column = "enabled_grokbuild",
     .visible_by_default = false},
    {.app = AppType::OpenCode,
     .id = "opencode",
     .aliases = {"", ""},
     .loose_names = {"", "", ""},
     .display_name = "OpenCode",
     .current_provider_key = "currentProviderOpencode",
     .config_dir_key = "opencodeConfigDir",
     .enabled_column = "enabled_opencode",
     .visible_by_default = true},
    {.app = AppType::OpenClaw,
     .id = "openclaw",
     .aliases = {"", ""},
     .loose_names = {"", "", ""},
     .display_name = "OpenClaw",
     .current_provider_key = "currentProviderOpenclaw",
     .config_dir_key = "openclawConfigDir",
     .enabled_column = "",
     .visible_by_default = true},
    {.app = AppType::Hermes,
     .id = "hermes",
     .aliases = {"", ""},
     .loose_names = {"", "", ""},
     .display_name = "Hermes",
     .current_provider_key = "currentProviderHermes",
     .config_dir_key = "hermesConfigDir",
     .enabled_column = "enabled_hermes",
     .visible_by_default = false},
};

inline constexpr std::size_t kToolCount = std::size(kTools);

// A row's place is its variant's value, so finding a tool's row is an index.
static_assert([] {
  for (std::size_t i = 0; i < kToolCount; ++i)
    if (static_cast<std::size_t>(kTools[i].app) != i) return false;
  return true;
}());

constexpr std::size_t tool_index(AppType app) { return static_cast<std::size_t>(app); }
constexpr const ToolInfo& tool_info(AppType app) { return kTools[tool_index(app)]; }

// Every tool, in listing order.
inline constexpr auto kAllAppTypes = [] {
  std::array<AppType, kToolCount> out{};
  for (std::size_t i = 0; i < kToolCount; ++i) out[i] = kTools[i].app;
  return out;
}();

// The tools with an enable column in the MCP server and skill tables, in
// listing order (the order of those columns).
inline constexpr std::size_t kFlagToolCount = [] {
  std::size_t n = 0;
  for (const auto& tool : kTools) n += tool.enabled_column.empty() ? 0 : 1;
  return n;
}();
inline constexpr auto kFlagTools = [] {
  std::array<AppType, kFlagToolCount> out{};
  std::size_t n = 0;
  for (const auto& tool : kTools)
    if (!tool.enabled_column.empty()) out[n++] = tool.app;
  return out;
}();

// A record's member for each tool, in the table's order; null for a tool the
// record holds nothing for. Per-tool field tables and look-ups by tool are
// derived from such a list (records/tool_fields.hpp).
template <class T, class M>
using ToolMembers = std::array<M T::*, kToolCount>;

// The list from (tool, member) pairs, so that no member lands at another
// tool's place.
template <class T, class M>
constexpr ToolMembers<T, M> tool_members(std::initializer_list<std::pair<AppType, M T::*>> members) {
  ToolMembers<T, M> out{};
  for (auto [app, member] : members) out[tool_index(app)] = member;
  return out;
}

// A tool's member in such a list; null for a tool the record has none for
// (or a value outside the enumeration).
template <class T, class M>
constexpr M T::*tool_member(const ToolMembers<T, M>& members, AppType app) {
  return tool_index(app) < kToolCount ? members[tool_index(app)] : nullptr;
}

// Whether a record's members are exactly those of the tools with an enable
// column.
template <class T, class M>
constexpr bool covers_flag_tools(const ToolMembers<T, M>& members) {
  for (std::size_t i = 0; i < kToolCount; ++i)
    if ((members[i] != nullptr) == kTools[i].enabled_column.empty()) return false;
  return true;
}

// The text form of a tool: its column value, settings key part and JSON form.
constexpr std::string_view as_str(AppType app) {
  return tool_index(app) < kToolCount ? tool_info(app).id : std::string_view{};
}

}  // namespace velmora::records
