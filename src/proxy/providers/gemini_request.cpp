// Anthropic Messages request -> Gemini generateContent request.

#include <fmt/core.h>

#include "proxy/providers/gemini_contents.hpp"
#include "proxy/providers/gemini_schema.hpp"
#include "proxy/providers/gemini_shadow.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/providers/transform_gemini.hpp"

namespace velmora::proxy {

namespace bj = boost::json;

namespace {

// The "functionCallingConfig" of a "tool_choice"; none when it names no
// mode, a TransformError when it names one Gemini lacks.
ProxyResult<std::optional<bj::object>> function_calling_config(const bj::value& choice) {
  // A view is enough for `mode`, as it points at string literals.
  std::string_view mode;
  if (choice.is_object()) {
    auto type = string_member(choice, "type");
    if (!type) return std::nullopt;
    if (*type == "auto") mode = "AUTO";
    else if (*type == "any") mode = "ANY";
    else if (*type == "none") mode = "NONE";
    else if (*type == "tool") {
      bj::object config{{"mode", "ANY"}};
      // Gemini has no mode for one particular tool, so it is expressed as "ANY" limited to one
      // name: {"type": "tool", "name": "read"} becomes {"mode": "ANY", "allowedFunctionNames":
      // ["read"]}.
      config["allowedFunctionNames"] = bj::array{bj::value(string_member(choice, "name").value_or(""))};
      return config;
    } else {
      return std::unexpected(
          ProxyError::transform_error(fmt::format("Unsupported Gemini tool_choice type: {}", *type)));
    }
  } else if (const auto* s = choice.if_string()) {
    // The string form knows just "auto" and "none"; "any" is accepted in the object form alone and
    // is an error here.
    if (*s == "auto") mode = "AUTO";
    else if (*s == "none") mode = "NONE";
    else {
      return std::unexpected(
          ProxyError::transform_error(fmt::format("Unsupported Gemini tool_choice string: {}", std::string_view(*s))));
    }
  } else {
    return std::nullopt;
  }
  return bj::object{{"mode", mode}};
}

}  // namespace

// Appends to `texts`, so the caller can gather several sources in order. Array blocks without a
// non-empty "text" are skipped and an empty string adds nothing, but a value that is neither array
// nor string, null included, is an error.
ProxyResult<void> collect_system_texts(const bj::value& system, std::vector<std::string>& texts) {
  if (const auto* list = system.if_array()) {
    for (const auto& block : *list) {
      if (auto t = nonempty_string_member(block, "text")) texts.emplace_back(*t);
    }
    return {};
  }
  if (const auto* s = system.if_string()) {
    if (!s->empty()) texts.emplace_back(*s);
    return {};
  }
  return std::unexpected(ProxyError::transform_error("Anthropic system must be a string or an array"));
}

// Takes the body by value because the large members are moved out of it into the result. Members
// that are absent from the request leave no key in the output, and the first failing step ends the
// translation with its error.
ProxyResult<bj::value> anthropic_to_gemini(bj::value body, std::shared_ptr<GeminiShadowStore> store,
                                           std::string_view provider_id, std::optional<std::string_view> session_id) {
  // Without a store, a session id or a snapshot the list stays empty, and assistant messages are
  // then converted from their own blocks instead of being replayed.
  std::vector<ShadowTurn> turns;
  if (store && session_id) {
    if (auto snapshot = gemini_shadow_lookup(*store, provider_id, *session_id)) turns = std::move(snapshot->turns);
  }
  bj::object out;
  auto* request = body.if_object();
  // A body that is not an object gives an empty request, not an error.
  if (!request) return out;
  auto* messages_member = request->if_contains("messages");
  auto* messages = messages_member ? messages_member->if_array() : nullptr;

  std::vector<std::string> system_texts;
  if (const auto* system = request->if_contains("system")) {
    if (auto r = collect_system_texts(*system, system_texts); !r) return std::unexpected(std::move(r.error()));
  }
  if (messages) {
    // System messages inside the list are gathered here because
    // anthropic_messages_to_gemini_contents skips them, which would lose their text. They follow
    // the top-level "system" text in message order.
    for (const auto& message : *messages) {
      if (string_member(message, "role") != std::optional<std::string_view>("system")) continue;
      const auto* content = member(message, "content");
      if (!content) continue;
      if (auto r = collect_system_texts(*content, system_texts); !r) return std::unexpected(std::move(r.error()));
    }
  }
  if (!system_texts.empty()) {
    // The texts become one part separated by blank lines: "a" and "b" give "a\n\nb".
    std::string joined = system_texts.front();
    for (std::size_t i = 1; i < system_texts.size(); ++i) {
      joined += "\n\n";
      joined += system_texts[i];
    }
    bj::object part;
    part["text"] = std::move(joined);
    bj::array parts;
    parts.push_back(std::move(part));
    bj::object instruction;
    instruction["parts"] = std::move(parts);
    out["systemInstruction"] = std::move(instruction);
  }

  if (messages) {
    // Moves inputs, media data and tool results out of `messages`, so code after this call must
    // not read the message contents again.
    auto contents = anthropic_messages_to_gemini_contents(*messages, turns);
    if (!contents) return std::unexpected(std::move(contents.error()));
    out["contents"] = std::move(*contents);
  }

  bj::object generation;
  for (auto [gemini, anthropic] : {std::pair<std::string_view, std::string_view>{"maxOutputTokens", "max_tokens"},
                                   {"temperature", "temperature"},
                                   {"topP", "top_p"},
                                   {"stopSequences", "stop_sequences"}}) {
    // The values are moved over unchecked and unchanged; only the key is renamed, as from
    // "max_tokens" to "maxOutputTokens".
    if (auto* v = request->if_contains(anthropic)) generation[gemini] = std::move(*v);
  }
  if (!generation.empty()) out["generationConfig"] = std::move(generation);

  if (const auto* tools = request->if_contains("tools"); tools && tools->is_array()) {
    auto declarations = anthropic_tools_to_gemini_declarations(tools->get_array());
    // With no declarations left, "tools" is omitted instead of being sent with an empty list.
    if (!declarations.empty()) {
      bj::object entry;
      entry["functionDeclarations"] = std::move(declarations);
      bj::array list;
      list.push_back(std::move(entry));
      out["tools"] = std::move(list);
    }
  }

  if (const auto* choice = request->if_contains("tool_choice")) {
    auto config = function_calling_config(*choice);
    if (!config) return std::unexpected(std::move(config.error()));
    // Two levels are tested: the result reports an unsupported choice, while the empty optional
    // inside it means no mode was named and "toolConfig" is left out.
    if (*config) {
      bj::object tool_config;
      tool_config["functionCallingConfig"] = std::move(**config);
      out["toolConfig"] = std::move(tool_config);
    }
  }
  return out;
}

}  // namespace velmora::proxy
