// The Chat Completions stream converters: the strict chunk reader, the
// usage and stop-reason mappings, the Chat -> Anthropic converter on tables
// of data lines, and the error payloads the Codex-side converters read.

#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "proxy/cases.hpp"
#include "proxy/streaming/streaming_chat.hpp"
#include "proxy/streaming/streaming_codex_anthropic.hpp"
#include "proxy/streaming/streaming_codex_chat.hpp"
#include "proxy/streaming_frames.hpp"

namespace velmora::proxy::streaming {
namespace {

namespace bj = boost::json;

using testing::parse;
using testing::payload_of;

bj::value optional_text(const std::optional<std::string>& s) { return s ? bj::value(bj::string(*s)) : bj::value(); }

TEST(ChatStreamChunk, ReaderTable) {
  for (const auto& c : testing::load_cases("streaming_chat_chunks.jsonl")) {
    std::string text = testing::str(c.row, "text");
    auto chunk = parse_openai_stream_chunk(text);
    const bj::value& want = c.row.at("chunk");
    ASSERT_EQ(chunk.has_value(), !want.is_null()) << "line " << c.line << ": " << text;
    if (!chunk) continue;
    const auto& w = want.as_object();
    auto check = [&](std::string_view key, const bj::value& got) {
      if (const auto* v = w.if_contains(key)) {
        EXPECT_EQ(json::write_compact(got), json::write_compact(*v)) << "line " << c.line << ", " << key;
      }
    };
    check("id", bj::string(chunk->id));
    check("model", bj::string(chunk->model));
    check("choice", chunk->has_choice);
    check("content", optional_text(chunk->content));
    check("reasoning", optional_text(chunk->reasoning));
    check("finish", optional_text(chunk->finish_reason));
    if (w.contains("tools")) {
      bj::array got;
      for (const auto& t : chunk->tool_calls) {
        got.push_back(bj::array{t.index, optional_text(t.id), optional_text(t.name), optional_text(t.arguments)});
      }
      EXPECT_EQ(json::write_compact(got), json::write_compact(w.at("tools"))) << "line " << c.line;
    }
  }
}

TEST(ChatStreamUsage, AnthropicUsageTable) {
  for (const auto& c : testing::load_cases("streaming_chat_usage.jsonl")) {
    auto chunk = parse_openai_stream_chunk(R"({"choices":[],"usage":)" + json::write_compact(c.row.at("usage")) + "}");
    ASSERT_TRUE(chunk && chunk->usage) << "line " << c.line;
    EXPECT_EQ(json::write_compact(build_anthropic_usage(*chunk->usage)), json::write_compact(c.row.at("anthropic")))
        << "line " << c.line;
  }
}

TEST(ChatStreamMappings, StopReasonsAndMessageDelta) {
  const std::pair<std::optional<std::string_view>, std::optional<std::string>> reasons[] = {
      {std::nullopt, std::nullopt},   {"stop", "end_turn"},       {"length", "max_tokens"},
      {"tool_calls", "tool_use"},     {"function_call", "tool_use"}, {"content_filter", "end_turn"},
      {"", "end_turn"},               {"STOP", "end_turn"},
  };
  for (const auto& [in, out] : reasons) EXPECT_EQ(chat_finish_reason_to_stop_reason(in), out) << in.value_or("none");

  EXPECT_EQ(json::write_compact(build_message_delta_event(std::nullopt, nullptr)),
            R"({"type":"message_delta","delta":{"stop_reason":null,"stop_sequence":null},"usage":{"input_tokens":0,"output_tokens":0}})");
  for (const char* not_an_object : {"5", R"("usage")", "[]"}) {
    bj::value v = parse(not_an_object);
    EXPECT_EQ(json::write_compact(build_message_delta_event("end_turn", &v)),
              R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"input_tokens":0,"output_tokens":0}})");
  }
  bj::value usage = parse(R"({"input_tokens":3,"output_tokens":4})");
  EXPECT_EQ(json::write_compact(build_message_delta_event("tool_use", &usage)),
            R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"input_tokens":3,"output_tokens":4}})");
}

