// Reading 10,000 Chat Completions stream events as records, beside a plain
// parse of the same event texts into JSON values. Each event is read on its
// own, as the stream translator reads them.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "json/reader.hpp"
#include "records/chat_stream.hpp"
#include "records/io.hpp"

namespace {

// Also the item count for the rate. As a multiple of ten, it gives each value of i % 10 exactly
// 1,000 events.
constexpr int kEvents = 10'000;

// A mix of the event shapes a streamed answer carries: text increments,
// reasoning increments, tool-call increments, the finishing event and the
// usage event.
const std::vector<std::string>& events() {
  static const std::vector<std::string> list = [] {
    // Ends inside the open choices array, so each case below must close the array, and the event
    // object is closed when the text is stored.
    const std::string head =
        R"({"id":"chatcmpl-AjN1qZr5yQ8x","object":"chat.completion.chunk","created":1735689600,)"
        R"("model":"gpt-4o-mini-2024-07-18","system_fingerprint":"fp_0aa8d3e20b","choices":[)";
    std::vector<std::string> out;
    out.reserve(kEvents);
    for (int i = 0; i < kEvents; ++i) {
      std::string e = head;
      // Out of every ten events, one is reasoning, one opens a tool call, one carries its
      // arguments, six are text (3 to 8) and one is usage.
      switch (i % 10) {
        case 0:
          e += R"({"index":0,"delta":{"reasoning_content":" step )" + std::to_string(i) +
               R"("},"logprobs":null,"finish_reason":null}])";
          break;
        case 1:
          e += R"({"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_)" + std::to_string(i) +
               R"(","type":"function","function":{"name":"get_weather","arguments":""}}]},"logprobs":null,"finish_reason":null}])";
          break;
        case 2:
          // The arguments are JSON inside a JSON string, so the reader has to unescape the inner
          // quotes.
          e += R"({"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"location\":\"Paris\"}"}}]},"logprobs":null,"finish_reason":null}])";
          break;
        case 9:
          // Closes choices while it is still empty, then writes the token counts. The last brace
          // is added when the event is stored.
          e += R"(],"usage":{"prompt_tokens":1200,"completion_tokens":)" + std::to_string(i) +
               R"(,"total_tokens":99999,"prompt_tokens_details":{"cached_tokens":1024,"audio_tokens":0},)"
               R"("completion_tokens_details":{"reasoning_tokens":64}})";
          out.push_back(e + "}");
          // Moves on to the next event, skipping the shared ending below that would add a second
          // usage key.
          continue;
        default:
          e += R"({"index":0,"delta":{"content":" word \u00e9 )" + std::to_string(i) +
               R"("},"logprobs":null,"finish_reason":)" + (i % 10 == 8 ? std::string(R"("stop")") : "null") + "}]";
          break;
      }
      out.push_back(e + R"(,"usage":null})");
    }
    return out;
  }();
  return list;
}

// Sums the event texts once the timed loop is over, so both benchmarks are rated on the same input
// bytes.
std::int64_t total_bytes() {
  std::int64_t n = 0;
  for (const auto& e : events()) n += static_cast<std::int64_t>(e.size());
  return n;
}

void BM_StreamPlainParse(benchmark::State& state) {
  for (auto _ : state) {
    // One iteration covers the whole list, so the reported time is for 10,000 separate parses;
    // divide by kEvents for the cost of one event.
    for (const auto& e : events()) {
      auto v = velmora::json::parse(e);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_StreamChunkRecords(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& e : events()) {
      // Builds a new record for each event, so nothing is carried over from the one before.
      auto chunk = velmora::records::from_text<velmora::records::OpenAIStreamChunk>(e);
      if (!chunk) {
        state.SkipWithError(chunk.error().to_string().c_str());
        // Leaves both loops at the first event that cannot be read, so no rate is set for a
        // partial run.
        return;
      }
      benchmark::DoNotOptimize(chunk);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
  // Adds events per second beside the byte rate, which is the handier figure for many short texts.
  state.SetItemsProcessed(state.iterations() * kEvents);
}

BENCHMARK(BM_StreamPlainParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamChunkRecords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
