// For generated Codex requests with tool calls, the Chat Completions and
// Anthropic requests they translate to keep every call paired with its
// output: a result never stands without its call, and a call whose turn
// was answered in full keeps its result right after it. Some turns leave
// calls unanswered, which the Anthropic request must drop whole.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "json/writer.hpp"
#include "proxy/providers/codex_anthropic.hpp"
#include "proxy/providers/codex_chat.hpp"

namespace velmora::proxy {
namespace {

namespace bj = boost::json;

// What one generated request must keep through translation. An id can be in answered while its
// entry in calls is false: its own output was sent, but another call of the same turn got none.
struct CodexExpected {
  // Call id -> whether its turn answered every call.
  std::map<std::string, bool> calls;
  std::set<std::string> answered;
};

// Builds random but repeatable requests: the same seed gives the same draws, so a failing seed can
// be run again on its own. Ids count up across turns, so the checks can tell calls apart by id
// alone.
class CodexGenerator {
 public:
  explicit CodexGenerator(unsigned seed) : rng_(seed) {}

  // Fills e while building the request. e should start empty, because ids restart at call_0 in a
  // new generator and leftovers would mix with them.
  bj::value request(CodexExpected& e) {
    bj::object body;
    body["model"] = pick(2) ? "gpt-5" : "claude-haiku-4-5";
    body["tools"] = bj::array{
        bj::object{{"type", "function"}, {"name", "read_file"}, {"parameters", bj::object{{"type", "object"}}}},
        bj::object{{"type", "namespace"},
                   {"name", "github"},
                   {"tools", bj::array{bj::object{{"type", "function"}, {"name", "create_issue"}}}}},
        "apply_patch",
        bj::object{{"type", "tool_search"}},
    };
    bj::array input;
    int turns = 1 + pick(5);
    for (int t = 0; t < turns; ++t) {
      input.push_back(message("user", "question " + std::to_string(t)));
      if (pick(2)) input.push_back(bj::object{{"type", "reasoning"}, {"summary", bj::array{}}, {"content", "thinking"}});
      if (pick(2)) input.push_back(message("assistant", "working"));
      int calls = pick(4);
      // One draw in four asks for an incomplete turn, but a turn without calls has no output to
      // drop and counts as complete.
      bool complete = pick(4) != 0;
      std::vector<std::pair<std::string, std::string>> outputs;
      std::vector<std::string> ids;
      for (int c = 0; c < calls; ++c) {
        std::string id = "call_" + std::to_string(next_id_++);
        // The output type comes back with the item, since a call has to be answered by the output
        // item of its own kind.
        auto [item, output_type] = call(id);
        input.push_back(std::move(item));
        outputs.emplace_back(id, output_type);
        ids.push_back(id);
      }
      // An unanswered call leaves its turn incomplete (only when it has calls).
      if (!complete && !outputs.empty()) outputs.erase(outputs.begin() + pick(static_cast<int>(outputs.size())));
      else complete = true;
      // Outputs may stand in another order than their calls, so a translation cannot pair them by
      // position.
      std::shuffle(outputs.begin(), outputs.end(), rng_);
      for (const auto& [id, type] : outputs) {
        input.push_back(bj::object{{"type", type}, {"call_id", id}, {"output", "result of " + id}});
        e.answered.insert(id);
      }
      // Must run after complete is settled. If a turn holds call_3 and call_4 and the output of
      // call_3 is dropped, both get false here, while answered holds call_4 only.
      for (const auto& id : ids) e.calls[id] = complete;
      if (pick(3) == 0) input.push_back(message("assistant", "done"));
    }
    input.push_back(message("user", "next"));
    body["input"] = std::move(input);
    return body;
  }

 private:
  // Uniform over 0 to n - 1, so pick(4) gives 0 to 3. n must be at least 1, which is why the drop
  // of an output first checks that there is one.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  static bj::object message(std::string_view role, std::string text) {
    return bj::object{{"type", "message"},
                      {"role", role},
                      {"content", bj::array{bj::object{{"type", role == "user" ? "input_text" : "output_text"},
                                                       {"text", std::move(text)}}}}};
  }

  // Draws one of four call kinds with equal odds. A function_call carries its arguments as JSON
  // text, a tool_search_call as an object, so the translations meet both forms.
  std::pair<bj::object, std::string> call(const std::string& id) {
    switch (pick(4)) {
      case 0:
        return {bj::object{{"type", "function_call"}, {"call_id", id}, {"name", "read_file"}, {"arguments", "{\"path\":\"a\"}"}},
                "function_call_output"};
      case 1:
        return {bj::object{{"type", "function_call"},
                           {"call_id", id},
                           {"name", "create_issue"},
                           {"namespace", "github"},
                           {"arguments", "{}"}},
                "function_call_output"};
      case 2:
        return {bj::object{{"type", "custom_tool_call"}, {"call_id", id}, {"name", "apply_patch"}, {"input", "*** Begin"}},
                "custom_tool_call_output"};
      default:
        return {bj::object{{"type", "tool_search_call"}, {"call_id", id}, {"arguments", bj::object{{"query", "gh"}}}},
                "tool_search_output"};
    }
  }

