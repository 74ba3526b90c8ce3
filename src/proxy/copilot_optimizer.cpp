/*
 * Classifies a JSON chat request, rewrites its messages and derives ids for it.
 * prepare_copilot_request sets the order: the body is classified as it arrived, tool results
 * without a matching call become text, the configured merging, stripping and model change follow,
 * and the request id is hashed from the rewritten messages. The body is moved into each rewriting
 * step and returned from it. A body without a message array passes the message steps unchanged.
 */
#include "proxy/copilot_optimizer.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <openssl/sha.h>

#include <array>
#include <unordered_set>
#include <vector>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "json/writer.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/thinking_rectifier.hpp"

namespace velmora::proxy {

namespace bj = boost::json;

namespace {

// These texts are matched byte for byte, so a change of case or spacing in what the client sends
// stops the match.
constexpr std::string_view kSummaryPrompt = "You are a helpful AI assistant tasked with summarizing conversations";
constexpr std::string_view kNoToolsOrder = "CRITICAL: Respond with TEXT ONLY. Do NOT call any tools.";
constexpr std::string_view kPendingTasksHeading = "Pending Tasks:";
constexpr std::string_view kCurrentWorkHeading = "Current Work:";
constexpr std::string_view kSubagentMarker = "__SUBAGENT_MARKER__";
constexpr std::string_view kAgentUserIdTag = "_agent_";

bool is_user_message(const bj::value& v) { return member_is(v, "role", "user"); }
bool is_assistant_message(const bj::value& v) { return member_is(v, "role", "assistant"); }

const bj::array* messages_of(const bj::value& body) {
  const auto* m = member(body, "messages");
  return m ? m->if_array() : nullptr;
}
bj::array* messages_of(bj::value& body) {
  auto* m = member(body, "messages");
  return m ? m->if_array() : nullptr;
}

bool tools_empty(const bj::value& body) {
  const auto* tools = member(body, "tools");
  // Missing tools, tools that are not an array and an empty array all count as none.
  return !tools || !tools->is_array() || tools->get_array().empty();
}

// The `text` strings of the parts that pass `keep`, joined by `separator`.
template <class Keep>
std::string join_texts(const bj::array& parts, std::string_view separator, Keep keep) {
  std::string out;
  // A flag rather than a test for empty output: an empty first text still gets its separator, so
  // "" and "b" joined by a space give " b".
  bool first = true;
  for (const auto& part : parts) {
    if (!keep(part)) continue;
    auto text = string_member(part, "text");
    if (!text) continue;
    if (!first) out += separator;
    out += *text;
    first = false;
  }
  return out;
}

// The first 16 bytes of the SHA-256 of the text, marked as version 4.
std::string hashed_uuid(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // Half of the 32 digest bytes are used. Equal texts give equal ids, which the request and
  // interaction ids rely on.
  std::array<unsigned char, 16> b{};
  std::copy_n(digest, b.size(), b.begin());
  base::mark_uuid_v4(b);
  return base::uuid_text(b);
}

std::string random_uuid() { return base::uuid_text(base::random_uuid_v4()); }

bool is_compaction(const bj::value& body) {
  // The prompt has to open the system text, whereas the phrases below may stand anywhere in the
  // last message, provided the user sent it.
  if (copilot_system_text(body).starts_with(kSummaryPrompt)) return true;
  const auto* messages = messages_of(body);
  if (!messages || messages->empty() || !is_user_message(messages->back())) return false;
  const std::string text = copilot_message_text(messages->back());
  // The text-only order is enough by itself; the two headings count only together.
  return text.contains(kNoToolsOrder) || (text.contains(kPendingTasksHeading) && text.contains(kCurrentWorkHeading));
}

bool is_subagent(const bj::value& body) {
  if (copilot_system_text(body).contains(kSubagentMarker)) return true;
  if (const auto* messages = messages_of(body)) {
    // Every user message is searched, not just the last, so the marker still counts after the
    // conversation has moved on.
    for (const auto& m : *messages) {
      if (is_user_message(m) && copilot_message_text(m).contains(kSubagentMarker)) return true;
    }
  }
  const auto* metadata = member(body, "metadata");
  auto user_id = metadata ? string_member(*metadata, "user_id") : std::nullopt;
  return user_id && user_id->contains(kAgentUserIdTag);
}

bool any_part(const bj::value&) { return true; }

// The member `key` as text: the string itself, or the `text` strings of the
// parts of an array that pass `keep`, joined by `separator`; else nothing.
template <class Keep>
std::string text_of(const bj::value& v, std::string_view key, std::string_view separator, Keep keep) {
  const auto* m = member(v, key);
  if (!m) return {};
  if (m->is_string()) return std::string(m->get_string());
  if (m->is_array()) return join_texts(m->get_array(), separator, keep);
  return {};
}

// The text of a tool result as a text part carries it.
std::string tool_result_text(const bj::value& part) { return text_of(part, "content", "\n", any_part); }

bj::object text_part(std::string text) {
  bj::object part;
  part["type"] = "text";
  part["text"] = std::move(text);
  return part;
}

void append_text_to_tool_result(bj::object& result, const bj::value& text_part_value) {
  auto text = string_member(text_part_value, "text").value_or(std::string_view{});
  // A text of nothing but white space is dropped; other texts are added untrimmed.
  if (base::trim(text).empty()) return;
  // The index creates a null member when the result has no content, and the last branch then sets
  // it to the text. A string "ok" with the text "note" becomes "ok\nnote".
  auto& content = result["content"];
  if (content.is_string()) {
    auto& s = content.get_string();
    s.append("\n");
    s.append(text);
  } else if (content.is_array()) {
    content.get_array().emplace_back(text_part(std::string(text)));
  } else {
    content = text;
  }
}

bool is_tool_result_only_message(const bj::value& message) {
  if (!is_user_message(message)) return false;
  const auto* content = member(message, "content");
  // An empty array is refused here, since the loop below would otherwise accept it as holding only
  // tool results.
  if (!content || !content->is_array() || content->get_array().empty()) return false;
  for (const auto& part : content->get_array()) {
    if (!member_is(part, "type", "tool_result")) return false;
  }
  return true;
}

// Texts beside tool results in one user message go into those results.
void fold_texts_into_results(bj::value& message) {
  auto* content = member(message, "content");
  if (!content || !content->is_array()) return;
  std::vector<bj::value> texts, results;
  for (const auto& part : content->get_array()) {
    auto type = string_member(part, "type");
    if (type && *type == "text") {
      // Parts are copied, not moved, so that the early return for another kind of part, such as an
      // image, leaves the message as it was.
      texts.push_back(part);
    } else if (type && *type == "tool_result") {
      results.push_back(part);
    } else {
      return;
    }
  }
  if (texts.empty() || results.empty()) return;
  // Equal numbers are paired by position: text 1 goes to result 1, text 2 to result 2, however
  // they were interleaved. Otherwise all texts go to the last result, so one text beside three
  // results lands in the third.
  if (texts.size() == results.size()) {
    for (std::size_t k = 0; k < texts.size(); ++k) append_text_to_tool_result(results[k].get_object(), texts[k]);
  } else {
    for (const auto& t : texts) append_text_to_tool_result(results.back().get_object(), t);
  }
  bj::array merged;
  merged.reserve(results.size());
  for (auto& r : results) merged.push_back(std::move(r));
  *content = std::move(merged);
}

constexpr std::string_view kAttemptTarget = kForwarderTarget;

}  // namespace

std::string copilot_system_text(const bj::value& body) { return text_of(body, "system", " ", any_part); }

std::string copilot_message_text(const bj::value& message) {
  return text_of(message, "content", " ", [](const bj::value& p) { return member_is(p, "type", "text"); });
}

CopilotClassification classify_copilot_request(const bj::value& body, bool warmup_candidate, bool compact_detection,
                                               bool subagent_detection) {
  CopilotClassification c;
  if (!body.is_object()) {
    c.is_warmup = warmup_candidate;
    return c;
  }
  // Worked out early but stored only once the body is known to have messages, so a body without
  // them is not reported as compact.
  const bool compact = compact_detection && is_compaction(body);
  c.is_subagent = subagent_detection && is_subagent(body);

  const auto* messages = messages_of(body);
  if (!messages || messages->empty()) {
    c.is_warmup = warmup_candidate && tools_empty(body);
    return c;
  }
  c.is_compact = compact;
  const auto& last = messages->back();
  // The rules from here on depend on the last message, and the first that fits decides the
  // initiator.
  if (!is_user_message(last)) {
    c.initiator = c.is_subagent ? "agent" : "user";
    return c;
  }
  const auto* content = member(last, "content");
  if (!content || !(content->is_string() || content->is_array())) {
    c.initiator = "agent";
    return c;
  }
  if (content->is_array()) {
    // One tool result is enough, even with text beside it.
    for (const auto& part : content->get_array()) {
      if (member_is(part, "type", "tool_result")) {
        c.initiator = "agent";
        return c;
      }
    }
  }
  if (c.is_subagent || compact) {
    c.initiator = "agent";
    return c;
  }
  // Only a request that ends in plain user content, has no tools and is neither compact nor from a
  // subagent gets this far with messages.
  c.is_warmup = warmup_candidate && tools_empty(body);
  return c;
}

bj::value convert_orphan_tool_results(bj::value body) {
  auto* messages = messages_of(body);
  if (!messages) return body;
  // Starts at the second message because a message is checked against the one directly before it.
  for (std::size_t j = 1; j < messages->size(); ++j) {
    auto& message = (*messages)[j];
    if (!is_user_message(message)) continue;
    auto* content = member(message, "content");
    if (!content || !content->is_array()) continue;

    // The views point into the previous message, which stays unchanged while the parts of the
    // current one are replaced.
    std::unordered_set<std::string_view> answered;
    const auto& previous = (*messages)[j - 1];
    if (is_assistant_message(previous)) {
      if (const auto* prev_content = member(previous, "content"); prev_content && prev_content->is_array()) {
        for (const auto& part : prev_content->get_array()) {
          if (!member_is(part, "type", "tool_use")) continue;
          if (auto id = string_member(part, "id")) answered.insert(*id);
        }
      }
    }
    for (auto& part : content->get_array()) {
      if (!member_is(part, "type", "tool_result")) continue;
      auto id = string_member(part, "tool_use_id").value_or(std::string_view{});
      // If the assistant called "a" and the user message answers "a" and "b", the result for "b"
      // becomes the text "[Tool result for b]: ...". A result without an id is converted too.
      if (!id.empty() && answered.contains(id)) continue;
      std::string text = "[Tool result for ";
      // The text is completed before `part` is overwritten, since `id` points into that part.
      text.append(id).append("]: ").append(tool_result_text(part));
      part = text_part(std::move(text));
    }
  }
  return body;
}

bj::value merge_copilot_tool_results(bj::value body) {
  auto* messages = messages_of(body);
  if (!messages) return body;
  // Folding comes first: a message of texts and results then holds only results and can join a run
  // below.
  for (auto& message : *messages) {
    if (is_user_message(message)) fold_texts_into_results(message);
  }
  if (messages->size() <= 1) return body;

  bj::array rebuilt;
  rebuilt.reserve(messages->size());
  bj::array run;
  bool in_run = false;
  auto close_run = [&] {
    if (!in_run) return;
    // The merged message has just a role and content; other members of the messages in the run are
    // not carried over.
    bj::object merged;
    merged["role"] = "user";
    merged["content"] = std::move(run);
    rebuilt.emplace_back(std::move(merged));
    run = bj::array();
    in_run = false;
  };
  for (auto& message : *messages) {
    if (is_tool_result_only_message(message)) {
      // Neighbouring messages [r1] and [r2] become one message [r1, r2]. Any other message ends
      // the run and keeps its place after it.
      for (auto& part : member(message, "content")->get_array()) run.push_back(std::move(part));
      in_run = true;
    } else {
      close_run();
      rebuilt.push_back(std::move(message));
    }
  }
  // Without this call, tool results at the end of the conversation would be lost.
  close_run();
  *messages = std::move(rebuilt);
  return body;
}

bj::value strip_assistant_thinking(bj::value body) {
  auto* messages = messages_of(body);
  if (!messages) return body;
  for (auto& message : *messages) {
    if (!is_assistant_message(message)) continue;
    auto* content = member(message, "content");
    if (!content || !content->is_array()) continue;
    auto& parts = content->get_array();
    for (auto it = parts.begin(); it != parts.end();) {
      if (member_is(*it, "type", "thinking") || member_is(*it, "type", "redacted_thinking")) {
        // erase returns the part that follows, so the iterator is advanced only for parts that
        // stay.
        it = parts.erase(it);
      } else {
        ++it;
      }
    }
  }
  return body;
}

std::string deterministic_request_id(const bj::value& body, std::string_view session_key) {
  std::optional<std::string> request_text;
  if (const auto* messages = messages_of(body)) {
    // Searches from the newest message for the last thing the user wrote. After "fix it", a tool
    // call and its result, the message holding only the result is skipped and "fix it" is hashed
    // again, so the follow-up request keeps its id.
    for (auto it = messages->rbegin(); it != messages->rend(); ++it) {
      if (!is_user_message(*it)) continue;
      const auto* content = member(*it, "content");
      // A user message without content ends the search, and the id is then random.
      if (!content) break;
      if (content->is_string()) {
        request_text = std::string(content->get_string());
        break;
      }
      if (!content->is_array()) continue;
      bj::array kept;
      for (const auto& part : content->get_array()) {
        if (member_is(part, "type", "tool_result")) continue;
        bj::value copy = part;
        // A cache marker that is added or moved between requests must not change the id, so it is
        // removed from a copy; the body itself keeps it.
        if (auto* obj = copy.if_object()) obj->erase("cache_control");
        kept.push_back(std::move(copy));
      }
      if (kept.empty()) continue;
      request_text = velmora::json::write_compact(bj::value(std::move(kept)));
      break;
    }
  }
  // With no user text to hash, each call gets a new id.
  if (!request_text) return random_uuid();
  std::string input(session_key);
  input += *request_text;
  return hashed_uuid(input);
}

std::optional<std::string> interaction_id_for_session(std::string_view session_key) {
  if (session_key.empty()) return std::nullopt;
  // The prefix sets this input apart from that of the request id, which begins with the session
  // key itself.
  std::string input = "interaction:";
  input += session_key;
  return hashed_uuid(input);
}

CopilotPrepared prepare_copilot_request(bj::value body, bool has_anthropic_beta, std::string_view session_key,
                                        const records::CopilotOptimizerConfig& config) {
  CopilotPrepared out;
  // This must run before the rewriting: converting unmatched tool results to text would hide them
  // from the test on the last message.
  out.classification = classify_copilot_request(body, has_anthropic_beta, config.compact_detection,
                                                config.subagent_detection);
  const auto& c = out.classification;
  base::log::debug(kAttemptTarget, "[Copilot] 优化器分类: initiator={}, is_warmup={}, is_compact={}, is_subagent={}",
                   c.initiator, c.is_warmup, c.is_compact, c.is_subagent);
  // Runs under every configuration, and before merging, so that a converted text can be folded
  // into a matched result beside it.
  body = convert_orphan_tool_results(std::move(body));
  if (config.tool_result_merging) body = merge_copilot_tool_results(std::move(body));
  if (config.strip_thinking) body = strip_assistant_thinking(std::move(body));
  if (config.warmup_downgrade && c.is_warmup) {
    base::log::info(kAttemptTarget, "[Copilot] Warmup 请求降级到模型: {}", config.warmup_model);
    // A body that is not an object can be classed as warmup too, but has no model to replace.
    if (auto* obj = body.if_object()) (*obj)["model"] = config.warmup_model;
  }
  // The id depends on the steps above: where merging has folded a text into tool results, that
  // message no longer counts as user text.
  if (config.deterministic_request_id) out.request_id = deterministic_request_id(body, session_key);
  out.interaction_id = interaction_id_for_session(session_key);
  out.body = std::move(body);
  return out;
}

}  // namespace velmora::proxy
