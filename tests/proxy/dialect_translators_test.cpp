// The Anthropic <-> OpenAI translators, one case table each: a line holds
// the input body and either the translated body (member order included) or
// the display text of the error; "warn" names a warning the case logs.
// Each case runs twice: on a body in default storage, and on one in a
// request's arena, as the proxy parses it, with the same result.

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "json/arena.hpp"
#include "proxy/case_table.hpp"
#include "proxy/providers/transform.hpp"
#include "proxy/providers/transform_responses.hpp"

namespace velmora::proxy {
namespace {

namespace bj = boost::json;
using testing::for_each_case;
using testing::text;

using Translator = ProxyResult<bj::value> (*)(bj::value);

void run_table(const std::string& file, Translator translate) {
  int n = for_each_case(file, [&](const bj::object& c) {
    for (bool arena : {false, true}) {
      SCOPED_TRACE(arena ? "in an arena" : "in default storage");
      base::log::Capture capture;
      json::RequestArena storage;
      auto result = translate(arena ? bj::value(c.at("in"), storage.storage()) : c.at("in"));
      if (const auto* expect = c.if_contains("expect")) {
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_EQ(text(*result), text(*expect));
      } else {
        ASSERT_FALSE(result) << text(*result);
        EXPECT_EQ(result.error().to_string(), std::string(c.at("error").as_string()));
      }
      if (const auto* warn = c.if_contains("warn")) {
        EXPECT_EQ(capture.count(base::log::Level::Warn, std::string(warn->as_string())), 1u);
      }
    }
  });
  EXPECT_GT(n, 0);
}

TEST(DialectTranslators, AnthropicToChat) {
  run_table("dialect_anthropic_to_chat.jsonl", anthropic_to_openai_chat);
}

TEST(DialectTranslators, AnthropicToResponses) {
  run_table("dialect_anthropic_to_responses.jsonl", anthropic_to_responses);
}

TEST(DialectTranslators, ChatToAnthropic) {
  run_table("dialect_chat_to_anthropic.jsonl", openai_chat_response_to_anthropic);
}

TEST(DialectTranslators, ResponsesToAnthropic) {
  run_table("dialect_responses_to_anthropic.jsonl", responses_response_to_anthropic);
}

}  // namespace
}  // namespace velmora::proxy
