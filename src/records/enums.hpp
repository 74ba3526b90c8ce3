#pragma once
// The enumerations without data that records carry, with their exact,
// case-sensitive spellings. The first spelling of a variant is the one
// written; the others are accepted on reading only.

#include <array>
#include <string_view>

#include "records/codec.hpp"
#include "records/tools.hpp"

namespace velmora::records {

// The tools' spellings come from their table: the id first (the written
// one), then its aliases.
namespace detail {
inline constexpr std::size_t kAppSpellingCount = [] {
  std::size_t n = 0;
  for (const auto& tool : kTools) {
    ++n;
    for (auto alias : tool.aliases) n += alias.empty() ? 0 : 1;
  }
  return n;
}();
template <class Pick>
constexpr auto app_spellings(Pick pick) {
  std::array<decltype(pick(kTools[0], kTools[0].id)), kAppSpellingCount> out{};
  std::size_t n = 0;
  for (const auto& tool : kTools) {
    out[n++] = pick(tool, tool.id);
    for (auto alias : tool.aliases)
      if (!alias.empty()) out[n++] = pick(tool, alias);
  }
  return out;
}
}  // namespace detail

template <>
struct Enum<AppType> {
  static constexpr std::string_view name = "AppType";
  static constexpr auto spellings = detail::app_spellings([](const ToolInfo&, std::string_view s) { return s; });
  static constexpr auto variants = detail::app_spellings([](const ToolInfo& t, std::string_view) { return t.app; });
};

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
