/*
 * Translates an Anthropic request into a Responses request, and a whole Responses answer back into
 * an Anthropic message. Responses input is a flat list of items, so each message is walked block
 * by block: texts and images gather into a message item, while calls, call outputs and reasoning
 * stand as items of their own, in the original order. Reasoning makes a round trip: an answer's
 * encrypted item is packed into a block's signature or data, and the next request unpacks it from
 * there.
 */
#include "proxy/providers/transform_responses.hpp"

#include "base/unicode.hpp"
#include "json/canonical.hpp"
#include "json/reader.hpp"
#include "proxy/providers/anthropic_request.hpp"
#include "proxy/providers/items.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/providers/reasoning.hpp"
#include "proxy/providers/responses_usage.hpp"

namespace velmora::proxy {

namespace bj = boost::json;

namespace {

// Parts are built in the storage of the request they come from, so that
// its strings move into them instead of being copied.
bj::object typed_text(std::string_view type, bj::string text, const bj::storage_ptr& sp) {
  bj::object part(sp);
  part.reserve(2);
  part.emplace("type", type);
  part.emplace("text", std::move(text));
  return part;
}

bj::object input_image(std::string url, const bj::storage_ptr& sp) {
  bj::object part(sp);
  part.reserve(3);
  part.emplace("type", "input_image");
  part.emplace("image_url", url);
  part.emplace("detail", "auto");
  return part;
}

// The Responses content part of a user block; nothing for a block the
// Responses input cannot carry.
std::optional<bj::object> responses_user_part(bj::value& block) {
  const bj::storage_ptr& sp = block.storage();
  auto type = block_type(block);
  if (type == "text") {
    // Takes the string out of the block, so a block can be converted only once.
    auto text = take_string(block, "text");
    if (!text || text->empty()) return std::nullopt;
    return typed_text("input_text", std::move(*text), sp);
  }
  if (type == "image") {
    if (auto url = anthropic_source_url(block)) return input_image(std::move(*url), sp);
    return std::nullopt;
  }
  if (type == "document") {
    if (auto text = anthropic_document_text(block)) return typed_text("input_text", bj::string(*text, sp), sp);
    auto url = anthropic_source_url(block);
    if (!url) return std::nullopt;
    // A "data:" URL carries the file itself and goes under "file_data"; any other URL goes under
    // "file_url" as a link.
    bool inline_data = url->starts_with("data:");
    bj::object file(sp);
    file.emplace("type", "input_file");
    file.emplace(inline_data ? "file_data" : "file_url", *url);
    if (auto title = nonempty_string_member(block, "title")) file.emplace("filename", *title);
    return file;
  }
  return std::nullopt;
}

// The output of a tool result: its text as one string, or a list of parts
// when it carries images or failed (the error tag goes first).
bj::value tool_output(bj::value& block) {
  bool failed = false;
  // Only a boolean true marks a failure; an "is_error" of another type is ignored.
  if (const auto* e = member(block, "is_error"); e && e->is_bool()) failed = e->get_bool();
  const bj::storage_ptr& sp = block.storage();
  bj::array parts(sp);
  if (failed) parts.push_back(typed_text("input_text", bj::string(kToolResultErrorTag, sp), sp));
  auto content = take_member(block, "content");
  if (content.is_string()) {
    // A successful string result needs no parts and is returned as it came.
    if (!failed) return content;
    parts.push_back(typed_text("input_text", std::move(content.get_string()), sp));
  } else if (content.is_array()) {
    for (auto& part : content.get_array()) {
      auto type = block_type(part);
      if (type == "text") {
        auto text = take_string(part, "text");
        // A text part without a string text still yields an empty part here, whereas a user block
        // like that is dropped.
        parts.push_back(typed_text("input_text", text ? std::move(*text) : bj::string(sp), sp));
      } else if (type == "image") {
        if (auto url = anthropic_source_url(part)) parts.push_back(input_image(std::move(*url), sp));
      }
    }
  }
  // A failed result stays a list even when the error tag is its only part, so the tag remains a
  // part of its own in front of the tool's text.
  if (failed) return parts;
  return plain_text_or_parts(std::move(parts), "input_text");
}

// Collects the parts of one message item until a block that is an item of
// its own (a call, its output, a reasoning item) or the end of the message
// closes it.
class ItemWriter {
 public:
  // Keeps a reference to the array, which must outlive the writer. The parts use the same storage,
  // so a finished list moves into its item without a deep copy.
  explicit ItemWriter(bj::array& items) : items_(items), parts_(items.storage()) {}

  void part(std::string_view role, bj::object part) {
    // One role covers all pending parts, and the last one given wins, so parts of different roles
    // must not be mixed without a flush between them. The view is kept until the flush; the
    // callers pass literals.
    role_ = role;
    parts_.push_back(std::move(part));
  }
  void item(bj::object item) {
    // Closing the pending message first keeps the order: text, call, text becomes a message, a
    // function_call and a second message.
    flush();
    items_.push_back(std::move(item));
  }
  void flush() {
    // With nothing pending no item is written, so flushing after a call or twice in a row adds no
    // empty message.
    if (parts_.empty()) return;
    bj::object message(items_.storage());
    message.reserve(3);
    message.emplace("type", "message");
    message.emplace("role", role_);
    message.emplace("content", std::move(parts_));
    items_.push_back(std::move(message));
    // The old array was moved into the item, so the next message starts with a fresh one in the
    // same storage.
    parts_ = bj::array(items_.storage());
  }

