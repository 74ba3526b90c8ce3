// Whole Gemini answers as Anthropic messages, with what they record for
// the next request; and the finish-reason mapping the stream shares.

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "proxy/case_table.hpp"
#include "proxy/gemini_cases.hpp"
#include "proxy/providers/gemini_shadow.hpp"
#include "proxy/providers/transform_gemini.hpp"

namespace velmora::proxy {
namespace {

namespace bj = boost::json;
using testing::for_each_case;
using testing::text;

// Compared as a whole string for info lines and warnings alike, so it must change together with
// the target the transform logs under.
constexpr std::string_view kGeminiTransformTarget = "zembra_lib::proxy::providers::transform_gemini";

// Keeps the Info messages of the transform's target in capture order, so lines of other targets
// cannot upset the comparison.
bj::array info_lines(const base::log::Capture& capture) {
  bj::array out;
  for (const auto& line : capture.lines()) {
    if (line.level == base::log::Level::Info && line.target == kGeminiTransformTarget)
      out.push_back(bj::value(line.message));
  }
  return out;
}

TEST(GeminiResponse, CaseTable) {
  int n = for_each_case("gemini_response.jsonl", [](const bj::object& c) {
    base::log::Capture capture;
    auto store = std::make_shared<GeminiShadowStore>();
    // The presence of the key decides, not its value: "record": false would still hand over the
    // store.
    bool record = c.contains("record");
    std::optional<DeclaredTools> tools;
    if (const auto* t = c.if_contains("tools")) tools = request_tools(bj::object{{"tools", *t}});
    auto got = gemini_response_to_anthropic(c.at("response"), record ? store : nullptr, "p", "s",
                                            tools ? &*tools : nullptr);
    if (const auto* error = c.if_contains("error")) {
      // A failed ASSERT leaves this lambda only, not the whole test.
      ASSERT_FALSE(got) << text(*got);
      EXPECT_EQ(got.error().to_string(), std::string(error->as_string()));
      // A failed conversion leaves no session behind, even when the case passed the store.
      EXPECT_EQ(store->session_count(), 0u);
      return;
    }
    ASSERT_TRUE(got) << got.error().to_string();
    // The answer and the recorded turn go through one mask call, so a single SyntheticIds sees the
    // ids of both.
    bj::array both{*got, testing::last_recorded(*store, "p", "s")};
    testing::SyntheticIds ids;
    ids.mask(both);
    EXPECT_EQ(text(both[0]), text(c.at("want")));
    if (const auto* recorded = c.if_contains("recorded")) {
      EXPECT_EQ(text(both[1]), text(*recorded));
    }
    if (const auto* warn = c.if_contains("warn")) {
      EXPECT_TRUE(capture.contains(base::log::Level::Warn, kGeminiTransformTarget, warn->as_string()));
    }
    // A case without "info" expects no info line at all, so an unexpected one fails it.
    EXPECT_EQ(text(info_lines(capture)), text(c.contains("info") ? c.at("info") : bj::array()));
  });
  EXPECT_GT(n, 0);
}

TEST(GeminiResponse, FinishReasons) {
  struct Row {
    std::optional<std::string_view> reason;
    bool tool_use;
    bool blocked;
    std::string_view want;
  };
  // The rows fix the precedence. A block wins over a plain STOP, and refusal reasons and
  // MAX_TOKENS win over a tool call: SPII with a tool call is "refusal". A tool call then turns
  // STOP or an unknown reason into "tool_use". Reasons are case-sensitive, so "safety" ends as
  // "end_turn".
  const Row rows[] = {
      {"STOP", false, true, "refusal"},         {std::nullopt, true, true, "refusal"},
      {"SPII", true, false, "refusal"},         {"PROHIBITED_CONTENT", false, false, "refusal"},
      {"safety", false, false, "end_turn"},     {"MAX_TOKENS", true, false, "max_tokens"},
      {"STOP", true, false, "tool_use"},        {"ANYTHING", true, false, "tool_use"},
      {std::nullopt, false, false, "end_turn"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(gemini_finish_reason_to_stop_reason(row.reason, row.tool_use, row.blocked), row.want)
        << row.reason.value_or("(none)");
  }
}

TEST(GeminiResponse, DeclaredToolsOfARequest) {
  auto body = json::parse(R"({"tools":[
      {"name":"A","input_schema":{"properties":{"x":{},"y":{}},"required":["y",1,"z"]}},
      {"name":"B","input_schema":{"properties":{}}},
      {"name":"C","input_schema":{"properties":{"k":{}},"required":"k"}},
      {"name":"A","input_schema":{"properties":{"w":{}}}},
      {"input_schema":{"properties":{"k":{}}}}, 5]})");
  auto tools = request_tools(*body);
  // Of six entries two names remain. B has no properties, one entry has no name and 5 is no
  // object, so these drop out, while both A entries share one key.
  ASSERT_EQ(tools.size(), 2u);
  // The later A replaces the earlier one whole: x and y are gone, and so is the required list.
  EXPECT_EQ(tools.at("A").properties, std::vector<std::string>{"w"});
  EXPECT_TRUE(tools.at("A").required.empty());
  EXPECT_EQ(tools.at("C").properties, std::vector<std::string>{"k"});
  // A body that is not an object gives no tools and no error.
  EXPECT_TRUE(request_tools(bj::array{}).empty());
}

// The whole road of a conversation: a recorded answer comes back in place
// of the client's rendering of it on the next request.
TEST(GeminiRequest, RecordedAnswerIsReplayed) {
  auto store = std::make_shared<GeminiShadowStore>();
  auto answer = json::parse(R"({"candidates":[{"content":{"role":"model","parts":[
      {"thought":true,"text":"plan","thoughtSignature":"t1"},
      {"functionCall":{"name":"Read","args":{"path":"a"}},"thoughtSignature":"sig"}]}}]})");
  auto message = gemini_response_to_anthropic(*answer, store, "p", "s", nullptr);
  ASSERT_TRUE(message);
  // The thought part yields no content block, so the tool call is the first one.
  const auto& block = message->at("content").at(0);
  // The recorded call has no id, so this one was made during conversion. The tool_result below
  // must carry it, being the only link from the result to the name "Read".
  std::string id(block.at("id").as_string());

  bj::value request = bj::object{
      {"messages",
       bj::array{bj::object{{"role", "user"}, {"content", "read a"}},
                 bj::object{{"role", "assistant"}, {"content", bj::array{block}}},
                 bj::object{{"role", "user"},
                            {"content",
                             bj::array{bj::object{{"type", "tool_result"}, {"tool_use_id", id}, {"content", "A"}}}}}}}};
  auto gemini = anthropic_to_gemini(request, store, "p", "s");
  ASSERT_TRUE(gemini);
  // The client's block has neither the thought nor the signature; both can come only from the
  // store, so their presence proves the replay.
  EXPECT_EQ(text(gemini->at("contents")),
            R"([{"role":"user","parts":[{"text":"read a"}]},)"
            R"({"role":"model","parts":[{"thought":true,"text":"plan","thoughtSignature":"t1"},)"
            R"({"functionCall":{"name":"Read","args":{"path":"a"}},"thoughtSignature":"sig"}]},)"
            R"({"role":"user","parts":[{"functionResponse":{"name":"Read","response":{"content":"A"}}}]}])");
  // Without the client's session id the client's rendering is sent: no
  // thought, no signature, and the synthetic id stays home.
  auto plain = anthropic_to_gemini(request, store, "p", std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_EQ(text(plain->at("contents").at(1)),
            R"({"role":"model","parts":[{"functionCall":{"name":"Read","args":{"path":"a"}}}]})");
}

}  // namespace
}  // namespace velmora::proxy
