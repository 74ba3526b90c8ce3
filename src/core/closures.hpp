#pragma once
// Small steps that several features run per element of a list or as the
// body of a blocking task.

#include <boost/json/value.hpp>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/app_error.hpp"
#include "base/messages.hpp"
#include "records/status.hpp"

namespace velmora::core {

// The pieces of a query text between "&", without empty ones and without
// those that begin with "alt=" (case counts): the address builder of a
// Gemini provider decides on "alt" itself.
std::vector<std::string> gemini_query_without_alt(std::optional<std::string_view> query);

// An HTTP header name from a text: white space trimmed at both ends, a
// valid token, letters folded to lower case; none otherwise.
std::optional<std::string> parse_header_name(std::string_view text);

// The header names listed by the values of a Connection header, in order.
// A value holding a byte outside visible ASCII and tab is skipped whole.
std::vector<std::string> connection_header_names(std::span<const std::string_view> values);

// The bytes of each existing file, none for a missing one, before a writer
// replaces several files. The first unreadable existing file ends it with
// Io and that file's path.
using FileSnapshot = std::vector<std::pair<std::filesystem::path, std::optional<std::string>>>;
base::Result<FileSnapshot> snapshot_files(std::span<const std::filesystem::path> paths);

// The string elements of a JSON array, in order; other elements are skipped.
std::vector<std::string> string_elements(const boost::json::array& array);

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

// Deletes sessions one by one; a failure is that request's result and does
// not stop the others. `remove_session(provider_id, session_id, source_path)`
// returns std::expected<bool, std::string> (true: deleted). Each request
// has `provider_id`, `session_id` and `source_path`.
template <class Request, class Remove>
std::vector<records::SessionDeleteResult> delete_sessions(std::span<const Request> requests, Remove&& remove_session) {
  std::vector<records::SessionDeleteResult> out;
  out.reserve(requests.size());
  for (const auto& request : requests) {
    records::SessionDeleteResult result{request.provider_id, request.session_id, request.source_path, false,
                                        std::nullopt};
    auto outcome = remove_session(request.provider_id, request.session_id, request.source_path);
    if (!outcome) result.error = std::string(outcome.error());
    else if (*outcome) result.success = true;
    else result.error = std::string(base::msg::kSessionNotDeleted);
    out.push_back(std::move(result));
  }
  return out;
}

}  // namespace velmora::core
