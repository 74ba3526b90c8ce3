// For generated Anthropic requests, the Chat Completions and Responses
// requests they translate to carry every message, tool and tool result, and
// pair each tool call with its result. The checkers below read the
// translated requests on their own terms; nothing is translated back.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "json/canonical.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/providers/transform.hpp"
#include "proxy/providers/transform_responses.hpp"

namespace velmora::proxy {
namespace {

namespace bj = boost::json;

// What a generated request holds, for the checkers.
struct Expected {
  // One marker text, whichever of the two forms the request uses for it.
  std::string system;
  std::vector<std::string> user_texts;
  std::vector<std::string> assistant_texts;
  // Names in request order, which both translations must keep.
  std::vector<std::string> tools;
  // Call id -> (tool name, input, result text, failed).
  struct Call {
    std::string name;
    bj::object input;
    std::string result;
    bool failed = false;
  };
  // The assistant turn that makes a call fills in name and input; result and failed follow when
  // the next user message answers it.
  std::map<std::string, Call> calls;
  // Kept apart because the map sorts ids as text, where "toolu_10" comes before "toolu_9".
  std::vector<std::string> call_order;
};

// Builds a random but valid conversation and records in Expected what it put there. A seed gives
// the same request again with the same standard library, so a failing seed can be rerun.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  // The conversation has 1 to 4 pairs of user and assistant messages and one closing user message.
  // The ids in pending_calls carry each assistant's calls to the user message right after it. The
  // function appends to Expected, so the caller must pass a fresh one.
  bj::value request(Expected& e) {
    bj::object body;
    body["model"] = pick(2) ? "gpt-4o" : "gpt-5";
    body["max_tokens"] = 1024;
    e.system = marker("system");
    // Both forms of the system prompt are valid input and must lead to the same expected text.
    if (pick(2)) body["system"] = e.system;
    else body["system"] = bj::array{bj::object{{"type", "text"}, {"text", e.system}}};
    int tool_count = 1 + pick(3);
    bj::array tools;
    for (int i = 0; i < tool_count; ++i) {
      std::string name = "tool_" + std::to_string(i);
      e.tools.push_back(name);
      tools.push_back(bj::object{{"name", name},
                                 {"description", "does " + name},
                                 {"input_schema", bj::object{{"type", "object"}}}});
    }
    body["tools"] = std::move(tools);
    bj::array messages;
    int turns = 1 + pick(4);
    std::vector<std::string> pending_calls;
    for (int t = 0; t < turns; ++t) {
      messages.push_back(user_message(e, pending_calls));
      // Cleared before the assistant adds new ids; otherwise the next user message would answer
      // the old calls again.
      pending_calls.clear();
      messages.push_back(assistant_message(e, pending_calls));
    }
    // Answers the last assistant's calls, so that no call in the request is left without a result.
    messages.push_back(user_message(e, pending_calls));
    body["messages"] = std::move(messages);
    return body;
  }

 private:
  // Gives 0 to n - 1, so n must be at least 1; pick(4) == 0 is true about one time in four.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  // The counter is shared with the call ids and only grows, so no marker text occurs twice in a
  // request.
  std::string marker(std::string_view kind) { return std::string(kind) + "-" + std::to_string(counter_++); }

  bj::object user_message(Expected& e, const std::vector<std::string>& answer) {
    bj::array blocks;
    // Results first, in any order, as clients send them.
    std::vector<std::string> order = answer;
    // Only the copy is shuffled. Results may therefore arrive in another order than their calls,
    // and the translators have to pair them by id.
    std::shuffle(order.begin(), order.end(), rng_);
    for (const auto& id : order) {
      // The entry already exists, made by assistant_message; here it gets its result.
      auto& call = e.calls[id];
      call.result = marker("result");
      call.failed = pick(4) == 0;
      bj::object block{{"type", "tool_result"}, {"tool_use_id", id}};
      if (pick(2)) block["content"] = call.result;
      else block["content"] = bj::array{bj::object{{"type", "text"}, {"text", call.result}}};
      // Written only on failure, so successful results leave the member out.
      if (call.failed) block["is_error"] = true;
      blocks.push_back(std::move(block));
    }
    // With nothing to answer there are one or two texts, so a message always has a block. After
    // results there may be none.
    int texts = answer.empty() ? 1 + pick(2) : pick(2);
    for (int i = 0; i < texts; ++i) {
      e.user_texts.push_back(marker("user"));
      blocks.push_back(bj::object{{"type", "text"}, {"text", e.user_texts.back()}});
    }
    // Images are not recorded in Expected; they only test that the texts and results around them
    // survive.
    if (pick(4) == 0) {
      blocks.push_back(bj::object{
          {"type", "image"},
          {"source", bj::object{{"type", "base64"}, {"media_type", "image/png"}, {"data", "iVBORw0KGgo="}}}});
    }
    // A lone text may also be sent as a plain string. The check on texts is needed because the
    // single block could be a tool result.
    if (blocks.size() == 1 && texts == 1 && pick(2)) return bj::object{{"role", "user"}, {"content", e.user_texts.back()}};
    return bj::object{{"role", "user"}, {"content", std::move(blocks)}};
  }

