#pragma once
// The stream converters by name ("UPSTREAM-CLIENT" dialects), for the
// developer tool and the tests that run recorded streams through them. The
// converters that write for Codex read the tools its request declared; the
// others ignore them.

#include <memory>
#include <span>
#include <string_view>

#include "proxy/providers/codex_tools.hpp"
#include "proxy/streaming/driver.hpp"

namespace velmora::proxy::streaming {

struct StreamDirection {
  std::string_view name;
  std::unique_ptr<StreamConverter> (*make)(const CodexToolIndex& tools);
};

std::span<const StreamDirection> stream_directions() noexcept;
// The direction of that name, or null.
const StreamDirection* find_stream_direction(std::string_view name) noexcept;

}  // namespace velmora::proxy::streaming
