// Responses request -> Chat Completions request: input items into messages,
// content parts, reasoning settings and tool choice.

#include "proxy/providers/codex_chat.hpp"

#include "base/unicode.hpp"
#include "json/canonical.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/providers/reasoning.hpp"

namespace velmora::proxy {

namespace bj = boost::json;

namespace {

// The placeholder reasoning of an assistant tool-call message: some Chat
// upstreams with thinking refuse a tool-call turn that carries none.
constexpr std::string_view kToolCallReasoning = "tool call";

bool is_blank(std::string_view text) { return base::trim(text).empty(); }

// A missing or non-string role reads as empty. The view points into the message and must not
// outlive it.
std::string_view role_of(const bj::object& message) {
  const auto* role = message.if_contains("role");
  return role && role->is_string() ? std::string_view(role->get_string()) : std::string_view();
}

// ---- reasoning text waiting for its assistant message ----

void append_reasoning_text(std::optional<std::string>& pending, const std::optional<std::string>& text, bool once) {
  if (!text) return;
  std::string_view trimmed = base::trim(*text);
  if (trimmed.empty()) return;
  // With once set, text already contained in the waiting reasoning is skipped, so parallel calls
  // that each repeat their shared reasoning add it a single time. This is a substring test: with
  // "plan A, then B" waiting, "plan A" adds nothing.
  if (once && pending && pending->find(trimmed) != std::string::npos) return;
  if (pending && !pending->empty()) {
    *pending += "\n\n";
    *pending += trimmed;
  } else {
    pending = std::string(trimmed);
  }
}

void attach_pending_reasoning(bj::object& message, std::optional<std::string>& pending) {
  auto text = std::move(pending);
  // A moved-from optional still holds a value, so only the reset marks the reasoning as taken and
  // keeps it from the next assistant message.
  pending.reset();
  if (text && !is_blank(*text)) append_reasoning_content(message, *text);
}

// Whether the text is disposed of: blank text always is; other text when
// it could join the latest assistant message.
bool attach_reasoning_to_last_assistant(std::vector<bj::object>& messages, std::optional<std::size_t> last_assistant,
                                        const std::optional<std::string>& text) {
  if (!text || is_blank(*text)) return true;
  // The index is set only while nothing but tool messages follow that assistant message, so the
  // text cannot join a turn from before a later user message.
  if (last_assistant && *last_assistant < messages.size() && role_of(messages[*last_assistant]) == "assistant") {
    append_reasoning_content(messages[*last_assistant], base::trim(*text));
    return true;
  }
  return false;
}

// Tool messages leave the index alone: after assistant (3), tool (4), tool (5) it is still 3. A
// user or system message clears it, and later reasoning then has to wait for the next assistant
// message.
void track_last_assistant(std::size_t index, const bj::object& message, std::optional<std::size_t>& last_assistant) {
  auto role = role_of(message);
  if (role == "assistant") last_assistant = index;
  else if (role != "tool") last_assistant.reset();
}

bj::object chat_message(std::string_view role, bj::value content) {
  bj::object message;
  message.emplace("role", role);
  message.emplace("content", std::move(content));
  return message;
}

// The item must be an object, which the caller has checked. An assistant message takes the waiting
// reasoning first and its own after it; any other role discards what waits, so it cannot slip past
// that message into a later turn. Without a content member the message gets null content.
bj::object message_item_to_chat_message(bj::value& item, std::optional<std::string>& pending_reasoning) {
  auto role = map_chat_role(string_member(item, "role").value_or(""));
  auto& o = item.get_object();
  bj::value content = nullptr;
  if (auto* c = o.if_contains("content")) content = responses_content_to_chat_parts(std::move(*c));
  auto message = chat_message(role, std::move(content));
  if (role == "assistant") {
    append_reasoning_text(pending_reasoning, extract_chat_reasoning_text(item), false);
    attach_pending_reasoning(message, pending_reasoning);
  } else {
    pending_reasoning.reset();
  }
  return message;
}

// The call id of a replayed call: "call_id" when present, else "id"; a
// present member that is no string gives the empty id.
std::string replayed_call_id(const bj::object& item) {
  const auto* id = item.if_contains("call_id");
  if (!id) id = item.if_contains("id");
  return id && id->is_string() ? std::string(id->get_string()) : std::string();
}

bj::object chat_tool_call(std::string call_id, std::string name, std::string arguments) {
  bj::object function;
  function.emplace("name", std::move(name));
  // Chat carries arguments as JSON text inside a string, so the caller has to serialize them
  // beforehand.
  function.emplace("arguments", std::move(arguments));
  bj::object call;
  call.emplace("id", std::move(call_id));
  call.emplace("type", "function");
  call.emplace("function", std::move(function));
  return call;
}

// Only gathers the call; flush_pending_tool_calls later puts the whole run of calls into one
// assistant message. Any type other than the first two named here is handled as a tool search.
void add_tool_call(ChatInputConversion& state, std::string_view type, bj::value& item, const CodexToolIndex& tools) {
  append_reasoning_text(state.pending_reasoning, extract_chat_reasoning_text(item), true);
  auto& o = item.get_object();
  std::string call_id = replayed_call_id(o);
  std::string name;
  std::string arguments;
  if (type == "function_call") {
    // The name is resolved with its namespace through the same function that chat_tool_choice
    // uses, so a replayed call and a forced choice name the same tool alike.
    name = upstream_tool_name(tools, string_member(item, "name").value_or(""), string_member(item, "namespace"));
    arguments = json::canonical_arguments_json(o.if_contains("arguments"));
  } else if (type == "custom_tool_call") {
    name = std::string(string_member(item, "name").value_or(""));
    // The free-form input of a custom tool is wrapped in an object to make it valid function
    // arguments: the input ls becomes {"input":"ls"}. A missing input counts as the empty string.
    bj::value input = "";
    if (auto* i = o.if_contains("input")) input = std::move(*i);
    arguments = json::canonical_json_text(bj::object{{"input", std::move(input)}});
  } else {
    name = "tool_search";
    const auto* args = o.if_contains("arguments");
    arguments = args ? json::canonical_json_text(*args) : std::string("{}");
  }
  state.pending_tool_calls.push_back(chat_tool_call(std::move(call_id), std::move(name), std::move(arguments)));
}

void add_tool_output(ChatInputConversion& state, std::string_view type, const bj::value& item) {
  // A tool message must follow the assistant message that holds its call, so the waiting calls are
  // placed first. For the second and later outputs in a row nothing waits and the flush does
  // nothing.
  flush_pending_tool_calls(state);
  std::string call_id(string_member(item, "call_id").value_or(""));
  std::string content;
  if (type == "function_call_output") {
    // A string output goes in as text, any other value as its JSON text, and a missing one as the
    // empty string, so the content is a string in each case.
    const auto* output = member(item, "output");
    if (!output) content = "";
    else if (output->is_string()) content = json::canonicalize_json_text_or_keep(output->get_string());
    else content = json::canonical_json_text(*output);
  } else {
    // The other output types keep the whole item as JSON text, its type and call id included.
    content = json::canonical_json_text(item);
  }
  bj::object message;
  message.emplace("role", "tool");
  message.emplace("tool_call_id", std::move(call_id));
  message.emplace("content", std::move(content));
  state.messages.push_back(std::move(message));
}

// Tracking comes before the push, while size() is still the position this message is about to
// take.
void push_message(ChatInputConversion& state, bj::object message) {
  track_last_assistant(state.messages.size(), message, state.last_assistant_index);
  state.messages.push_back(std::move(message));
}

// ---- reasoning settings of the upstream ----

bool is_off_effort(std::string_view effort) { return effort == "off" || effort == "disabled" || effort == "none"; }

// The grade of a (trimmed, lower-cased) effort in the upstream's scale.
std::optional<std::string_view> effort_grade(std::string_view mode, std::string_view effort) {
  static constexpr std::string_view kEfforts[] = {"minimal", "low", "medium", "high", "xhigh", "max"};
  // Rows in the order of kEfforts, then the grade of any other effort.
  static constexpr std::string_view kDeepSeek[] = {"high", "high", "high", "high", "max", "max", "high"};
  static constexpr std::string_view kLowHigh[] = {"low", "low", "high", "high", "high", "high", "high"};
  static constexpr std::string_view kOpenRouter[] = {"minimal", "low", "medium", "high", "xhigh", "xhigh", ""};
  // An effort outside the list keeps row 6, the extra last column of each table. For example
  // "xhigh" is row 4 and gives "max" for deepseek, "high" for low_high and "xhigh" for openrouter,
  // while an unknown "turbo" gives "high", "high" and no grade. A new effort needs a new column in
  // all three tables, before the last one.
  std::size_t row = std::size(kEfforts);
  for (std::size_t i = 0; i < std::size(kEfforts); ++i) {
    if (kEfforts[i] == effort) row = i;
  }
  // A mode without a table passes a known effort through and gives no grade for an unknown one.
  std::string_view grade;
  if (mode == "deepseek") grade = kDeepSeek[row];
  else if (mode == "low_high") grade = kLowHigh[row];
  else if (mode == "openrouter") grade = kOpenRouter[row];
  else grade = row < std::size(kEfforts) ? kEfforts[row] : std::string_view();
  if (grade.empty()) return std::nullopt;
  return grade;
}

void add_reasoning(const bj::object& body, std::string_view model, bj::object& result,
                   const std::optional<records::CodexChatReasoningConfig>& config) {
  const auto* reasoning = body.if_contains("reasoning");
  const auto* effort_value = reasoning && reasoning->is_object() ? reasoning->get_object().if_contains("effort") : nullptr;
  // Without settings for the upstream the effort is forwarded exactly as received, neither trimmed
  // nor graded, and only for models that is_openai_reasoning_model accepts.
  if (!config) {
    if (effort_value && is_openai_reasoning_model(model)) result.insert_or_assign("reasoning_effort", *effort_value);
    return;
  }
  // A request that does not mention reasoning gets no switch at all, which leaves the upstream at
  // its own default.
  if (!reasoning) return;
  std::optional<std::string> effort;
  if (effort_value && effort_value->is_string()) effort = base::ascii_lowercase(base::trim(effort_value->get_string()));
  // A string effort decides by itself, so " None " means off after trimming and lower-casing.
  // Without one, any reasoning value but null means on: {} and {"effort":null} are on, a bare null
  // is off.
  bool on = effort ? !is_off_effort(*effort) : !reasoning->is_null();

  bool supports_thinking = config->supports_thinking.value_or(false);
  bool supports_effort = config->supports_effort.value_or(false);
  // Either capability is enough to send the switch. The parameter name defaults to "thinking",
  // which takes an object, while the other two names take a plain boolean; an unrecognized name
  // sends no switch.
  if (supports_thinking || supports_effort) {
    auto param = base::ascii_lowercase(base::trim(config->thinking_param.value_or("thinking")));
    if (param == "thinking") {
      result.insert_or_assign("thinking", bj::object{{"type", on ? "enabled" : "disabled"}});
    } else if (param == "enable_thinking" || param == "reasoning_split") {
      result.insert_or_assign(param, on);
    }
  }

  auto effort_param = base::ascii_lowercase(base::trim(config->effort_param.value_or("reasoning_effort")));
  // Off is spelled out as an effort only in the nested form, and there even when the upstream is
  // not marked as supporting efforts. With the flat parameter no effort is sent, and the switch
  // above is the only sign of it.
  if (!on) {
    if (effort_param == "reasoning.effort") result.insert_or_assign("reasoning", bj::object{{"effort", "none"}});
    return;
  }
  // Reasoning that is on but names no effort ends here with just the switch.
  if (!supports_effort || !effort) return;
  auto grade = effort_grade(config->effort_value_mode.value_or("passthrough"), *effort);
  if (!grade) return;
  if (effort_param == "reasoning_effort") result.insert_or_assign("reasoning_effort", *grade);
  else if (effort_param == "reasoning.effort") result.insert_or_assign("reasoning", bj::object{{"effort", *grade}});
}

bj::value function_choice(std::string name) {
  bj::object function;
  function.emplace("name", std::move(name));
  bj::object choice;
  choice.emplace("type", "function");
  choice.emplace("function", std::move(function));
  return choice;
}

// Strings such as "auto" and objects of a type not handled below pass through unchanged. Custom
// and search tools are chosen as functions because their calls are replayed as functions too:
// {"type":"custom","name":"x"} becomes {"type":"function","function":{"name":"x"}}.
bj::value chat_tool_choice(bj::value choice, const CodexToolIndex& tools) {
  auto type = string_member(choice, "type");
  if (!choice.is_object() || !type) return choice;
  if (*type == "function") {
    return function_choice(
        upstream_tool_name(tools, string_member(choice, "name").value_or(""), string_member(choice, "namespace")));
  }
  if (*type == "tool_search") return function_choice("tool_search");
  if (*type == "custom") return function_choice(std::string(string_member(choice, "name").value_or("")));
  return choice;
}

// Accepts one string or a list of strings and objects with a "text" member, joined by blank lines
// without the empty ones. Anything else gives the empty string, and the caller then adds no
// message.
std::string instructions_text(const bj::value* instructions) {
  if (!instructions) return {};
  if (instructions->is_string()) return std::string(instructions->get_string());
  std::string joined;
  if (const auto* a = instructions->if_array()) {
    for (const auto& element : *a) {
      std::string_view text;
      if (element.is_string()) text = element.get_string();
      else if (auto t = string_member(element, "text")) text = *t;
      if (text.empty()) continue;
      if (!joined.empty()) joined += "\n\n";
      joined += text;
    }
  }
  return joined;
}

// Text-only system messages leave their places and become one system
// message in front, texts in order; blank ones are dropped.
bj::array merge_system_messages(std::vector<bj::object> messages) {
  std::string merged;
  bj::array kept;
  // One slot more than there are messages, for the merged one inserted in front.
  kept.reserve(messages.size() + 1);
  for (auto& message : messages) {
    const auto* content = message.if_contains("content");
    // A system message whose content is null or a list of parts is no plain text and stays where
    // it is.
    if (role_of(message) == "system" && content && content->is_string()) {
      std::string_view text = content->get_string();
      if (is_blank(text)) continue;
      if (!merged.empty()) merged += "\n\n";
      merged += text;
      continue;
    }
    kept.push_back(std::move(message));
  }
  // For example system "A", user, system "B" becomes system "A\n\nB", user. If only blank system
  // texts were found, no system message is added for them.
  if (!merged.empty()) kept.insert(kept.begin(), chat_message("system", bj::string(merged)));
  return kept;
}

// Members that keep their name and value in the Chat request. parallel_tool_calls may be erased
// again afterwards, when the request offers no tools.
constexpr std::string_view kPassThroughMembers[] = {
    "frequency_penalty", "logit_bias",     "logprobs", "metadata",     "n",           "parallel_tool_calls",
    "presence_penalty",  "response_format", "seed",    "service_tier", "stop",        "stream_options",
    "top_logprobs",      "user",
};

}  // namespace

std::string_view map_chat_role(std::string_view role) noexcept {
  if (role == "assistant") return "assistant";
  if (role == "system" || role == "developer") return "system";
  if (role == "tool") return "tool";
  return "user";
}

std::optional<std::string> reasoning_item_text(const bj::value& item) {
  // Only a non-empty string counts here, so an item whose "content" is a list falls through to its
  // summary.
  for (auto key : {"reasoning_content", "content", "text"}) {
    if (auto s = nonempty_string_member(item, key)) return std::string(*s);
  }
  const auto* summary = member(item, "summary");
  if (!summary) return std::nullopt;
  if (const auto* a = summary->if_array()) {
    std::string joined;
    for (const auto& element : *a) {
      std::string_view text;
      if (element.is_string()) text = element.get_string();
      else if (auto t = string_member(element, "text")) text = *t;
      else if (auto c = string_member(element, "content")) text = *c;
      if (text.empty()) continue;
      if (!joined.empty()) joined += "\n\n";
      joined += text;
    }
    if (joined.empty()) return std::nullopt;
    return joined;
  }
  if (summary->is_string() && !summary->get_string().empty()) return std::string(summary->get_string());
  return std::nullopt;
}

// Elements that are no objects, have no type or have a type not listed here are dropped, as are
// empty texts. A list of which nothing survives gives the empty string, not an empty list.
bj::value responses_content_to_chat_parts(bj::value content) {
  auto* list = content.if_array();
  if (!list) return content;
  bj::array parts;
  bool non_text = false;
  auto text_part = [&](bj::value& text) {
    parts.push_back(bj::object{{"type", "text"}, {"text", std::move(text)}});
  };
  // A Chat media part carries its payload under the name of its type.
  auto media_part = [&](std::string_view type, bj::value payload) {
    bj::object part;
    part.emplace("type", type);
    part.emplace(type, std::move(payload));
    parts.push_back(std::move(part));
    // A single media part is enough to send the whole list as parts, because a plain string could
    // not hold it.
    non_text = true;
  };
  for (auto& element : *list) {
    auto* o = element.if_object();
    if (!o) continue;
    const auto* type_value = o->if_contains("type");
    if (!type_value) continue;
    std::string_view type = type_value->is_string() ? std::string_view(type_value->get_string()) : "";
    if (type == "text" || type == "input_text" || type == "output_text" || type == "refusal") {
      auto* text = o->if_contains(type == "refusal" ? "refusal" : "text");
      if (text && text->is_string() && !text->get_string().empty()) text_part(*text);
    } else if (type == "input_image") {
      auto* url = o->if_contains("image_url");
      if (!url) continue;
      // Chat expects an object here, so a plain URL string is wrapped as {"url": ...}. An object
      // is passed on as it is, and any other value gives an empty url.
      bj::value image_url;
      if (url->is_object()) image_url = std::move(*url);
      else image_url = bj::object{{"url", url->is_string() ? std::move(url->get_string()) : bj::string()}};
      media_part("image_url", std::move(image_url));
    } else if (type == "input_file") {
      // A file with neither an id nor data is dropped, even if it has a filename.
      if (!o->contains("file_id") && !o->contains("file_data")) continue;
      bj::object file;
      for (auto key : {"file_id", "file_data", "filename"}) {
        if (auto* v = o->if_contains(key)) file.emplace(key, std::move(*v));
      }
      media_part("file", std::move(file));
    } else if (type == "input_audio") {
      auto* audio = o->if_contains("input_audio");
      if (!audio) continue;
      media_part("input_audio", std::move(*audio));
    }
  }
  if (non_text) return parts;
  // With no media, parts holds only text parts made from checked strings, so the lookups below
  // cannot fail. The texts "a" and "b" give "a\nb".
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) joined += '\n';
    joined += parts[i].get_object().at("text").get_string();
  }
  return bj::string(joined);
}

