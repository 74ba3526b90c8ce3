// Responses request -> Anthropic Messages request: input items into
// messages, images and files into blocks, the repair of tool-call pairs and
// the choice of thinking.

#include <algorithm>
#include <set>
#include <vector>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "json/canonical.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/providers/codex_anthropic.hpp"
#include "proxy/providers/items.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/providers/reasoning.hpp"
#include "proxy/providers/transform_responses.hpp"

namespace velmora::proxy {

namespace bj = boost::json;

namespace {

// Builds a Messages API request out of a Responses request, with responses_to_anthropic driving
// the work. Input items are folded one by one into a growing message list, where an item joins the
// last message if the role matches and opens a new one otherwise. The finished list is then
// repaired so that calls and results pair up, and only after that is it asked whether thinking can
// be replayed, because the repair may remove turns. Thinking settles which sampling fields are
// sent, and a forced tool choice may still revoke it at the end.
constexpr std::string_view kCodexAnthropicTarget = "zembra_lib::proxy::providers::transform_codex_anthropic";

bool blank_text(std::string_view text) { return base::trim(text).empty(); }

bool has_role(const bj::value& message, std::string_view role) { return string_member(message, "role") == role; }

bj::object anthropic_text_block(std::string_view text) {
  bj::object block;
  block.emplace("type", "text");
  block.emplace("text", text);
  return block;
}

// ---- images and files ----

struct DataUrl {
  // Both views point into the URL text given to split_data_url, so that text must outlive them.
  // The block builders copy them into JSON strings.
  std::string_view media_type;
  std::string_view data;
};

// "data:{header},{data}"; the media type is the header up to its first ";".
std::optional<DataUrl> split_data_url(std::string_view url) {
  // For "data:image/png;base64,AAAA" the header is "image/png;base64", which gives the media type
  // "image/png" and the data "AAAA". With no ";" in the header, find returns npos and substr keeps
  // the whole header. A URL without a comma yields nothing.
  if (!url.starts_with("data:")) return std::nullopt;
  std::string_view rest = url.substr(5);
  auto comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view header = rest.substr(0, comma);
  return DataUrl{header.substr(0, header.find(';')), rest.substr(comma + 1)};
}

bool is_web_url(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

bj::object base64_source(const DataUrl& url) {
  bj::object source;
  source.emplace("type", "base64");
  source.emplace("media_type", url.media_type);
  source.emplace("data", url.data);
  return source;
}

bj::object url_source(std::string_view url) { return bj::object{{"type", "url"}, {"url", url}}; }

bj::object media_block(std::string_view type, bj::object source) {
  bj::object block;
  block.emplace("type", type);
  block.emplace("source", std::move(source));
  return block;
}

// ---- input items ----

std::string tool_use_block_id(const bj::value& item) {
  // The call_id comes first because add_tool_result writes that same member into tool_use_id, and
  // repair_tool_pairs matches the two by text.
  if (auto s = string_member(item, "call_id")) return std::string(*s);
  if (auto s = string_member(item, "id")) return std::string(*s);
  return {};
}

bj::object codex_tool_use_block(std::string id, std::string name, bj::value input) {
  bj::object block;
  block.emplace("type", "tool_use");
  block.emplace("id", std::move(id));
  block.emplace("name", std::move(name));
  block.emplace("input", std::move(input));
  return block;
}

ProxyResult<bj::object> tool_call_block(std::string_view type, bj::value& item, const CodexToolIndex& tools) {
  // The id is copied out before the branches below start moving members out of the item. The item
  // must be an object; responses_input_to_anthropic_messages skips the others before it gets here.
  std::string id = tool_use_block_id(item);
  auto& o = item.get_object();
  if (type == "function_call") {
    std::string_view name = string_member(item, "name").value_or("");
    std::string upstream = upstream_tool_name(tools, name, string_member(item, "namespace"));
    std::string_view arguments = string_member(item, "arguments").value_or("");
    // Absent or blank arguments stay an empty object, since a call without parameters is valid.
    // Text that fails to parse, or that parses to something other than an object such as "[1]",
    // ends the whole conversion with an invalid-request error.
    bj::value input = bj::object{};
    if (!blank_text(arguments)) {
      auto parsed = json::parse(arguments);
      if (!parsed) {
        return std::unexpected(ProxyError::invalid_request(
            fmt::format("Invalid function_call arguments for '{}': {}", name, parsed.error().to_string())));
      }
      if (!parsed->is_object()) {
        return std::unexpected(
            ProxyError::invalid_request(fmt::format("Function call arguments for '{}' must be a JSON object", name)));
      }
      input = std::move(*parsed);
    }
    // The fix is given the name as the item spells it, while the block itself carries the upstream
    // name that the tool index resolved.
    input = fix_read_tool_input(name, std::move(input));
    return codex_tool_use_block(std::move(id), std::move(upstream), std::move(input));
  }
  if (type == "custom_tool_call") {
    std::string name(string_member(item, "name").value_or(""));
    bj::value text = "";
    if (auto* i = o.if_contains("input")) text = std::move(*i);
    // A tool_use input has to be an object, so the free-form value is wrapped: the text "ls"
    // becomes {"input":"ls"}.
    return codex_tool_use_block(std::move(id), std::move(name), bj::object{{"input", std::move(text)}});
  }
  // Call types other than the two above end here under the fixed name tool_search. Arguments are
  // taken only when they are already an object; otherwise the input is empty.
  bj::value input = bj::object{};
  if (auto* arguments = o.if_contains("arguments"); arguments && arguments->is_object()) input = std::move(*arguments);
  return codex_tool_use_block(std::move(id), "tool_search", std::move(input));
}

// The content of a tool_result and whether the output marks an error.
std::pair<bj::value, bool> tool_result_content(bj::value& item) {
  auto& o = item.get_object();
  auto* output = o.if_contains("output");
  // With no output member the whole item becomes the result as canonical JSON text, so the call
  // still gets an answer. An output that is neither string nor array is turned into text the same
  // way below.
  if (!output) return {bj::string(json::canonical_json_text(item)), false};
  if (output->is_string()) return {std::move(*output), false};
  auto* parts = output->if_array();
  if (!parts) return {bj::string(json::canonical_json_text(*output)), false};
  bool failed = false;
  bj::array blocks;
  for (auto& part : *parts) {
    auto type = string_member(part, "type");
    if (type == "input_text" || type == "output_text") {
      auto text = string_member(part, "text");
      if (!text) continue;
      // A text part equal to the tag is a marker, not content: it sets the error flag and is left
      // out of the blocks.
      if (*text == kToolResultErrorTag) {
        failed = true;
        continue;
      }
      blocks.push_back(anthropic_text_block(*text));
      continue;
    }
    std::optional<bj::object> block;
    if (type == "input_image") block = responses_image_to_anthropic(part);
    else if (type == "input_file") block = responses_file_to_anthropic(part);
    // A part of another type, or an image or file that could not be converted, is kept as JSON
    // text here. In add_message_item the same part would be dropped.
    if (block) blocks.push_back(std::move(*block));
    else blocks.push_back(anthropic_text_block(json::canonical_json_text(part)));
  }
  return {std::move(blocks), failed};
}

// Counts the blocks at the front of a content list that pass the test.
template <class Test>
std::size_t leading_blocks(const bj::array& content, Test test) {
  // The count doubles as an insert position: it is the index just behind the leading run, or 0
  // when the first block fails the test.
  std::size_t n = 0;
  while (n < content.size() && test(string_member(content[n], "type"))) ++n;
  return n;
}

// The content list of the last message when it has this role.
bj::array* last_content_with_role(bj::array& messages, std::string_view role) {
  // The pointer refers into the messages array, so it is good only until messages are added or
  // removed. Null tells the caller to open a new message.
  if (messages.empty() || !has_role(messages.back(), role)) return nullptr;
  auto* content = member(messages.back(), "content");
  return content ? content->if_array() : nullptr;
}

// The content is computed first, as tool_result_content may move the output out of the item. The
// result then joins the last user message or opens a new one right behind the assistant turn it
// answers.
void add_tool_result(bj::array& messages, bj::value& item) {
  std::string id(string_member(item, "call_id").value_or(""));
  auto [content, failed] = tool_result_content(item);
  bj::object block;
  block.emplace("type", "tool_result");
  block.emplace("tool_use_id", std::move(id));
  block.emplace("content", std::move(content));
  if (failed) block.emplace("is_error", true);
  if (auto* user = last_content_with_role(messages, "user")) {
    // The Messages API wants tool results ahead of other content in a user turn. With [result a,
    // text] the count is 1, so result b goes in between and gives [result a, result b, text].
    auto at = leading_blocks(*user, [](auto type) { return type == "tool_result"; });
    user->insert(user->begin() + static_cast<std::ptrdiff_t>(at), std::move(block));
    return;
  }
  bj::object message;
  message.emplace("role", "user");
  message.emplace("content", bj::array{std::move(block)});
  messages.push_back(std::move(message));
}

// Only envelopes that carry this module's prefix and still decode are restored. Reasoning items of
// another origin are skipped without an error, because their content could not be replayed as an
// Anthropic block.
void add_reasoning_block(bj::array& messages, const bj::value& item) {
  auto envelope = string_member(item, "encrypted_content");
  if (!envelope || !envelope->starts_with(kAnthropicThinkingPrefix)) return;
  auto block = decode_thinking_signature(*envelope);
  if (!block) return;
  if (auto* assistant = last_content_with_role(messages, "assistant")) {
    // Thinking has to lead the assistant turn, so a restored block goes behind the thinking
    // already there and before text or tool calls: [thinking 1, text] becomes [thinking 1,
    // thinking 2, text].
    auto at = leading_blocks(*assistant, [](auto type) { return type == "thinking" || type == "redacted_thinking"; });
    assistant->insert(assistant->begin() + static_cast<std::ptrdiff_t>(at), std::move(*block));
    return;
  }
  push_content_block(messages, "assistant", std::move(*block));
}

void add_message_item(bj::array& messages, bj::value& item) {
  auto role_text = string_member(item, "role");
  // These roles have no place in the message list here; system_prompt collects their text into the
  // system field instead. Any other role except assistant, including a missing one, counts as
  // user.
  if (role_text == "system" || role_text == "developer") return;
  std::string_view role = role_text == "assistant" ? "assistant" : "user";
  auto* content = member(item, "content");
  if (!content) return;
  if (content->is_string()) {
    // Blank text is skipped because the Messages API rejects empty text blocks. Skipping it also
    // avoids opening a message that would hold nothing else.
    if (!blank_text(content->get_string())) push_content_block(messages, role, anthropic_text_block(content->get_string()));
    return;
  }
  auto* parts = content->if_array();
  if (!parts) return;
  for (auto& part : *parts) {
    auto type = string_member(part, "type");
    if (!type) continue;
    if (*type == "input_text" || *type == "output_text" || *type == "refusal") {
      auto text = string_member(part, *type == "refusal" ? "refusal" : "text");
      if (text && !blank_text(*text)) push_content_block(messages, role, anthropic_text_block(*text));
    } else if (*type == "input_image") {
      if (auto block = responses_image_to_anthropic(part)) push_content_block(messages, role, std::move(*block));
    } else if (*type == "input_file") {
      if (auto block = responses_file_to_anthropic(part)) push_content_block(messages, role, std::move(*block));
    }
  }
}

// ---- the request ----

// The effort texts Codex sends, with their thinking budget and adaptive
// level; the off texts disable thinking.
struct EffortRow {
  std::string_view effort;
  std::uint64_t budget;
  std::string_view adaptive_level;
};
// Several texts share a row's values: "minimal" equals "low", and "xhigh" equals "max". The off
// texts are deliberately absent, so a lookup with them finds no row.
constexpr EffortRow kEffortRows[] = {
    {"minimal", 2048, "low"}, {"low", 2048, "low"},     {"medium", 8192, "medium"},
    {"high", 16384, "high"},  {"xhigh", 24576, "max"}, {"max", 24576, "max"},
};

// Null means an empty, unknown or off effort; the caller then works with no level and a budget of
// 0. A returned pointer refers to the static table and stays valid.
const EffortRow* effort_row(std::string_view effort) {
  for (const auto& row : kEffortRows) {
    if (row.effort == effort) return &row;
  }
  return nullptr;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::ranges::any_of(needles, [&](auto n) { return text.find(n) != std::string_view::npos; });
}

// Duplicates are kept, and a block without the member adds an empty string instead of being
// skipped. pairs_complete depends on both: it compares sizes to find repeats and rejects the empty
// id.
std::vector<std::string> content_block_values(const bj::value& message, std::string_view block_type,
                                              std::string_view name) {
  std::vector<std::string> out;
  const auto* content = member(message, "content");
  if (!content || !content->is_array()) return out;
  for (const auto& block : content->get_array()) {
    if (!block.is_object() || string_member(block, "type") != block_type) continue;
    out.emplace_back(string_member(block, name).value_or(""));
  }
  return out;
}

// Only an empty content array counts as no content. A missing content member or a string, even an
// empty one, passes as content.
bool message_has_content(const bj::value& message) {
  const auto* content = member(message, "content");
  return !(content && content->is_array() && content->get_array().empty());
}

void strip_tool_result_blocks(bj::value& message) {
  if (auto* content = member(message, "content"); content && content->is_array()) {
    remove_tool_result_blocks(content->get_array());
  }
}

void drop_empty_content_messages(bj::array& messages) {
  auto end = std::remove_if(messages.begin(), messages.end(), [](const bj::value& m) { return !message_has_content(m); });
  messages.erase(end, messages.end());
}

// A complete set of calls and results: no empty id, no repeated id, and the
// same ids on both sides.
bool pairs_complete(const std::vector<std::string>& calls, const std::vector<std::string>& results) {
  // Comparing set size with list size reveals repeats: calls ["a","a"] make a set of 1 against a
  // list of 2 and fail. Two empty lists would pass, but repair_tool_pairs calls this only when
  // there is at least one call. The sets hold views into the two vectors.
  std::set<std::string_view> call_set(calls.begin(), calls.end());
  std::set<std::string_view> result_set(results.begin(), results.end());
  if (call_set.size() != calls.size() || result_set.size() != results.size()) return false;
  if (call_set.contains("") || result_set.contains("")) return false;
  return call_set == result_set;
}

// A tool_result survives only in the user message that directly answers a
// complete set of calls; a call without its results is left out with its
// whole assistant turn.
bj::array repair_tool_pairs(bj::array messages) {
  // Take an assistant turn with calls a and b, followed by a user turn with result a and a text.
  // The ids differ, so the assistant turn goes, result a is stripped and the user turn survives
  // with its text alone. This may leave two user messages next to each other. Messages are moved
  // out of the input list, so each index is visited at most once.
  bj::array out;
  out.reserve(messages.size());
  std::size_t i = 0;
  while (i < messages.size()) {
    auto& message = messages[i];
    if (message.is_object() && has_role(message, "assistant")) {
      auto calls = content_block_values(message, "tool_use", "id");
      if (!calls.empty()) {
        bj::value* partner = nullptr;
        if (i + 1 < messages.size() && messages[i + 1].is_object() && has_role(messages[i + 1], "user")) {
          partner = &messages[i + 1];
        }
        std::vector<std::string> results;
        if (partner) results = content_block_values(*partner, "tool_result", "tool_use_id");
        if (partner && pairs_complete(calls, results)) {
          out.push_back(std::move(message));
          out.push_back(std::move(*partner));
          // Both messages are consumed together. Stepping by one would bring the partner to the
          // user branch below, which strips its results.
          i += 2;
        } else if (partner) {
          strip_tool_result_blocks(*partner);
          if (message_has_content(*partner)) out.push_back(std::move(*partner));
          i += 2;
        } else {
          // Nothing after this turn answers it, so only the turn itself is skipped; the next
          // message is examined on its own.
          i += 1;
        }
        continue;
      }
    }
    if (message.is_object() && has_role(message, "user")) {
      // A user message that reaches this point was not taken as the partner of a calling turn, so
      // its tool results answer nothing. Any other content in it is kept, and the message goes
      // only if none is left.
      strip_tool_result_blocks(message);
      if (!message_has_content(message)) {
        ++i;
        continue;
      }
    }
    out.push_back(std::move(message));
    ++i;
  }
  return out;
}

// The Messages API refuses a final assistant turn that ends in whitespace, so "Done. " becomes
// "Done.". Only the last block is looked at, and only when it is text. A blank one is removed,
// which can leave the content empty for the caller to clean up.
void trim_final_assistant_text(bj::array& messages) {
  if (messages.empty() || !has_role(messages.back(), "assistant")) return;
  auto* content = member(messages.back(), "content");
  if (!content || !content->is_array() || content->get_array().empty()) return;
  auto& blocks = content->get_array();
  auto& last = blocks.back();
  auto text = string_member(last, "text");
  if (string_member(last, "type") != "text" || !text) return;
  std::string_view trimmed = base::trim_end(*text);
  // The trimmed view points into the very string being replaced; building the bj::string first
  // takes a copy before the old text is released.
  if (trimmed.empty()) blocks.pop_back();
  else if (trimmed.size() != text->size()) last.get_object().insert_or_assign("text", bj::string(trimmed));
}

// The ids are views into the blocks, so the set must not outlive them or survive a change to them.
std::set<std::string_view> tool_use_id_set(const bj::array& blocks) {
  std::set<std::string_view> ids;
  for (const auto& block : blocks) {
    if (string_member(block, "type") != "tool_use") continue;
    if (auto id = string_member(block, "id")) ids.insert(*id);
  }
  return ids;
}

// Whether the history lets signed thinking be replayed: the last user turn
// answers tool calls of an assistant turn that holds a thinking block.
bool thinking_replayable(const bj::array& messages) {
  // A history that ends with an assistant turn is not replayable. The answer is used to choose the
  // thinking mode, so it must be computed from the messages exactly as they will be sent.
  if (messages.empty() || !messages.back().is_object() || !has_role(messages.back(), "user")) return false;
  std::vector<std::string_view> ids;
  if (const auto* content = member(messages.back(), "content"); content && content->is_array()) {
    for (const auto& block : content->get_array()) {
      if (string_member(block, "type") != "tool_result") continue;
      auto id = string_member(block, "tool_use_id");
      if (!id || id->empty()) return false;
      ids.push_back(*id);
    }
  }
  // A last user turn without tool results starts a fresh exchange, and no earlier thinking is
  // needed for it.
  if (ids.empty()) return true;
  // With a single message this picks that same user message, which then fails the assistant test
  // below. Results without a turn before them therefore give false and never index out of range.
  const auto& previous = messages.size() >= 2 ? messages[messages.size() - 2] : messages.front();
  if (!previous.is_object() || !has_role(previous, "assistant")) return false;
  const auto* content = member(previous, "content");
  if (!content || !content->is_array() || content->get_array().empty()) return false;
  const auto& blocks = content->get_array();
  bool has_thinking = std::ranges::any_of(blocks, [](const bj::value& b) {
    auto type = string_member(b, "type");
    return type == "thinking" || type == "redacted_thinking";
  });
  if (!has_thinking) return false;
  auto known = tool_use_id_set(blocks);
  // Each result must name a call of the previous turn. Calls left without a result are not checked
  // here, since repair_tool_pairs has already removed such turns.
  return std::ranges::all_of(ids, [&](auto id) { return known.contains(id); });
}

std::optional<std::string> developer_part_text(const bj::value& part) {
  auto type = string_member(part, "type");
  if (type != "text" && type != "input_text" && type != "output_text") return std::nullopt;
  auto text = string_member(part, "text");
  if (!text || blank_text(*text)) return std::nullopt;
  return std::string(base::trim(*text));
}

// Top-level instructions come first, then developer and system messages in input order, each text
// trimmed and blank ones skipped. Instructions "A" and a developer message with parts "B" and "C"
// give A, B and C separated by blank lines. The request is only read.
std::string system_prompt(const bj::object& request) {
  std::vector<std::string> texts;
  if (auto* instructions = request.if_contains("instructions"); instructions && instructions->is_string()) {
    std::string_view trimmed = base::trim(instructions->get_string());
    if (!trimmed.empty()) texts.emplace_back(trimmed);
  }
  if (const auto* input = request.if_contains("input"); input && input->is_array()) {
    for (const auto& item : input->get_array()) {
      if (!item.is_object() || (!has_role(item, "developer") && !has_role(item, "system"))) continue;
      const auto* content = member(item, "content");
      if (!content) continue;
      if (content->is_array()) {
        for (const auto& part : content->get_array()) {
          if (auto text = developer_part_text(part)) texts.push_back(std::move(*text));
        }
      } else if (content->is_string() && !blank_text(content->get_string())) {
        texts.emplace_back(base::trim(content->get_string()));
      }
    }
  }
  std::string joined;
  for (const auto& text : texts) {
    if (!joined.empty()) joined += "\n\n";
    joined += text;
  }
  return joined;
}

// Takes the nested chat form, where name and parameters sit under "function", and flattens it. A
// definition without a usable name yields nothing, and the caller leaves that tool out.
std::optional<bj::object> chat_tool_to_anthropic_tool(const bj::value& definition) {
  const auto* function = member(definition, "function");
  if (!function || !function->is_object()) return std::nullopt;
  auto name = string_member(*function, "name");
  if (!name || blank_text(*name)) return std::nullopt;
  bj::object tool;
  tool.emplace("name", base::trim(*name));
  const auto* parameters = member(*function, "parameters");
  if (parameters && parameters->is_object() && !parameters->get_object().empty()) {
    tool.emplace("input_schema", *parameters);
  } else {
    // The input_schema is mandatory for an Anthropic tool, so missing, empty or non-object
    // parameters are replaced by a schema of an object without properties.
    tool.emplace("input_schema", bj::object{{"type", "object"}, {"properties", bj::object{}}});
  }
  if (const auto* description = member(*function, "description"); description && description->is_string()) {
    tool.emplace("description", *description);
  }
  if (const auto* strict = member(*function, "strict"); strict && strict->is_bool()) tool.emplace("strict", *strict);
  return tool;
}

bj::object tool_name_choice(std::string name) {
  bj::object choice;
  choice.emplace("type", "tool");
  choice.emplace("name", std::move(name));
  return choice;
}

// The string "required" becomes "any", "none" stays, and other strings fall back to "auto", as do
// objects of an unknown type. Function names go through the same index lookup as in
// tool_call_block, so the choice, the history and the tools agree on one name.
bj::object codex_anthropic_tool_choice(const bj::value& choice, const CodexToolIndex& tools) {
  if (const auto* s = choice.if_string()) {
    if (*s == "required") return bj::object{{"type", "any"}};
    if (*s == "none") return bj::object{{"type", "none"}};
    return bj::object{{"type", "auto"}};
  }
  auto type = string_member(choice, "type");
  if (type == "function") {
    return tool_name_choice(
        upstream_tool_name(tools, string_member(choice, "name").value_or(""), string_member(choice, "namespace")));
  }
  if (type == "custom") return tool_name_choice(std::string(string_member(choice, "name").value_or("")));
  if (type == "tool_search") return tool_name_choice("tool_search");
  return bj::object{{"type", "auto"}};
}

// None leaves the thinking field out and so keeps the model's default, whereas Disabled sends an
// explicit "disabled". Enabled is the form with a token budget; Adaptive has no budget and may
// carry an effort level.
enum class Thinking { None, Disabled, Adaptive, Enabled };

}  // namespace

// ---- images and files ----

std::optional<bj::object> responses_image_to_anthropic(const bj::value& part) {
  // The image_url may be the URL itself or an object holding it under "url". Data URLs become
  // inline base64 and http(s) URLs are passed on as links; any other scheme, or a data URL without
  // a comma, yields nothing.
  const auto* image_url = member(part, "image_url");
  if (!image_url) return std::nullopt;
  std::optional<std::string_view> url;
  if (image_url->is_string()) url = image_url->get_string();
  else url = string_member(*image_url, "url");
  if (!url || url->empty()) return std::nullopt;
  if (url->starts_with("data:")) {
    auto data = split_data_url(*url);
    if (!data) return std::nullopt;
    return media_block("image", base64_source(*data));
  }
  if (is_web_url(*url)) return media_block("image", url_source(*url));
  return std::nullopt;
}

std::optional<bj::object> responses_file_to_anthropic(const bj::value& part) {
  if (!part.is_object()) return std::nullopt;
  auto title = nonempty_string_member(part, "filename");
  std::optional<bj::object> block;
  // A web URL wins over inline data. A file_url with another scheme does not end the attempt: the
  // else branch still tries file_data, which must be a data URL with a non-empty payload.
  if (auto url = string_member(part, "file_url"); url && is_web_url(*url)) {
    block = media_block("document", url_source(*url));
  } else if (auto file_data = string_member(part, "file_data")) {
    auto data = split_data_url(*file_data);
    if (data && !data->data.empty()) block = media_block("document", base64_source(*data));
  }
  if (block && title) block->emplace("title", *title);
  return block;
}

// ---- thinking envelope ----

namespace {

// The API accepts past thinking only with its signature, and redacted thinking only with its data.
// Both the encoder and the decoder apply this test, so an envelope never yields a block that
// cannot be sent back.
bool replayable_thinking_block(const bj::value& block) {
  auto type = string_member(block, "type");
  if (type == "thinking") return nonempty_string_member(block, "signature").has_value();
  if (type == "redacted_thinking") return nonempty_string_member(block, "data").has_value();
  return false;
}

}  // namespace

// The complete block is serialized, not just its signature, because the client returns the
// envelope as opaque text and the block must be rebuilt from it alone. decode_thinking_signature
// reverses the steps: prefix, unpadded base64url, JSON.
std::optional<std::string> encode_thinking_signature(const bj::value& block) {
  if (!replayable_thinking_block(block)) return std::nullopt;
  std::string out(kAnthropicThinkingPrefix);
  out += base::base64url_encode_unpadded(json::write_compact(block));
  return out;
}

std::optional<bj::value> decode_thinking_signature(std::string_view text) {
  if (!text.starts_with(kAnthropicThinkingPrefix)) return std::nullopt;
  auto bytes = base::base64url_decode_unpadded(text.substr(kAnthropicThinkingPrefix.size()));
  if (!bytes) return std::nullopt;
  auto block = json::parse(*bytes);
  if (!block || !replayable_thinking_block(*block)) return std::nullopt;
  return std::move(*block);
}

// ---- input items ----

void push_content_block(bj::array& messages, std::string_view role, bj::value block) {
  // Merging by role keeps what belongs to one turn together: an assistant text followed by two
  // function calls becomes one assistant message with three blocks, so parallel calls can be
  // answered by a single user turn.
  if (auto* content = last_content_with_role(messages, role)) {
    content->push_back(std::move(block));
    return;
  }
  bj::object message;
  message.emplace("role", role);
  message.emplace("content", bj::array{std::move(block)});
  messages.push_back(std::move(message));
}

ProxyResult<bj::array> responses_input_to_anthropic_messages(bj::array items, const CodexToolIndex& tools) {
  bj::array messages;
  for (auto& item : items) {
    if (!item.is_object()) continue;
    const auto* type_value = member(item, "type");
    // An item without a string type is treated as a message, the short form that has only role and
    // content.
    std::string type = type_value && type_value->is_string() ? std::string(type_value->get_string()) : "message";
    if (type == "reasoning") {
      add_reasoning_block(messages, item);
    } else if (type == "input_text") {
      auto text = string_member(item, "text");
      if (text && !blank_text(*text)) push_content_block(messages, "user", anthropic_text_block(*text));
    } else if (type == "input_image") {
      if (auto block = responses_image_to_anthropic(item)) push_content_block(messages, "user", std::move(*block));
    } else if (is_tool_call_item_type(type)) {
      // An incomplete call may hold cut-off arguments that would fail to parse and reject the
      // request, so it is dropped with a warning. An output recorded for it then matches no call,
      // which repair_tool_pairs handles.
      if (string_member(item, "status") == "incomplete") {
        if (base::log::enabled(base::log::Level::Warn)) {
          base::log::warn(kCodexAnthropicTarget, "[Codex/Anthropic] Dropping incomplete historical tool call: type={}, call_id={}",
                          type, tool_use_block_id(item));
        }
        continue;
      }
      auto block = tool_call_block(type, item, tools);
      if (!block) return std::unexpected(std::move(block.error()));
      push_content_block(messages, "assistant", std::move(*block));
    } else if (is_tool_output_item_type(type)) {
      add_tool_result(messages, item);
    } else {
      // Types not handled above also land here. add_message_item ignores an item that has no
      // string or array content, so unknown items without content vanish quietly.
      add_message_item(messages, item);
    }
  }
  return messages;
}

// ---- the request ----

ProxyResult<bj::value> responses_to_anthropic(bj::value request, std::uint64_t default_max_tokens) {
  auto tools = index_request_tools(request);
  // Stands in for a request that is not an object: the lookups find nothing, the message list
  // stays empty, and the call ends in the empty-messages error.
  bj::object empty;
  auto& o = request.is_object() ? request.get_object() : empty;
  bj::object result;

  std::string model(string_member(request, "model").value_or(""));
  if (string_member(request, "model")) result.emplace("model", model);
  // This must come before the input is converted, because the conversion moves the items that also
  // hold the developer and system texts.
  if (auto system = system_prompt(o); !system.empty()) result.emplace("system", std::move(system));

  bj::array messages;
  if (auto* input = o.if_contains("input")) {
    if (input->is_string()) {
      if (!blank_text(input->get_string())) {
        bj::object message;
        message.emplace("role", "user");
        message.emplace("content", bj::array{anthropic_text_block(input->get_string())});
        messages.push_back(std::move(message));
      }
    } else if (auto* items = input->if_array()) {
      auto converted = responses_input_to_anthropic_messages(std::move(*items), tools);
      if (!converted) return std::unexpected(std::move(converted.error()));
      messages = std::move(*converted);
    }
  }

  // The repair can remove the whole history, for example a lone assistant call without a result,
  // so the emptiness check has to follow it.
  messages = repair_tool_pairs(std::move(messages));
  drop_empty_content_messages(messages);
  if (messages.empty()) return std::unexpected(ProxyError::invalid_request("cannot convert Codex request: empty messages"));
  // A history that starts with an assistant turn gets a short user message in front, so that the
  // list opens with the user role.
  if (!messages.front().is_object() || !has_role(messages.front(), "user")) {
    bj::object opener;
    opener.emplace("role", "user");
    opener.emplace("content", bj::array{anthropic_text_block("(continuing the conversation)")});
    messages.insert(messages.begin(), std::move(opener));
  }
  trim_final_assistant_text(messages);
  drop_empty_content_messages(messages);
  // Judged on the final list, after repair and trimming, and before the list is moved into the
  // result.
  bool replayable = thinking_replayable(messages);
  result.emplace("messages", std::move(messages));

  // Thinking: the first rule that applies decides.
  std::string effort;
  if (const auto* reasoning = o.if_contains("reasoning")) {
    if (auto e = string_member(*reasoning, "effort")) effort = base::ascii_lowercase(base::trim(*e));
  }
  std::string family = normalize_model_for_family(model);
  bool adaptive_model = is_adaptive_thinking_model(model);
  bool adaptive_only = contains_any(family, {"fable-5", "mythos-5", "mythos-preview", "sonnet-5"});
  bool required = contains_any(family, {"fable-5", "mythos-5"});
  bool disables = effort == "off" || effort == "disabled" || effort == "none";
  const auto* row = effort_row(effort);
  std::optional<std::string_view> level;
  if (row) level = row->adaptive_level;
  std::uint64_t budget = row ? row->budget : 0;

  std::uint64_t max_tokens = default_max_tokens;
  if (const auto* max_output = o.if_contains("max_output_tokens")) {
    // Zero or a value that is not a count leaves the default limit in place.
    if (auto n = as_count(*max_output); n && *n > 0) max_tokens = *n;
  }

  Thinking thinking = Thinking::None;
  std::uint64_t thinking_budget = 0;
  if (required && !replayable) {
    return std::unexpected(ProxyError::invalid_request(
        "Anthropic model requires thinking, but the tool history has no signed thinking block to replay"));
  }
  if (adaptive_model && adaptive_only) {
    // A model that requires thinking stays adaptive even when the effort says off; the other
    // adaptive-only models honor the off texts. When neither applies, adaptive is used even
    // without a known effort.
    if (replayable) thinking = required || !disables ? Thinking::Adaptive : Thinking::Disabled;
    else thinking = Thinking::Disabled;
  } else if (adaptive_model) {
    // Here adaptive thinking needs a known effort; without one the field is left out. If the
    // history cannot be replayed, a requested level turns into an explicit "disabled".
    if (replayable) thinking = disables ? Thinking::Disabled : level ? Thinking::Adaptive : Thinking::None;
    else thinking = level ? Thinking::Disabled : Thinking::None;
  } else if (replayable) {
    if (disables) {
      thinking = Thinking::Disabled;
    } else if (budget > 0) {
      // Half of max_tokens is kept for the answer. Effort "high" with 8192 max tokens gives
      // min(16384, 4096) = 4096. With 2000 max tokens it gives 1000, below the API's minimum of
      // 1024, so thinking stays off.
      thinking_budget = std::min(budget, max_tokens / 2);
      if (thinking_budget >= 1024) thinking = Thinking::Enabled;
    }
  }

  if (thinking == Thinking::Disabled) result.emplace("thinking", bj::object{{"type", "disabled"}});
  if (thinking == Thinking::Adaptive) {
    result.emplace("thinking", bj::object{{"type", "adaptive"}});
    if (level) result.emplace("output_config", bj::object{{"effort", *level}});
    else if (required && disables) result.emplace("output_config", bj::object{{"effort", "low"}});
  }
  result.emplace("max_tokens", max_tokens);
  if (thinking == Thinking::Enabled) {
    bj::object enabled;
    enabled.emplace("type", "enabled");
    enabled.emplace("budget_tokens", thinking_budget);
    result.emplace("thinking", std::move(enabled));
  }
  bool active = thinking == Thinking::Adaptive || thinking == Thinking::Enabled;
  bool forced = thinking == Thinking::Adaptive && required;

  // The API restricts sampling settings while thinking is on, so they are copied only without it.
  // This is a lambda because a forced tool choice further down can drop thinking and must then add
  // them after all.
  auto copy_sampling = [&] {
    for (auto key : {"temperature", "top_p"}) {
      if (const auto* v = o.if_contains(key)) result.insert_or_assign(key, *v);
    }
  };
  if (!active) copy_sampling();
  if (const auto* stream = o.if_contains("stream")) result.emplace("stream", *stream);

  bj::array anthropic_tools;
  for (const auto& definition : tools.definitions) {
    if (auto tool = chat_tool_to_anthropic_tool(definition)) anthropic_tools.push_back(std::move(*tool));
  }
  // With no usable tool the request is complete: a tool_choice without tools would be rejected, so
  // neither it nor the parallel setting is sent.
  if (anthropic_tools.empty()) return result;
  result.emplace("tools", std::move(anthropic_tools));

  if (const auto* choice_value = o.if_contains("tool_choice")) {
    auto choice = codex_anthropic_tool_choice(*choice_value, tools);
    const auto* type = choice.if_contains("type");
    bool forces_tool = type && type->is_string() && (type->get_string() == "any" || type->get_string() == "tool");
    // The API does not combine thinking with a choice that forces a tool. Where thinking is
    // optional it gives way: the field is overwritten with "disabled", the effort is removed and
    // the sampling values return. Where it is required, the request fails.
    if (forces_tool && active) {
      if (forced) {
        return std::unexpected(ProxyError::invalid_request(
            "Anthropic model requires adaptive thinking and cannot honor a forced tool_choice"));
      }
      result.insert_or_assign("thinking", bj::object{{"type", "disabled"}});
      result.erase("output_config");
      copy_sampling();
    }
    result.emplace("tool_choice", std::move(choice));
  }
  if (const auto* parallel = o.if_contains("parallel_tool_calls"); parallel && parallel->is_bool() && !parallel->get_bool()) {
    // The parallel switch lives inside tool_choice, so an "auto" choice is created to carry it
    // when the request had none.
    if (!result.contains("tool_choice")) result.emplace("tool_choice", bj::object{{"type", "auto"}});
    if (auto* choice = result["tool_choice"].if_object()) choice->insert_or_assign("disable_parallel_tool_use", true);
  }
  return result;
}

}  // namespace velmora::proxy