  bj::object assistant_message(Expected& e, std::vector<std::string>& calls) {
    bj::array blocks;
    // Thinking is not recorded either, so the checkers do not look for it.
    if (pick(3) == 0) blocks.push_back(bj::object{{"type", "thinking"}, {"thinking", "hmm"}, {"signature", "sig"}});
    int texts = pick(3);
    for (int i = 0; i < texts; ++i) {
      e.assistant_texts.push_back(marker("assistant"));
      blocks.push_back(bj::object{{"type", "text"}, {"text", e.assistant_texts.back()}});
    }
    // Without texts there are 1 to 4 calls, otherwise 0 to 3, so a message never holds thinking
    // alone.
    int count = (texts == 0 ? 1 : 0) + pick(4);
    for (int i = 0; i < count; ++i) {
      std::string id = "toolu_" + std::to_string(counter_++);
      auto& call = e.calls[id];
      call.name = e.tools[pick(static_cast<int>(e.tools.size()))];
      // The counter has moved on since the id was made: "toolu_7" gets n = 8 and the text arg "8".
      // The quotes inside the text test escaping, as the arguments travel as JSON inside a string.
      call.input = bj::object{{"n", counter_}, {"text", "arg \"" + std::to_string(counter_) + "\""}};
      e.call_order.push_back(id);
      // This list feeds the next user message, while call_order spans the whole request.
      calls.push_back(id);
      blocks.push_back(bj::object{{"type", "tool_use"}, {"id", id}, {"name", call.name}, {"input", call.input}});
    }
    return bj::object{{"role", "assistant"}, {"content", std::move(blocks)}};
  }

  std::mt19937 rng_;
  int counter_ = 0;
};

// Every string anywhere inside a value.
void collect_strings(const bj::value& v, std::string& out) {
  // The separator after each string marks where it ends, which holds relies on. Member names are
  // not collected.
  if (v.is_string()) {
    out += v.get_string();
    out += '\x1f';
  } else if (v.is_array()) {
    for (const auto& e : v.get_array()) collect_strings(e, out);
  } else if (v.is_object()) {
    for (const auto& m : v.get_object()) collect_strings(m.value(), out);
  }
}

// The marker must be followed by the separator or a line break, so "user-1" is not found inside
// "user-12". The line break allows for several texts joined into one string.
bool holds(const std::string& haystack, const std::string& marker) {
  return haystack.find(marker + '\x1f') != std::string::npos || haystack.find(marker + '\n') != std::string::npos;
}

// A translated call names the generated call's tool and carries its input
// (as canonical JSON text).
void expect_call(const Expected& e, const std::string& id, const bj::value& name, const bj::value& arguments) {
  // An id the generator never made throws here and fails the test.
  const auto& want = e.calls.at(id);
  EXPECT_EQ(name.as_string(), want.name) << id;
  auto parsed = json::parse(arguments.as_string());
  ASSERT_TRUE(parsed) << id;
  // Parsing and writing again evens out whitespace, while the order of members still has to be the
  // canonical one.
  EXPECT_EQ(json::write_compact(*parsed), json::write_compact(json::canonicalize_json(want.input))) << id;
}

// Collects the texts by role, and for each assistant message with calls looks ahead at the tool
// messages behind it. The totals are compared at the end.
void check_chat(const bj::value& chat, const Expected& e) {
  const auto& messages = chat.at("messages").as_array();
  std::string system, user, assistant;
  std::set<std::string> called, answered;
  std::vector<std::string> order;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i].as_object();
    std::string_view role = m.at("role").as_string();
    // Any role other than system and assistant falls to user, but tool messages are kept out by
    // the next line so that results cannot pass for user texts.
    std::string& texts = role == "system" ? system : role == "assistant" ? assistant : user;
    if (role != "tool") collect_strings(m.at("content"), texts);
    if (role != "assistant" || !m.contains("tool_calls")) continue;
    // The results follow their calls at once, one tool message per call.
    std::set<std::string> ids;
    for (const auto& call : m.at("tool_calls").as_array()) {
      std::string id(call.at("id").as_string());
      expect_call(e, id, call.at("function").at("name"), call.at("function").at("arguments"));
      ids.insert(id);
      order.push_back(id);
      called.insert(id);
    }
    std::set<std::string> results;
    std::size_t j = i + 1;
    // The run ends at the first message of another role. The outer loop visits these tool messages
    // again and skips them.
    for (; j < messages.size() && messages[j].at("role") == "tool"; ++j) {
      std::string id(messages[j].at("tool_call_id").as_string());
      // A search and not an exact match, so text added around the result is accepted.
      EXPECT_NE(messages[j].at("content").as_string().find(e.calls.at(id).result), std::string::npos) << id;
      results.insert(id);
      answered.insert(id);
    }
    // Equal sets mean that no call of this message lacks a result and no foreign result is mixed
    // in.
    EXPECT_EQ(results, ids);
  }
  EXPECT_TRUE(holds(system, e.system));
  for (const auto& t : e.user_texts) EXPECT_TRUE(holds(user, t)) << t;
  for (const auto& t : e.assistant_texts) EXPECT_TRUE(holds(assistant, t)) << t;
  EXPECT_EQ(order, e.call_order);
  EXPECT_EQ(called, answered);
  std::vector<std::string> tools;
  for (const auto& tool : chat.at("tools").as_array()) tools.emplace_back(tool.at("function").at("name").as_string());
  EXPECT_EQ(tools, e.tools);
}

