/*
 * Builds the default legacy configuration and finds the MCP or prompt section that belongs to a
 * tool. The default builders nest, the whole configuration being made from the MCP and skill ones,
 * and the field tables call those same two when a file lacks the section. The section lookups
 * share one member table, checked at compile time, and return references into the caller's root,
 * which must outlive them.
 */
#include "records/legacy_fields.hpp"

namespace velmora::records {

SkillStore default_skill_repos() {
  SkillStore store;
  store.repos = {
      SkillRepo{"anthropics", "skills", "main", true},
      SkillRepo{"ComposioHQ", "awesome-claude-skills", "master", true},
      SkillRepo{"tolvi", "myclaude", "master", true},
      SkillRepo{"Pavoni", "dorvi-skills", "main", true},
  };
  return store;
}

McpRoot default_mcp_root() {
  McpRoot root;
  // Without this the map would be absent rather than empty, and an absent map is not written.
  root.servers.emplace();
  return root;
}

MultiAppConfig default_multi_app_config() {
  MultiAppConfig config;
  // Must agree with the member's initialiser and with `layout_version` in the field table.
  config.version = 2;
  for (AppType app : kAllAppTypes) config.apps.insert_or_assign(std::string(as_str(app)), ProviderManager{});
  config.mcp = default_mcp_root();
  config.skills = default_skill_repos();
  return config;
}

namespace {

// A tool left out of the table shows up as a null member pointer, which stops the build here
// instead of sending that tool to Claude's section below.
template <class Members>
constexpr bool has_every_tool(const Members& members) {
  for (auto member : members)
    if (member == nullptr) return false;
  return true;
}
static_assert(has_every_tool(kToolSectionMembers<McpRoot>) && has_every_tool(kToolSectionMembers<PromptRoot>),
              "the MCP and prompt roots have a section for every tool");

// The MCP and prompt roots name their per-tool sections alike.
template <class Root>
auto& per_tool_section(Root& root, AppType app) {
  // The table exists for the plain root type, so const is stripped for the lookup; `root.*member`
  // still yields a const section from a const root.
  auto member = tool_member(kToolSectionMembers<std::remove_const_t<Root>>, app);
  return member != nullptr ? root.*member : root.claude;
}

}  // namespace

McpConfig& mcp_config_for(McpRoot& root, AppType app) { return per_tool_section(root, app); }
PromptConfig& prompt_config_for(PromptRoot& root, AppType app) { return per_tool_section(root, app); }
const PromptConfig& prompt_config_for(const PromptRoot& root, AppType app) { return per_tool_section(root, app); }

template struct RecordIO<ProviderManager>;
template struct RecordIO<McpConfig>;
template struct RecordIO<McpRoot>;
template struct RecordIO<PromptConfig>;
template struct RecordIO<PromptRoot>;
template struct RecordIO<CommonConfigSnippets>;
template struct RecordIO<SkillState>;
template struct RecordIO<SkillStore>;
template struct RecordIO<MultiAppConfig>;

}  // namespace velmora::records
