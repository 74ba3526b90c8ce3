/*
 * Translates the tools of a Codex request into Chat Completions function definitions, and turns
 * calls to them back into the item shapes Codex uses. index_request_tools fills a CodexToolIndex
 * through register_request_tool, which picks the conversion by tool type; every path ends in
 * register_tool_entry. The index is the state both directions share: definitions holds the chat
 * form, while tools_by_name leads from an upstream name back to the original name, namespace and
 * kind. build_tool_call_item and responses_item_id_for_call read it, so it must be filled from the
 * request before an answer is converted.
 */
#include "proxy/providers/codex_tools.hpp"

#include "base/unicode.hpp"
#include "json/canonical.hpp"
#include "json/reader.hpp"
#include "proxy/providers/items.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/providers/reasoning.hpp"

namespace velmora::proxy {

namespace bj = boost::json;

namespace {

// Applied to names joined with a namespace; a tool without a namespace keeps its name at whatever
// length it has.
constexpr std::size_t kMaxToolNameBytes = 64;
// "__" and 16 hex digits.
constexpr std::size_t kHashSuffixBytes = 18;

constexpr std::string_view kToolSearchName = "tool_search";

bj::object codex_string_property(std::string_view description) {
  return bj::object{{"type", "string"}, {"description", description}};
}

bj::value tool_search_definition() {
  bj::object properties;
  properties.emplace("query", codex_string_property("Search query for tools or connectors to load."));
  properties.emplace("limit",
                     bj::object{{"type", "integer"}, {"description", "Maximum number of tool groups to return."}});
  bj::object parameters;
  parameters.emplace("type", "object");
  parameters.emplace("properties", std::move(properties));
  parameters.emplace("required", bj::array{"query"});
  bj::object function;
  function.emplace("name", kToolSearchName);
  function.emplace("description",
                   "Search and load Codex tools, plugins, connectors, and MCP namespaces for the current task.");
  function.emplace("parameters", std::move(parameters));
  bj::object def;
  def.emplace("type", "function");
  def.emplace("function", std::move(function));
  return def;
}

// The arguments object of a tool search call.
bj::object tool_search_arguments(std::string_view arguments) {
  if (base::trim(arguments).empty()) return {};
  if (auto parsed = json::parse(arguments); parsed && parsed->is_object()) return std::move(parsed->get_object());
  // Text that is not a JSON object is taken as the query itself, so a bare weather becomes
  // {"query": "weather"} instead of being lost.
  return bj::object{{"query", arguments}};
}

std::string_view codex_kind_name(CodexToolKind kind) {
  switch (kind) {
    case CodexToolKind::Function: return "function";
    case CodexToolKind::NamespacedFunction: return "namespaced_function";
    case CodexToolKind::Custom: return "custom";
    case CodexToolKind::ToolSearch: return "tool_search";
  }
  return "function";
}

}  // namespace

// Reads the chat form's function.name first, then the top-level name. Once the nested object has a
// name key that one decides, even if it is not a string. Surrounding blanks are trimmed, and a
// blank name counts as none, which makes the converters skip the tool.
std::optional<std::string> tool_definition_name(const bj::value& tool) {
  const auto* o = tool.if_object();
  if (!o) return std::nullopt;
  const bj::value* candidate = nullptr;
  const auto* function = o->if_contains("function");
  if (function && function->is_object() && function->get_object().contains("name")) {
    candidate = &function->get_object().at("name");
  } else {
    candidate = o->if_contains("name");
  }
  if (!candidate || !candidate->is_string()) return std::nullopt;
  std::string_view trimmed = base::trim(candidate->get_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Joins "mail" and "send" into "mail__send". The result depends on nothing but the two inputs, so
// upstream_tool_name can recompute the same name later without an index entry.
std::string flatten_namespaced_tool_name(std::string_view ns, std::string_view name) {
  std::string joined;
  joined.reserve(ns.size() + 2 + name.size());
  joined.append(ns).append("__").append(name);
  if (joined.size() <= kMaxToolNameBytes) return joined;
  // The hash covers the whole joined name, so two long names that share their first 46 bytes still
  // come out different. A 70-byte name keeps at most 64 - 18 = 46 bytes and gains the 18-byte
  // suffix, ending at 64 bytes or slightly fewer when the cut moves back.
  std::string suffix = "__" + json::sha256_hex16(joined);
  // Cut at a character boundary: never inside a multi-byte sequence.
  std::size_t cut = kMaxToolNameBytes - kHashSuffixBytes;
  while (cut > 0 && (static_cast<unsigned char>(joined[cut]) & 0xC0) == 0x80) --cut;
  joined.resize(cut);
  joined += suffix;
  return joined;
}

// The single place where the index grows, which keeps its two maps and the definitions list in
// step. The first tool to claim an upstream name wins; later ones, and blank names, are dropped
// without notice. Definitions keep the order of registration.
void register_tool_entry(CodexToolIndex& index, std::string upstream_name, CodexToolEntry entry,
                         bj::value definition) {
  if (base::trim(upstream_name).empty()) return;
  if (index.tools_by_name.contains(upstream_name)) return;
  // Must come before the next line, which moves both upstream_name and entry away.
  if (entry.ns) index.names_by_namespace.emplace(std::pair(*entry.ns, entry.name), upstream_name);
  index.tools_by_name.emplace(std::move(upstream_name), std::move(entry));
  index.definitions.push_back(std::move(definition));
}

// Accepts a function tool in either the nested chat form or the flat Responses form. The
// definition carries the upstream name, flattened if there is a namespace, while the index entry
// keeps the original name for the way back.
void function_tool_to_chat(CodexToolIndex& index, const bj::value& tool, std::optional<std::string_view> ns) {
  auto name = tool_definition_name(tool);
  if (!name) return;
  if (string_member(tool, "type") != "function") return;
  std::string upstream = ns ? flatten_namespaced_tool_name(*ns, *name) : *name;
  const auto& o = tool.get_object();

  bj::object def;
  def.emplace("type", "function");
  if (const auto* chat_form = o.if_contains("function")) {
    // Works on a copy because the request's tool is const. Everything in the nested object is kept
    // apart from the name, which is replaced by the upstream one.
    bj::value function = *chat_form;
    if (auto* f = function.if_object()) {
      f->insert_or_assign("name", upstream);
      // A strict flag beside the function object is moved inside it, but does not override one
      // already there.
      if (const auto* strict = o.if_contains("strict"); strict && !f->contains("strict")) f->emplace("strict", *strict);
    }
    def.emplace("function", std::move(function));
  } else {
    bj::object function;
    function.emplace("name", upstream);
    const auto* description = o.if_contains("description");
    // A missing description is sent as an explicit null and missing parameters as an empty object,
    // so both keys are present in this form.
    function.emplace("description", description ? *description : bj::value(nullptr));
    const auto* parameters = o.if_contains("parameters");
    function.emplace("parameters", parameters ? *parameters : bj::value(bj::object{}));
    if (const auto* strict = o.if_contains("strict")) function.emplace("strict", *strict);
    def.emplace("function", std::move(function));
  }

  CodexToolEntry entry;
  entry.name = std::move(*name);
  if (ns) entry.ns = std::string(*ns);
  entry.kind = ns ? CodexToolKind::NamespacedFunction : CodexToolKind::Function;
  register_tool_entry(index, std::move(upstream), std::move(entry), std::move(def));
}

// A custom tool takes raw text, but a chat function takes JSON arguments, so the text is wrapped
// in one required "input" string. The full original definition goes into the description, where
// the model can read the expected format. custom_tool_input_from_arguments undoes the wrapping
// when the call comes back.
void custom_tool_to_chat_function(CodexToolIndex& index, const bj::value& tool) {
  auto name = tool_definition_name(tool);
  if (!name) return;
  std::string description = "Original tool definition:\n```json\n";
  json::write_canonical_json(description, tool);
  description += "\n```";

  bj::object properties;
  properties.emplace("input", codex_string_property("Raw string input for the original custom tool. Preserve formatting "
                                              "exactly and follow the original tool definition embedded in the "
                                              "description."));
  bj::object parameters;
  parameters.emplace("type", "object");
  parameters.emplace("properties", std::move(properties));
  parameters.emplace("required", bj::array{"input"});
  bj::object function;
  function.emplace("name", *name);
  function.emplace("description", std::move(description));
  function.emplace("parameters", std::move(parameters));
  bj::object def;
  def.emplace("type", "function");
  def.emplace("function", std::move(function));

  // Copied first because the call below moves name into the entry.
  std::string upstream = *name;
  register_tool_entry(index, std::move(upstream), CodexToolEntry{std::move(*name), std::nullopt, CodexToolKind::Custom},
                      std::move(def));
}

// Only children of type "function" are registered, each under the namespace's name. The "children"
// key is read only when "tools" is absent; a "tools" value that is not an array registers nothing.
void register_namespace_tools(CodexToolIndex& index, const bj::value& tool) {
  auto ns = string_member(tool, "name");
  if (!ns) return;
  const auto& o = tool.get_object();
  const auto* children = o.if_contains("tools");
  if (!children) children = o.if_contains("children");
  if (!children || !children->is_array()) return;
  for (const auto& child : children->get_array()) {
    if (string_member(child, "type") == "function") function_tool_to_chat(index, child, *ns);
  }
}

// Tools of any type not handled here, and those without a type, are skipped and get no chat
// definition.
void register_request_tool(CodexToolIndex& index, const bj::value& tool) {
  if (tool.is_string()) {
    // A bare string is shorthand for a custom tool of that name; it is expanded so that the normal
    // custom path can handle it.
    bj::value custom = bj::object{{"type", "custom"}, {"name", tool.get_string()}};
    custom_tool_to_chat_function(index, custom);
    return;
  }
  auto type = string_member(tool, "type");
  if (!type) return;
  if (*type == "custom") {
    custom_tool_to_chat_function(index, tool);
  } else if (*type == "function") {
    function_tool_to_chat(index, tool, std::nullopt);
  } else if (*type == "namespace") {
    register_namespace_tools(index, tool);
  } else if (*type == "tool_search") {
    // Uses the fixed definition above; nothing else in the request's own tool_search entry is
    // carried over.
    register_tool_entry(index, std::string(kToolSearchName),
                        CodexToolEntry{std::string(kToolSearchName), std::nullopt, CodexToolKind::ToolSearch},
                        tool_search_definition());
  }
}

// Walks the whole value, through arrays and objects at any depth, so that tools loaded by an
// earlier search, as recorded in the conversation input, can be called in this request too.
void collect_tool_search_output_tools(const bj::value& value, CodexToolIndex& index) {
  if (const auto* a = value.if_array()) {
    for (const auto& element : *a) collect_tool_search_output_tools(element, index);
    return;
  }
  const auto* o = value.if_object();
  if (!o) return;
  if (string_member(value, "type") == "tool_search_output") {
    if (const auto* tools = o->if_contains("tools"); tools && tools->is_array()) {
      for (const auto& tool : tools->get_array()) register_request_tool(index, tool);
    }
  }
  // The walk also continues into an object that has just matched. Tools met twice do no harm, as
  // register_tool_entry drops repeated names.
  for (const auto& m : *o) collect_tool_search_output_tools(m.value(), index);
}

CodexToolIndex index_request_tools(const bj::value& body) {
  CodexToolIndex index;
  const auto* o = body.if_object();
  if (!o) return index;
  // Declared tools go in before those found in the input, so on a name clash the declared one
  // wins. A body that is not an object yields an empty index.
  if (const auto* tools = o->if_contains("tools"); tools && tools->is_array()) {
    for (const auto& tool : tools->get_array()) register_request_tool(index, tool);
  }
  if (const auto* input = o->if_contains("input")) collect_tool_search_output_tools(*input, index);
  return index;
}

// The pointer refers into the index, which must outlive it; null means the name was never
// registered.
const CodexToolEntry* lookup_tool(const CodexToolIndex& index, std::string_view name) {
  auto it = index.tools_by_name.find(std::string(name));
  return it == index.tools_by_name.end() ? nullptr : &it->second;
}

// Finds the name under which a namespaced tool was registered. A pair missing from the index gets
// the same flattening as registration would apply, and an absent or empty namespace leaves the
// name as it is.
std::string upstream_tool_name(const CodexToolIndex& index, std::string_view name,
                               std::optional<std::string_view> ns) {
  if (!ns || ns->empty()) return std::string(name);
  auto it = index.names_by_namespace.find(std::pair(std::string(*ns), std::string(name)));
  if (it != index.names_by_namespace.end()) return it->second;
  return flatten_namespaced_tool_name(*ns, name);
}

// With call id "call_7" a custom tool gives "ctc_call_7"; other kinds and unknown names give
// "fc_call_7".
std::string responses_item_id_for_call(std::string_view call_id, std::string_view upstream_name,
                                       const CodexToolIndex& index) {
  const auto* entry = lookup_tool(index, upstream_name);
  std::string id = entry && entry->kind == CodexToolKind::Custom ? "ctc_" : "fc_";
  id += call_id;
  return id;
}

// Turns {"input": "ls"} back into ls. Arguments that do not parse, or that have no string "input",
// are returned unchanged, so text the model sent without the wrapper still reaches the tool.
std::string custom_tool_input_from_arguments(std::string_view arguments) {
  if (base::trim(arguments).empty()) return {};
  if (auto parsed = json::parse(arguments)) {
    if (auto input = string_member(*parsed, "input")) return std::string(*input);
  }
  return std::string(arguments);
}

bj::object build_tool_call_item(std::string_view item_id, std::string_view status, std::string_view call_id,
                                std::string_view upstream_name, std::string_view arguments,
                                std::optional<std::string_view> reasoning, const CodexToolIndex& index) {
  const auto* entry = lookup_tool(index, upstream_name);
  // A name outside the index is passed through as a plain function call under the name the model
  // used.
  if (!entry) return build_function_call_item(item_id, status, call_id, upstream_name, arguments, reasoning);
  bj::value item = bj::object{};
  // Refers into item, which stays a bj::value because set_reasoning_content is given the value.
  // The reasoning must be set before the object is moved out.
  auto& o = item.get_object();
  switch (entry->kind) {
    case CodexToolKind::Custom:
      o.emplace("id", item_id);
      o.emplace("type", "custom_tool_call");
      o.emplace("status", status);
      o.emplace("call_id", call_id);
      o.emplace("name", entry->name);
      o.emplace("input", custom_tool_input_from_arguments(arguments));
      set_reasoning_content(item, reasoning);
      return std::move(o);
    // This item type carries neither an id nor a name, so item_id goes unused here, and its
    // arguments are an object rather than a string.
    case CodexToolKind::ToolSearch:
      o.emplace("type", "tool_search_call");
      o.emplace("call_id", call_id);
      o.emplace("status", status);
      o.emplace("execution", "client");
      o.emplace("arguments", tool_search_arguments(arguments));
      set_reasoning_content(item, reasoning);
      return std::move(o);
    case CodexToolKind::Function:
    case CodexToolKind::NamespacedFunction: break;
  }
  // Gives the call its declared name again: upstream "mail__send" comes back as name "send" with
  // namespace "mail".
  auto call = build_function_call_item(item_id, status, call_id, entry->name, arguments, reasoning);
  if (entry->ns && !entry->ns->empty()) call.emplace("namespace", *entry->ns);
  return call;
}

bj::object describe_tool_index(const CodexToolIndex& index) {
  // Sorting by upstream name makes the "tools" output independent of the index's own iteration
  // order. The keys are views and the values pointers into the index, so it must not change while
  // this map is in use.
  std::map<std::string_view, const CodexToolEntry*> sorted;
  for (const auto& [name, entry] : index.tools_by_name) sorted.emplace(name, &entry);
  bj::object tools;
  for (const auto& [name, entry] : sorted) {
    bj::object e;
    e.emplace("name", entry->name);
    if (entry->ns) e.emplace("namespace", *entry->ns);
    e.emplace("kind", codex_kind_name(entry->kind));
    tools.emplace(name, std::move(e));
  }
  bj::object out;
  out.emplace("definitions", bj::array(index.definitions.begin(), index.definitions.end()));
  out.emplace("tools", std::move(tools));
  return out;
}

}  // namespace velmora::proxy