TEST(ChatToAnthropic, EventTables) {
  for (const auto& c : testing::load_cases("streaming_chat_anthropic.jsonl")) {
    std::string body;
    for (const auto& d : c.row.at("data").as_array()) {
      body += "data: " + (d.is_string() ? std::string(d.get_string()) : json::write_compact(d)) + "\n\n";
    }
    for (std::size_t chunk : {body.size(), std::size_t{5}}) {
      auto frames = convert_recorded(openai_chat_sse_to_anthropic_sse(), body, chunk);
      const auto& expected = c.row.at("frames").as_array();
      ASSERT_EQ(frames.size(), expected.size()) << testing::str(c.row, "name") << " at chunk size " << chunk;
      for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(payload_of(frames[i]), json::write_compact(expected[i]))
            << testing::str(c.row, "name") << ", frame " << i;
      }
    }
  }
}

// The guard judges the run at the end of each piece, counts Unicode white
// space only, and carries the run from piece to piece.
TEST(ChatToAnthropic, WhitespaceGuard) {
  struct Case {
    std::vector<std::string> pieces;
    std::size_t written;  // input_json_delta frames that go out
  };
  const std::string space = " ", ideographic = "\u3000", nbsp = "\u00a0", zero_width = "\u200b";
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const Case cases[] = {
      {{"{" + times(space, 499)}, 1},
      {{"{" + times(space, 499), space, "}"}, 1},
      {{"{" + times(space, 500)}, 0},
      {{times(space, 600) + "}"}, 1},
      {{times(ideographic, 250), times(nbsp, 250)}, 1},
      {{times(ideographic, 250) + zero_width, times(nbsp, 499), "x"}, 3},
      {{"\t\r\n\v\f" + times(space, 494), "\u2028"}, 1},
  };
  for (const auto& tc : cases) {
    std::string body;
    for (const auto& p : tc.pieces) {
      bj::object call{{"index", 0}, {"id", "c"}, {"function", bj::object{{"name", "f"}, {"arguments", p}}}};
      bj::object chunk{{"choices", bj::array{bj::object{{"delta", bj::object{{"tool_calls", bj::array{call}}}}}}}};
      body += "data: " + json::write_compact(chunk) + "\n\n";
    }
    std::size_t deltas = 0;
    for (const auto& f : convert_recorded(openai_chat_sse_to_anthropic_sse(), body, body.size())) {
      if (f.find("input_json_delta") != std::string::npos) ++deltas;
    }
    EXPECT_EQ(deltas, tc.written) << tc.pieces.size() << " pieces, first of " << tc.pieces[0].size() << " bytes";
  }
}

TEST(StreamErrorDetails, Table) {
  for (const auto& c : testing::load_cases("streaming_error_details.jsonl")) {
    auto [message, type] = testing::str(c.row, "kind") == "chat" ? chat_stream_error_details(c.row.at("value"))
                                                                   : anthropic_stream_error_details(c.row.at("value"));
    EXPECT_EQ(message, testing::str(c.row, "message")) << "line " << c.line;
    std::optional<std::string> want;
    if (c.row.contains("type")) want = testing::str(c.row, "type");
    EXPECT_EQ(type, want) << "line " << c.line;
  }
}

TEST(AnthropicToResponses, LeadingJsonText) {
  EXPECT_EQ(leading_json_text(" \n {\"a\":1}"), std::optional<std::string_view>("{\"a\":1}"));
  EXPECT_EQ(leading_json_text("[1]"), std::optional<std::string_view>("[1]"));
  EXPECT_EQ(leading_json_text("event: x"), std::nullopt);
  EXPECT_EQ(leading_json_text("  "), std::nullopt);
}

}  // namespace
}  // namespace velmora::proxy::streaming
