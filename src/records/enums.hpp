#pragma once
// The enumerations without data that records carry, with their exact,
// case-sensitive spellings. The first spelling of a variant is the one
// written; the others are accepted on reading only.

#include <array>
#include <string_view>

#include "records/codec.hpp"

namespace velmora::records {

// The tool a record, setting, command or request belongs to; the order is
// the order in which tools are listed.
enum class AppType { Claude, ClaudeDesktop, Codex, Gemini, GrokBuild, OpenCode, OpenClaw, Hermes };

inline constexpr std::array<AppType, 8> kAllAppTypes = {AppType::Claude,    AppType::ClaudeDesktop, AppType::Codex,
                                                        AppType::Gemini,    AppType::GrokBuild,     AppType::OpenCode,
                                                        AppType::OpenClaw, AppType::Hermes};

template <>
struct Enum<AppType> {
  static constexpr std::string_view name = "AppType";
  static constexpr std::string_view spellings[] = {"claude",   "claude-desktop", "claudeDesktop", "claude_desktop",
                                                   "codex",    "gemini",         "grokbuild",     "opencode",
                                                   "openclaw", "hermes"};
  static constexpr AppType variants[] = {AppType::Claude,    AppType::ClaudeDesktop, AppType::ClaudeDesktop,
                                         AppType::ClaudeDesktop, AppType::Codex,     AppType::Gemini,
                                         AppType::GrokBuild, AppType::OpenCode,      AppType::OpenClaw,
                                         AppType::Hermes};
};

// The text form of a tool: its column value, settings key part and JSON form.
constexpr std::string_view as_str(AppType app) {
  switch (app) {
    case AppType::Claude: return "claude";
    case AppType::ClaudeDesktop: return "claude-desktop";
    case AppType::Codex: return "codex";
    case AppType::Gemini: return "gemini";
    case AppType::GrokBuild: return "grokbuild";
    case AppType::OpenCode: return "opencode";
    case AppType::OpenClaw: return "openclaw";
    case AppType::Hermes: return "hermes";
  }
  return {};
}

// Where an auth binding's credential comes from.
enum class AuthBindingSource { ProviderConfig, ManagedAccount };
template <>
struct Enum<AuthBindingSource> {
  static constexpr std::string_view name = "AuthBindingSource";
  static constexpr std::string_view spellings[] = {"provider_config", "managed_account"};
  static constexpr AuthBindingSource variants[] = {AuthBindingSource::ProviderConfig,
                                                   AuthBindingSource::ManagedAccount};
};

// How Claude Desktop reaches a provider.
enum class ClaudeDesktopMode { Direct, Proxy };
template <>
struct Enum<ClaudeDesktopMode> {
  static constexpr std::string_view name = "ClaudeDesktopMode";
  static constexpr std::string_view spellings[] = {"direct", "proxy"};
  static constexpr ClaudeDesktopMode variants[] = {ClaudeDesktopMode::Direct, ClaudeDesktopMode::Proxy};
};

// Which Hermes memory file a command addresses.
enum class HermesMemoryKind { Memory, User };
template <>
struct Enum<HermesMemoryKind> {
  static constexpr std::string_view name = "HermesMemoryKind";
  static constexpr std::string_view spellings[] = {"memory", "user"};
  static constexpr HermesMemoryKind variants[] = {HermesMemoryKind::Memory, HermesMemoryKind::User};
};

// How a skill is placed into a tool's skills directory.
enum class SkillSyncMethod { Auto, Symlink, Copy };
template <>
struct Enum<SkillSyncMethod> {
  static constexpr std::string_view name = "SkillSyncMethod";
  static constexpr std::string_view spellings[] = {"auto", "symlink", "copy"};
  static constexpr SkillSyncMethod variants[] = {SkillSyncMethod::Auto, SkillSyncMethod::Symlink,
                                                 SkillSyncMethod::Copy};
};

// Which storage location holds the installed skills.
enum class SkillStorageLocation { Zembra, Unified };
template <>
struct Enum<SkillStorageLocation> {
  static constexpr std::string_view name = "SkillStorageLocation";
  static constexpr std::string_view spellings[] = {"zembra", "unified"};
  static constexpr SkillStorageLocation variants[] = {SkillStorageLocation::Zembra, SkillStorageLocation::Unified};
};

}  // namespace velmora::records
