/*
 * Builds and repairs the JSON pieces that pass between the Responses and Anthropic dialects, as
 * free functions that keep no state between calls. Members are read through string_member, so one
 * of the wrong kind counts as absent and malformed input ends in a default value, not an error.
 * The "Read" repair has one core, fix_read_tool_input, which works on a parsed value;
 * normalize_tool_arguments wraps it in parsing and writing for callers that hold the arguments as
 * text.
 */
#include "proxy/providers/items.hpp"

#include <algorithm>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/providers/reasoning.hpp"

namespace velmora::proxy {

namespace {

// A "Read" input whose "pages" is the empty string.
bool has_empty_pages(std::string_view name, const boost::json::value& input) noexcept {
  if (name != "Read") return false;
  // A hit also proves that the input is an object, which fix_read_tool_input relies on when it
  // calls get_object() to erase the member.
  auto pages = string_member(input, "pages");
  return pages && pages->empty();
}

}  // namespace

std::optional<std::string> item_call_id(const boost::json::value& item) {
  // An empty "call_id" still wins: {"call_id": "", "id": "x"} gives "", not "x".
  if (auto s = string_member(item, "call_id")) return std::string(*s);
  if (auto s = string_member(item, "id")) return std::string(*s);
  return std::nullopt;
}

bool is_tool_call_item_type(std::string_view type) noexcept {
  return type == "function_call" || type == "custom_tool_call" || type == "tool_search_call";
}

bool is_tool_output_item_type(std::string_view type) noexcept {
  return type == "function_call_output" || type == "custom_tool_call_output" || type == "tool_search_output";
}

boost::json::object build_function_call_item(std::string_view item_id, std::string_view status,
                                             std::string_view call_id, std::string_view name,
                                             std::string_view arguments,
                                             std::optional<std::string_view> reasoning) {
  // Held as a value, not an object, because set_reasoning_content takes a value; the object is
  // moved out at the end.
  boost::json::value item = boost::json::object{};
  auto& o = item.get_object();
  o.reserve(7);
  o.emplace("id", item_id);
  o.emplace("type", "function_call");
  o.emplace("status", status);
  o.emplace("call_id", call_id);
  o.emplace("name", name);
  o.emplace("arguments", arguments);
  set_reasoning_content(item, reasoning);
  return std::move(item.get_object());
}

boost::json::value fix_read_tool_input(std::string_view name, boost::json::value input) {
  // Erasing moves the object's last member into the freed place.
  if (has_empty_pages(name, input)) input.get_object().erase("pages");
  return input;
}

std::string normalize_tool_arguments(std::string_view name, std::string_view arguments) {
  if (name != "Read" || arguments.empty()) return std::string(arguments);
  auto parsed = json::parse(arguments);
  // Text that does not parse, such as a cut-off fragment, goes back untouched.
  if (!parsed) return std::string(arguments);
  // {"file_path":"a","pages":""} becomes {"file_path":"a"}. Valid text that needs no repair is
  // rewritten as well, so its spacing can change.
  return json::write_compact(fix_read_tool_input(name, std::move(*parsed)));
}

boost::json::object tool_input_from_arguments(const boost::json::value* arguments) {
  if (!arguments) return {};
  if (arguments->is_object()) return arguments->get_object();
  if (!arguments->is_string()) return {};
  auto parsed = json::parse(arguments->get_string());
  // Text such as "[1]" or "null" parses but holds no object, so it gives the empty object too.
  if (!parsed || !parsed->is_object()) return {};
  return std::move(parsed->get_object());
}

boost::json::value build_anthropic_message(const boost::json::value& answer, boost::json::array content,
                                           std::optional<std::string_view> stop_reason, boost::json::object usage) {
  // In the storage the content was built in, which then moves in whole.
  boost::json::object out(content.storage());
  out.reserve(8);
  out.emplace("id", string_member(answer, "id").value_or(""));
  out.emplace("type", "message");
  out.emplace("role", "assistant");
  out.emplace("content", std::move(content));
  out.emplace("model", string_member(answer, "model").value_or(""));
  out.emplace("stop_reason", stop_reason ? boost::json::value(*stop_reason) : boost::json::value(nullptr));
  out.emplace("stop_sequence", nullptr);
  out.emplace("usage", std::move(usage));
  return out;
}

void remove_tool_result_blocks(boost::json::array& blocks) {
  auto is_result = [](const boost::json::value& b) {
    // An absent "type" compares unequal to the filled optional, so blocks without one are kept.
    return string_member(b, "type") == std::optional<std::string_view>("tool_result");
  };
  blocks.erase(std::remove_if(blocks.begin(), blocks.end(), is_result), blocks.end());
}

bool is_not_batch_tool(const boost::json::value& tool) noexcept {
  // A tool without a "type" gives an empty optional, which differs from the name and so counts as
  // not a batch tool.
  return string_member(tool, "type") != std::optional<std::string_view>("BatchTool");
}

}  // namespace velmora::proxy
