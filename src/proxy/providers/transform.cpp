/*
 * Translates an Anthropic request into a Chat Completions request, and a whole Chat answer back
 * into an Anthropic message. On the way out, each Anthropic message is split by block type: one
 * user message may become several tool messages plus a user message, while an assistant message
 * becomes exactly one. On the way back, the first choice is unpacked into content blocks, and its
 * finish reason and usage are mapped separately. Both directions take strings out of the JSON they
 * are given, so a member has to be read before the step that moves it.
 */
#include "proxy/providers/transform.hpp"

#include <fmt/core.h>

#include "base/log.hpp"
#include "json/canonical.hpp"
#include "json/reader.hpp"
#include "proxy/providers/anthropic_request.hpp"
#include "proxy/providers/items.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/providers/reasoning.hpp"

namespace velmora::proxy {

namespace bj = boost::json;

namespace {

constexpr std::string_view kChatTransformTarget = "zembra_lib::proxy::providers::transform";

// Parts are built in the storage of the request they come from, so that
// its strings move into them instead of being copied.
bj::object image_url_part(std::string url, const bj::storage_ptr& sp) {
  bj::object inner(sp);
  inner.emplace("url", url);
  bj::object part(sp);
  part.reserve(2);
  part.emplace("type", "image_url");
  part.emplace("image_url", std::move(inner));
  return part;
}

bj::object text_part(bj::string text, const bj::storage_ptr& sp) {
  bj::object part(sp);
  part.reserve(2);
  part.emplace("type", "text");
  part.emplace("text", std::move(text));
  return part;
}

// The Chat content part of a user block; nothing for a block Chat cannot
// carry.
std::optional<bj::object> chat_user_part(bj::value& block, const bj::storage_ptr& sp) {
  auto type = block_type(block);
  if (type == "text") {
    auto text = take_string(block, "text");
    // An empty text is dropped here, so a user message made only of empty texts produces no Chat
    // message at all.
    if (!text || text->empty()) return std::nullopt;
    return text_part(std::move(*text), sp);
  }
  if (type == "image") {
    if (auto url = anthropic_source_url(block)) return image_url_part(std::move(*url), sp);
    return std::nullopt;
  }
  if (type == "document") {
    // A document that yields text is sent as a text part, and its title is not carried over.
    // Otherwise only a base64 source becomes a file part; a document with another kind of source
    // is left out.
    if (auto text = anthropic_document_text(block)) return text_part(bj::string(*text, sp), sp);
    const auto* source = member(block, "source");
    if (!source || string_member(*source, "type") != std::optional<std::string_view>("base64")) return std::nullopt;
    auto data = anthropic_source_url(block);
    if (!data) return std::nullopt;
    bj::object file(sp);
    file.emplace("file_data", *data);
    if (auto title = nonempty_string_member(block, "title")) file.emplace("filename", *title);
    bj::object part(sp);
    part.emplace("type", "file");
    part.emplace("file", std::move(file));
    return part;
  }
  return std::nullopt;
}

// A tool result as a Chat tool message; its images go to `images`, since a
// tool message carries text only.
bj::object tool_message(bj::value& block, bj::array& images) {
  // The storage comes from `images`, which the caller creates on the output array's storage, so
  // the message and the images can both be moved into the output without a deep copy.
  const bj::storage_ptr& sp = images.storage();
  bj::string content(sp);
  // Content that is neither a string nor an array leaves the text empty, but the tool message is
  // still produced, so the call it answers does not go without a reply.
  auto value = take_member(block, "content");
  if (value.is_string()) {
    content = std::move(value.get_string());
  } else if (value.is_array()) {
    for (auto& part : value.get_array()) {
      auto type = block_type(part);
      if (type == "text") {
        // The newline goes only between texts: "a" and "b" become "a\nb", and leading empty texts
        // add no blank line.
        if (!content.empty()) content.push_back('\n');
        content.append(string_member(part, "text").value_or(""));
      } else if (type == "image") {
        if (auto url = anthropic_source_url(part)) images.push_back(image_url_part(std::move(*url), sp));
      }
    }
  }
  bj::object message(sp);
  message.reserve(3);
  message.emplace("role", "tool");
  message.emplace("tool_call_id", string_member(block, "tool_use_id").value_or(""));
  message.emplace("content", std::move(content));
  return message;
}

// Tool messages go straight to `out` while everything else is held back until the loop ends. Chat
// expects the tool messages directly after the assistant message that made the calls, so a user
// message must not come between them, even when the text stood before the results in the Anthropic
// message.
void append_user_message(const AnthropicMessage& message, bj::array& out) {
  const bj::storage_ptr& sp = out.storage();
  bj::array images(sp);
  bj::array parts(sp);
  for (auto& block : *message.blocks) {
    if (block_type(block) == "tool_result") {
      out.push_back(tool_message(block, images));
    } else if (auto part = chat_user_part(block, sp)) {
      parts.push_back(std::move(*part));
    }
  }
  // Images out of tool results come before the user's own parts, which keeps them next to the tool
  // messages they belong to. Without such images the parts array is taken over whole.
  if (images.empty()) {
    images = std::move(parts);
  } else {
    for (auto& part : parts) images.push_back(std::move(part));
  }
  // A message that held only tool results without images ends here, with no empty user message
  // after the tool messages.
  if (images.empty()) return;
  bj::object user(sp);
  user.reserve(2);
  user.emplace("role", "user");
  user.emplace("content", plain_text_or_parts(std::move(images), "text"));
  out.push_back(std::move(user));
}

// Sorts the blocks into texts, reasoning and calls, so the order between the kinds is lost, but
// the order within each kind is kept. One message is appended even when no block was usable, which
// keeps the assistant's turn in the history. `message` is const, yet its blocks are reached
// through a pointer and are emptied of their texts here.
ProxyResult<void> append_assistant_message(const AnthropicMessage& message, bj::array& out) {
  const bj::storage_ptr& sp = out.storage();
  bj::array texts(sp);
  bj::array tool_calls(sp);
  std::string reasoning;
  for (auto& block : *message.blocks) {
    auto type = block_type(block);
    if (type == "text") {
      auto t = take_string(block, "text");
      if (t && !t->empty()) texts.push_back(text_part(std::move(*t), sp));
    } else if (type == "thinking") {
      if (auto t = string_member(block, "thinking"); t && !t->empty()) {
        // Several thinking blocks become one text with a blank line between them; their signatures
        // are not carried over.
        if (!reasoning.empty()) reasoning += "\n\n";
        reasoning += *t;
      }
    } else if (type == "tool_use") {
      auto input = tool_use_input(block);
      // This returns before anything of this message is added to `out`; the caller then gives up
      // the whole request.
      if (!input) return std::unexpected(input.error());
      bj::value args = std::move(*input);
      bj::object function(sp);
      function.reserve(2);
      function.emplace("name", string_member(block, "name").value_or(""));
      // Chat carries the arguments as a string of JSON text, not as a nested object.
      function.emplace("arguments", json::canonical_arguments_json(&args));
      bj::object call(sp);
      call.reserve(3);
      call.emplace("id", string_member(block, "id").value_or(""));
      call.emplace("type", "function");
      call.emplace("function", std::move(function));
      tool_calls.push_back(std::move(call));
    }
  }
  bj::object chat(sp);
  chat.reserve(4);
  chat.emplace("role", "assistant");
  // Tool calls without text get a null content, and a message with neither gets an empty string,
  // so the content member is present in each case.
  if (!texts.empty()) chat.emplace("content", plain_text_or_parts(std::move(texts), "text"));
  else if (!tool_calls.empty()) chat.emplace("content", nullptr);
  else chat.emplace("content", "");
  if (!tool_calls.empty()) chat.emplace("tool_calls", std::move(tool_calls));
  append_reasoning_content(chat, reasoning);
  out.push_back(std::move(chat));
  return {};
}

}  // namespace

// Folding the system messages comes first, because both the message list and the system text are
// read from the folded body. Each error return discards the partly built request.
ProxyResult<bj::value> anthropic_to_openai_chat(bj::value body) {
  fold_system_role_messages(body);
  auto messages = read_anthropic_messages(body);
  if (!messages) return std::unexpected(messages.error());
  auto& in = body.get_object();
  auto system = anthropic_system_text(in);
  if (!system) return std::unexpected(system.error());
  // The model name must be looked at before the model is moved into `out` below, since the move
  // leaves nothing to test in the body.
  bool reasoning_model = is_openai_reasoning_model(string_member(body, "model").value_or(""));

  // Built in the request's own storage: its strings move, not copy.
  const bj::storage_ptr sp = body.storage();
  bj::object out(sp);
  out.reserve(8);
  if (auto* model = in.if_contains("model")) out.emplace("model", std::move(*model));
  bj::array chat_messages(sp);
  // The extra place is for the system message. It is only a first estimate, since a user message
  // with several tool results adds more than one entry.
  chat_messages.reserve(messages->size() + 1);
  if (!system->empty()) {
    bj::object message(sp);
    message.reserve(2);
    message.emplace("role", "system");
    message.emplace("content", std::move(*system));
    chat_messages.push_back(std::move(message));
  }
  for (const auto& message : *messages) {
    if (!message.assistant) {
      append_user_message(message, chat_messages);
    } else if (auto added = append_assistant_message(message, chat_messages); !added) {
      return std::unexpected(added.error());
    }
  }
  out.emplace("messages", std::move(chat_messages));
  // Reasoning models take only max_completion_tokens, and no sampling knobs.
  copy_member(in, out, "max_tokens", reasoning_model ? "max_completion_tokens" : "max_tokens");
  if (!reasoning_model) {
    copy_member(in, out, "temperature", "temperature");
    copy_member(in, out, "top_p", "top_p");
  }
  // An empty list is left out instead of being sent as an empty "stop".
  if (const auto* stop = in.if_contains("stop_sequences"); stop && stop->is_array() && !stop->get_array().empty()) {
    out.emplace("stop", *stop);
  }
  copy_member(in, out, "stream", "stream");
  if (reasoning_model) {
    if (auto effort = openai_reasoning_effort(in)) out.emplace("reasoning_effort", *effort);
  }
  add_openai_tools(in, out, OpenAiDialect::Chat);
  // This sees only `out`, so it has to come after "stream" has been copied there.
  ensure_stream_include_usage(out);
  return bj::value(std::move(out));
}

std::optional<std::string_view> chat_finish_reason_to_stop_reason(std::optional<std::string_view> finish_reason) {
  if (!finish_reason) return std::nullopt;
  // A filtered answer ends like an ordinary one, and the client is not told of the filter.
  if (*finish_reason == "stop" || *finish_reason == "content_filter") return "end_turn";
  if (*finish_reason == "length") return "max_tokens";
  if (*finish_reason == "tool_calls" || *finish_reason == "function_call") return "tool_use";
  base::log::warn(kChatTransformTarget, "[Claude/OpenRouter] Unknown finish_reason in response: {}", *finish_reason);
  return "end_turn";
}

// Chat's prompt count includes the cached tokens, while Anthropic's input count does not, so they
// are taken off. A prompt of 1000 with 600 read and 100 created gives an input of 300, with the
// two cache counts listed beside it.
bj::object chat_usage_to_anthropic(const bj::value& usage, bj::storage_ptr sp) {
  const auto* details = member(usage, "prompt_tokens_details");
  auto cache_read = count_member(usage, "cache_read_input_tokens");
  // The fallback applies only when the direct member is missing; a direct count of 0 is kept and
  // the details are not consulted.
  if (!cache_read && details) cache_read = count_member(*details, "cached_tokens");
  auto cache_creation = count_member(usage, "cache_creation_input_tokens");
  if (!cache_creation && details) cache_creation = count_member(*details, "cache_write_tokens");
  std::uint64_t read = cache_read.value_or(0);
  std::uint64_t created = cache_creation.value_or(0);
  std::uint64_t input = saturating_sub(saturating_sub(count_member(usage, "prompt_tokens").value_or(0), read), created);
  bj::object out(std::move(sp));
  out.reserve(4);
  out.emplace("input_tokens", input);
  out.emplace("output_tokens", count_member(usage, "completion_tokens").value_or(0));
  // A cache count of 0 is left out whether it was reported or not, unlike in the Responses usage,
  // which keeps a reported 0.
  if (read != 0) out.emplace("cache_read_input_tokens", read);
  if (created != 0) out.emplace("cache_creation_input_tokens", created);
  return out;
}

namespace {

bj::object tool_use_block(const bj::value& call, std::size_t index, const bj::storage_ptr& sp) {
  const auto* function = member(call, "function");
  auto id = nonempty_string_member(call, "id");
  auto name = function ? nonempty_string_member(*function, "name") : std::nullopt;
  bj::object block(sp);
  block.reserve(4);
  block.emplace("type", "tool_use");
  if (id) block.emplace("id", *id);
  else block.emplace("id", fmt::format("tool_call_{}", index));
  block.emplace("name", name.value_or("unknown_tool"));
  block.emplace("input", tool_input_from_arguments(function ? member(*function, "arguments") : nullptr));
  return block;
}

}  // namespace

ProxyResult<bj::value> openai_chat_response_to_anthropic(bj::value body) {
  auto* choices = member(body, "choices");
  if (!choices || !choices->is_array() || choices->get_array().empty()) {
    return std::unexpected(ProxyError::transform_error("No choices in response"));
  }
  // Only the first choice is used; an Anthropic answer holds a single message.
  auto& choice = choices->get_array().front();
  auto* message = member(choice, "message");
  if (!message) return std::unexpected(ProxyError::transform_error("No message in response choice"));

  // Blocks in the order the streamed form opens them: reasoning, text, tools;
  // built in the answer's storage, so that its texts move in.
  const bj::storage_ptr sp = body.storage();
  bj::array content(sp);
  if (auto reasoning = extract_chat_reasoning_text(*message)) {
    bj::object block(sp);
    block.reserve(2);
    block.emplace("type", "thinking");
    block.emplace("thinking", *reasoning);
    content.push_back(std::move(block));
  }
  // Takes the optional by value and ignores a missing or empty text, so the callers below can pass
  // on whatever they find without checking.
  auto add_text = [&](std::optional<bj::string> text) {
    if (!text || text->empty()) return;
    bj::object block(sp);
    block.reserve(2);
    block.emplace("type", "text");
    block.emplace("text", std::move(*text));
    content.push_back(std::move(block));
  };
  if (auto* c = member(*message, "content"); c && c->is_string()) {
    add_text(std::move(c->get_string()));
  } else if (c && c->is_array()) {
    for (auto& part : c->get_array()) {
      auto type = block_type(part);
      if (type == "text" || type == "output_text") add_text(take_string(part, "text"));
      else if (type == "refusal") add_text(take_string(part, "refusal"));
    }
  }
  // A refusal beside the content is added as a text block after it, so the client sees it as
  // ordinary text.
  add_text(take_string(*message, "refusal"));
  const auto* tool_calls = member(*message, "tool_calls");
  if (tool_calls && tool_calls->is_array()) {
    std::size_t index = 0;
    for (const auto& call : tool_calls->get_array()) {
      if (call.is_object()) content.push_back(tool_use_block(call, index, sp));
      // Entries that are not objects are skipped but still counted, so a made-up id tells the
      // position in the upstream list: a call after one null entry gets "tool_call_1".
      ++index;
    }
  } else if (const auto* legacy = member(*message, "function_call"); legacy && legacy->is_object()) {
    // The legacy form is the function object itself.
    bj::value call = bj::object{{"function", *legacy}};
    // The wrapper holds no id, so a legacy call becomes "tool_call_0".
    content.push_back(tool_use_block(call, 0, sp));
  }

  auto stop_reason = chat_finish_reason_to_stop_reason(string_member(choice, "finish_reason"));
  const auto* usage = member(body, "usage");
  return build_anthropic_message(body, std::move(content), stop_reason,
                                 chat_usage_to_anthropic(usage ? *usage : bj::value(nullptr), sp));
}

}  // namespace velmora::proxy