  std::mt19937 rng_;
  int next_id_ = 0;
};

std::string message_role(const bj::value& message) { return std::string(message.at("role").as_string()); }

// Chat: each run of tool messages follows the assistant message that holds
// its calls, and every answered call gets its tool message there.
void check_codex_chat(const bj::value& chat, const CodexExpected& e) {
  const auto& messages = chat.at("messages").as_array();
  std::set<std::string> seen_calls;
  std::set<std::string> seen_results;
  std::set<std::string> open;  // calls of the latest tool-call message
  for (const auto& message : messages) {
    if (message_role(message) == "tool") {
      std::string id(message.at("tool_call_id").as_string());
      EXPECT_TRUE(open.contains(id)) << "result without its call: " << id;
      seen_results.insert(id);
      continue;
    }
    // Any message other than a tool message ends the run, so a result that comes after, say, a
    // user message no longer finds its call in open.
    open.clear();
    if (const auto* calls = message.as_object().if_contains("tool_calls")) {
      EXPECT_EQ(message_role(message), "assistant");
      for (const auto& call : calls->as_array()) {
        std::string id(call.at("id").as_string());
        open.insert(id);
        seen_calls.insert(id);
      }
    }
  }
  // Chat keeps unanswered calls too, so the complete flag plays no part here.
  for (const auto& [id, complete] : e.calls) EXPECT_TRUE(seen_calls.contains(id)) << "lost call " << id;
  // Equality catches both a lost result and an invented one. The answered calls of incomplete
  // turns count as well.
  EXPECT_EQ(seen_results, e.answered);
}

// Ids of the blocks of one type, in message order. It expects content to be an array of blocks,
// not a plain string.
std::vector<std::string> codex_block_ids(const bj::value& message, std::string_view type, std::string_view key) {
  std::vector<std::string> ids;
  for (const auto& block : message.at("content").as_array()) {
    if (block.at("type").as_string() == type) ids.emplace_back(block.at(key).as_string());
  }
  return ids;
}

// Anthropic: every tool_use has its tool_result in the next message and
// back; calls of fully answered turns survive, the others are dropped.
void check_codex_anthropic(const bj::value& request, const CodexExpected& e) {
  const auto& messages = request.at("messages").as_array();
  std::set<std::string> kept;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    auto uses = codex_block_ids(messages[i], "tool_use", "id");
    auto results = codex_block_ids(messages[i], "tool_result", "tool_use_id");
    if (!results.empty()) {
      ASSERT_GT(i, 0u);
      auto before = codex_block_ids(messages[i - 1], "tool_use", "id");
      // Compared as sets, because the generator shuffles the outputs and only the pairing matters.
      EXPECT_EQ(std::set(results.begin(), results.end()), std::set(before.begin(), before.end()));
    }
    if (!uses.empty()) {
      // Also guards the access to messages[i + 1] below.
      ASSERT_LT(i + 1, messages.size()) << "call without an answer at the end";
      auto after = codex_block_ids(messages[i + 1], "tool_result", "tool_use_id");
      EXPECT_EQ(std::set(uses.begin(), uses.end()), std::set(after.begin(), after.end()));
      kept.insert(uses.begin(), uses.end());
    }
  }
  // Checks both directions: a complete turn's call must be kept, and an incomplete turn's call
  // must be gone even if it had its own output.
  for (const auto& [id, complete] : e.calls) EXPECT_EQ(kept.contains(id), complete) << id;
}

TEST(CodexProperty, ToolCallsStayPairedWithTheirOutputs) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    CodexGenerator generator(seed);
    CodexExpected e;
    auto body = generator.request(e);
    auto chat = responses_to_openai_chat(body, std::nullopt);
    check_codex_chat(chat, e);
    auto anthropic = responses_to_anthropic(body, 8192);
    ASSERT_TRUE(anthropic) << anthropic.error().to_string() << "\n" << json::write_compact(body);
    check_codex_anthropic(*anthropic, e);
    // An ASSERT in a check helper returns from that helper only, so the failure is looked up here.
    // The loop stops at the first failing seed and prints its request.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << json::write_compact(body);
      return;
    }
  }
}

}  // namespace
}  // namespace velmora::proxy
