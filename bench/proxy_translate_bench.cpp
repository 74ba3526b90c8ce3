// Translation of a Claude Code request of about 1 MB (a long conversation
// with tool calls and results, 40 tools) into the Chat Completions and
// Responses dialects, and of their answers back into an Anthropic message.
// The request is copied for each run as the proxy hands over its own parsed
// body; the copy is timed apart so its share can be subtracted. Each runs
// on a body in default storage and, as the Messages handler hands it over,
// in a request's arena.

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <optional>
#include <random>
#include <string>

#include "json/arena.hpp"
#include "json/writer.hpp"
#include "proxy/providers/transform.hpp"
#include "proxy/providers/transform_responses.hpp"

namespace {

namespace bj = boost::json;

// Text of about `words` words cut from a source-like sample at random
// places, so that no two paragraphs are alike.
std::string paragraph(std::mt19937& rng, int words) {
  // The sample holds quotes, a newline, a tab and multi-byte characters, so escaping and UTF-8
  // handling are exercised along with plain text.
  static const std::string sample =
      "if (auto it = index.find(key); it != index.end()) return it->second; // \"quoted\" é 中文\n"
      "error: expected ';' after expression at path/to/file.cpp:42\n\t"
      "The function returns the value it found, or none when the key is absent. ";
  std::string out;
  for (int i = 0; i < words; ++i) {
    // Keeps the start short of the end of the sample. The next line then steps back over UTF-8
    // continuation bytes: a start on the second byte of é (C3 A9) moves back to C3, so no
    // character is cut in half.
    std::size_t at = rng() % (sample.size() - 8);
    while (at > 0 && (static_cast<unsigned char>(sample[at]) & 0xC0) == 0x80) --at;
    // Searching from at + 1 makes each piece at least one byte long, even when it starts on a
    // space. Ending at an ASCII space cannot split a character either.
    std::size_t end = sample.find(' ', at + 1);
    out.append(sample, at, (end == std::string::npos ? sample.size() : end) - at);
  }
  return out;
}

// Builds a conversation of user and assistant turns whose tool calls are answered in the following
// turn, as a coding session would look to the translators.
bj::value make_request(std::size_t target) {
  // A fixed seed gives the same request on every run.
  std::mt19937 rng(11);
  // The lambda hides the function of the same name, so the call inside needs the :: qualifier. All
  // calls share one generator, which means that reordering them changes the text.
  auto paragraph = [&](int n) { return ::paragraph(rng, n); };
  bj::object body;
  body["model"] = "gpt-5";
  body["max_tokens"] = 32000;
  body["stream"] = true;
  body["thinking"] = bj::object{{"type", "enabled"}, {"budget_tokens", 10000}};
  body["system"] = bj::array{bj::object{{"type", "text"}, {"text", paragraph(800)}}};
  bj::array tools;
  for (int t = 0; t < 40; ++t) {
    tools.push_back(bj::object{{"name", "tool_" + std::to_string(t)},
                               {"description", paragraph(60)},
                               {"input_schema", bj::object{{"type", "object"},
                                                           {"properties", bj::object{{"path", bj::object{{"type", "string"}}}}}}}});
  }
  body["tools"] = std::move(tools);
  bj::array messages;
  std::size_t size = 0;
  for (int turn = 0; size < target; ++turn) {
    std::string id = "toolu_" + std::to_string(turn);
    // Held in variables first so that their lengths can be counted before they are placed in the
    // messages.
    std::string user = paragraph(200), result = paragraph(400), said = paragraph(80);
    // Counts only these three texts. The system text, tools, thinking blocks and JSON syntax come
    // on top, so the finished body is larger than the target.
    size += user.size() + result.size() + said.size();
    bj::array user_blocks;
    // The first turn has no earlier call to answer. After that each user message answers the call
    // before it: turn 3 carries the result for toolu_2.
    if (turn > 0) {
      user_blocks.push_back(bj::object{{"type", "tool_result"}, {"tool_use_id", "toolu_" + std::to_string(turn - 1)},
                                       {"content", result}});
    }
    user_blocks.push_back(bj::object{{"type", "text"}, {"text", user}});
    messages.push_back(bj::object{{"role", "user"}, {"content", std::move(user_blocks)}});
    messages.push_back(bj::object{
        {"role", "assistant"},
        {"content", bj::array{bj::object{{"type", "thinking"}, {"thinking", paragraph(40)}, {"signature", "sig"}},
                              bj::object{{"type", "text"}, {"text", said}},
                              bj::object{{"type", "tool_use"}, {"id", id}, {"name", "tool_3"},
                                         {"input", bj::object{{"path", "src/main.cpp"}, {"line", turn}}}}}}});
  }
  // Closes the conversation on a user message, the point at which a model would be asked to reply.
  messages.push_back(bj::object{{"role", "user"},
                                {"content", bj::array{bj::object{{"type", "tool_result"},
                                                                 {"tool_use_id", "toolu_last"},
                                                                 {"content", paragraph(100)}}}}});
  body["messages"] = std::move(messages);
  return body;
}

// Built on first use and then shared. on_request evaluates it before the timed loop and hands out
// copies, so the original stays unchanged between iterations.
const bj::value& request() {
  static const bj::value body = make_request(1 << 20);
  return body;
}

// Runs `work` on a fresh copy of `input` per iteration: on the heap, or in
// a request arena as the Messages handler builds it.
enum class Storage { Heap, Arena };

template <class Work>
void on_copy(benchmark::State& state, const bj::value& input, Storage storage, Work work) {
  for (auto _ : state) {
    // Declared before out so that it is destroyed after it: a value kept in the arena must be gone
    // before its memory is. Creating and releasing the arena both count towards the time.
    std::optional<velmora::json::RequestArena> arena;
    if (storage == Storage::Arena) arena.emplace();
    // Copies deeply into the arena's storage or into default storage. The result is a temporary,
    // so work receives it by move and may take it apart.
    auto out = work(arena ? bj::value(input, arena->storage()) : bj::value(input));
    benchmark::DoNotOptimize(out);
  }
}

template <class Work>
void on_request(benchmark::State& state, Storage storage, Work work) {
  on_copy(state, request(), storage, work);
  // Rated on the compact size of the input, not of the output, so copying and both translations
  // share one scale. The size is worked out after the loop and costs no measured time.
  state.SetBytesProcessed(state.iterations() * velmora::json::write_compact(request()).size());
}

// Hands the copy straight back, so the run measures only making and destroying it. This is the
// baseline to subtract from the translations.
auto keep = [](bj::value copy) { return copy; };
auto to_chat = [](bj::value body) { return velmora::proxy::anthropic_to_openai_chat(std::move(body)); };
auto to_responses = [](bj::value body) { return velmora::proxy::anthropic_to_responses(std::move(body)); };

// Baseline for the translations in default storage; the arena runs have their own,
// BM_CopyRequestInArena, because copying costs differ with the storage.
void BM_CopyRequest(benchmark::State& state) { on_request(state, Storage::Heap, keep); }
BENCHMARK(BM_CopyRequest);

void BM_AnthropicToChat(benchmark::State& state) { on_request(state, Storage::Heap, to_chat); }
BENCHMARK(BM_AnthropicToChat);

void BM_CopyRequestInArena(benchmark::State& state) { on_request(state, Storage::Arena, keep); }
BENCHMARK(BM_CopyRequestInArena);

void BM_AnthropicToChatInArena(benchmark::State& state) { on_request(state, Storage::Arena, to_chat); }
BENCHMARK(BM_AnthropicToChatInArena);

void BM_AnthropicToResponses(benchmark::State& state) { on_request(state, Storage::Heap, to_responses); }
BENCHMARK(BM_AnthropicToResponses);

void BM_AnthropicToResponsesInArena(benchmark::State& state) { on_request(state, Storage::Arena, to_responses); }
BENCHMARK(BM_AnthropicToResponsesInArena);

// A finished answer with 4,000 characters of text and four tool calls. The arguments are JSON held
// inside a string, as Chat Completions sends them, not a nested object.
bj::value chat_answer() {
  bj::array calls;
  for (int i = 0; i < 4; ++i) {
    calls.push_back(bj::object{{"id", "call_" + std::to_string(i)},
                               {"type", "function"},
                               {"function", bj::object{{"name", "Bash"}, {"arguments", R"({"command":"ls -la","timeout":5})"}}}});
  }
  return bj::object{{"id", "chatcmpl-1"},
                    {"model", "gpt-4o"},
                    {"choices", bj::array{bj::object{{"message", bj::object{{"role", "assistant"},
                                                                            {"content", std::string(4000, 'x')},
                                                                            {"tool_calls", std::move(calls)}}},
                                                     {"finish_reason", "tool_calls"}}}},
                    {"usage", bj::object{{"prompt_tokens", 1000}, {"completion_tokens", 200}}}};
}

auto to_anthropic = [](bj::value answer) { return velmora::proxy::openai_chat_response_to_anthropic(std::move(answer)); };

// Calls on_copy directly, so only a time is reported and no byte rate. The temporary answer lives
// until on_copy returns, which covers the whole loop.
void BM_ChatAnswerToAnthropic(benchmark::State& state) {
  on_copy(state, chat_answer(), Storage::Heap, to_anthropic);
}
BENCHMARK(BM_ChatAnswerToAnthropic);

// The time includes copying the answer into the arena; no copy-only baseline is run for answers.
void BM_ChatAnswerToAnthropicInArena(benchmark::State& state) {
  on_copy(state, chat_answer(), Storage::Arena, to_anthropic);
}
BENCHMARK(BM_ChatAnswerToAnthropicInArena);

}  // namespace

BENCHMARK_MAIN();
