// The frames of the Responses and Anthropic event streams, byte for byte.

#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "proxy/providers/sse_event.hpp"
#include "proxy/streaming/anthropic_sse.hpp"
#include "proxy/streaming/codex_responses_sse.hpp"
#include "proxy/streaming_frames.hpp"

namespace velmora::proxy::streaming {
namespace {

namespace bj = boost::json;

using testing::parse;
using testing::payload_of;

TEST(ResponsesEventBuilders, FramesHaveExactBytes) {
  bj::value response = parse(R"({"id":"resp_1","object":"response","created_at":0,"status":"in_progress","model":"m","output":[],"usage":null})");
  EXPECT_EQ(responses_created_event(response),
            "event: response.created\ndata: {\"type\":\"response.created\",\"response\":{\"id\":\"resp_1\",\"object\":"
            "\"response\",\"created_at\":0,\"status\":\"in_progress\",\"model\":\"m\",\"output\":[],\"usage\":null}}\n\n");
  EXPECT_EQ(content_part_added_event(3, "msg_1"),
            "event: response.content_part.added\ndata: {\"type\":\"response.content_part.added\",\"item_id\":\"msg_1\","
            "\"output_index\":3,\"content_index\":0,\"part\":{\"type\":\"output_text\",\"text\":\"\",\"annotations\":[]}}"
            "\n\n");
  EXPECT_EQ(output_text_delta_event(0, "m", "a\"b\\c\n\t\x01/\x7f\xE4\xB8\xAD"),
            "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"item_id\":\"m\","
            "\"output_index\":0,\"content_index\":0,\"delta\":\"a\\\"b\\\\c\\n\\t\\u0001/\x7f\xE4\xB8\xAD\"}\n\n");
  EXPECT_EQ(function_call_arguments_done_event(2, "fc_1", "{\"a\":1}"),
            "event: response.function_call_arguments.done\ndata: {\"type\":\"response.function_call_arguments.done\","
            "\"item_id\":\"fc_1\",\"output_index\":2,\"arguments\":\"{\\\"a\\\":1}\"}\n\n");
  EXPECT_EQ(reasoning_item_added_event(1, "rs"),
            "event: response.output_item.added\ndata: {\"type\":\"response.output_item.added\",\"output_index\":1,"
            "\"item\":{\"id\":\"rs\",\"type\":\"reasoning\",\"status\":\"in_progress\",\"summary\":[]}}\n\n");
}

TEST(ResponsesEventBuilders, EveryBuilderNamesItsPayloadType) {
  bj::value item = parse(R"({"id":"x","type":"function_call"})");
  for (const std::string& frame :
       {responses_in_progress_event(item), responses_completed_event(item), responses_failed_event(item),
        output_item_added_event(0, item), output_item_done_event(0, item), message_item_added_event(0, "m"),
        reasoning_summary_part_added_event(0, "r"), reasoning_summary_text_delta_event(0, "r", ""),
        function_call_arguments_delta_event(0, "f", ""), custom_tool_call_input_delta_event(0, "c", ""),
        custom_tool_call_input_done_event(0, "c", "")}) {
    payload_of(frame);
  }
}

TEST(ResponsesEventBuilders, ClosingAMessageGivesThreeFramesAndTheItem) {
  auto [frames, item] = message_item_done_events(4, "msg_9", "");
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(payload_of(frames[0]),
            R"({"type":"response.output_text.done","item_id":"msg_9","output_index":4,"content_index":0,"text":""})");
  EXPECT_EQ(payload_of(frames[1]),
            R"({"type":"response.content_part.done","item_id":"msg_9","output_index":4,"content_index":0,)"
            R"("part":{"type":"output_text","text":"","annotations":[]}})");
  std::string item_text = json::write_compact(item);
  EXPECT_EQ(item_text,
            R"({"id":"msg_9","type":"message","status":"completed","role":"assistant","content":[{"type":"output_text","text":"","annotations":[]}]})");
  EXPECT_EQ(payload_of(frames[2]),
            R"({"type":"response.output_item.done","output_index":4,"item":)" + item_text + "}");
}

TEST(ResponsesEventBuilders, ClosingReasoningDependsOnTheOpenSummaryPart) {
  bj::value item = reasoning_item_with_summary("rs_1", "why");
  EXPECT_EQ(json::write_compact(item), R"({"id":"rs_1","type":"reasoning","summary":[{"type":"summary_text","text":"why"}]})");
  auto closed = reasoning_item_done_events(2, "rs_1", "why", item, false);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(payload_of(closed[0]), R"({"type":"response.output_item.done","output_index":2,"item":)" +
                                       json::write_compact(item) + "}");
  auto open = reasoning_item_done_events(2, "rs_1", "why", item, true);
  ASSERT_EQ(open.size(), 3u);
  EXPECT_EQ(payload_of(open[0]),
            R"({"type":"response.reasoning_summary_text.done","item_id":"rs_1","output_index":2,"summary_index":0,"text":"why"})");
  EXPECT_EQ(payload_of(open[1]),
            R"({"type":"response.reasoning_summary_part.done","item_id":"rs_1","output_index":2,"summary_index":0,)"
            R"("part":{"type":"summary_text","text":"why"}})");
  EXPECT_EQ(open[2], closed[0]);
}

TEST(AnthropicErrorFrame, TypeFirstTextsAsTheyAre) {
  EXPECT_EQ(anthropic_error_event("Responses upstream stream ended before a terminal event", "stream_truncated"),
            "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"stream_truncated\",\"message\":\"Responses "
            "upstream stream ended before a terminal event\"}}\n\n");
  EXPECT_EQ(anthropic_error_event("格式转换错误: \"x\"\nline", ""),
            "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"\",\"message\":\"格式转换错误: "
            "\\\"x\\\"\\nline\"}}\n\n");
}

TEST(AnthropicFrames, WritersMatchTheFrameOfTheirPayloadObject) {
  // The writers give the bytes format_sse_event makes of the same payload.
  auto framed = [](std::string_view payload) {
    bj::value v = parse(payload);
    return format_sse_event(v.as_object().at("type").as_string(), v);
  };
  EXPECT_EQ(anthropic_text_delta(7, "\"q\"\n\u00e9"),
            framed(R"({"type":"content_block_delta","index":7,"delta":{"type":"text_delta","text":"\"q\"\n\u00e9"}})"));
  EXPECT_EQ(anthropic_thinking_delta(0, "t"),
            framed(R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"t"}})"));
  EXPECT_EQ(anthropic_signature_delta(1, "s"),
            framed(R"({"type":"content_block_delta","index":1,"delta":{"type":"signature_delta","signature":"s"}})"));
  EXPECT_EQ(anthropic_input_json_delta(4294967295u, "{}"),
            framed(R"({"type":"content_block_delta","index":4294967295,"delta":{"type":"input_json_delta","partial_json":"{}"}})"));
  EXPECT_EQ(anthropic_text_block_start(2),
            framed(R"({"type":"content_block_start","index":2,"content_block":{"type":"text","text":""}})"));
  EXPECT_EQ(anthropic_thinking_block_start(2),
            framed(R"({"type":"content_block_start","index":2,"content_block":{"type":"thinking","thinking":""}})"));
  EXPECT_EQ(anthropic_tool_use_block_start(1, "c", "n"),
            framed(R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"c","name":"n"}})"));
  EXPECT_EQ(anthropic_block_stop(3), framed(R"({"type":"content_block_stop","index":3})"));
  EXPECT_EQ(anthropic_message_start_zero("i\"d", "m"),
            framed(R"({"type":"message_start","message":{"id":"i\"d","type":"message","role":"assistant","content":[],"model":"m",)"
                   R"("usage":{"input_tokens":0,"output_tokens":0}}})"));
  EXPECT_EQ(anthropic_message_delta(bj::value(), anthropic_zero_usage()),
            framed(R"({"type":"message_delta","delta":{"stop_reason":null,"stop_sequence":null},)"
                   R"("usage":{"input_tokens":0,"output_tokens":0}})"));
  EXPECT_EQ(anthropic_message_stop(), "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n");
}

}  // namespace
}  // namespace velmora::proxy::streaming
