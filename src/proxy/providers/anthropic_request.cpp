/*
 * Reads Anthropic request bodies and turns their tools, tool choice, text parts and reasoning
 * setting into OpenAI form. Many helpers take values out of the body instead of copying them, so a
 * part that has been taken can't be read a second time. New JSON is mostly built in the storage of
 * the value it comes from or goes into, because Boost.JSON copies on a move between different
 * storages. fold_system_role_messages has to run before the messages are read, as the reader
 * refuses the system role.
 */
#include "proxy/providers/anthropic_request.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "proxy/providers/items.hpp"
#include "proxy/providers/json_access.hpp"

namespace velmora::proxy {

namespace bj = boost::json;

namespace {

// {"type": "text", "text": text} in the storage `sp`.
bj::object text_block(std::string_view text, const bj::storage_ptr& sp) {
  bj::object block(sp);
  block.reserve(2);
  block.emplace("type", "text");
  block.emplace("text", text);
  return block;
}

// An empty system string adds no block, so the merged list does not start with an empty text.
void add_first(bj::array& system, std::string_view text) {
  if (!text.empty()) system.push_back(text_block(text, system.storage()));
}

}  // namespace

ProxyResult<std::vector<AnthropicMessage>> read_anthropic_messages(bj::value& body) {
  if (!body.is_object()) return std::unexpected(ProxyError::invalid_request("Anthropic request body must be a JSON object"));
  return read_anthropic_message_list(member(body, "messages"));
}

// Each entry returned points at a content array inside the given JSON, which must outlive the
// result and keep its messages in place. String content is rewritten on the way, so callers meet
// only arrays: "hi" becomes [{"type": "text", "text": "hi"}]. On an error, the messages before the
// bad one have already been rewritten.
ProxyResult<std::vector<AnthropicMessage>> read_anthropic_message_list(bj::value* messages) {
  if (!messages || !messages->is_array()) {
    return std::unexpected(ProxyError::invalid_request("Anthropic request has no messages list"));
  }
  std::vector<AnthropicMessage> out;
  out.reserve(messages->get_array().size());
  std::size_t i = 0;
  for (auto& m : messages->get_array()) {
    if (!m.is_object()) return std::unexpected(ProxyError::invalid_request(fmt::format("message {} is not a JSON object", i)));
    auto role = string_member(m, "role");
    // A missing role or one that is not a string is an empty optional, equal to neither name, so
    // it is refused here and *role below is sure to hold a value.
    if (role != std::optional<std::string_view>("user") && role != std::optional<std::string_view>("assistant")) {
      return std::unexpected(ProxyError::invalid_request(
          fmt::format("message {} has an unsupported role: {}", i, role ? std::string(*role) : std::string("(none)"))));
    }
    bool assistant = *role == "assistant";
    auto* content = member(m, "content");
    if (content && content->is_string()) {
      // Built in the message's storage: the text moves, and the new array
      // takes its place without a copy.
      const bj::storage_ptr& sp = content->storage();
      bj::object block(sp);
      block.reserve(2);
      block.emplace("type", "text");
      block.emplace("text", std::move(content->get_string()));
      bj::array blocks(sp);
      blocks.push_back(std::move(block));
      *content = std::move(blocks);
    } else if (!content || !content->is_array()) {
      return std::unexpected(ProxyError::invalid_request(
          fmt::format("message {} content must be a string or a list of content blocks", i)));
    }
    for (const auto& block : content->get_array()) {
      if (!block.is_object()) {
        return std::unexpected(
            ProxyError::invalid_request(fmt::format("message {} holds a content block that is not a JSON object", i)));
      }
    }
    out.push_back({assistant, &content->get_array()});
    ++i;
  }
  return out;
}

// Moves the text of system-role messages to the end of the top-level system list. With system "A"
// and the messages system "B" and user "hi", the body ends with the system blocks "A" and "B" and
// the user message alone. The order among the remaining messages is kept.
void fold_system_role_messages(bj::value& body) {
  auto* object = body.if_object();
  auto* messages = object ? object->if_contains("messages") : nullptr;
  if (!messages || !messages->is_array()) return;
  // A system message without a content member does not count and stays in the list.
  auto is_system = [](const bj::value& m) {
    return m.is_object() && string_member(m, "role") == std::optional<std::string_view>("system") &&
           m.get_object().contains("content");
  };
  auto& list = messages->get_array();
  // With nothing to fold the body is left untouched, so a system given as a string stays a string.
  if (std::none_of(list.begin(), list.end(), is_system)) return;
  const bj::storage_ptr& sp = body.storage();
  bj::array texts(sp);
  auto add = [&](std::string_view text) {
    // The text is copied into a new block, because the message it is read from goes away when the
    // kept list replaces the old one.
    if (!text.empty()) texts.push_back(text_block(text, sp));
  };
  bj::array kept(sp);
  for (auto& m : list) {
    if (!is_system(m)) {
      kept.push_back(std::move(m));
      continue;
    }
    const auto& content = m.get_object().at("content");
    if (content.is_string()) add(content.get_string());
    if (content.is_array()) {
      for (const auto& block : content.get_array()) {
        if (auto text = string_member(block, "text")) add(*text);
      }
    }
  }
  *messages = std::move(kept);
  // System messages without any text are still removed by now; the top-level system member keeps
  // its old value.
  if (texts.empty()) return;
  bj::array system(sp);
  if (auto* given = object->if_contains("system")) {
    if (given->is_string()) add_first(system, given->get_string());
    // A list given by the client keeps its blocks as they are, ahead of the folded ones. A value
    // that is neither string nor list is replaced.
    if (given->is_array()) system = std::move(given->get_array());
  }
  for (auto& text : texts) system.push_back(std::move(text));
  (*object)["system"] = std::move(system);
}

// The key stays in the object with null as its value. A missing member also gives null, so the
// caller can't tell the two apart, and a second take finds null.
bj::value take_member(bj::value& v, std::string_view key) {
  auto* m = member(v, key);
  return m ? std::exchange(*m, nullptr) : bj::value(nullptr);
}

// A member that is missing or not a string gives nothing and is left unchanged.
std::optional<bj::string> take_string(bj::value& v, std::string_view key) {
  auto* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  bj::string s = std::move(m->get_string());
  *m = nullptr;
  return s;
}

// A string is moved out of the body, while a list is copied together with a blank line between its
// texts: "A", "" and "B" give "A\n\nB". A missing or null system is an empty text, not an error.
ProxyResult<bj::string> anthropic_system_text(bj::object& body) {
  auto* system = body.if_contains("system");
  if (!system || system->is_null()) return bj::string();
  if (system->is_string()) return std::move(system->get_string());
  if (!system->is_array()) {
    return std::unexpected(ProxyError::invalid_request("system must be a string or a list of text blocks"));
  }
  bj::string joined(body.storage());
  for (const auto& block : system->get_array()) {
    // Blocks of other types are passed over without an error.
    if (block_type(block) != "text") continue;
    auto text = string_member(block, "text");
    if (!text || text->empty()) continue;
    if (!joined.empty()) joined.append("\n\n");
    joined.append(*text);
  }
  return joined;
}

// The view points into the block and must not outlive it. A block without a type gives "", which
// callers can compare without a separate check.
std::string_view block_type(const bj::value& block) noexcept { return string_member(block, "type").value_or(""); }

// A base64 source becomes a data URL: media type "image/png" and data "AAAA" give
// "data:image/png;base64,AAAA". A missing media type leaves its place empty, while missing data
// gives no URL at all.
std::optional<std::string> anthropic_source_url(const bj::value& block) {
  const auto* source = member(block, "source");
  if (!source) return std::nullopt;
  auto kind = string_member(*source, "type");
  if (kind == std::optional<std::string_view>("base64")) {
    auto data = string_member(*source, "data");
    if (!data) return std::nullopt;
    return fmt::format("data:{};base64,{}", string_member(*source, "media_type").value_or(""), *data);
  }
  if (kind == std::optional<std::string_view>("url")) {
    if (auto url = string_member(*source, "url")) return std::string(*url);
  }
  return std::nullopt;
}

// The text is a view into the block, so it is valid only while the block is unchanged.
std::optional<std::string_view> anthropic_document_text(const bj::value& block) {
  const auto* source = member(block, "source");
  if (!source || string_member(*source, "type") != std::optional<std::string_view>("text")) return std::nullopt;
  return string_member(*source, "data");
}

// A call without arguments may lack the input or hold null; both become an empty object. Otherwise
// the object is moved out, so the input should be taken once per block.
ProxyResult<bj::object> tool_use_input(bj::value& block) {
  auto* input = member(block, "input");
  if (!input || input->is_null()) return bj::object(block.storage());
  if (!input->is_object()) {
    return std::unexpected(ProxyError::invalid_request(
        fmt::format("tool_use input for '{}' must be a JSON object", string_member(block, "name").value_or(""))));
  }
  return std::move(input->get_object());
}

// Tools that can't be passed on are left out without an error: batch tools, those with a type
// other than "custom", and those without a name. A tool with no type counts as custom.
std::vector<AnthropicTool> take_anthropic_tools(bj::object& body) {
  std::vector<AnthropicTool> out;
  auto* tools = body.if_contains("tools");
  if (!tools || !tools->is_array()) return out;
  for (auto& tool : tools->get_array()) {
    if (!is_not_batch_tool(tool)) continue;
    auto type = string_member(tool, "type");
    if (type && *type != "custom") continue;
    // Guarantees a string for the dereference of take_string below, which would otherwise be
    // undefined.
    if (!nonempty_string_member(tool, "name")) continue;
    // Moved out by construction, which keeps each value's storage (an
    // assignment would copy it into the target's).
    const bj::storage_ptr& sp = tool.storage();
    auto name = *take_string(tool, "name");
    auto description = take_string(tool, "description");
    auto parameters = take_member(tool, "input_schema");
    // A missing or malformed schema becomes {"type": "object", "properties": {}}, a tool without
    // declared parameters.
    if (!parameters.is_object()) {
      bj::object schema(sp);
      schema.emplace("type", "object");
      schema.emplace("properties", bj::object(sp));
      parameters = std::move(schema);
    }
    // Kept optional so that add_openai_tools can tell an absent flag from false.
    std::optional<bool> strict;
    if (const auto* s = member(tool, "strict"); s && s->is_bool()) strict = s->get_bool();
    out.push_back(AnthropicTool{std::move(name), std::move(description), std::move(parameters), strict});
  }
  return out;
}

// A key that is absent in the source leaves the target as it was; one present overwrites the
// target's value.
void copy_member(const bj::object& from, bj::object& to, std::string_view key, std::string_view as) {
  if (const auto* v = from.if_contains(key)) to.insert_or_assign(as, *v);
}

std::optional<AnthropicToolChoice> anthropic_tool_choice(const bj::object& body) {
  const auto* choice = body.if_contains("tool_choice");
  if (!choice || !choice->is_object()) return std::nullopt;
  AnthropicToolChoice out;
  auto type = string_member(*choice, "type").value_or("auto");
  // "auto", a missing type and an unknown one match no branch and leave the kind at its initial
  // value.
  if (type == "any") out.kind = AnthropicToolChoice::Kind::Any;
  else if (type == "none") out.kind = AnthropicToolChoice::Kind::None;
  else if (type == "tool") {
    out.kind = AnthropicToolChoice::Kind::Tool;
    out.name = string_member(*choice, "name").value_or("");
  }
  if (const auto* d = member(*choice, "disable_parallel_tool_use"); d && d->is_bool()) {
    out.disable_parallel_tool_use = d->get_bool();
  }
  return out;
}

// Chat nests each tool as {"type": "function", "function": {...}}, while the other dialect puts
// type, name and parameters side by side. The tools are moved out of the body, so a second call on
// it would find none.
void add_openai_tools(bj::object& body, bj::object& out, OpenAiDialect dialect) {
  bool chat = dialect == OpenAiDialect::Chat;
  const bj::storage_ptr& sp = out.storage();
  bj::array tools(sp);
  for (auto& tool : take_anthropic_tools(body)) {
    bj::object function(sp);
    if (!chat) function.emplace("type", "function");
    function.emplace("name", std::move(tool.name));
    if (tool.description) function.emplace("description", std::move(*tool.description));
    function.emplace("parameters", std::move(tool.parameters));
    // Outside Chat the flag is written every time, false when the client gave none; Chat gets it
    // only when the client did.
    if (!chat) function.emplace("strict", tool.strict.value_or(false));
    else if (tool.strict) function.emplace("strict", *tool.strict);
    if (chat) {
      bj::object entry(sp);
      entry.reserve(2);
      entry.emplace("type", "function");
      entry.emplace("function", std::move(function));
      tools.push_back(std::move(entry));
    } else {
      tools.push_back(std::move(function));
    }
  }
  // Without tools, neither tool_choice nor parallel_tool_calls is written, even if the body holds
  // a choice.
  if (tools.empty()) return;
  out.emplace("tools", std::move(tools));
  auto choice = anthropic_tool_choice(body);
  if (!choice) return;
  using Kind = AnthropicToolChoice::Kind;
  switch (choice->kind) {
    case Kind::Auto: out.emplace("tool_choice", "auto"); break;
    // "any" means that some tool must be called, which OpenAI names "required".
    case Kind::Any: out.emplace("tool_choice", "required"); break;
    case Kind::None: out.emplace("tool_choice", "none"); break;
    case Kind::Tool:
      if (chat) out.emplace("tool_choice", bj::object{{"type", "function"}, {"function", bj::object{{"name", choice->name}}}});
      else out.emplace("tool_choice", bj::object{{"type", "function"}, {"name", choice->name}});
      break;
  }
  // The sense is inverted: a disable flag of true is sent as parallel_tool_calls false.
  if (choice->disable_parallel_tool_use) out.emplace("parallel_tool_calls", false);
}

// Collapses the parts to one string only if each has the given text type; a single image among
// them returns the list unchanged. "a" and "b" give "a\nb", one part gives its text without a
// copy, and an empty list gives "".
bj::value plain_text_or_parts(bj::array parts, std::string_view text_type) {
  for (const auto& part : parts) {
    if (block_type(part) != text_type) return parts;
  }
  if (parts.size() == 1) return take_member(parts.front(), "text");
  bj::string joined(parts.storage());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) joined.push_back('\n');
    joined.append(string_member(parts[i], "text").value_or(""));
  }
  return joined;
}

// For "enabled" thinking the token budget decides: 2048 is still low, 2049 is medium, 8192 is
// still medium and 8193 is high. No budget counts as 0 and so gives low.
std::optional<std::string_view> openai_reasoning_effort(const bj::object& body) {
  const auto* thinking = body.if_contains("thinking");
  if (!thinking) return std::nullopt;
  auto type = string_member(*thinking, "type");
  if (type == std::optional<std::string_view>("enabled")) {
    auto budget = count_member(*thinking, "budget_tokens").value_or(0);
    if (budget <= 2048) return "low";
    if (budget <= 8192) return "medium";
    return "high";
  }
  if (type == std::optional<std::string_view>("adaptive")) {
    const auto* config = body.if_contains("output_config");
    auto effort = config ? string_member(*config, "effort") : std::nullopt;
    if (!effort) return std::nullopt;
    // The result may be a view into the body, which must then outlive it. "xhigh" and "max" are
    // lowered to "high", and an unknown effort gives nothing.
    if (*effort == "low" || *effort == "medium" || *effort == "high") return *effort;
    if (*effort == "xhigh" || *effort == "max") return "high";
  }
  return std::nullopt;
}

}  // namespace velmora::proxy
