// Token usage of each dialect, whole bodies and streams, the model pickers
// and the event filters, from one case table.

#include "proxy/usage/parser.hpp"

#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <map>

#include "json/writer.hpp"
#include "proxy/cases.hpp"

namespace velmora::proxy::usage {
namespace {

namespace bj = boost::json;
using testing::load_cases;
using testing::str;

using BodyParser = std::optional<TokenUsage> (*)(const bj::value&);
using StreamParser = std::optional<TokenUsage> (*)(Events);

// The usage as the table writes it.
bj::value shown(const std::optional<TokenUsage>& u) {
  // A parser that finds no usage gives JSON null, which a table row can tell apart from an array
  // of zero counts.
  if (!u) return nullptr;
  auto opt = [](const std::optional<std::string>& s) { return s ? bj::value(*s) : bj::value(nullptr); };
  // The positions are the table's format: four counts, then model and message id, each null when
  // absent. Reordering them means rewriting the usage of the rows.
  return bj::array{u->input_tokens, u->output_tokens, u->cache_read_tokens, u->cache_creation_tokens, opt(u->model),
                   opt(u->message_id)};
}

// Copies the elements into a vector that both callers keep in a local for the whole parser or
// picker call. as_array throws if the row's input is not an array, which fails the test.
std::vector<bj::value> events_of(const bj::value& input) {
  return std::vector<bj::value>(input.as_array().begin(), input.as_array().end());
}

// The key a row carries picks the check: "parser" compares usage, "picker" compares the model
// chosen from a stream, and anything else is taken as a "filter" row.
TEST(UsageParsing, CaseTable) {
  const std::map<std::string, BodyParser> bodies = {{"claude", parse_claude_usage},
                                                     {"openai", parse_openai_usage},
                                                     {"codex_object", parse_codex_usage_object},
                                                     {"codex_response", parse_codex_response_usage},
                                                     {"gemini", parse_gemini_usage}};
  const std::map<std::string, StreamParser> streams = {{"claude_stream", parse_claude_stream_usage},
                                                       {"openai_stream", parse_openai_stream_usage},
                                                       {"codex_stream", parse_codex_stream_usage},
                                                       {"gemini_stream", parse_gemini_stream_usage}};
  const std::map<std::string, const UsageParserProfile*> profiles = {{"claude", &kClaudeProfile},
                                                                     {"gemini", &kGeminiProfile},
                                                                     {"chat", &kChatCompletionsProfile},
                                                                     {"responses", &kResponsesProfile}};
  for (const auto& c : load_cases("usage_token_parsing.jsonl")) {
    SCOPED_TRACE("line " + std::to_string(c.line));
    // Null when the row has no input. Filter rows never read it, but parser and picker rows
    // dereference it unchecked, so they must carry one.
    const bj::value* input = c.row.if_contains("input");
    if (c.row.contains("parser")) {
      const std::string parser = str(c.row, "parser");
      std::optional<TokenUsage> got;
      if (auto b = bodies.find(parser); b != bodies.end()) {
        got = b->second(*input);
      } else {
        auto events = events_of(*input);
        // A name in neither map makes at() throw, so a misspelled parser fails the test instead of
        // being skipped.
        got = streams.at(parser)(events);
      }
      // Both sides go through the same writer, so a mismatch prints as two short JSON texts.
      EXPECT_EQ(json::write_compact(shown(got)), json::write_compact(c.row.at("usage")));
    } else if (c.row.contains("picker")) {
      auto events = events_of(*input);
      EXPECT_EQ(profiles.at(str(c.row, "picker"))->stream_model(events, str(c.row, "fallback")), str(c.row, "model"));
    } else {
      EXPECT_EQ(profiles.at(str(c.row, "filter"))->event_filter(str(c.row, "data")), c.row.at("collected").as_bool());
    }
  }
}

}  // namespace
}  // namespace velmora::proxy::usage
