// Records read from what upstream services and other tools answer: sign-in
// and token answers, account stores, usage and quota answers, Chat
// Completions stream events and model lists, skill sources.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "records/case_table.hpp"
#include "records/chat_stream.hpp"
#include "records/codex_account.hpp"
#include "records/copilot.hpp"
#include "records/io.hpp"
#include "records/skill_source.hpp"
#include "records/usage_quota.hpp"

namespace velmora::records::testing {
namespace {

// Recorded answers are checked against figures written out by hand. For streams, fixture reads a
// file, stream_events cuts it into the JSON text of each event, and gather parses those texts and
// folds them into one Gathered for the test to compare. The account tests parse a record straight
// from text, and one also decodes a token segment with base64url_decode. The helpers report
// trouble with EXPECT and carry on, so a fixture that cannot be opened comes back as an empty
// string and the test's own comparisons fail after it.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/records/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open fixture " << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The data texts of an event stream, without the end marker.
std::vector<std::string> stream_events(const std::string& text) {
  std::vector<std::string> events;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A blank line ends an event. The last event may lack it and then runs to the end of the text,
    // after which pos lies past the end and the loop stops.
    std::size_t end = text.find("\n\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string_view event(text.data() + pos, end - pos);
    pos = end + 2;
    constexpr std::string_view kPrefix = "data: ";
    if (!event.starts_with(kPrefix)) continue;
    event.remove_prefix(kPrefix.size());
    // The end marker is not JSON, so gather would report it as a chunk that cannot be parsed.
    if (event == "[DONE]") continue;
    // The view points into text, which may be a temporary of the caller, as in
    // stream_events(fixture(...)).front(), so the event is copied out.
    events.emplace_back(event);
  }
  return events;
}

// What a translator gathers from one streamed answer.
struct Gathered {
  // Counts events that parsed, including those without choices or content; the end marker is not
  // among them.
  std::size_t chunks = 0;
  std::string content;
  std::string reasoning;
  std::vector<std::string> tool_names;
  std::vector<std::string> tool_arguments;  // by tool-call index
  // A list and not a single value, so that a reason sent twice makes the comparison fail.
  std::vector<std::string> finish_reasons;
  // The last usage seen wins; it stays empty when no chunk carried one.
  std::optional<Usage> usage;
};

Gathered gather(const std::string& sse) {
  Gathered g;
  for (const auto& event : stream_events(sse)) {
    auto chunk = from_text<OpenAIStreamChunk>(event);
    // The message is built only when the check fails, so error() is not asked of a chunk that
    // parsed.
    EXPECT_TRUE(chunk) << chunk.error().to_string() << "\n  in " << event;
    // EXPECT does not leave the function, so a bad chunk has to be skipped before it is
    // dereferenced below.
    if (!chunk) continue;
    ++g.chunks;
    if (chunk->usage) g.usage = chunk->usage;
    for (const auto& choice : chunk->choices) {
      if (choice.delta.content) g.content += *choice.delta.content;
      if (choice.delta.reasoning) g.reasoning += *choice.delta.reasoning;
      if (choice.finish_reason) g.finish_reasons.push_back(*choice.finish_reason);
      // value_or returns a vector by value, and the range-for keeps that temporary alive for the
      // whole loop. A delta without tool calls loops over nothing.
      for (const auto& call : choice.delta.tool_calls.value_or(std::vector<DeltaToolCall>{})) {
        const std::size_t i = call.index.value;
        // Both lists grow together, so one index fits both. If index 1 came first, they would grow
        // to size 2 with an empty slot 0.
        if (i >= g.tool_arguments.size()) {
          g.tool_arguments.resize(i + 1);
          g.tool_names.resize(i + 1);
        }
        if (!call.function) continue;
        // A later name replaces the earlier one, while argument pieces are joined in order of
        // arrival; appending the name as well would double it if it were repeated.
        if (call.function->name) g.tool_names[i] = *call.function->name;
        if (call.function->arguments) g.tool_arguments[i] += *call.function->arguments;
      }
    }
  }
  return g;
}

// Base64url without padding, as the segments of a JSON web token.
std::string base64url_decode(std::string_view in) {
  // Maps a character to its six-bit value: 'A' is 0, 'a' is 26, '0' is 52, and -1 means it is
  // outside the alphabet.
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  std::string out;
  // Only the low `bits` bits of the buffer are still waiting; older ones move up and fall off,
  // which is well defined for an unsigned type. For "SGk" the values are 18, 6 and 36: after two
  // characters 12 bits are held and 72 ('H') is written, after the third 10 bits are held and 105
  // ('i') is written, and the two bits left over are dropped.
  unsigned buffer = 0;
  int bits = 0;
  for (char c : in) {
    int v = value(c);
    // Decoding ends at the first foreign character, '=' included, and what was decoded up to there
    // is returned without an error.
    if (v < 0) break;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

TEST(UpstreamRecords, CaseTables) {
  // Each table must exceed its floor, so one that is cut short or yields no cases cannot pass
  // unnoticed.
  const auto& all = record_registry();
  EXPECT_GT(run_case_table("records_copilot.jsonl", all), 200);
  EXPECT_GT(run_case_table("records_codex_account.jsonl", all), 100);
  EXPECT_GT(run_case_table("records_usage_quota.jsonl", all), 150);
  EXPECT_GT(run_case_table("records_chat_stream.jsonl", all), 150);
  EXPECT_GT(run_case_table("records_skill_source.jsonl", all), 50);
}

TEST(UpstreamRecords, TextStreamGathersContentAndUsage) {
  Gathered g = gather(fixture("chat_stream_text.sse"));
  EXPECT_EQ(g.chunks, 12u);
  EXPECT_EQ(g.content, "Hello! How can I help you today?");
  EXPECT_EQ(g.reasoning, "");
  EXPECT_EQ(g.finish_reasons, std::vector<std::string>{"stop"});
  // ASSERT and not EXPECT, because the lines below dereference the optional.
  ASSERT_TRUE(g.usage);
  EXPECT_EQ(g.usage->prompt_tokens, 19u);
  EXPECT_EQ(g.usage->completion_tokens, 10u);
  ASSERT_TRUE(g.usage->prompt_tokens_details);
  // A cached count of zero that was sent is kept as zero, and it is not copied into the separate
  // cache_read_input_tokens, which stays absent.
  EXPECT_EQ(g.usage->prompt_tokens_details->cached_tokens, 0u);
  EXPECT_FALSE(g.usage->cache_read_input_tokens);
}

TEST(UpstreamRecords, ToolCallStreamConcatenatesArgumentsPerIndex) {
  Gathered g = gather(fixture("chat_stream_tool_calls.sse"));
  // Ends the test on a wrong size, since the lines below index both lists.
  ASSERT_EQ(g.tool_arguments.size(), 2u);
  EXPECT_EQ(g.tool_names[0], "get_weather");
  EXPECT_EQ(g.tool_arguments[0], R"({"location":"Paris, France"})");
  EXPECT_EQ(g.tool_names[1], "get_time");
  EXPECT_EQ(g.tool_arguments[1], R"({"tz":"CET"})");
  EXPECT_EQ(g.content, "");
  EXPECT_EQ(g.finish_reasons, std::vector<std::string>{"tool_calls"});
  EXPECT_FALSE(g.usage);

  // The first event, read whole: identifiers kept, unknown keys dropped.
  auto first = from_text<OpenAIStreamChunk>(stream_events(fixture("chat_stream_tool_calls.sse")).front());
  ASSERT_TRUE(first);
  // The empty arguments string is written out, so a piece that is present but empty stays distinct
  // from one that is absent.
  EXPECT_EQ(to_compact(*first),
            R"({"id":"chatcmpl-B9xTool","model":"gpt-4o-2024-08-06","choices":[{"delta":{"tool_calls":[{"index":0,)"
            R"("id":"call_DdmO9pD3xa9XTPNJ32zg2hcA","type":"function","function":{"name":"get_weather","arguments":""}}]}}]})");
}

TEST(UpstreamRecords, ReasoningIsReadUnderEitherKey) {
  Gathered deep = gather(fixture("chat_stream_reasoning_content.sse"));
  EXPECT_EQ(deep.reasoning, "The user greets me.");
  EXPECT_EQ(deep.content, "Hi there.");
  ASSERT_TRUE(deep.usage);
  EXPECT_EQ(deep.usage->prompt_tokens, 12u);
  EXPECT_EQ(deep.usage->completion_tokens, 30u);
  ASSERT_TRUE(deep.usage->prompt_tokens_details);
  EXPECT_EQ(deep.usage->prompt_tokens_details->cached_tokens, 8u);

  Gathered other = gather(fixture("chat_stream_reasoning.sse"));
  EXPECT_EQ(other.reasoning, "Short thought.");
  EXPECT_EQ(other.content, "Done.");
  ASSERT_TRUE(other.usage);
  // Here the cache counts stand directly in the usage, and no details object is made up from them.
  EXPECT_EQ(other.usage->cache_read_input_tokens, 16u);
  EXPECT_EQ(other.usage->cache_creation_input_tokens, 0u);
  EXPECT_FALSE(other.usage->prompt_tokens_details);

  // An event that names it both ways is refused, with the place where the
  // second name was met.
  std::string both = stream_events(fixture("chat_stream_reasoning_content.sse"))[1];
  // The short key is put right before the long one, so the long one is the second met. Were the
  // needle not in this event, insert would throw std::out_of_range.
  const std::string needle = R"("reasoning_content":)";
  both.insert(both.find(needle), R"("reasoning":"x",)");
  auto chunk = from_text<OpenAIStreamChunk>(both);
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error().message, "duplicate field `reasoning`");
  // find gives the needle's start counted from zero. Adding its 20 characters less one gives the
  // column, counted from one, of the key's closing quote.
  EXPECT_EQ(chunk.error().column, both.find(needle) + needle.size() - 1);
}

TEST(UpstreamRecords, CodexAuthFileAndItsIdentityToken) {
  auto auth = from_text<CodexAuthJson>(fixture("codex_auth.json"));
  ASSERT_TRUE(auth) << auth.error().to_string();
  EXPECT_FALSE(auth->auth_mode);
  ASSERT_TRUE(auth->tokens);
  EXPECT_EQ(auth->tokens->account_id, "0d5e7f2a-1b3c-4d5e-8f90-a1b2c3d4e5f6");
  EXPECT_EQ(auth->tokens->access_token, "eyJhbGciOiJSUzI1NiJ9.eyJzY29wZSI6InRlc3QifQ.YWNjZXNz");
  EXPECT_EQ(auth->last_refresh, "2025-05-01T11:34:56.789012Z");
  // The API key, the identity token and the refresh token are not kept.
  EXPECT_EQ(to_compact(*auth),
            R"({"tokens":{"access_token":"eyJhbGciOiJSUzI1NiJ9.eyJzY29wZSI6InRlc3QifQ.YWNjZXNz",)"
            R"("account_id":"0d5e7f2a-1b3c-4d5e-8f90-a1b2c3d4e5f6"},"last_refresh":"2025-05-01T11:34:56.789012Z"})");

  auto api_key_only = from_text<CodexAuthJson>(fixture("codex_auth_api_key.json"));
  ASSERT_TRUE(api_key_only) << api_key_only.error().to_string();
  EXPECT_FALSE(api_key_only->tokens);
  EXPECT_FALSE(api_key_only->last_refresh);

  // The identity token's middle segment holds the claims.
  auto file = json::parse(fixture("codex_auth.json"));
  // The file is parsed again as plain JSON because the record drops the identity token. The view
  // taken below points into this value, which must outlive it.
  ASSERT_TRUE(file);
  std::string_view id_token = file->at("tokens").at("id_token").as_string();
  // The payload lies between the two dots, both excluded. In "aa.bbb.c" the dots are at 2 and 6,
  // so three characters are taken from position 3.
  auto first_dot = id_token.find('.');
  auto second_dot = id_token.find('.', first_dot + 1);
  std::string payload = base64url_decode(id_token.substr(first_dot + 1, second_dot - first_dot - 1));
  auto claims = from_text<IdTokenClaims>(payload);
  ASSERT_TRUE(claims) << claims.error().to_string() << "\n  in " << payload;
  EXPECT_EQ(claims->email, "dev@example.com");
  // The account id is absent at the top level of the claims; it is found in the nested auth claim
  // and must match the one stored beside the tokens.
  EXPECT_FALSE(claims->chatgpt_account_id);
  EXPECT_TRUE(claims->organizations.empty());  // the ones inside the auth claim are not the record's
  ASSERT_TRUE(claims->auth);
  EXPECT_EQ(claims->auth->chatgpt_account_id, auth->tokens->account_id);
}

TEST(UpstreamRecords, StoreAccountsKeepFileOrderAndDefaultDomain) {
  auto store = from_text<CopilotAuthStore>(R"({
    "version": 1,
    "accounts": {
      "9": {"github_token": "gho_nine", "user": {"login": "nine", "id": 9}, "authenticated_at": 1},
      "1": {"github_token": "gho_one", "user": {"login": "one", "id": 1}, "authenticated_at": 2,
            "github_domain": "ghe.example.com"}
    },
    "default_account_id": "1"
  })");
  ASSERT_TRUE(store) << store.error().to_string();
  // The file lists "9" before "1", so a container sorted by key would give the other order and
  // fail.
  std::vector<std::string> ids;
  for (const auto& [id, account] : store->accounts) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"9", "1"}));
  EXPECT_EQ(store->accounts.find("9")->github_domain, default_github_domain());
  EXPECT_EQ(store->accounts.find("1")->github_domain, "ghe.example.com");

  // A damaged account spoils the whole store, with the place it was found.
  auto damaged = from_text<CopilotAuthStore>("{\n  \"accounts\": {\n    \"9\": {\"github_token\": \"gho_nine\"}\n  }\n}");
  ASSERT_FALSE(damaged);
  // Column 37 of the third line is the brace that closes the account: the missing key is known
  // only once the object ends.
  EXPECT_EQ(damaged.error().to_string(), "missing field `user` at line 3 column 37");
}

}  // namespace
}  // namespace velmora::records::testing
