// The replay of a whole Responses object, the upstream error texts, and
// the Responses -> Anthropic converter on tables of events.

#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "proxy/cases.hpp"
#include "proxy/streaming/responses_replay.hpp"
#include "proxy/streaming/streaming_responses.hpp"
#include "proxy/streaming_frames.hpp"

namespace velmora::proxy::streaming {
namespace {

namespace bj = boost::json;

using testing::parse;
using testing::payload_of;

TEST(ResponsesReplay, FailuresGiveOneErrorFrame) {
  auto failed = responses_object_to_anthropic_sse(parse(R"({"status":"failed","error":{"message":"boom"},"output":[]})"));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(payload_of(failed[0]),
            R"({"type":"error","error":{"type":"response_transform_error","message":"格式转换错误: Responses upstream failed: boom"}})");
  auto no_output = responses_object_to_anthropic_sse(parse(R"({"id":"r"})"));
  ASSERT_EQ(no_output.size(), 1u);
  EXPECT_EQ(payload_of(no_output[0]),
            R"({"type":"error","error":{"type":"response_transform_error","message":"格式转换错误: No output in response"}})");
}

TEST(ResponsesReplay, EmptyContentGivesStartDeltaStop) {
  auto frames = responses_object_to_anthropic_sse(
      parse(R"({"id":"r","model":"m","status":"completed","output":[],"usage":{"input_tokens":12,"output_tokens":34}})"));
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(payload_of(frames[0]),
            R"({"type":"message_start","message":{"id":"r","type":"message","role":"assistant","content":[],"model":"m","usage":{"input_tokens":12,"output_tokens":0}}})");
  EXPECT_EQ(payload_of(frames[1]),
            R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"input_tokens":12,"output_tokens":34}})");
  EXPECT_EQ(payload_of(frames[2]), R"({"type":"message_stop"})");
}

TEST(ResponsesEventError, Table) {
  for (const auto& c : testing::load_cases("streaming_event_error.jsonl")) {
    auto e = responses_event_error(c.row.at("value"), testing::str(c.row, "default"));
    EXPECT_EQ(e.message, testing::str(c.row, "message")) << "line " << c.line;
    EXPECT_EQ(e.type, testing::str(c.row, "type")) << "line " << c.line;
  }
}

TEST(ResponsesToAnthropic, EventTables) {
  for (const auto& c : testing::load_cases("streaming_responses_anthropic.jsonl")) {
    std::string body;
    for (const auto& event : c.row.at("events").as_array()) {
      body += "data: " + json::write_compact(event) + "\n\n";
    }
    // Whole, and cut into 5-byte chunks: the same frames.
    for (std::size_t chunk : {body.size(), std::size_t{5}}) {
      auto frames = convert_recorded(responses_sse_to_anthropic_sse(), body, chunk);
      const auto& expected = c.row.at("frames").as_array();
      ASSERT_EQ(frames.size(), expected.size()) << testing::str(c.row, "name");
      for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(payload_of(frames[i]), json::write_compact(expected[i]))
            << testing::str(c.row, "name") << ", frame " << i;
      }
    }
  }
}

}  // namespace
}  // namespace velmora::proxy::streaming
