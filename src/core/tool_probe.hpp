#pragma once
// Probing the installations of several coding tools, one tool at a time.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/status.hpp"

namespace velmora::core {

// One tool's installation probe: find its installations, choose the update
// command, decide whether they conflict. `probes` provides
//   probe_tool_installs(name) -> std::vector<Install>,
//   select_tool_update_command(name, installs) -> {command, needs_confirmation, anchored},
//   detect_install_conflict(installs) -> bool.
template <class Probes>
auto probe_tool_installations(std::span<const std::string> tools, Probes& probes) {
  using Install = typename decltype(probes.probe_tool_installs(std::string_view{}))::value_type;
  std::vector<records::ToolProbeResult<Install>> out;
  out.reserve(tools.size());
  for (const auto& tool : tools) {
    records::ToolProbeResult<Install> result;
    result.tool = tool;
    result.installs = probes.probe_tool_installs(tool);
    auto choice = probes.select_tool_update_command(tool, result.installs);
    result.command = std::move(choice.command);
    result.needs_confirmation = choice.needs_confirmation;
    result.anchored = choice.anchored;
    result.is_conflict = probes.detect_install_conflict(result.installs);
    out.push_back(std::move(result));
  }
  return out;
}

}  // namespace velmora::core
