#pragma once
// The per-tool enable flags of MCP servers (McpApps) and skills
// (SkillApps): one flag for each tool with an enable column in the tools'
// table (six; Claude Desktop and OpenClaw have none: asking for them answers
// false and setting them does nothing).

#include <array>
#include <vector>

#include "records/enums.hpp"
#include "records/io.hpp"

namespace velmora::records {

namespace detail {

// The flag member of each tool that has one; the tools' table says which
// tools have one (and the order of their columns).
template <class Flags>
inline constexpr ToolMembers<Flags, bool> kAppFlagMembers = tool_members<Flags, bool>({
    {AppType::Claude, &Flags::claude},
    {AppType::Codex, &Flags::codex},
    {AppType::Gemini, &Flags::gemini},
    {AppType::GrokBuild, &Flags::grokbuild},
    {AppType::OpenCode, &Flags::opencode},
    {AppType::Hermes, &Flags::hermes},
});

template <class Flags>
std::vector<AppType> enabled_apps(const Flags& flags) {
  std::vector<AppType> out;
  for (AppType app : kFlagTools)
    if (flags.*tool_member(kAppFlagMembers<Flags>, app)) out.push_back(app);
  return out;
}

template <class Flags>
bool is_enabled_for(const Flags& flags, AppType app) {
  auto member = tool_member(kAppFlagMembers<Flags>, app);
  return member != nullptr && flags.*member;
}

template <class Flags>
void set_enabled_for(Flags& flags, AppType app, bool enabled) {
  auto member = tool_member(kAppFlagMembers<Flags>, app);
  if (member != nullptr) flags.*member = enabled;
}

// The flags in the order of the tables' enable columns, for binding.
template <class Flags>
std::array<bool, kFlagToolCount> flag_values(const Flags& flags) {
  std::array<bool, kFlagToolCount> out{};
  for (std::size_t i = 0; i < kFlagToolCount; ++i) out[i] = flags.*tool_member(kAppFlagMembers<Flags>, kFlagTools[i]);
  return out;
}

}  // namespace detail

struct McpApps {
  static constexpr std::string_view record_name = "McpApps";
  bool claude = false;
  bool codex = false;
  bool gemini = false;
  bool grokbuild = false;
  bool opencode = false;
  bool hermes = false;

  // The tools whose flag is set: Claude Code, Codex, Gemini CLI, Grok
  // Build, OpenCode, Hermes, in that order.
  std::vector<AppType> enabled_apps() const { return detail::enabled_apps(*this); }
  bool is_enabled_for(AppType app) const { return detail::is_enabled_for(*this, app); }
  void set_enabled_for(AppType app, bool enabled) { detail::set_enabled_for(*this, app, enabled); }
  // Only that tool's flag set (every flag false for a tool without one).
  static McpApps only(AppType app) {
    McpApps flags;
    flags.set_enabled_for(app, true);
    return flags;
  }
  // In the order of the enable columns.
  std::array<bool, kFlagToolCount> values() const { return detail::flag_values(*this); }
  friend bool operator==(const McpApps&, const McpApps&) = default;
};
static_assert(covers_flag_tools(detail::kAppFlagMembers<McpApps>));

struct SkillApps {
  static constexpr std::string_view record_name = "SkillApps";
  bool claude = false;
  bool codex = false;
  bool gemini = false;
  bool grokbuild = false;
  bool opencode = false;
  bool hermes = false;

  std::vector<AppType> enabled_apps() const { return detail::enabled_apps(*this); }
  bool is_enabled_for(AppType app) const { return detail::is_enabled_for(*this, app); }
  void set_enabled_for(AppType app, bool enabled) { detail::set_enabled_for(*this, app, enabled); }
  static SkillApps only(AppType app) {
    SkillApps flags;
    flags.set_enabled_for(app, true);
    return flags;
  }
  std::array<bool, kFlagToolCount> values() const { return detail::flag_values(*this); }
  friend bool operator==(const SkillApps&, const SkillApps&) = default;
};
static_assert(covers_flag_tools(detail::kAppFlagMembers<SkillApps>));

// ---------------------------------------------------------------- readers and writers (apps.cpp)

extern template struct RecordIO<McpApps>;
extern template struct RecordIO<SkillApps>;

}  // namespace velmora::records
