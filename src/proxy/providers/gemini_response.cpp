// Gemini generateContent answer -> Anthropic message, and the helpers the
// stream converter shares with it.

#include <fmt/core.h>

#include <algorithm>

#include "base/log.hpp"
#include "proxy/providers/gemini_shadow.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/providers/transform_gemini.hpp"

namespace velmora::proxy {

namespace bj = boost::json;

namespace {

constexpr std::string_view kTransformGeminiTarget = "zembra_lib::proxy::providers::transform_gemini";

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Two callers depend on this list: the stop reason mapping, and the check in
// gemini_response_to_anthropic that decides whether a finish reason is known. A reason added here
// is therefore reported as a refusal and no longer logged as unknown.
bool is_refusal_reason(std::string_view reason) {
  return reason == "SPII" || reason == "SAFETY" || reason == "BLOCKLIST" || reason == "RECITATION" ||
         reason == "PROHIBITED_CONTENT";
}

// Reads only the id, model and usage from the response; content and stop reason come from the
// caller, so blocked and normal answers get the same envelope. A missing id or model becomes an
// empty string.
bj::object anthropic_message(const bj::value& response, bj::array content, std::string_view stop_reason) {
  bj::object message;
  message["id"] = string_member(response, "responseId").value_or("");
  message["type"] = "message";
  message["role"] = "assistant";
  message["content"] = std::move(content);
  message["model"] = string_member(response, "modelVersion").value_or("");
  message["stop_reason"] = stop_reason;
  message["stop_sequence"] = nullptr;
  message["usage"] = gemini_usage_to_anthropic(member(response, "usageMetadata"));
  return message;
}

// Returns whether the arguments changed.
bool rectify_args(bj::object& args, const DeclaredToolParams& params) {
  bool changed = false;
  // A call {"name": "pdf"} to a tool that declares "skill" becomes {"skill": "pdf"}. A "skill"
  // that is already present wins, and "name" then stays where it is.
  if (contains(params.properties, "skill") && !args.contains("skill") && args.contains("name")) {
    // The value is moved out before the erase, which destroys the member that held it.
    bj::value name = std::move(args.at("name"));
    args.erase("name");
    args["skill"] = std::move(name);
    changed = true;
  }
  // Unwraps arguments nested one level too deep under "parameters". A tool that declares a
  // parameter of that name keeps it, since there the nesting is intended.
  if (!contains(params.properties, "parameters")) {
    if (auto* nested = args.if_contains("parameters"); nested && nested->is_object()) {
      std::vector<std::pair<std::string, bj::value>> lifted;
      for (const auto& name : params.properties) {
        // A value already at the top level takes precedence over the nested one.
        if (args.contains(name)) continue;
        const auto* v = nested->get_object().if_contains(name);
        if (!v) continue;
        const auto* arr = v->if_array();
        // A one-element array is reduced to its element, so {"parameters": {"path": ["a"]}}
        // becomes {"path": "a"}. Longer and empty arrays are lifted whole.
        lifted.emplace_back(name, arr && arr->size() == 1 ? arr->front() : *v);
      }
      // The lifted values are copies held aside, because inserting into args can move its members
      // and leave the nested pointer dangling. If nothing was lifted, "parameters" stays;
      // otherwise it goes, along with any nested members the tool does not declare.
      if (!lifted.empty()) {
        for (auto& [name, v] : lifted) args[name] = std::move(v);
        args.erase("parameters");
        changed = true;
      }
    }
  }
  return changed;
}

}  // namespace

std::string gemini_blocked_text(std::string_view reason) {
  return fmt::format("Request blocked by Gemini safety filters: {}", reason);
}

// Builds the lookup table for argument rectification. A tool without a name or without declared
// properties is left out, and calls to it then pass through unchanged.
DeclaredTools request_tools(const bj::value& body) {
  DeclaredTools tools;
  const auto* list = member(body, "tools");
  if (!list || !list->is_array()) return tools;
  for (const auto& tool : list->get_array()) {
    auto name = string_member(tool, "name");
    const auto* schema = member(tool, "input_schema");
    const auto* properties = schema ? member(*schema, "properties") : nullptr;
    if (!name || !properties || !properties->is_object() || properties->get_object().empty()) continue;
    DeclaredToolParams params;
    for (const auto& p : properties->get_object()) params.properties.emplace_back(p.key());
    if (const auto* required = member(*schema, "required"); required && required->is_array()) {
      for (const auto& r : required->get_array()) {
        if (r.is_string()) params.required.emplace_back(r.get_string());
      }
    }
    // When two tools share a name, the later one replaces the earlier.
    tools.insert_or_assign(std::string(*name), std::move(params));
  }
  return tools;
}

// Rewrites the call arguments inside the given array, so a caller that needs the originals must
// pass a copy. Calls to undeclared tools and calls with empty arguments are left alone.
void rectify_gemini_function_call_args(bj::array& parts, const DeclaredTools* declared_tools) {
  if (!declared_tools || declared_tools->empty()) return;
  for (auto& part : parts) {
    auto* call = member(part, "functionCall");
    if (!call) continue;
    auto name = string_member(*call, "name");
    auto* args_value = member(*call, "args");
    if (!name || !args_value) continue;
    auto entry = declared_tools->find(std::string(*name));
    auto* args = args_value->if_object();
    if (entry == declared_tools->end() || !args || args->empty()) continue;
    const auto& params = entry->second;
    bool changed = rectify_args(*args, params);
    // Looked up after rectify_args, which may already have supplied the required parameter. Only
    // the first missing one is considered.
    auto missing = std::find_if(params.required.begin(), params.required.end(),
                                [&](const std::string& r) { return !args->contains(r); });
    if (missing != params.required.end()) {
      std::vector<std::string> unknown;
      for (const auto& m : *args) {
        if (!contains(params.properties, m.key())) unknown.emplace_back(m.key());
      }
      // Renaming needs exactly one undeclared argument, otherwise the pairing would be a guess.
      // With properties "path" and "limit" and "path" required, {"file": "a", "limit": 5} becomes
      // {"limit": 5, "path": "a"}; with a second undeclared argument nothing is renamed.
      if (unknown.size() != 1) continue;
      // The names in unknown are copies, so the key is still valid for the erase after its value
      // has been moved out.
      bj::value v = std::move(args->at(unknown.front()));
      args->erase(unknown.front());
      (*args)[*missing] = std::move(v);
    } else if (!changed) {
      continue;
    }
    base::log::info(kTransformGeminiTarget, "[Claude/Gemini] Rectified tool args for `{}`", *name);
  }
}

// The checks run in order of precedence: a block or refusal outranks the token limit, which
// outranks tool use. An answer cut off by MAX_TOKENS reports "max_tokens" even if it contains
// calls, and a missing reason falls through to the last line.
std::string_view gemini_finish_reason_to_stop_reason(std::optional<std::string_view> finish_reason, bool has_tool_use,
                                                     bool blocked) noexcept {
  if (blocked) return "refusal";
  if (finish_reason && is_refusal_reason(*finish_reason)) return "refusal";
  if (finish_reason == std::optional<std::string_view>("MAX_TOKENS")) return "max_tokens";
  return has_tool_use ? "tool_use" : "end_turn";
}

// Gemini counts cached tokens within the prompt, while Anthropic reports them separately. Prompt
// 1000, cached 800 and total 1200 give input 200, output 200 and cache read 800.
bj::object gemini_usage_to_anthropic(const bj::value* usage_metadata) {
  bj::object usage;
  if (!usage_metadata) {
    usage["input_tokens"] = 0;
    usage["output_tokens"] = 0;
    return usage;
  }
  std::uint64_t prompt = count_member(*usage_metadata, "promptTokenCount").value_or(0);
  std::uint64_t total = count_member(*usage_metadata, "totalTokenCount").value_or(0);
  std::uint64_t cached = count_member(*usage_metadata, "cachedContentTokenCount").value_or(0);
  // The counts are unsigned and a missing one is read as 0, so a plain subtraction could wrap
  // around to a huge number.
  usage["input_tokens"] = saturating_sub(prompt, cached);
  usage["output_tokens"] = saturating_sub(total, prompt);
  if (cached > 0) usage["cache_read_input_tokens"] = cached;
  return usage;
}

// Works on one copy of the first candidate's parts: arguments are rectified, ids filled in, blocks
// rendered, and the same parts recorded in the store. That order keeps the client's view and the
// recorded turn in agreement.
ProxyResult<bj::value> gemini_response_to_anthropic(bj::value response, std::shared_ptr<GeminiShadowStore> store,
                                                    std::optional<std::string_view> provider_id,
                                                    std::optional<std::string_view> session_id,
                                                    const DeclaredTools* declared_tools) {
  auto* r = response.if_object();
  if (!r) return std::unexpected(ProxyError::transform_error("No candidates in Gemini response"));
  // Checked before the candidates, since a blocked prompt may come back without any and would
  // otherwise be reported as an error. This path returns before anything is recorded.
  if (const auto* feedback = r->if_contains("promptFeedback")) {
    if (auto reason = string_member(*feedback, "blockReason")) {
      bj::array content;
      content.push_back(bj::object{{"type", "text"}, {"text", gemini_blocked_text(*reason)}});
      return anthropic_message(response, std::move(content), "refusal");
    }
  }
  auto* candidates = member(response, "candidates");
  if (!candidates || !candidates->is_array() || candidates->get_array().empty()) {
    return std::unexpected(ProxyError::transform_error("No candidates in Gemini response"));
  }
  auto& candidate = candidates->get_array().front();
  bj::array parts;
  if (auto* content = member(candidate, "content")) {
    if (auto* list = member(*content, "parts"); list && list->is_array()) parts = list->get_array();
  }
  rectify_gemini_function_call_args(parts, declared_tools);
  // Ids are written into the parts before either rendering or recording reads them. Generating
  // them separately would give the client one id and the store another, and a later tool result
  // could not be matched to its call.
  for (auto& part : parts) {
    auto* call = member(part, "functionCall");
    if (!call || !call->is_object()) continue;
    if (!nonempty_string_member(*call, "id")) call->get_object()["id"] = new_gemini_synth_tool_id();
  }

  bj::array blocks;
  bool has_tool_use = false;
  for (const auto& part : parts) {
    if (!part.is_object()) continue;
    // Thought parts produce no block, but they remain in parts and so reach the recorded turn.
    if (const auto* thought = member(part, "thought"); thought && thought->is_bool() && thought->get_bool()) continue;
    if (auto text = string_member(part, "text")) {
      if (!text->empty()) blocks.push_back(bj::object{{"type", "text"}, {"text", *text}});
      continue;
    }
    const auto* call = member(part, "functionCall");
    if (!call) continue;
    bj::object block;
    block["type"] = "tool_use";
    auto id = nonempty_string_member(*call, "id");
    // Calls that are objects received an id in the loop above, so the fallback serves only a
    // "functionCall" of another kind.
    block["id"] = id ? std::string(*id) : new_gemini_synth_tool_id();
    block["name"] = string_member(*call, "name").value_or("");
    const auto* args = member(*call, "args");
    block["input"] = args ? *args : bj::value(bj::object());
    blocks.push_back(std::move(block));
    has_tool_use = true;
  }

  auto finish = string_member(candidate, "finishReason");
  std::string_view stop_reason;
  // Known reasons go through the mapping shared with the stream converter. Blocked is false
  // because a block reason has already returned above.
  if (!finish || *finish == "STOP" || *finish == "FINISH_REASON_UNSPECIFIED" || *finish == "MAX_TOKENS" ||
      is_refusal_reason(*finish)) {
    stop_reason = gemini_finish_reason_to_stop_reason(finish, has_tool_use, false);
  } else {
    base::log::warn(kTransformGeminiTarget, "[Claude/Gemini] Unknown Gemini finishReason `{}`, using end_turn",
                    *finish);
    stop_reason = "end_turn";
  }
  auto message = anthropic_message(response, std::move(blocks), stop_reason);

  if (store && provider_id && session_id) {
    if (const auto* content = member(candidate, "content")) {
      bj::value recorded = *content;
      std::vector<ShadowFunctionCall> calls;
      // The calls must be collected before parts is moved into the recorded content below.
      for (const auto& part : parts) {
        if (auto call = shadow_call_from_part(part)) calls.push_back(std::move(*call));
      }
      // Replaces the received parts with the rectified ones that carry ids. Content without
      // "parts" is recorded as it came.
      if (auto* o = recorded.if_object(); o && o->contains("parts")) (*o)["parts"] = std::move(parts);
      gemini_shadow_record(*store, *provider_id, *session_id, std::move(recorded), std::move(calls));
    }
  }
  return message;
}

// Without a store or declared tools, nothing is recorded and arguments stay as Gemini sent them;
// missing call ids are still filled in.
ProxyResult<bj::value> gemini_response_to_anthropic(bj::value response) {
  return gemini_response_to_anthropic(std::move(response), nullptr, std::nullopt, std::nullopt, nullptr);
}

}  // namespace velmora::proxy
