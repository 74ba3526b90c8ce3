/*
 * Builds the frames of an Anthropic message stream as finished strings. The error event and the
 * general message start go through a JSON object and format_sse_event; the other frames are put
 * together from literal text, with delta_frame and block_start_frame holding the shared parts. No
 * state is kept, so the caller supplies the block index and the order: message start, then for
 * each block its start, deltas and stop under one index, then the message delta and the message
 * stop.
 */
#include "proxy/streaming/anthropic_sse.hpp"

#include <boost/json/array.hpp>
#include <fmt/format.h>

#include "json/writer.hpp"
#include "proxy/providers/sse_event.hpp"

namespace velmora::proxy::streaming {

namespace bj = boost::json;

namespace {

void append_index(std::string& out, std::uint32_t index) { fmt::format_to(std::back_inserter(out), "{}", index); }

// "content_block_delta" for index with {"type":KIND,KEY:text}.
std::string delta_frame(std::uint32_t index, std::string_view kind_and_key, std::string_view text) {
  std::string out;
  // The fixed text is 92 bytes; two quotes and a one-digit index make 95. The extra eighth of the
  // text leaves room for escapes. This is only a size hint, and the string still grows when it
  // falls short.
  out.reserve(96 + kind_and_key.size() + text.size() + text.size() / 8);
  out.append("event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":");
  append_index(out, index);
  out.append(",\"delta\":{\"type\":");
  // Goes in unescaped, as it is already JSON: the quoted kind, a comma, and the key with its
  // colon. Only text is escaped. Index 2 with "Hi" as a text delta gives
  // {"type":"content_block_delta","index":2,"delta":{"type":"text_delta","text":"Hi"}}.
  out.append(kind_and_key);
  json::append_string_literal(out, text);
  out.append("}}\n\n");
  return out;
}

// block_json is inserted as it stands, so it must be one complete JSON value without a raw line
// break, which would end the data line early.
std::string block_start_frame(std::uint32_t index, std::string_view block_json) {
  std::string out;
  out.reserve(96 + block_json.size());
  out.append("event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":");
  append_index(out, index);
  out.append(",\"content_block\":");
  out.append(block_json);
  out.append("}\n\n");
  return out;
}

}  // namespace

std::string anthropic_error_event(std::string_view message, std::string_view error_type) {
  bj::object error;
  // Boost.JSON objects keep insertion order, so the order of these assignments is the order of
  // members in the frame.
  error["type"] = error_type;
  error["message"] = message;
  bj::object payload;
  payload["type"] = "error";
  payload["error"] = std::move(error);
  return format_sse_event("error", payload);
}

bj::object anthropic_zero_usage() {
  bj::object usage;
  usage["input_tokens"] = 0;
  usage["output_tokens"] = 0;
  return usage;
}

// id and model are JSON values here, so a null can be passed through; the zero variant takes text
// and writes strings.
std::string anthropic_message_start(const bj::value& id, const bj::value& model, const bj::value& usage) {
  bj::object message;
  message["id"] = id;
  message["type"] = "message";
  message["role"] = "assistant";
  message["content"] = bj::array();
  message["model"] = model;
  message["usage"] = usage;
  bj::object payload;
  payload["type"] = "message_start";
  payload["message"] = std::move(message);
  return format_sse_event("message_start", payload);
}

// Repeats the member order of anthropic_message_start by hand, so a change to one has to be made
// in the other. The three closing braces end usage, message and payload.
std::string anthropic_message_start_zero(std::string_view id, std::string_view model) {
  std::string out;
  out.reserve(160 + id.size() + model.size());
  out.append("event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":");
  json::append_string_literal(out, id);
  out.append(",\"type\":\"message\",\"role\":\"assistant\",\"content\":[],\"model\":");
  json::append_string_literal(out, model);
  out.append(",\"usage\":{\"input_tokens\":0,\"output_tokens\":0}}}\n\n");
  return out;
}

std::string anthropic_block_start(std::uint32_t index, const bj::value& block) {
  return block_start_frame(index, json::write_compact(block));
}

std::string anthropic_text_block_start(std::uint32_t index) {
  return block_start_frame(index, R"({"type":"text","text":""})");
}

std::string anthropic_thinking_block_start(std::uint32_t index) {
  return block_start_frame(index, R"({"type":"thinking","thinking":""})");
}

// id and name are written as escaped string literals, so quotes or backslashes in them cannot
// break the block's JSON.
std::string anthropic_tool_use_block_start(std::uint32_t index, std::string_view id, std::string_view name) {
  std::string block = R"({"type":"tool_use","id":)";
  json::append_string_literal(block, id);
  block.append(",\"name\":");
  json::append_string_literal(block, name);
  block.push_back('}');
  return block_start_frame(index, block);
}

std::string anthropic_text_delta(std::uint32_t index, std::string_view text) {
  return delta_frame(index, R"("text_delta","text":)", text);
}

std::string anthropic_thinking_delta(std::uint32_t index, std::string_view thinking) {
  return delta_frame(index, R"("thinking_delta","thinking":)", thinking);
}

std::string anthropic_signature_delta(std::uint32_t index, std::string_view signature) {
  return delta_frame(index, R"("signature_delta","signature":)", signature);
}

// partial_json is a piece of JSON text, carried as a string and not parsed. It may stop anywhere:
// the piece {"a is sent as "{\"a", and the reader joins the pieces before parsing.
std::string anthropic_input_json_delta(std::uint32_t index, std::string_view partial_json) {
  return delta_frame(index, R"("input_json_delta","partial_json":)", partial_json);
}

std::string anthropic_block_stop(std::uint32_t index) {
  std::string out = "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":";
  append_index(out, index);
  out.append("}\n\n");
  return out;
}

// stop_reason is written as a JSON value, so a null comes out bare and a string comes out quoted.
std::string anthropic_message_delta(const bj::value& stop_reason, const bj::value& usage) {
  std::string out = "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":";
  json::append_compact(out, stop_reason);
  out.append(",\"stop_sequence\":null},\"usage\":");
  json::append_compact(out, usage);
  out.append("}\n\n");
  return out;
}

std::string anthropic_message_stop() { return "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"; }

}  // namespace velmora::proxy::streaming