void flush_pending_tool_calls(ChatInputConversion& state) {
  // Callers flush without checking first. Without this return they would add an assistant message
  // with an empty call list, and it would use up the waiting reasoning.
  if (state.pending_tool_calls.empty()) return;
  bj::array calls;
  calls.reserve(state.pending_tool_calls.size());
  for (auto& call : state.pending_tool_calls) calls.push_back(std::move(call));
  state.pending_tool_calls.clear();
  bj::object message;
  message.emplace("role", "assistant");
  message.emplace("content", nullptr);
  message.emplace("tool_calls", std::move(calls));
  attach_pending_reasoning(message, state.pending_reasoning);
  // Set before the push, when size() is this message's position. Reasoning that comes after the
  // tool results can then still join this message.
  state.last_assistant_index = state.messages.size();
  state.messages.push_back(std::move(message));
}

void responses_input_to_chat_messages(ChatInputConversion& state, bj::value item, const CodexToolIndex& tools) {
  // An item that is no object gives no message, but it still ends the run of tool calls.
  if (!item.is_object()) {
    flush_pending_tool_calls(state);
    return;
  }
  std::string type(string_member(item, "type").value_or(""));
  if (type == "reasoning") {
    auto text = reasoning_item_text(item);
    // While calls wait, their assistant message does not exist yet and the latest one belongs to
    // an earlier step, so the reasoning waits with the calls. Otherwise it joins the latest
    // assistant message if only tool messages follow that one, and waits if there is none to join.
    if (state.pending_tool_calls.empty() &&
        attach_reasoning_to_last_assistant(state.messages, state.last_assistant_index, text)) {
      return;
    }
    append_reasoning_text(state.pending_reasoning, text, false);
    return;
  }
  if (type == "function_call" || type == "custom_tool_call" || type == "tool_search_call") {
    add_tool_call(state, type, item, tools);
    return;
  }
  if (type == "function_call_output" || type == "custom_tool_call_output" || type == "tool_search_output") {
    add_tool_output(state, type, item);
    return;
  }
  // Everything from here on ends a run of tool calls, including items that turn out to give no
  // message.
  flush_pending_tool_calls(state);
  // A content part standing directly in the input becomes a message of its own, converted as a
  // list of one. Without a role it counts as the user's.
  if (type == "input_text" || type == "input_file" || type == "input_image" || type == "input_audio") {
    auto role = map_chat_role(string_member(item, "role").value_or(""));
    auto message = chat_message(role, responses_content_to_chat_parts(bj::array{std::move(item)}));
    if (role == "assistant") attach_pending_reasoning(message, state.pending_reasoning);
    else state.pending_reasoning.reset();
    push_message(state, std::move(message));
    return;
  }
  const auto& o = item.get_object();
  // An item with neither a role nor content is not a message and is left out.
  if (!o.contains("role") && !o.contains("content")) return;
  push_message(state, message_item_to_chat_message(item, state.pending_reasoning));
}

