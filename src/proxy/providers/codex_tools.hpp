#pragma once
// The tools a Codex (Responses) request declares, as a Chat Completions or
// Anthropic upstream sees them: one flat function per tool under its
// upstream name, and the way back from an upstream call to the kind of tool
// the client declared (function, custom tool, tool search).

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::proxy {

// What the client declared; the numeric values are stored and compared.
enum class CodexToolKind : std::uint8_t {
  Function = 0,
  NamespacedFunction = 1,
  Custom = 2,
  ToolSearch = 3,
};

struct CodexToolEntry {
  // The declared name, trimmed; "tool_search" for the tool search.
  std::string name;
  // The namespace as declared, for a function inside a namespace.
  std::optional<std::string> ns;
  CodexToolKind kind = CodexToolKind::Function;
};

// Built once per request from its body, then only read. The keys of
// `tools_by_name` are the upstream names already registered (the first
// registration of a name wins), in step with `definitions`.
struct CodexToolIndex {
  // Chat Completions tool definitions, in order of registration.
  std::vector<boost::json::value> definitions;
  std::unordered_map<std::string, CodexToolEntry> tools_by_name;
  // (namespace, declared name) -> upstream name.
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> names_by_namespace;
};

// The request's "tools" first, then the tools that earlier tool searches
// returned anywhere inside its "input". Never fails.
CodexToolIndex index_request_tools(const boost::json::value& body);

// The entry registered under exactly this upstream name.
const CodexToolEntry* lookup_tool(const CodexToolIndex& index, std::string_view name);

// The upstream name for a declared name in an optional namespace: the
// registered or flattened name inside a non-empty namespace, else the name
// unchanged.
std::string upstream_tool_name(const CodexToolIndex& index, std::string_view name,
                               std::optional<std::string_view> ns);

// "{namespace}__{name}", kept within 64 bytes: a longer one keeps its first
// whole characters up to 46 bytes and ends in "__" and 16 hex digits of its
// SHA-256.
std::string flatten_namespaced_tool_name(std::string_view ns, std::string_view name);

// Registers one element of a tools list by its type.
void register_request_tool(CodexToolIndex& index, const boost::json::value& tool);

// Registers the function children of a namespace tool.
void register_namespace_tools(CodexToolIndex& index, const boost::json::value& tool);

// The only way into the index: a blank or already registered upstream name
// discards the entry and its definition.
void register_tool_entry(CodexToolIndex& index, std::string upstream_name, CodexToolEntry entry,
                         boost::json::value definition);

// The declared name of a tool definition (its "function"'s "name", else its
// own "name"), trimmed; nothing when blank or not a string.
std::optional<std::string> tool_definition_name(const boost::json::value& tool);

// Registers the tools of every "tool_search_output" found at any depth.
void collect_tool_search_output_tools(const boost::json::value& value, CodexToolIndex& index);

// Registers a tool of type "function" (Responses or Chat form), flattened
// into the namespace when one is given.
void function_tool_to_chat(CodexToolIndex& index, const boost::json::value& tool, std::optional<std::string_view> ns);

// Registers a custom tool as a function taking its free-form text as the
// string "input", its declaration embedded in the description.
void custom_tool_to_chat_function(CodexToolIndex& index, const boost::json::value& tool);

// ---- tool calls back into Responses items ----

// "ctc_" + call id for a registered custom tool, else "fc_" + call id.
std::string responses_item_id_for_call(std::string_view call_id, std::string_view upstream_name,
                                       const CodexToolIndex& index);

// The raw text of a custom tool call: the string member "input" of the
// JSON object the arguments hold, else the arguments unchanged; "" when
// blank.
std::string custom_tool_input_from_arguments(std::string_view arguments);

// The Responses item of an upstream tool call: a function_call (with the
// declared name and its namespace), a custom_tool_call or a
// tool_search_call, as the client declared the tool; a name it never
// declared gives a plain function_call.
boost::json::object build_tool_call_item(std::string_view item_id, std::string_view status, std::string_view call_id,
                                         std::string_view upstream_name, std::string_view arguments,
                                         std::optional<std::string_view> reasoning, const CodexToolIndex& index);

// The index as JSON, for inspection: {"definitions": [...], "tools":
// {upstream name: {"name", "namespace" when set, "kind"}}} with the tools
// sorted by upstream name.
boost::json::object describe_tool_index(const CodexToolIndex& index);

}  // namespace velmora::proxy
