#include "proxy/streaming/directions.hpp"

#include "proxy/streaming/streaming_responses.hpp"

namespace velmora::proxy::streaming {

namespace {

// One row per converter.
const StreamDirection kDirections[] = {
    {"responses-anthropic", responses_sse_to_anthropic_sse},
};

}  // namespace

std::span<const StreamDirection> stream_directions() noexcept { return kDirections; }

const StreamDirection* find_stream_direction(std::string_view name) noexcept {
  for (const auto& d : kDirections) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

}  // namespace velmora::proxy::streaming