bj::value responses_to_openai_chat(bj::value body, const std::optional<records::CodexChatReasoningConfig>& reasoning) {
  // Indexed first, while the body is still whole, since later steps move members out of it.
  auto tools = index_request_tools(body);
  bj::object result;
  auto* o = body.if_object();
  if (!o) {
    result.emplace("messages", bj::array{});
    return result;
  }
  // Copied, not moved, because the model name is read from the body again below.
  if (auto* model = o->if_contains("model")) result.emplace("model", *model);

  ChatInputConversion state;
  // Placed before the input is converted, so that the instructions come first when the system
  // messages are merged.
  if (auto text = instructions_text(o->if_contains("instructions")); !text.empty()) {
    state.messages.push_back(chat_message("system", bj::string(text)));
  }
  if (auto* input = o->if_contains("input")) {
    if (input->is_string()) {
      state.messages.push_back(chat_message("user", std::move(*input)));
    } else if (auto* items = input->if_array()) {
      for (auto& item : *items) responses_input_to_chat_messages(state, std::move(item), tools);
    } else if (input->is_object()) {
      responses_input_to_chat_messages(state, std::move(*input), tools);
    }
    // Calls at the end of the input have no later item to flush them. The order matters: the flush
    // hands the waiting reasoning to those calls, and only what no assistant message could take is
    // then discarded.
    flush_pending_tool_calls(state);
    state.pending_reasoning.reset();
    // Done only after the whole input is converted, since a later reasoning item can still give an
    // earlier tool-call message its real text. Messages that already have non-blank reasoning keep
    // it.
    for (auto& message : state.messages) {
      const auto* calls = message.if_contains("tool_calls");
      if (role_of(message) != "assistant" || !calls || !calls->is_array() || calls->get_array().empty()) continue;
      const auto* existing = message.if_contains("reasoning_content");
      if (existing && existing->is_string() && !is_blank(existing->get_string())) continue;
      message.insert_or_assign("reasoning_content", kToolCallReasoning);
    }
  }
  result.emplace("messages", merge_system_messages(std::move(state.messages)));

  std::string model(string_member(body, "model").value_or(""));
  if (auto* max_output = o->if_contains("max_output_tokens")) {
    // True for names that begin with "o" and a digit: "o3-mini" gets max_completion_tokens, while
    // "gpt-4o" gets max_tokens.
    bool completion_limit = model.size() >= 2 && model[0] == 'o' && model[1] >= '0' && model[1] <= '9';
    result.insert_or_assign(completion_limit ? "max_completion_tokens" : "max_tokens", *max_output);
  }
  // Runs after the limit above, so a max_tokens or max_completion_tokens given in the request
  // itself replaces the derived value of the same name.
  for (auto key : {"max_tokens", "max_completion_tokens", "temperature", "top_p", "stream"}) {
    if (auto* v = o->if_contains(key)) result.insert_or_assign(key, std::move(*v));
  }
  add_reasoning(*o, model, result, reasoning);
  if (!tools.definitions.empty()) {
    result.insert_or_assign("tools", bj::array(std::make_move_iterator(tools.definitions.begin()),
                                               std::make_move_iterator(tools.definitions.end())));
  }
  if (auto* choice = o->if_contains("tool_choice")) {
    result.insert_or_assign("tool_choice", chat_tool_choice(std::move(*choice), tools));
  }
  for (auto key : kPassThroughMembers) {
    if (auto* v = o->if_contains(key)) result.insert_or_assign(key, std::move(*v));
  }
  // A tool choice or parallel setting has nothing to refer to without tools. The check follows the
  // loop above because that loop may have just added parallel_tool_calls.
  const auto* offered = result.if_contains("tools");
  if (!offered || !offered->is_array() || offered->get_array().empty()) {
    result.erase("tool_choice");
    result.erase("parallel_tool_calls");
  }
  // Comes last, when stream and stream_options have their final values from the request.
  ensure_stream_include_usage(result);
  return result;
}

}  // namespace velmora::proxy
