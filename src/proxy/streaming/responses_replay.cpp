/*
 * Replays a finished Responses object as an Anthropic event stream, and reads the message and type
 * out of an upstream error. The replay first converts the object to an Anthropic message, then
 * walks that message once: message start, the frames of each content block, the closing delta and
 * the stop. A failed conversion gives a single error frame instead.
 */
#include "proxy/streaming/responses_replay.hpp"

#include <boost/json/object.hpp>

#include "base/unicode.hpp"
#include "json/writer.hpp"
#include "proxy/error.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/providers/transform_responses.hpp"
#include "proxy/streaming/anthropic_sse.hpp"

namespace velmora::proxy::streaming {

namespace bj = boost::json;

namespace {

// Used when the message has no stop reason, so that the closing delta carries a JSON null.
const bj::value kNull;

// The member, or an empty string when absent; copied whatever its kind.
bj::value member_or_empty(const bj::value& v, std::string_view key) {
  const auto* m = member(v, key);
  return m ? *m : bj::value(bj::string());
}

}  // namespace

std::vector<std::string> responses_object_to_anthropic_sse(bj::value response) {
  std::vector<std::string> frames;
  auto converted = responses_response_to_anthropic(std::move(response));
  if (!converted) {
    frames.push_back(anthropic_error_event(converted.error().to_string(), "response_transform_error"));
    return frames;
  }
  const bj::value& message = *converted;
  const auto* usage_member = member(message, "usage");
  bj::value usage = usage_member ? *usage_member : bj::value(bj::object());
  bj::value start_usage = usage;
  // The start event reports no output yet, while the closing delta gets the unchanged usage: 12
  // input and 34 output tokens start as 12 and 0 and end as 12 and 34.
  if (auto* o = start_usage.if_object()) (*o)["output_tokens"] = 0;
  frames.push_back(anthropic_message_start(member_or_empty(message, "id"), member_or_empty(message, "model"),
                                           start_usage));

  if (const auto* content = member(message, "content"); content && content->is_array()) {
    std::uint32_t i = 0;
    for (const auto& block : content->get_array()) {
      const std::uint32_t index = i++;
      auto type = string_member(block, "type");
      if (!type) continue;
      if (*type == "text") {
        frames.push_back(anthropic_text_block_start(index));
        if (auto text = nonempty_string_member(block, "text")) frames.push_back(anthropic_text_delta(index, *text));
      } else if (*type == "thinking") {
        frames.push_back(anthropic_thinking_block_start(index));
        if (auto text = nonempty_string_member(block, "thinking")) {
          frames.push_back(anthropic_thinking_delta(index, *text));
        }
        if (auto sig = nonempty_string_member(block, "signature")) {
          frames.push_back(anthropic_signature_delta(index, *sig));
        }
      } else if (*type == "redacted_thinking") {
        // A redacted block has no delta here, so its start frame must carry the block whole.
        frames.push_back(anthropic_block_start(index, block));
      } else if (*type == "tool_use") {
        bj::object start;
        start["type"] = "tool_use";
        start["id"] = member_or_empty(block, "id");
        start["name"] = member_or_empty(block, "name");
        // The start frame has an empty input; the real one follows whole as JSON text in a single
        // delta, or as "{}" when the block has none.
        start["input"] = bj::object();
        frames.push_back(anthropic_block_start(index, start));
        const auto* input = member(block, "input");
        frames.push_back(anthropic_input_json_delta(index, input ? json::write_compact(*input) : "{}"));
      } else {
        // Skips the stop frame below, as no start was written for a block of this kind.
        continue;
      }
      frames.push_back(anthropic_block_stop(index));
    }
  }

  const auto* stop_reason = member(message, "stop_reason");
  frames.push_back(anthropic_message_delta(stop_reason ? *stop_reason : kNull, usage));
  frames.push_back(anthropic_message_stop());
  return frames;
}

EventError responses_event_error(const bj::value& value, std::string_view default_message) {
  const bj::value* node = &value;
  if (const auto* r = member(*node, "response")) node = r;
  // Looked up inside "response" when there is one:
  // {"response":{"error":{"message":"busy","code":"overloaded"}}} gives the message "busy" and the
  // type "overloaded".
  if (const auto* e = member(*node, "error")) node = e;
  std::optional<std::string_view> candidate = string_member(*node, "message");
  // The error may also be a bare string, which is then the message itself.
  if (!candidate && node->is_string()) candidate = std::string_view(node->get_string());
  EventError out;
  // Trimming only decides whether there is usable text; a message that is kept keeps its outer
  // white space.
  if (!candidate || base::trim(*candidate).empty()) out.message.assign(default_message);
  else out.message.assign(*candidate);
  if (auto t = string_member(*node, "type")) out.type.assign(*t);
  else if (auto c = string_member(*node, "code")) out.type.assign(*c);
  else out.type = "upstream_error";
  return out;
}

}  // namespace velmora::proxy::streaming
