// Chat Completions answer -> Responses response.

#include "base/log.hpp"
#include "json/canonical.hpp"
#include "proxy/providers/codex_chat.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/providers/reasoning.hpp"

namespace velmora::proxy {

namespace bj = boost::json;

namespace {

constexpr std::string_view kCodexChatTarget = "zembra_lib::proxy::providers::transform_codex_chat";

bj::object output_text_part(std::string_view text) {
  bj::object part;
  part.emplace("type", "output_text");
  part.emplace("text", text);
  part.emplace("annotations", bj::array{});
  return part;
}

bj::object refusal_part(std::string_view text) {
  bj::object part;
  part.emplace("type", "refusal");
  part.emplace("refusal", text);
  return part;
}

// A usage count read from the first of two paths that is present.
const bj::value* first_present(const bj::value& usage, std::string_view parent_a, std::string_view parent_b,
                               std::string_view key) {
  // A first parent that exists but lacks the key does not end the search; the second parent is
  // still tried.
  for (auto parent : {parent_a, parent_b}) {
    if (const auto* p = member(usage, parent)) {
      if (const auto* v = member(*p, key)) return v;
    }
  }
  return nullptr;
}

}  // namespace

// An id that already starts with "resp_" is kept, so converting twice changes nothing:
// "chatcmpl-1" becomes "resp_chatcmpl-1" and stays so. Without an id the fixed "resp_zembra" is
// used. The ids of the reasoning and message items are built from this result.
std::string to_responses_id(std::optional<std::string_view> id) {
  if (!id) return "resp_zembra";
  if (id->starts_with("resp_")) return std::string(*id);
  std::string out = "resp_";
  out += *id;
  return out;
}

// An empty optional never equals "length", so a missing finish reason reads as completed, as do
// "stop", "tool_calls" and any other value.
std::string_view chat_finish_reason_to_status(std::optional<std::string_view> finish_reason) noexcept {
  return finish_reason == "length" ? "incomplete" : "completed";
}

// Accepts both the Chat and the Responses spelling of the counts, and gives all zeros when usage
// is null or not an object. Cached tokens are reported beside the input count, not taken out of
// it: prompt_tokens 100 with 40 cached and completion_tokens 20 gives input 100, cached 40, output
// 20 and, with no total sent, total 120.
bj::object chat_usage_to_responses(const bj::value* usage) {
  if (!usage || !usage->is_object()) {
    return bj::object{{"input_tokens", 0},
                      {"output_tokens", 0},
                      {"total_tokens", 0},
                      {"output_tokens_details", bj::object{{"reasoning_tokens", 0}}}};
  }
  const auto& u = usage->get_object();
  // The first key that is present decides: if its value is not a count the result is 0, and the
  // second key is not consulted.
  auto first_count = [&](std::string_view a, std::string_view b) -> std::uint64_t {
    const auto* v = u.if_contains(a);
    if (!v) v = u.if_contains(b);
    return v ? as_count(*v).value_or(0) : 0;
  };
  std::uint64_t input = first_count("prompt_tokens", "input_tokens");
  std::uint64_t output = first_count("completion_tokens", "output_tokens");
  // The upstream's own total wins over the sum, which is computed only when no usable total was
  // sent.
  std::uint64_t total = count_member(*usage, "total_tokens").value_or(saturating_add(input, output));
  const auto* cached_value = first_present(*usage, "prompt_tokens_details", "input_tokens_details", "cached_tokens");
  std::uint64_t cached = cached_value ? as_count(*cached_value).value_or(0) : 0;
  const auto* write_value =
      first_present(*usage, "prompt_tokens_details", "input_tokens_details", "cache_write_tokens");
  // Stays optional until the fallback has run, so that a nested count of zero is told apart from
  // no count. Only the latter falls back to the top-level cache_creation_input_tokens.
  std::optional<std::uint64_t> write = write_value ? as_count(*write_value) : std::nullopt;
  if (!write) write = count_member(*usage, "cache_creation_input_tokens");
  std::uint64_t cache_write = write.value_or(0);

  bj::object out;
  out.emplace("input_tokens", input);
  out.emplace("output_tokens", output);
  out.emplace("total_tokens", total);
  if (cached != 0 || cache_write != 0) {
    out.emplace("input_tokens_details", bj::object{{"cached_tokens", cached}, {"cache_write_tokens", cache_write}});
  }
  bj::object details;
  // The upstream's details are copied whole, so keys beyond reasoning_tokens survive; that one is
  // added as 0 only if it is missing.
  if (const auto* d = u.if_contains("completion_tokens_details"); d && d->is_object()) details = d->get_object();
  if (!details.contains("reasoning_tokens")) details.emplace("reasoning_tokens", 0);
  out.emplace("output_tokens_details", std::move(details));
  // The read count is passed on exactly as received, whereas the creation count below is the value
  // worked out above and is left out when zero.
  if (const auto* read = u.if_contains("cache_read_input_tokens")) out.emplace("cache_read_input_tokens", *read);
  if (cache_write != 0) out.emplace("cache_creation_input_tokens", cache_write);
  return out;
}

// Converts the first choice only; further choices are ignored. A missing choices array, an empty
// one or a choice without a message is an error, while other absent fields fall back to defaults.
// Output items are pushed in a fixed order: reasoning, then the message, then tool calls. The
// tools index must be the one built from the request, since it maps upstream tool names back to
// the names Codex declared.
ProxyResult<bj::value> openai_chat_response_to_responses(bj::value body, const CodexToolIndex& tools) {
  auto* choices = member(body, "choices");
  if (!choices || !choices->is_array()) return std::unexpected(ProxyError::transform_error("No choices in chat response"));
  if (choices->get_array().empty()) {
    return std::unexpected(ProxyError::transform_error("Empty choices in chat response"));
  }
  auto& choice = choices->get_array()[0];
  auto* message_ptr = member(choice, "message");
  if (!message_ptr) return std::unexpected(ProxyError::transform_error("No message in chat choice"));
  bj::value& message = *message_ptr;

  std::string id = to_responses_id(string_member(body, "id"));
  std::uint64_t created_at = count_member(body, "created").value_or(0);
  std::string model(string_member(body, "model").value_or(""));
  std::optional<std::string> finish_reason;
  if (auto f = string_member(choice, "finish_reason")) finish_reason = std::string(*f);

  auto content_text = string_member(message, "content");
  // Owns the two halves of the split text: the reasoning first, the visible answer second. It is
  // declared out here because the text view taken further down points into it.
  std::optional<std::pair<std::string, std::string>> think;
  if (content_text) think = split_think_tags(*content_text);
  auto reasoning = extract_chat_reasoning_text(message);
  // Reasoning found in the message's own fields takes precedence; text from think tags fills in
  // only when there was none.
  if (!reasoning && think && !think->first.empty()) reasoning = think->first;

  bj::array output;
  if (reasoning && !reasoning->empty()) {
    bj::object summary;
    summary.emplace("type", "summary_text");
    summary.emplace("text", *reasoning);
    bj::object item;
    item.emplace("id", "rs_" + id);
    item.emplace("type", "reasoning");
    item.emplace("summary", bj::array{std::move(summary)});
    output.push_back(std::move(item));
  }
  if (message.is_object()) {
    bj::array parts;
    if (content_text) {
      std::string_view text = think ? std::string_view(think->second) : *content_text;
      if (!text.empty()) parts.push_back(output_text_part(text));
    } else if (const auto* list = member(message, "content"); list && list->is_array()) {
      for (const auto& element : list->get_array()) {
        if (!element.is_object()) continue;
        auto type = string_member(element, "type").value_or("");
        if (type == "text" || type == "output_text") {
          if (auto text = nonempty_string_member(element, "text")) parts.push_back(output_text_part(*text));
        } else if (type == "refusal") {
          if (auto text = nonempty_string_member(element, "refusal")) parts.push_back(refusal_part(*text));
        }
      }
    }
    // A refusal beside the content joins the same message item, after the content parts.
    if (auto refusal = nonempty_string_member(message, "refusal")) parts.push_back(refusal_part(*refusal));
    // An answer made up of tool calls alone yields no message item, rather than one with empty
    // content.
    if (!parts.empty()) {
      bj::object item;
      item.emplace("id", id + "_msg");
      item.emplace("type", "message");
      item.emplace("status", "completed");
      item.emplace("role", "assistant");
      item.emplace("content", std::move(parts));
      output.push_back(std::move(item));
    }

    // A view into reasoning, which outlives the calls to add_call. The same reasoning text is
    // handed to every tool call item, in addition to the reasoning item above.
    std::optional<std::string_view> reasoning_view;
    if (reasoning) reasoning_view = *reasoning;
    auto add_call = [&](std::string call_id, std::string_view name, const bj::value* arguments) {
      auto args = json::canonical_arguments_json(arguments);
      auto item_id = responses_item_id_for_call(call_id, name, tools);
      output.push_back(build_tool_call_item(item_id, "completed", call_id, name, args, reasoning_view, tools));
    };
    const auto* calls = member(message, "tool_calls");
    // An empty tool_calls array still takes this branch, so the legacy function_call is looked at
    // only when tool_calls is absent or not an array.
    if (calls && calls->is_array()) {
      const auto& list = calls->get_array();
      for (std::size_t i = 0; i < list.size(); ++i) {
        const auto* function = member(list[i], "function");
        // A name can exist only if function is non-null, so the check on name also covers the
        // later dereference of function.
        auto name = function ? nonempty_string_member(*function, "name") : std::nullopt;
        if (!name) {
          base::log::warn(kCodexChatTarget, "[Codex] Skipping tool call with missing name");
          continue;
        }
        // The substitute id uses the position in the upstream list, not the number of calls kept,
        // so substitutes never repeat within one answer. If entry 0 is skipped for lack of a name,
        // an entry 1 without an id still becomes "call_1".
        auto call_id = nonempty_string_member(list[i], "id");
        add_call(call_id ? std::string(*call_id) : "call_" + std::to_string(i), *name, member(*function, "arguments"));
      }
    } else if (const auto* legacy = member(message, "function_call")) {
      auto name = nonempty_string_member(*legacy, "name");
      if (!name) {
        base::log::warn(kCodexChatTarget, "[Codex] Skipping legacy function_call with missing name");
      } else {
        auto call_id = nonempty_string_member(*legacy, "id");
        add_call(call_id ? std::string(*call_id) : std::string("call_0"), *name, member(*legacy, "arguments"));
      }
    }
  }

  bj::object response;
  response.emplace("id", id);
  response.emplace("object", "response");
  response.emplace("created_at", created_at);
  response.emplace("status", chat_finish_reason_to_status(finish_reason));
  response.emplace("model", std::move(model));
  response.emplace("output", std::move(output));
  response.emplace("usage", chat_usage_to_responses(member(body, "usage")));
  // Tests the same value as the status above, so the details appear exactly when the status is
  // "incomplete".
  if (finish_reason == "length") response.emplace("incomplete_details", bj::object{{"reason", "max_output_tokens"}});
  return response;
}

}  // namespace velmora::proxy
