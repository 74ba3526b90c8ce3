#pragma once
// The fields of a record's per-tool members, derived from the tools' table:
// one field per tool that the record has a member for, in listing order,
// keyed by the tool's id (its aliases accepted) or by one of its settings
// keys. Included by field tables only.
//
//   field tuple:  tool_fields<kVisibleAppsMembers>([](auto f, const ToolInfo&) { return f.with_default(); })

#include <tuple>
#include <utility>

#include "records/codec.hpp"
#include "records/tools.hpp"

namespace velmora::records {

// Which of the tool's names keys its field.
enum class ToolKey { Id, CurrentProvider, ConfigDir };

constexpr std::string_view tool_key(const ToolInfo& tool, ToolKey key) {
  switch (key) {
    case ToolKey::Id: return tool.id;
    case ToolKey::CurrentProvider: return tool.current_provider_key;
    case ToolKey::ConfigDir: return tool.config_dir_key;
  }
  return tool.id;
}

namespace detail {

// The table places of the tools the member list names.
template <const auto& Members>
constexpr auto tools_with_members() {
  constexpr std::size_t count = [] {
    std::size_t n = 0;
    for (auto member : Members) n += member != nullptr ? 1 : 0;
    return n;
  }();
  std::array<std::size_t, count> out{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < Members.size(); ++i)
    if (Members[i] != nullptr) out[n++] = i;
  return out;
}

template <const auto& Members, ToolKey Key, class Adjust>
constexpr auto tool_field(std::size_t index, Adjust adjust) {
  const ToolInfo& tool = kTools[index];
  auto f = field(tool_key(tool, Key), Members[index]);
  if constexpr (Key == ToolKey::Id) {
    for (auto alias : tool.aliases)
      if (!alias.empty()) f = f.alias(alias);
  }
  return adjust(f, tool);
}

template <const auto& Members, ToolKey Key, class Adjust, std::size_t... I>
constexpr auto tool_fields(Adjust adjust, std::index_sequence<I...>) {
  constexpr auto places = tools_with_members<Members>();
  return std::tuple{tool_field<Members, Key>(places[I], adjust)...};
}

}  // namespace detail

// `adjust(field, tool)` sets what a field does when absent and how it is written.
template <const auto& Members, ToolKey Key = ToolKey::Id, class Adjust>
constexpr auto tool_fields(Adjust adjust) {
  constexpr std::size_t count = detail::tools_with_members<Members>().size();
  return detail::tool_fields<Members, Key>(adjust, std::make_index_sequence<count>{});
}

}  // namespace velmora::records