// Here the input is one flat list of items, so pairing is followed with a set of open calls
// instead of looking ahead.
void check_responses(const bj::value& request, const Expected& e) {
  EXPECT_EQ(request.at("instructions").as_string(), e.system);
  std::string user, assistant;
  std::vector<std::string> order;
  std::set<std::string> open, answered;
  for (const auto& item : request.at("input").as_array()) {
    std::string_view type = item.at("type").as_string();
    if (type == "message") {
      collect_strings(item.at("content"), item.at("role") == "user" ? user : assistant);
    } else if (type == "function_call") {
      std::string id(item.at("call_id").as_string());
      expect_call(e, id, item.at("name"), item.at("arguments"));
      order.push_back(id);
      open.insert(id);
    } else if (type == "function_call_output") {
      // An output comes after its call.
      std::string id(item.at("call_id").as_string());
      // Erasing gives 1 only when the call came earlier and is not yet answered, so an early or
      // second output fails.
      EXPECT_EQ(open.erase(id), 1u) << id;
      answered.insert(id);
      std::string output;
      collect_strings(item.at("output"), output);
      EXPECT_NE(output.find(e.calls.at(id).result), std::string::npos) << id;
      // Compares two truth values: the error tag must be there for a failed call and must be
      // missing for a successful one.
      EXPECT_EQ(output.find(kToolResultErrorTag) != std::string::npos, e.calls.at(id).failed) << id;
    } else {
      // Only the three item types above are accepted, so a thinking block must not come out as an
      // item of another type.
      ADD_FAILURE() << "unexpected item " << type;
    }
  }
  for (const auto& t : e.user_texts) EXPECT_TRUE(holds(user, t)) << t;
  for (const auto& t : e.assistant_texts) EXPECT_TRUE(holds(assistant, t)) << t;
  EXPECT_EQ(order, e.call_order);
  // Together with the count below, this shows that each generated call was both sent and answered.
  EXPECT_TRUE(open.empty());
  EXPECT_EQ(answered.size(), e.calls.size());
  std::vector<std::string> tools;
  for (const auto& tool : request.at("tools").as_array()) tools.emplace_back(tool.at("name").as_string());
  EXPECT_EQ(tools, e.tools);
}

TEST(DialectProperty, TranslatedRequestsCarryEveryMessageToolAndResult) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Expected e;
    bj::value body = Generator(seed).request(e);
    // The translators take their argument by value, so body stays whole for the second translation
    // and for the failure report.
    auto chat = anthropic_to_openai_chat(body);
    ASSERT_TRUE(chat) << chat.error().to_string();
    check_chat(*chat, e);
    auto responses = anthropic_to_responses(body);
    ASSERT_TRUE(responses) << responses.error().to_string();
    check_responses(*responses, e);
    // The checkers mostly record non-fatal failures, so the test asks for them here, prints the
    // request and stops at the first bad seed.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << json::write_compact(body);
      break;
    }
  }
}

}  // namespace
}  // namespace velmora::proxy
