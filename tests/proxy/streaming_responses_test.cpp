// The replay of a whole Responses object and the upstream error texts.

#include <gtest/gtest.h>

#include "proxy/cases.hpp"
#include "proxy/streaming/responses_replay.hpp"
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
            R"({"type":"message_start","message":{"id":"r","type":"message","role":"assistant","model":"m","usage":{"input_tokens":12,"output_tokens":0}}})");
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

}  // namespace
}  // namespace velmora::proxy::streaming
