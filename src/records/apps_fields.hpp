#pragma once
// The field tables of the per-tool flags of MCP servers and skills. Included
// by apps.cpp, which instantiates their readers and writers, and by tests.

#include "records/apps.hpp"
#include "records/tool_fields.hpp"

namespace velmora::records {

template <>
struct Record<McpApps> {
  using T = McpApps;
  static constexpr bool defaulted_as_whole = true;
  static constexpr auto fields = tool_fields<detail::kAppFlagMembers<T>>(
      [](auto f, const ToolInfo&) { return f.with_default(); });
};

template <>
struct Record<SkillApps> {
  using T = SkillApps;
  static constexpr bool defaulted_as_whole = true;
  static constexpr auto fields = tool_fields<detail::kAppFlagMembers<T>>(
      [](auto f, const ToolInfo&) { return f.with_default(); });
};

}  // namespace velmora::records
