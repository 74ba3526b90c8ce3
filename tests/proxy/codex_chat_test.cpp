// A Codex request for a Chat Completions upstream and the answer back, one
// case table each: the request, its input items, content parts, and the
// whole answer (member order is compared too).

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "proxy/case_table.hpp"
#include "proxy/providers/codex_chat.hpp"
#include "records/io.hpp"

namespace velmora::proxy {
namespace {

namespace bj = boost::json;
using testing::for_each_case;
using testing::str;
using testing::text;

// "options": {"reasoning": the provider's reasoning settings}.
TEST(CodexChat, Request) {
  for_each_case("codex_chat_request.jsonl", [](const bj::object& c) {
    std::optional<records::CodexChatReasoningConfig> reasoning;
    if (const auto* options = c.if_contains("options")) {
      auto config = records::from_value<records::CodexChatReasoningConfig>(options->at("reasoning"));
      ASSERT_TRUE(config) << config.error().to_string();
      reasoning = std::move(*config);
    }
    EXPECT_EQ(text(responses_to_openai_chat(c.at("in"), reasoning)), text(c.at("expect")));
  });
}

// The messages of the input items after the final flush; "tools" is the
// request whose tools name the calls.
TEST(CodexChat, InputItems) {
  for_each_case("codex_chat_input.jsonl", [](const bj::object& c) {
    auto tools = index_request_tools(c.contains("tools") ? c.at("tools") : bj::value());
    ChatInputConversion state;
    for (const auto& item : c.at("in").as_array()) responses_input_to_chat_messages(state, item, tools);
    flush_pending_tool_calls(state);
    bj::array messages(state.messages.begin(), state.messages.end());
    EXPECT_EQ(text(messages), text(c.at("expect")));
  });
}

TEST(CodexChat, ContentParts) {
  for_each_case("codex_chat_content.jsonl", [](const bj::object& c) {
    EXPECT_EQ(text(responses_content_to_chat_parts(c.at("in"))), text(c.at("expect")));
  });
}

// "request" is the Codex request the answer belongs to; "warn" counts the
// warnings of a case whose text contains it.
TEST(CodexChat, Answer) {
  for_each_case("codex_chat_response.jsonl", [](const bj::object& c) {
    base::log::Capture capture;
    auto tools = index_request_tools(c.contains("request") ? c.at("request") : bj::value());
    auto result = openai_chat_response_to_responses(c.at("in"), tools);
    if (const auto* expect = c.if_contains("expect")) {
      ASSERT_TRUE(result) << result.error().to_string();
      EXPECT_EQ(text(*result), text(*expect));
    } else {
      ASSERT_FALSE(result) << text(*result);
      EXPECT_EQ(result.error().kind(), ProxyErrorKind::TransformError);
      EXPECT_EQ(result.error().text(), str(c, "error"));
    }
    if (const auto* warn = c.if_contains("warn")) {
      EXPECT_EQ(capture.count(base::log::Level::Warn, warn->at("text").as_string()),
                static_cast<std::size_t>(warn->at("count").as_int64()));
    }
  });
}

}  // namespace
}  // namespace velmora::proxy
