// Streamed Gemini answers as Anthropic events, driven by a case table, and
// the same streams cut at every byte: the events cannot depend on where the
// upstream's reads end.

#include <gtest/gtest.h>

#include "proxy/case_table.hpp"
#include "proxy/gemini_cases.hpp"
#include "proxy/providers/gemini_stream.hpp"

namespace velmora::proxy {
namespace {

namespace bj = boost::json;
using testing::for_each_case;
using testing::text;

// A string chunk is sent as it stands, which lets a case hold odd framing or "[DONE]"; any other
// value is wrapped as one data frame.
std::vector<std::string> upstream_reads(const bj::object& c) {
  std::vector<std::string> reads;
  for (const auto& chunk : c.at("chunks").as_array()) {
    if (chunk.is_string()) reads.emplace_back(chunk.get_string());
    else reads.push_back("data: " + text(chunk) + "\n\n");
  }
  return reads;
}

// Each frame as [event, data], checked to be one well-formed frame.
bj::array frames_of(const std::vector<std::string>& frames) {
  bj::array out;
  for (const auto& frame : frames) {
    auto nl = frame.find('\n');
    EXPECT_TRUE(frame.starts_with("event: ") && nl != std::string::npos && frame.ends_with("\n\n")) << frame;
    // The EXPECT above does not stop the test, so a frame without a newline is skipped before its
    // offsets are used.
    if (nl == std::string::npos) continue;
    // "event: " takes 7 characters: in "event: ping\n" the newline is at 11, which leaves 4 for
    // the name.
    std::string name = frame.substr(7, nl - 7);
    std::string_view rest = std::string_view(frame).substr(nl + 1);
    EXPECT_TRUE(rest.starts_with("data: ")) << frame;
    // The 8 is the 6 of "data: " plus the two closing newlines: "data: {}\n\n" has 10 characters
    // and leaves the 2 of "{}".
    auto data = json::parse(rest.substr(6, rest.size() - 8));
    EXPECT_TRUE(data) << frame;
    // Writing the parsed data back must give the same text, so the frames have to be in the
    // writer's compact form.
    EXPECT_EQ(text(*data), rest.substr(6, rest.size() - 8));
    out.push_back(bj::array{bj::value(name), data ? *data : bj::value()});
  }
  return out;
}

struct StreamRun {
  std::vector<std::string> frames;
  std::optional<std::string> error;
};

// Feeds the reads in order, then ends the stream once, by fail() when the case has an "error" and
// by finish() otherwise.
StreamRun convert_stream(const bj::object& c, const std::vector<std::string>& reads,
                         std::shared_ptr<GeminiShadowStore> store) {
  std::optional<std::string> session = "s";
  // Only an explicit null removes the session; a case without the key keeps "s".
  if (const auto* s = c.if_contains("session"); s && s->is_null()) session.reset();
  std::optional<DeclaredTools> tools;
  if (const auto* t = c.if_contains("tools")) tools = request_tools(bj::object{{"tools", *t}});
  GeminiToAnthropicStream stream(c.contains("record") ? store : nullptr, "p", session, std::move(tools));
  StreamRun run;
  for (const auto& read : reads) {
    auto frames = stream.feed(read);
    run.frames.insert(run.frames.end(), frames.begin(), frames.end());
  }
  if (const auto* error = c.if_contains("error")) {
    // The result of fail() is kept apart from the frames, so it can be compared by itself.
    run.error = stream.fail(error->as_string());
  } else {
    auto frames = stream.finish();
    run.frames.insert(run.frames.end(), frames.begin(), frames.end());
  }
  // Once ended, by either way, the stream must give nothing for further input or a second
  // finish().
  EXPECT_TRUE(stream.ended());
  EXPECT_TRUE(stream.feed("data: {}\n\n").empty());
  EXPECT_TRUE(stream.finish().empty());
  return run;
}

TEST(GeminiStream, CaseTable) {
  int n = for_each_case("gemini_stream.jsonl", [](const bj::object& c) {
    auto store = std::make_shared<GeminiShadowStore>();
    auto run = convert_stream(c, upstream_reads(c), store);
    bj::array both{frames_of(run.frames), testing::last_recorded(*store, "p", "s")};
    testing::SyntheticIds ids;
    ids.mask(both);
    EXPECT_EQ(text(both[0]), text(c.at("frames")));
    if (const auto* recorded = c.if_contains("recorded")) {
      EXPECT_EQ(text(both[1]), text(*recorded));
    }
    if (const auto* error = c.if_contains("error")) {
      EXPECT_EQ(run.error, std::optional<std::string>(error->as_string()));
    }
  });
  EXPECT_GT(n, 0);
}

// Every read cut into single bytes (a UTF-8 character split across reads
// included) gives the same events, except where "[DONE]" makes the reads'
// bounds matter.
TEST(GeminiStream, ReadBoundsDoNotMatter) {
  int n = for_each_case("gemini_stream.jsonl", [](const bj::object& c) {
    auto reads = upstream_reads(c);
    std::string all;
    for (const auto& r : reads) all += r;
    if (all.find("[DONE]") != std::string::npos) return;
    std::vector<std::string> bytes;
    for (char ch : all) bytes.emplace_back(1, ch);
    // Each run has a store of its own, so turns recorded by the first cannot reach the second.
    auto whole = convert_stream(c, reads, std::make_shared<GeminiShadowStore>());
    auto split = convert_stream(c, bytes, std::make_shared<GeminiShadowStore>());
    bj::array a = frames_of(whole.frames), b = frames_of(split.frames);
    // The two runs make different random ids, so each is masked separately before the texts are
    // compared.
    testing::SyntheticIds ia, ib;
    ia.mask(a);
    ib.mask(b);
    EXPECT_EQ(text(a), text(b));
  });
  EXPECT_GT(n, 0);
}

TEST(GeminiStream, ShadowParts) {
  std::vector<ShadowFunctionCall> calls{new_shadow_function_call(std::nullopt, "A", bj::object(), "g"),
                                        new_shadow_function_call("i", "B", bj::value(1), std::nullopt)};
  // A signature without text still needs a part to carry it, hence the empty text; a call without
  // an id is written with "id":"".
  EXPECT_EQ(text(stream_shadow_parts(std::nullopt, "sig", calls)),
            R"([{"text":"","thoughtSignature":"sig"},{"functionCall":{"id":"","name":"A","args":{}},)"
            R"("thoughtSignature":"g"},{"functionCall":{"id":"i","name":"B","args":1}}])");
  // Empty text without a signature makes no part.
  EXPECT_EQ(text(stream_shadow_parts("", std::nullopt, {})), "[]");
  auto parts = json::parse(
      R"([{"text":"a","thought_signature":"s1"},{"text":"b","thoughtSignature":5,"thought_signature":"x"},)"
      R"({"text":"c","functionCall":{},"thoughtSignature":"s3"},{"thought":true,"text":"d"},)"
      R"({"thought":false,"text":"e"},{"text":7}])");
  // The later signatures do not count: "b" has a number under the first spelling, which hides the
  // "x" under the second, and "c" sits in a part with a functionCall.
  EXPECT_EQ(last_text_thought_signature(parts->as_array()), std::optional<std::string>("s1"));
  // The functionCall does not keep "c" out; only the true thought and the non-string text are
  // skipped.
  EXPECT_EQ(concat_non_thought_text(parts->as_array()), "abce");
}

}  // namespace
}  // namespace velmora::proxy
