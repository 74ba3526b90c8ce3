// A Codex request for an Anthropic Messages upstream and the answer back,
// one case table each: the request, its input items, image and file parts,
// the whole answer and the folding of an event-stream body.

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "json/writer.hpp"
#include "proxy/case_table.hpp"
#include "proxy/providers/codex_anthropic.hpp"

namespace velmora::proxy {
namespace {

namespace bj = boost::json;
using testing::for_each_case;
using testing::str;
using testing::text;

// "expect" holds the value, or "error" the kind's display text; "warn"
// counts the warnings whose text contains its "text".
template <class T>
void check_codex_result(const bj::object& c, const ProxyResult<T>& result, const base::log::Capture& capture) {
  if (const auto* expect = c.if_contains("expect")) {
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(text(*result), text(*expect));
  } else {
    ASSERT_FALSE(result) << text(*result);
    EXPECT_EQ(result.error().to_string(), str(c, "error"));
  }
  if (const auto* warn = c.if_contains("warn")) {
    EXPECT_EQ(capture.count(base::log::Level::Warn, warn->at("text").as_string()),
              static_cast<std::size_t>(warn->at("count").as_int64()));
  }
}

// "options": {"max_tokens": the default limit} (8192 without).
TEST(CodexAnthropic, Request) {
  for_each_case("codex_anthropic_request.jsonl", [](const bj::object& c) {
    base::log::Capture capture;
    std::uint64_t max_tokens = 8192;
    if (const auto* options = c.if_contains("options")) max_tokens = options->at("max_tokens").to_number<std::uint64_t>();
    check_codex_result(c, responses_to_anthropic(c.at("in"), max_tokens), capture);
  });
}

// "request" is the Codex request whose tools name the calls.
TEST(CodexAnthropic, InputItems) {
  for_each_case("codex_anthropic_input.jsonl", [](const bj::object& c) {
    base::log::Capture capture;
    auto tools = index_request_tools(c.contains("request") ? c.at("request") : bj::value());
    check_codex_result(c, responses_input_to_anthropic_messages(c.at("in").as_array(), tools), capture);
  });
}

// "op": "image" or "file"; "expect" null when the part gives no block.
TEST(CodexAnthropic, ImagesAndFiles) {
  for_each_case("codex_anthropic_media.jsonl", [](const bj::object& c) {
    auto block = str(c, "op") == "image" ? responses_image_to_anthropic(c.at("in")) : responses_file_to_anthropic(c.at("in"));
    EXPECT_EQ(block ? text(*block) : "null", text(c.at("expect")));
  });
}

TEST(CodexAnthropic, Answer) {
  for_each_case("codex_anthropic_response.jsonl", [](const bj::object& c) {
    base::log::Capture capture;
    auto tools = index_request_tools(c.contains("request") ? c.at("request") : bj::value());
    check_codex_result(c, anthropic_response_to_responses(c.at("in"), tools), capture);
  });
}

// "in" is the body text, or a list of lines joined with line feeds.
TEST(CodexAnthropic, EventStreamAggregation) {
  for_each_case("codex_anthropic_sse.jsonl", [](const bj::object& c) {
    base::log::Capture capture;
    std::string body;
    if (c.at("in").is_string()) {
      body = c.at("in").as_string();
    } else {
      for (const auto& line : c.at("in").as_array()) body.append(line.as_string()).push_back('\n');
    }
    check_codex_result(c, aggregate_anthropic_sse(body), capture);
  });
}

// A signed block survives the trip through a reasoning item byte for byte;
// other blocks and damaged envelopes give nothing.
TEST(CodexAnthropic, ThinkingEnvelope) {
  const char* blocks[] = {
      R"({"type":"thinking","thinking":"Plan: é ✓","signature":"EqQBCkYIBxgCKkA","extra":[1,{"z":0,"a":1}]})",
      R"({"signature":"s","type":"thinking","thinking":""})",
      R"({"type":"redacted_thinking","data":"EmwKAhgBEgy3va3pzix"})",
  };
  for (const char* text_block : blocks) {
    auto block = json::parse(text_block).value();
    auto envelope = encode_thinking_signature(block);
    ASSERT_TRUE(envelope) << text_block;
    EXPECT_TRUE(envelope->starts_with(kAnthropicThinkingPrefix));
    EXPECT_EQ(envelope->find_first_of("+/="), std::string::npos) << *envelope;
    auto decoded = decode_thinking_signature(*envelope);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(json::write_compact(*decoded), text_block);
  }
  const char* not_replayable[] = {
      R"({"type":"thinking","thinking":"x"})",
      R"({"type":"thinking","thinking":"x","signature":""})",
      R"({"type":"redacted_thinking","data":7})",
      R"({"type":"text","text":"x","signature":"s"})",
      R"("thinking")",
  };
  for (const char* text_block : not_replayable) {
    EXPECT_FALSE(encode_thinking_signature(json::parse(text_block).value())) << text_block;
  }
  auto good = *encode_thinking_signature(json::parse(blocks[0]).value());
  std::string payload = good.substr(kAnthropicThinkingPrefix.size());
  std::string damaged[] = {
      "zembra-openai-reasoning-v1:" + payload,
      good + "=",
      std::string(kAnthropicThinkingPrefix) + payload.substr(0, payload.size() - 1) + "+",
      std::string(kAnthropicThinkingPrefix) + "eyJ0eXBlIjoidGhpbmtpbmciLCJzaWduYXR1cmUiOiIifQ",  // empty signature
      std::string(kAnthropicThinkingPrefix) + "bm90IGpzb24",                                     // "not json"
      std::string(kAnthropicThinkingPrefix) + "A",                                               // impossible length
  };
  for (const auto& envelope : damaged) EXPECT_FALSE(decode_thinking_signature(envelope)) << envelope;
}

}  // namespace
}  // namespace velmora::proxy
