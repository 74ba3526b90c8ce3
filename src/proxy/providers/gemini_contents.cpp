/*
 * Rebuilds an Anthropic conversation as Gemini contents, preferring Gemini's own recorded turns to
 * a fresh translation of assistant messages. anthropic_messages_to_gemini_contents first fills two
 * maps, call id to function name and call id to thought signature, from the recorded turns and the
 * messages. It then walks the messages in order, replays a matching turn through
 * stored_content_parts or converts the blocks with anthropic_content_to_gemini_parts, and updates
 * the maps as it goes. The order matters, because a tool result carries just an id and needs the
 * name map to find its function.
 */
#include "proxy/providers/gemini_contents.hpp"

#include <fmt/core.h>

#include <optional>
#include <set>

#include "proxy/providers/json_access.hpp"

namespace velmora::proxy {

namespace bj = boost::json;

namespace {

bool is_synthetic_id(std::string_view id) noexcept { return id.starts_with(kGeminiSynthPrefix); }

// Gemini only hears of ids it gave itself.
bool sendable_id(std::string_view id) noexcept { return !id.empty() && !is_synthetic_id(id); }

bool has_type(const bj::value& block, std::string_view type) {
  return string_member(block, "type") == std::optional<std::string_view>(type);
}

// Builds an "inlineData" part and moves the payload out of the block, so the block's data is spent
// afterwards. `kind` serves the error texts only; `default_mime` applies when the source has no
// string "media_type".
ProxyResult<bj::value> media_part(bj::value& block, std::string_view kind, std::string_view default_mime) {
  auto* source = member(block, "source");
  if (!source) return std::unexpected(ProxyError::transform_error(fmt::format("Gemini {} block missing source", kind)));
  auto source_type = string_member(*source, "type");
  if (!source->is_object() || source_type != std::optional<std::string_view>("base64")) {
    return std::unexpected(ProxyError::transform_error(
        fmt::format("Gemini Native only supports base64 {} sources, got `{}`", kind, source_type.value_or(""))));
  }
  bj::object inline_data;
  inline_data["mimeType"] = string_member(*source, "media_type").value_or(default_mime);
  auto* data = member(*source, "data");
  inline_data["data"] = data && data->is_string() ? std::move(data->get_string()) : bj::string();
  bj::object part;
  part["inlineData"] = std::move(inline_data);
  return part;
}

// The function name a tool result answers: the known call of that id, else
// a tool_use block of the same content with that id.
std::optional<std::string> resolve_response_name(std::string_view id, const bj::array& blocks,
                                                 const ToolNamesById& names) {
  // The map comes first because the call usually sits in an earlier message; the scan of the
  // blocks covers a call that stands beside its result.
  if (auto it = names.find(std::string(id)); it != names.end()) return it->second;
  for (const auto& block : blocks) {
    if (!has_type(block, "tool_use") || string_member(block, "id") != std::optional<std::string_view>(id)) continue;
    if (auto name = string_member(block, "name")) return std::string(*name);
  }
  return std::nullopt;
}

// Wraps a tool result as an object under "content". Text blocks "a" and "b" become {"content":
// "a\nb"}, and other blocks are left out once there is text; a list without text, a plain string
// or another value is moved in whole. A null pointer gives an empty string.
bj::value tool_response(bj::value* content) {
  bj::object response;
  if (!content) {
    response["content"] = "";
  } else if (auto* list = content->if_array()) {
    std::string joined;
    bool any = false;
    for (const auto& e : *list) {
      if (!has_type(e, "text")) continue;
      auto t = string_member(e, "text");
      if (!t) continue;
      // Testing `any` instead of whether `joined` is empty keeps the separator after a first block
      // whose text is empty.
      if (any) joined += '\n';
      joined += *t;
      any = true;
    }
    if (any) response["content"] = joined;
    else response["content"] = std::move(*content);
  } else {
    response["content"] = std::move(*content);
  }
  return response;
}

}  // namespace

std::string_view last_colon_segment(std::string_view name) noexcept {
  auto at = name.rfind(':');
  return at == std::string_view::npos ? name : name.substr(at + 1);
}

// Accepts either a bare array of parts or an object with a "parts" array.
std::optional<bj::array> stored_content_parts(const bj::value& content) {
  const bj::array* list = content.if_array();
  if (!list) {
    const auto* parts = member(content, "parts");
    if (parts) list = parts->if_array();
  }
  if (!list) return std::nullopt;
  // The work is done on a copy, so the recorded turn keeps its ids and can still be indexed or
  // replayed by a later request.
  bj::array parts = *list;
  for (auto& part : parts) {
    auto* call = member(part, "functionCall");
    if (!call || !call->is_object()) continue;
    auto id = string_member(*call, "id");
    // A missing or non-string id takes this path too; erasing an absent key does nothing.
    if (!id || !sendable_id(*id)) call->get_object().erase("id");
  }
  return parts;
}

void index_function_call_names(const bj::array& parts, ToolNamesById& tool_names_by_id) {
  for (const auto& part : parts) {
    const auto* call = member(part, "functionCall");
    if (!call) continue;
    auto id = nonempty_string_member(*call, "id");
    auto name = nonempty_string_member(*call, "name");
    // Assignment lets a later call with the same id replace the earlier name.
    if (id && name) tool_names_by_id[std::string(*id)] = std::string(*name);
  }
}

// Reads the turn's `calls` before its parts because stored_content_parts strips synthetic ids: a
// tool result that refers to such an id can find its name only through `calls`. Where both know an
// id, the name from the parts wins.
void index_turn_call_names(const ShadowTurn& turn, ToolNamesById& tool_names_by_id) {
  for (const auto& call : turn.calls) {
    if (call.id) tool_names_by_id[*call.id] = call.name;
  }
  if (auto parts = stored_content_parts(turn.content)) index_function_call_names(*parts, tool_names_by_id);
}

void index_turn_thought_signatures(const ShadowTurn& turn, ThoughtSignaturesById& thought_signatures_by_id) {
  for (const auto& call : turn.calls) {
    if (call.id && call.thought_signature) thought_signatures_by_id[*call.id] = *call.thought_signature;
  }
}

// Converts block by block and stops at the first error, by which time earlier blocks may already
// have been emptied by moves. Blocks without a string "type" and blocks of other types are skipped
// without an error.
ProxyResult<bj::array> anthropic_content_to_gemini_parts(bj::value* content, std::string_view role,
                                                         ToolNamesById& tool_names_by_id,
                                                         const ThoughtSignaturesById& thought_signatures_by_id) {
  bj::array parts;
  if (!content) return parts;
  if (content->is_string()) {
    parts.push_back(bj::object{{"text", content->get_string()}});
    return parts;
  }
  auto* blocks = content->if_array();
  if (!blocks)
    return std::unexpected(ProxyError::transform_error("Anthropic message content must be a string or array"));
  for (auto& block : *blocks) {
    auto type = string_member(block, "type");
    if (!type) continue;
    if (*type == "text") {
      if (auto t = string_member(block, "text")) parts.push_back(bj::object{{"text", *t}});
    } else if (*type == "image" || *type == "document") {
      bool image = *type == "image";
      auto part = media_part(block, image ? "image" : "document", image ? "image/png" : "application/pdf");
      if (!part) return std::unexpected(std::move(part.error()));
      parts.push_back(std::move(*part));
    } else if (*type == "tool_use") {
      if (role != "assistant") {
        return std::unexpected(ProxyError::transform_error("tool_use blocks are only valid in assistant messages"));
      }
      std::string id(string_member(block, "id").value_or(""));
      std::string name(string_member(block, "name").value_or(""));
      // Recorded even when the id is synthetic and therefore not sent below, so that the matching
      // tool_result can still be resolved.
      if (!id.empty() && !name.empty()) tool_names_by_id[id] = name;
      bj::object call;
      call["name"] = name;
      auto* input = member(block, "input");
      // Gemini gets an empty object as arguments when the block has no "input".
      call["args"] = input ? std::move(*input) : bj::value(bj::object());
      if (sendable_id(id)) call["id"] = id;
      bj::object part;
      part["functionCall"] = std::move(call);
      // The lookup uses the client's id whether or not that id is sent, so a call with a synthetic
      // id still gets its signature back.
      if (auto it = thought_signatures_by_id.find(id); it != thought_signatures_by_id.end()) {
        part["thoughtSignature"] = it->second;
      }
      parts.push_back(std::move(part));
    } else if (*type == "tool_result") {
      std::string id(string_member(block, "tool_use_id").value_or(""));
      auto name = resolve_response_name(id, *blocks, tool_names_by_id);
      if (!name) {
        return std::unexpected(ProxyError::transform_error(
            fmt::format("Unable to resolve Gemini functionResponse.name for tool_use_id `{}`", id)));
      }
      bj::object response;
      response["name"] = *name;
      response["response"] = tool_response(member(block, "content"));
      if (sendable_id(id)) response["id"] = id;
      parts.push_back(bj::object{{"functionResponse", std::move(response)}});
    }
  }
  return parts;
}

ProxyResult<bj::array> anthropic_messages_to_gemini_contents(bj::array& messages,
                                                             const std::vector<ShadowTurn>& turns) {
  auto is_assistant = [](const bj::value& m) {
    return string_member(m, "role") == std::optional<std::string_view>("assistant");
  };
  std::size_t assistants = 0;
  for (const auto& m : messages) assistants += is_assistant(m) ? 1 : 0;
  // Lines up the latest turns with the latest assistant messages. With 3 assistant messages and 2
  // turns, `window` is 2, `unpaired` 1 and `first` 0, so the first assistant message has no turn
  // by position. With 2 messages and 5 turns, `unpaired` is 0 and `first` 3, so they pair with
  // turns 3 and 4.
  const std::size_t window = std::min(turns.size(), assistants);
  const std::size_t unpaired = assistants - window;
  const std::size_t first = turns.size() - window;
  auto window_turn = [&](std::size_t i) -> const ShadowTurn& { return turns[first + i]; };

  ToolNamesById names;
  ThoughtSignaturesById signatures;
  // Turns outside the window are indexed as well, since a tool result may answer one of their
  // calls. For a repeated id the later turn wins.
  for (const auto& turn : turns) index_turn_call_names(turn, names);
  for (const auto& turn : turns) index_turn_thought_signatures(turn, signatures);
  for (const auto& m : messages) {
    if (!is_assistant(m)) continue;
    const auto* blocks = member(m, "content");
    if (!blocks || !blocks->is_array()) continue;
    for (const auto& block : blocks->get_array()) {
      if (!has_type(block, "tool_use")) continue;
      auto id = nonempty_string_member(block, "id");
      auto name = nonempty_string_member(block, "name");
      // try_emplace keeps a name already learnt from a recorded turn; the client's own name just
      // fills gaps.
      if (id && name) names.try_emplace(std::string(*id), std::string(*name));
    }
  }

  // Window positions already replayed, so that no turn is sent twice. `k` counts the assistant
  // messages passed so far.
  std::set<std::size_t> used;
  std::size_t k = 0;
  bj::array contents;
  for (auto& message : messages) {
    auto role_member = string_member(message, "role");
    if (role_member == std::optional<std::string_view>("system")) continue;
    const bool assistant = role_member == std::optional<std::string_view>("assistant");
    std::string role(assistant ? "assistant" : role_member.value_or("user"));
    auto* content = member(message, "content");

    std::optional<bj::array> parts;
    if (assistant) {
      std::optional<std::size_t> positional;
      // `k >= unpaired` has to be tested first, because the unsigned subtraction would otherwise
      // wrap around.
      if (k >= unpaired && k - unpaired < window && !used.contains(k - unpaired)) positional = k - unpaired;
      std::set<std::string, std::less<>> ids;
      std::set<std::string, std::less<>> tool_names;
      if (content && content->is_array()) {
        for (const auto& block : content->get_array()) {
          if (!has_type(block, "tool_use")) continue;
          if (auto id = nonempty_string_member(block, "id")) ids.emplace(*id);
          if (auto name = nonempty_string_member(block, "name")) {
            tool_names.emplace(*name);
            // With the short form stored too, "ns:read" from the client matches a recorded "read"
            // or "other:read".
            tool_names.emplace(last_colon_segment(*name));
          }
        }
      }
      std::optional<std::size_t> found;
      // Ids are tried across the whole window before names, since several turns may have called
      // the same function.
      for (std::size_t i = 0; i < window && !ids.empty() && !found; ++i) {
        for (const auto& call : window_turn(i).calls) {
          if (call.id && ids.contains(*call.id)) {
            found = i;
            break;
          }
        }
      }
      for (std::size_t i = 0; i < window && !tool_names.empty() && !found; ++i) {
        for (const auto& call : window_turn(i).calls) {
          if (tool_names.contains(call.name) || tool_names.contains(last_colon_segment(call.name))) {
            found = i;
            break;
          }
        }
      }
      // A match whose turn was already replayed gives way to the positional turn, which is itself
      // unset when used. With neither, the message is converted from its blocks.
      std::optional<std::size_t> replay = found && !used.contains(*found) ? found : positional;
      ++k;
      if (replay) {
        used.insert(*replay);
        const auto& turn = window_turn(*replay);
        // Indexed again although the turns were read up front: if turns share an id, the tool
        // results that follow must see the name from the turn just replayed, not from the latest
        // one.
        index_turn_call_names(turn, names);
        index_turn_thought_signatures(turn, signatures);
        parts = stored_content_parts(turn.content);
      }
    }
    // Reached for user messages, for assistant messages without a turn, and for a turn whose
    // content holds no parts list. An empty recorded list still counts as a replay.
    if (!parts) {
      auto converted = anthropic_content_to_gemini_parts(content, role, names, signatures);
      if (!converted) return std::unexpected(std::move(converted.error()));
      parts = std::move(*converted);
    }
    if (assistant) index_function_call_names(*parts, names);
    bj::object out;
    out["role"] = assistant ? "model" : "user";
    out["parts"] = std::move(*parts);
    contents.push_back(std::move(out));
  }
  return contents;
}

}  // namespace velmora::proxy
