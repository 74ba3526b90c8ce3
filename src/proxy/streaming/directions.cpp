/*
 * Ties each dialect-pair name to a function that builds a new converter. The two that write
 * Responses events pass the tool index on; the two that write Anthropic events drop it.
 */
#include "proxy/streaming/directions.hpp"

#include "proxy/streaming/streaming_chat.hpp"
#include "proxy/streaming/streaming_codex_anthropic.hpp"
#include "proxy/streaming/streaming_codex_chat.hpp"
#include "proxy/streaming/streaming_responses.hpp"

namespace velmora::proxy::streaming {

namespace {

// One row per converter.
const StreamDirection kDirections[] = {
    {"responses-anthropic", [](const CodexToolIndex&) { return responses_sse_to_anthropic_sse(); }},
    {"chat-anthropic", [](const CodexToolIndex&) { return openai_chat_sse_to_anthropic_sse(); }},
    {"chat-responses", [](const CodexToolIndex& tools) { return openai_chat_sse_to_responses_sse(tools); }},
    {"anthropic-responses", [](const CodexToolIndex& tools) { return anthropic_sse_to_responses_sse(tools); }},
};

}  // namespace

std::span<const StreamDirection> stream_directions() noexcept { return kDirections; }

const StreamDirection* find_stream_direction(std::string_view name) noexcept {
  for (const auto& d : kDirections) {
    // The match is exact, and the pointer leads into the static table, so it stays valid and must
    // not be freed.
    if (d.name == name) return &d;
  }
  return nullptr;
}

}  // namespace velmora::proxy::streaming
