#pragma once
// The records of the legacy configuration file `config.json`, which held
// everything before the database did: one provider section per tool, the MCP
// servers (unified, or per tool in the older layout), the system prompts,
// the legacy skill state with the skill repositories, and the common
// configuration snippets.
//
// Reading: the top record keeps every key that is not one of its own six as
// a provider section, read after its own keys from buffered content.
// Writing: `save` sorts the keys at every level; a per-tool MCP section is
// written only when it holds servers, an absent unified map not at all, the
// eight prompt sections always, absent snippets never.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/enums.hpp"
#include "records/io.hpp"
#include "records/mcp_prompt_skill.hpp"
#include "records/provider.hpp"

namespace velmora::records {

// The providers of one tool and the id of its current one ("" for none).
struct ProviderManager {
  static constexpr std::string_view record_name = "ProviderManager";
  OrderedMap<Provider> providers;
  std::string current;
};

// One per-tool MCP section of the older layout: server id to a loose entry.
struct McpConfig {
  static constexpr std::string_view record_name = "McpConfig";
  boost::json::object servers;
  bool empty() const { return servers.empty(); }
};

// The `mcp` section: the unified servers when present, and the per-tool
// sections of the older layout.
struct McpRoot {
  static constexpr std::string_view record_name = "McpRoot";
  std::optional<OrderedMap<McpServer>> servers;
  McpConfig claude;
  McpConfig claude_desktop;
  McpConfig codex;
  McpConfig gemini;
  McpConfig grokbuild;
  McpConfig opencode;
  McpConfig openclaw;
  McpConfig hermes;
};

// The prompts of one tool by id.
struct PromptConfig {
  static constexpr std::string_view record_name = "PromptConfig";
  OrderedMap<Prompt> prompts;
};

struct PromptRoot {
  static constexpr std::string_view record_name = "PromptRoot";
  PromptConfig claude;
  PromptConfig claude_desktop;
  PromptConfig codex;
  PromptConfig gemini;
  PromptConfig grokbuild;
  PromptConfig opencode;
  PromptConfig openclaw;
  PromptConfig hermes;
};

// The per-tool sections of the MCP and prompt roots, which name them alike;
// their keys are the tools' ids.
template <class Root>
inline constexpr ToolMembers<Root, decltype(Root::claude)> kToolSectionMembers =
    tool_members<Root, decltype(Root::claude)>({
        {AppType::Claude, &Root::claude},
        {AppType::ClaudeDesktop, &Root::claude_desktop},
        {AppType::Codex, &Root::codex},
        {AppType::Gemini, &Root::gemini},
        {AppType::GrokBuild, &Root::grokbuild},
        {AppType::OpenCode, &Root::opencode},
        {AppType::OpenClaw, &Root::openclaw},
        {AppType::Hermes, &Root::hermes},
    });

// The common configuration snippet of each tool that has one.
struct CommonConfigSnippets {
  static constexpr std::string_view record_name = "CommonConfigSnippets";
  std::optional<std::string> claude;
  std::optional<std::string> codex;
  std::optional<std::string> gemini;
  std::optional<std::string> opencode;
  std::optional<std::string> openclaw;
  std::optional<std::string> hermes;
};

// The legacy install state of one skill.
struct SkillState {
  static constexpr std::string_view record_name = "SkillState";
  bool installed = false;
  UtcTime installed_at;
};

// The legacy skills section (also the whole of the old `skills.json`).
struct SkillStore {
  static constexpr std::string_view record_name = "SkillStore";
  OrderedMap<SkillState> skills;
  std::vector<SkillRepo> repos;
};

// The whole legacy configuration file.
struct MultiAppConfig {
  static constexpr std::string_view record_name = "MultiAppConfig";
  std::uint32_t version = 2;
  // Tool key (normally an AppType's text form) to its provider section.
  OrderedMap<ProviderManager> apps;
  McpRoot mcp;
  PromptRoot prompts;
  SkillStore skills;
  CommonConfigSnippets common_config_snippets;
  std::optional<std::string> claude_common_config_snippet;
};

// ---------------------------------------------------------------- defaults

// No skills and the four built-in skill repositories, all enabled: the
// default skills section, and the repositories the database seeds.
SkillStore default_skill_repos();
// The unified server map present and empty; every per-tool section empty.
McpRoot default_mcp_root();
// Version 2, an empty provider section for each of the eight tools, the
// default MCP root, no prompts, the default skill store, no snippets.
MultiAppConfig default_multi_app_config();

// The per-tool section of a tool.
McpConfig& mcp_config_for(McpRoot& root, AppType app);
PromptConfig& prompt_config_for(PromptRoot& root, AppType app);
const PromptConfig& prompt_config_for(const PromptRoot& root, AppType app);

// ---------------------------------------------------------------- readers and writers (legacy.cpp)

extern template struct RecordIO<ProviderManager>;
extern template struct RecordIO<McpConfig>;
extern template struct RecordIO<McpRoot>;
extern template struct RecordIO<PromptConfig>;
extern template struct RecordIO<PromptRoot>;
extern template struct RecordIO<CommonConfigSnippets>;
extern template struct RecordIO<SkillState>;
extern template struct RecordIO<SkillStore>;
extern template struct RecordIO<MultiAppConfig>;

}  // namespace velmora::records
