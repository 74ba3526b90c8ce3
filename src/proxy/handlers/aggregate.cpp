/*
 * Replays a stored event stream and builds the single JSON value it amounts to. for_each_event
 * splits the text and hands each event to a callback, which either updates state that lives for
 * one call or returns an error that stops the reading. The chat folder collects fragments in a
 * ChatAggregate and assembles the reply only after checking that a choice and an end marker were
 * seen. The Responses folder keeps the latest completed response and the items reported along the
 * way, and joins them at the end.
 */
#include "proxy/handlers/aggregate.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/unicode.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/providers/reasoning.hpp"
#include "proxy/sse.hpp"

namespace velmora::proxy::handlers {

namespace bj = boost::json;

namespace {

struct Event {
  std::string name;
  std::string data;
};

// The event name and joined data of one block; none without data lines.
std::optional<Event> read_event(std::string_view block) {
  Event event;
  // A flag rather than a test for empty text: an empty first data line must still put "\n" before
  // the second. Two lines holding "a" and "b" give "a\nb".
  bool has_data = false;
  while (!block.empty()) {
    std::size_t nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Leading blanks go before the field names are matched, so an indented line is still
    // recognised.
    line = base::trim_start(line);
    if (auto name = strip_sse_field(line, "event")) {
      event.name = std::string(base::trim(*name));
    } else if (auto data = strip_sse_field(line, "data")) {
      if (has_data) event.data += '\n';
      event.data.append(*data);
      has_data = true;
    }
  }
  if (!has_data) return std::nullopt;
  return event;
}

// Calls `apply` for every event with data: complete ones, then the tail
// without its blank line (complete = false), while `want_tail` allows it.
ProxyResult<void> for_each_event(std::string_view body,
                                 const std::function<ProxyResult<void>(const Event&, bool)>& apply,
                                 const std::function<bool()>& want_tail) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (body.starts_with(kBom)) body.remove_prefix(kBom.size());
  // A private copy, because the loop relies on take_sse_event cutting each finished block off its
  // argument; what remains afterwards is the tail.
  std::string buffer(body);
  while (auto block = take_sse_event(buffer)) {
    if (auto event = read_event(*block)) {
      if (auto done = apply(*event, true); !done) return done;
    }
  }
  // want_tail is asked only after the complete events were applied, so its answer can depend on
  // what they stored.
  if (!buffer.empty() && want_tail()) {
    if (auto event = read_event(buffer)) return apply(*event, false);
  }
  return {};
}

// Null, "" and zero count as absent; false, [] and {} count as present.
bool is_meaningful(const bj::value& v) {
  if (v.is_string()) return !v.get_string().empty();
  if (v.is_int64()) return v.get_int64() != 0;
  if (v.is_uint64()) return v.get_uint64() != 0;
  if (v.is_double()) return v.get_double() != 0;
  return v.is_bool() || v.is_array() || v.is_object();
}

std::optional<std::uint64_t> as_unsigned(const bj::value* v) {
  if (!v) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

// Null for a non-object as well as for a missing key, which lets callers chain lookups without
// checking types. The pointer leads into `v` and is good only while `v` lives unchanged.
const bj::value* member(const bj::value& v, std::string_view key) {
  const auto* obj = v.if_object();
  return obj ? obj->if_contains(key) : nullptr;
}

bool non_empty_string(const bj::value* v) { return v && v->is_string() && !v->get_string().empty(); }

// "message" when a non-empty string, or the value itself when it is one.
std::optional<std::string> message_of(const bj::value* v) {
  if (!v) return std::nullopt;
  if (const auto* m = member(*v, "message"); non_empty_string(m)) return std::string(m->get_string());
  if (non_empty_string(v)) return std::string(v->get_string());
  return std::nullopt;
}

// What the chat chunks have added up to so far. Tool calls are keyed by their index, so fragments
// of several calls may interleave and the reply still lists them in ascending order.
struct ChatAggregate {
  bool done = false;
  bool saw_choice = false;
  std::optional<bj::value> id, created, model, finish_reason, usage;
  std::string content;
  std::string reasoning;
  std::map<std::uint64_t, bj::object> tool_calls;
};

bj::object empty_tool_call() {
  return bj::object{{"id", ""}, {"type", "function"}, {"function", bj::object{{"name", ""}, {"arguments", ""}}}};
}

// The first fragment for an index creates the entry. A later non-empty id or name replaces the
// stored one, while arguments are appended: `{"a":` followed by `1}` gives `{"a":1}`. An empty id
// or name in a later fragment leaves the stored value alone.
void merge_tool_call(ChatAggregate& acc, const bj::value& delta, std::uint64_t default_index) {
  const std::uint64_t index = as_unsigned(member(delta, "index")).value_or(default_index);
  auto [it, fresh] = acc.tool_calls.try_emplace(index);
  if (fresh) it->second = empty_tool_call();
  bj::object& entry = it->second;
  if (const auto* id = member(delta, "id"); non_empty_string(id)) entry["id"] = id->get_string();
  const auto* function = member(delta, "function");
  if (!function || !function->is_object()) return;
  auto& fn = entry["function"];
  if (!fn.is_object()) fn = bj::object{{"name", ""}, {"arguments", ""}};
  if (const auto* name = member(*function, "name"); non_empty_string(name)) fn.get_object()["name"] = name->get_string();
  const auto* args = member(*function, "arguments");
  if (!args) return;
  // Arguments stay JSON text in the result, so a piece that arrives as an object or array is
  // written out compactly before it is appended.
  std::string piece;
  if (args->is_string()) piece = std::string(args->get_string());
  else if (args->is_object() || args->is_array()) piece = json::write_compact(*args);
  else return;
  auto* current = fn.get_object().if_contains("arguments");
  if (!current || !current->is_string()) return;
  current->get_string().append(piece);
}

ProxyResult<void> apply_chat_sse_chunk(ChatAggregate& acc, std::string_view event_name, std::string_view data,
                                       bool complete) {
  std::string_view text = base::trim(data);
  if (text.empty()) return {};
  if (text == "[DONE]") {
    acc.done = true;
    return {};
  }
  auto parsed = json::parse(text);
  if (!parsed) {
    // Only the unfinished tail may fail to parse; in a complete event the same failure ends the
    // whole fold.
    if (!complete) return {};
    return std::unexpected(ProxyError::transform_error("Failed to parse upstream SSE chunk: " + parsed.error().to_string()));
  }
  const bj::value& chunk = *parsed;
  if (base::ascii_lowercase(event_name) == "error") {
    // The "error" member is tried first, then the chunk itself, since an event named error may
    // carry its message at the top level.
    auto message = message_of(member(chunk, "error"));
    if (!message) message = message_of(&chunk);
    return std::unexpected(ProxyError::transform_error(message.value_or("upstream error event in SSE stream")));
  }
  if (const auto* error = member(chunk, "error"); error && !error->is_null()) {
    if (auto message = message_of(error)) return std::unexpected(ProxyError::transform_error(*message));
  }
  // The first meaningful value wins. An empty id or a created of 0 does not fill its slot, so a
  // later chunk can still supply it.
  for (auto [key, slot] : {std::pair{"id", &acc.id}, std::pair{"created", &acc.created}, std::pair{"model", &acc.model}}) {
    if (*slot) continue;
    if (const auto* v = member(chunk, key); v && is_meaningful(*v)) *slot = *v;
  }
  // Each non-null usage replaces the one before; a null in a later chunk does not erase it.
  if (const auto* usage = member(chunk, "usage"); usage && !usage->is_null()) acc.usage = *usage;

  const auto* choices = member(chunk, "choices");
  if (!choices || !choices->is_array()) return {};
  const bj::value* choice = nullptr;
  // Takes the first element whose index is 0, missing or not a non-negative integer. With indexes
  // 1 and 0 in that order, the second element is used; a chunk holding only index 1 adds no text.
  for (const auto& element : choices->get_array()) {
    const auto* index = member(element, "index");
    auto number = as_unsigned(index);
    if (!element.is_object() || !index || !number || *number == 0) {
      choice = &element;
      break;
    }
  }
  if (!choice) return {};
  // Set before the delta is examined, so a chunk that brings only a finish_reason also counts as a
  // choice.
  acc.saw_choice = true;
  if (const auto* reason = member(*choice, "finish_reason"); !acc.finish_reason && reason && !reason->is_null())
    acc.finish_reason = *reason;

  const bj::value* source = nullptr;
  const auto* delta = member(*choice, "delta");
  if (delta && delta->is_object() && !delta->get_object().empty()) {
    source = delta;
  } else if (const auto* message = member(*choice, "message")) {
    source = message;
    // A "message" is taken as the full text rather than a fragment, so what was gathered must go
    // first: "Hel" and "lo" followed by a message "Hello" would otherwise give "HelloHello". A
    // non-empty delta takes precedence over it.
    acc.content.clear();
    acc.reasoning.clear();
    acc.tool_calls.clear();
  } else if (delta) {
    source = delta;
  } else {
    return {};
  }

  if (const auto* content = member(*source, "content")) {
    if (content->is_string()) {
      acc.content.append(content->get_string());
    } else if (content->is_array()) {
      for (const auto& part : content->get_array()) {
        if (!part.is_object()) continue;
        if (const auto* t = member(part, "text"); t && t->is_string()) acc.content.append(t->get_string());
        else if (const auto* r = member(part, "refusal"); r && r->is_string()) acc.content.append(r->get_string());
      }
    }
  }
  if (const auto* refusal = member(*source, "refusal"); refusal && refusal->is_string())
    acc.content.append(refusal->get_string());
  if (auto reasoning = extract_chat_reasoning_text(*source)) acc.reasoning += *reasoning;

  if (const auto* calls = member(*source, "tool_calls"); calls && calls->is_array()) {
    // The position in the array stands in for a missing index: two calls without one become 0 and
    // 1.
    std::uint64_t position = 0;
    for (const auto& call : calls->get_array()) merge_tool_call(acc, call, position++);
  } else if (const auto* fc = member(*source, "function_call"); fc && !fc->is_null()) {
    // The single function_call form is wrapped as a tool call with index 0, so its fragments merge
    // by the same rules. The empty id used when none is given never overwrites a stored one.
    const auto* id = member(*fc, "id");
    bj::value wrapped = bj::object{{"index", 0},
                                   {"id", id && id->is_string() ? bj::value(id->get_string()) : bj::value("")},
                                   {"type", "function"},
                                   {"function", *fc}};
    merge_tool_call(acc, wrapped, 0);
  }
  return {};
}

// An entry with no id, name or arguments carries nothing and is left out of the reply.
bool tool_call_has_content(const bj::object& entry) {
  if (non_empty_string(entry.if_contains("id"))) return true;
  const auto* fn = entry.if_contains("function");
  if (!fn) return false;
  return non_empty_string(member(*fn, "name")) || non_empty_string(member(*fn, "arguments"));
}

}  // namespace

ProxyResult<bj::value> aggregate_chat_sse(std::string_view body) {
  ChatAggregate acc;
  auto read = for_each_event(
      body, [&](const Event& e, bool complete) { return apply_chat_sse_chunk(acc, e.name, e.data, complete); },
      [] { return true; });
  if (!read) return std::unexpected(std::move(read.error()));
  if (!acc.saw_choice) return std::unexpected(ProxyError::transform_error("No chat completion choices in upstream SSE"));
  // Either sign of an end is enough: a finish_reason, or "[DONE]" without one. With neither, the
  // partial text is refused instead of being passed off as a full answer.
  if (!acc.finish_reason && !acc.done)
    return std::unexpected(ProxyError::transform_error(
        "Upstream SSE stream appears truncated (no finish_reason or [DONE] marker)"));

  bj::object message;
  message["role"] = "assistant";
  message["content"] = acc.content;
  if (!acc.reasoning.empty()) message["reasoning_content"] = acc.reasoning;
  bj::array calls;
  for (auto& [index, entry] : acc.tool_calls) {
    if (!tool_call_has_content(entry)) continue;
    // Uses the upstream index, not the position in the output: if call 0 was dropped, call 1 is
    // still named "tool_call_1".
    if (!non_empty_string(entry.if_contains("id"))) entry["id"] = "tool_call_" + std::to_string(index);
    auto& fn = entry["function"];
    if (!fn.is_object()) fn = bj::object{};
    if (!non_empty_string(fn.get_object().if_contains("name"))) fn.get_object()["name"] = "unknown_tool";
    calls.push_back(std::move(entry));
  }
  if (!calls.empty()) message["tool_calls"] = std::move(calls);

  bj::object result;
  // A random UUID replaces an id that no chunk supplied; created and model become null in that
  // case, and usage is left out.
  result["id"] = acc.id && is_meaningful(*acc.id) ? *acc.id : bj::value(base::uuid_text(base::random_uuid_v4()));
  result["object"] = "chat.completion";
  result["created"] = acc.created.value_or(nullptr);
  result["model"] = acc.model.value_or(nullptr);
  result["choices"] = bj::array{
      bj::object{{"index", 0}, {"message", std::move(message)}, {"finish_reason", acc.finish_reason.value_or(nullptr)}}};
  if (acc.usage) result["usage"] = *acc.usage;
  return bj::value(std::move(result));
}

// Events are told apart by their exact event name; those with other names only have to parse.
// Items are kept in order of arrival.
ProxyResult<bj::value> aggregate_responses_sse(std::string_view body) {
  std::optional<bj::value> completed;
  bj::array items;
  auto apply = [&](const Event& e, bool complete) -> ProxyResult<void> {
    std::string_view text = base::trim(e.data);
    if (text == "[DONE]") return {};
    auto parsed = json::parse(text);
    if (!parsed) {
      if (!complete) return {};
      return std::unexpected(
          ProxyError::transform_error("Failed to parse upstream SSE event: " + parsed.error().to_string()));
    }
    if (e.name == "response.failed") {
      boost::system::error_code ec;
      // The error code overload returns null when a step of the path is missing, which leads to
      // the general message below.
      const auto* message = parsed->find_pointer("/response/error/message", ec);
      if (message && message->is_string()) return std::unexpected(ProxyError::transform_error(std::string(message->get_string())));
      return std::unexpected(ProxyError::transform_error("response.failed event received"));
    }
    if (e.name == "response.completed") {
      const auto* response = member(*parsed, "response");
      completed = response ? *response : std::move(*parsed);
    } else if (e.name == "response.output_item.done") {
      if (const auto* item = member(*parsed, "item")) items.push_back(*item);
    }
    return {};
  };
  // The tail is read only while no completed response has been stored, so leftover text cannot
  // replace one.
  auto read = for_each_event(body, apply, [&] { return !completed.has_value(); });
  if (!read) return std::unexpected(std::move(read.error()));
  if (!completed) return std::unexpected(ProxyError::transform_error("No response.completed event in upstream SSE"));
  // With no items the payload is returned unchanged, whatever its type; it has to be an object
  // only when "output" must be written into it.
  if (items.empty()) return std::move(*completed);
  if (!completed->is_object())
    return std::unexpected(ProxyError::transform_error("response.completed payload is not an object"));
  completed->get_object()["output"] = std::move(items);
  return std::move(*completed);
}

}  // namespace velmora::proxy::handlers