 private:
  bj::array& items_;
  std::string_view role_;
  bj::array parts_;
};

// Writes one message's blocks through the writer but leaves the last parts pending; the caller has
// to flush. User and assistant messages accept different block types, and a block of a type not
// handled for its role is skipped.
ProxyResult<void> append_message(const AnthropicMessage& message, ItemWriter& writer) {
  for (auto& block : *message.blocks) {
    auto type = block_type(block);
    if (!message.assistant) {
      if (type == "tool_result") {
        bj::object output(block.storage());
        output.reserve(3);
        output.emplace("type", "function_call_output");
        output.emplace("call_id", string_member(block, "tool_use_id").value_or(""));
        output.emplace("output", tool_output(block));
        writer.item(std::move(output));
      } else if (auto part = responses_user_part(block)) {
        writer.part("user", std::move(*part));
      }
      continue;
    }
    if (type == "text") {
      auto text = take_string(block, "text");
      if (text && !text->empty()) writer.part("assistant", typed_text("output_text", std::move(*text), block.storage()));
    } else if (type == "thinking" || type == "redacted_thinking") {
      // Only reasoning that came from a Responses provider can go back to
      // one: the signature carries the item the provider issued.
      auto signature = string_member(block, type == "thinking" ? "signature" : "data");
      // A thinking block without a usable signature is dropped along with its text, and the rest
      // of the message is still sent.
      if (!signature) continue;
      if (auto item = decode_reasoning_item_signature(*signature)) writer.item(std::move(item->get_object()));
    } else if (type == "tool_use") {
      auto input = tool_use_input(block);
      // The error ends the whole conversion; items already written are dropped with the caller's
      // array.
      if (!input) return std::unexpected(input.error());
      bj::value args = std::move(*input);
      bj::object call(block.storage());
      call.reserve(4);
      call.emplace("type", "function_call");
      call.emplace("call_id", string_member(block, "id").value_or(""));
      call.emplace("name", string_member(block, "name").value_or(""));
      call.emplace("arguments", json::canonical_arguments_json(&args));
      writer.item(std::move(call));
    }
  }
  return {};
}

}  // namespace

ProxyResult<bj::array> anthropic_to_responses_input(bj::value& messages) {
  auto list = read_anthropic_message_list(&messages);
  if (!list) return std::unexpected(list.error());
  bj::array items(messages.storage());
  ItemWriter writer(items);
  for (const auto& message : *list) {
    auto added = append_message(message, writer);
    if (!added) return std::unexpected(added.error());
    // Flushing after each message keeps neighbouring messages apart, even two of the same role,
    // and stops one message's parts from going out under the next one's role.
    writer.flush();
  }
  return items;
}

ProxyResult<bj::value> anthropic_to_responses(bj::value body) {
  // This check must stay ahead of get_object below, which requires an object and does not test for
  // one.
  if (!body.is_object()) return std::unexpected(ProxyError::invalid_request("Anthropic request body must be a JSON object"));
  fold_system_role_messages(body);
  auto& in = body.get_object();
  bj::value no_messages;
  auto* messages = in.if_contains("messages");
  // Missing messages are passed on as null, so the list reader judges them like any other unusable
  // value. When both the messages and the system text are bad, the error of the messages is the
  // one returned.
  auto items = anthropic_to_responses_input(messages ? *messages : no_messages);
  if (!items) return std::unexpected(items.error());
  auto system = anthropic_system_text(in);
  if (!system) return std::unexpected(system.error());
  // Has to be read before the model is moved into `out`.
  bool reasoning_model = is_openai_reasoning_model(string_member(body, "model").value_or(""));

  // Built in the request's own storage: its strings move, not copy.
  bj::object out(body.storage());
  out.reserve(10);
  if (auto* model = in.if_contains("model")) out.emplace("model", std::move(*model));
  if (!system->empty()) out.emplace("instructions", std::move(*system));
  out.emplace("input", std::move(*items));
  copy_member(in, out, "max_tokens", "max_output_tokens");
  if (!reasoning_model) {
    copy_member(in, out, "temperature", "temperature");
    copy_member(in, out, "top_p", "top_p");
  }
  copy_member(in, out, "stream", "stream");
  // Nothing is kept upstream: every request carries its whole history, and
  // reasoning comes back encrypted so that the next request can return it.
  out.emplace("store", false);
  if (reasoning_model) {
    // Without an effort neither the summary nor the encrypted reasoning is asked for.
    if (auto effort = openai_reasoning_effort(in)) {
      out.emplace("reasoning", bj::object{{"effort", *effort}, {"summary", "auto"}});
      out.emplace("include", bj::array{"reasoning.encrypted_content"});
    }
  }
  add_openai_tools(in, out, OpenAiDialect::Responses);
  return bj::value(std::move(out));
}

namespace {

// The upstream's own explanation of a failed response: a non-blank message
// inside its error, else its own non-blank message or error text.
std::string failure_detail(const bj::value& response, std::string_view fallback) {
  // Text of white space only counts as missing, so the search goes on: an error message of " "
  // beside a top-level message "quota exceeded" reports the latter.
  auto usable = [](std::optional<std::string_view> s) { return s && !base::trim(*s).empty(); };
  if (const auto* error = member(response, "error")) {
    if (auto m = string_member(*error, "message"); usable(m)) return std::string(*m);
  }
  if (auto m = string_member(response, "message"); usable(m)) return std::string(*m);
  if (auto m = string_member(response, "error"); usable(m)) return std::string(*m);
  return std::string(fallback);
}

// Adds the blocks of one output item to `content`. One message item may give several blocks, and
// an item of a type not handled here gives none.
void append_output_item(bj::value& item, bj::array& content, bool& saw_tool_use) {
  auto type = string_member(item, "type").value_or("");
  if (type == "message") {
    auto* parts = member(item, "content");
    if (!parts || !parts->is_array()) return;
    for (auto& part : parts->get_array()) {
      auto part_type = string_member(part, "type").value_or("");
      std::optional<bj::string> text;
      if (part_type == "output_text") text = take_string(part, "text");
      else if (part_type == "refusal") text = take_string(part, "refusal");
      if (text && !text->empty()) content.push_back(typed_text("text", std::move(*text), content.storage()));
    }
  } else if (type == "reasoning") {
    // Encrypted content decides whether the item can be returned later, and the summary decides
    // whether there is anything to show. With both, the thinking block carries the item as its
    // signature; encrypted content alone becomes redacted_thinking; a summary alone becomes
    // unsigned thinking, which append_message will not send back. With neither, nothing is added.
    bool encrypted = nonempty_string_member(item, "encrypted_content").has_value();
    std::string summary = extract_reasoning_summary_text(item);
    if (encrypted && !summary.empty()) {
      content.push_back(bj::object{{"type", "thinking"},
                                   {"thinking", std::move(summary)},
                                   {"signature", *encode_reasoning_item_signature(item)}});
    } else if (encrypted) {
      content.push_back(bj::object{{"type", "redacted_thinking"}, {"data", *encode_reasoning_item_signature(item)}});
    } else if (!summary.empty()) {
      content.push_back(bj::object{{"type", "thinking"}, {"thinking", std::move(summary)}});
    }
  } else if (type == "function_call") {
    // Noted for the whole answer, since a "completed" status alone cannot tell a tool call from a
    // finished turn.
    saw_tool_use = true;
    // The same "Read" repair as the streamed answer gets.
    auto name = string_member(item, "name").value_or("");
    content.push_back(bj::object{{"type", "tool_use"},
                                 {"id", string_member(item, "call_id").value_or("")},
                                 {"name", name},
                                 {"input", fix_read_tool_input(name, tool_input_from_arguments(member(item, "arguments")))}});
  }
}

}  // namespace

ProxyResult<bj::value> responses_response_to_anthropic(bj::value response) {
  // A view into `response`, still used for the stop reason after the output has been converted.
  // That works because the conversion takes strings only out of the output items.
  auto status = string_member(response, "status");
  if (status == std::optional<std::string_view>("cancelled")) {
    return std::unexpected(ProxyError::transform_error("Responses upstream cancelled the response: " +
                                                       failure_detail(response, "response generation was cancelled")));
  }
  if (status == std::optional<std::string_view>("failed")) {
    return std::unexpected(ProxyError::transform_error("Responses upstream failed: " +
                                                       failure_detail(response, "response generation failed")));
  }
  // A null error is the normal form of a successful answer, so only another value counts as a
  // failure. The status checks come first to give their more exact messages.
  if (const auto* error = member(response, "error"); error && !error->is_null()) {
    return std::unexpected(ProxyError::transform_error("Responses upstream returned an error envelope: " +
                                                       failure_detail(response, "unknown upstream error")));
  }
  auto* output = member(response, "output");
  // An empty output list is accepted and gives a message without content; only a missing or
  // wrongly typed one fails.
  if (!output || !output->is_array()) return std::unexpected(ProxyError::transform_error("No output in response"));

  bj::array content;
  bool saw_tool_use = false;
  for (auto& item : output->get_array()) append_output_item(item, content, saw_tool_use);

  std::optional<std::string_view> reason;
  if (const auto* details = member(response, "incomplete_details")) reason = string_member(*details, "reason");
  // Must follow the loop over the output, which sets `saw_tool_use`.
  auto stop_reason = responses_status_to_stop_reason(status, saw_tool_use, reason);
  const auto* usage = member(response, "usage");
  // A missing usage is passed on as an empty object, which gives zero counts and the logged
  // warning.
  return build_anthropic_message(response, std::move(content), stop_reason,
                                 responses_usage_to_anthropic(usage ? *usage : bj::value(bj::object{})));
}

}  // namespace velmora::proxy
