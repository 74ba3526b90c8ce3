// Converting a recorded 10 MB upstream event stream into the Anthropic
// stream a Claude-side client reads, on one core: bytes of upstream stream
// per second. Each stream is generated with the mix of a long answer:
// reasoning deltas, text deltas with multi-byte characters and escapes,
// and tool-call argument deltas, as the upstream sends them (Responses:
// sequence numbers, logprobs, item ids; Chat Completions: the chunk's id,
// model, fingerprint and null members), fed in 16 KB chunks.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>

#include "proxy/streaming/driver.hpp"
#include "proxy/streaming/streaming_chat.hpp"
#include "proxy/streaming/streaming_responses.hpp"

namespace {

using velmora::proxy::streaming::StreamDriver;

// Builds the Responses stream in rounds of one reasoning item, one message and one tool call. The
// size is tested only between rounds, so the text always ends on a whole round and runs past
// target by part of one, plus the closing event.
std::string recorded_stream(std::size_t target) {
  std::string out;
  out.reserve(target + 4096);
  std::size_t seq = 0;
  // Each payload has to stay on one line, because a real newline inside it would end the data
  // field early. The \n in the raw-string deltas is a backslash and an n, so it does not break
  // this.
  auto event = [&](std::string_view name, const std::string& data) {
    fmt::format_to(std::back_inserter(out), "event: {}\ndata: {}\n\n", name, data);
  };
  // This payload is passed as an argument and not as a format string, so its braces are single;
  // the fmt::format calls below double theirs. It takes sequence number 0, and ++seq gives the
  // next event 1.
  event("response.created",
        R"({"type":"response.created","sequence_number":0,"response":{"id":"resp_bench","object":"response","created_at":1765000000,"status":"in_progress","model":"gpt-5-codex","output":[],"usage":null}})");
  // Counts output items across the whole stream and is the source of their ids, so none repeats:
  // the first round makes rs_0, msg_1 and fc_2, the second rs_3, msg_4 and fc_5.
  std::size_t output = 0;
  while (out.size() < target) {
    std::string rs = fmt::format("rs_{}", output);
    event("response.output_item.added",
          fmt::format(R"({{"type":"response.output_item.added","sequence_number":{},"output_index":{},"item":{{"id":"{}","type":"reasoning","summary":[]}}}})",
                      ++seq, output, rs));
    for (int i = 0; i < 40; ++i) {
      event("response.reasoning_summary_text.delta",
            fmt::format(R"({{"type":"response.reasoning_summary_text.delta","sequence_number":{},"item_id":"{}","output_index":{},"summary_index":0,"delta":" considering the next step"}})",
                        ++seq, rs, output));
    }
    event("response.output_item.done",
          fmt::format(R"({{"type":"response.output_item.done","sequence_number":{},"output_index":{},"item":{{"id":"{}","type":"reasoning","summary":[{{"type":"summary_text","text":"considering"}}],"encrypted_content":"gAAAAABopaque0123456789"}}}})",
                      ++seq, output, rs));
    ++output;
    std::string msg = fmt::format("msg_{}", output);
    event("response.output_item.added",
          fmt::format(R"({{"type":"response.output_item.added","sequence_number":{},"output_index":{},"item":{{"id":"{}","type":"message","status":"in_progress","role":"assistant","content":[]}}}})",
                      ++seq, output, msg));
    // Every third delta, 100 of the 300, carries escaped quotes, an escaped newline and multi-byte
    // characters; the rest are plain ASCII. Changing this ratio changes how much unescaping is
    // measured.
    for (int i = 0; i < 300; ++i) {
      event("response.output_text.delta",
            fmt::format(R"({{"type":"response.output_text.delta","sequence_number":{},"item_id":"{}","output_index":{},"content_index":0,"delta":"{}","logprobs":[]}})",
                        ++seq, msg, output, i % 3 == 0 ? R"( the \"value\" — 变量\n)" : " token text"));
    }
    event("response.output_text.done",
          fmt::format(R"({{"type":"response.output_text.done","sequence_number":{},"item_id":"{}","output_index":{},"content_index":0,"text":"..."}})",
                      ++seq, msg, output));
    ++output;
    std::string fc = fmt::format("fc_{}", output);
    event("response.output_item.added",
          fmt::format(R"({{"type":"response.output_item.added","sequence_number":{},"output_index":{},"item":{{"id":"{}","type":"function_call","status":"in_progress","arguments":"","call_id":"call_{}","name":"Bash"}}}})",
                      ++seq, output, fc, output));
    // The first delta holds the escaped opening of the arguments object, the other 59 the same
    // plain fragment.
    for (int i = 0; i < 60; ++i) {
      event("response.function_call_arguments.delta",
            fmt::format(R"({{"type":"response.function_call_arguments.delta","sequence_number":{},"item_id":"{}","output_index":{},"delta":"{}"}})",
                        ++seq, fc, output, i == 0 ? R"({\"command\":\")" : "ls -la "));
    }
    event("response.function_call_arguments.done",
          fmt::format(R"({{"type":"response.function_call_arguments.done","sequence_number":{},"item_id":"{}","output_index":{},"arguments":"{{}}"}})",
                      ++seq, fc, output));
    ++output;
  }
  // The token counts are constants, not a tally of the deltas generated above.
  event("response.completed",
        R"({"type":"response.completed","response":{"id":"resp_bench","object":"response","status":"completed","model":"gpt-5-codex","output":[],"usage":{"input_tokens":1000,"output_tokens":90000}}})");
  return out;
}

// Built on the first call and kept, so repeated runs of the benchmark convert the same bytes. The
// caller evaluates it before the timed loop, which keeps generation out of the result.
const std::string& stream() {
  static const std::string s = recorded_stream(10 * 1024 * 1024);
  return s;
}

// Same mix per round as the Responses stream (40 reasoning, 300 text and 60 argument deltas), and
// the same size test between rounds, but as bare data lines without event names.
std::string recorded_chat_stream(std::size_t target) {
  std::string out;
  out.reserve(target + 4096);
  // Both arguments are pasted in as raw JSON. That is why the default finish is the bare word
  // null, while a real reason must bring its own quotes, as the last call does.
  auto chunk = [&](std::string_view delta, std::string_view finish = "null") {
    fmt::format_to(std::back_inserter(out),
                   "data: {{\"id\":\"chatcmpl-bench0123456789\",\"object\":\"chat.completion.chunk\",\"created\":1765000000,"
                   "\"model\":\"gpt-4.1\",\"system_fingerprint\":\"fp_0123456789\",\"choices\":[{{\"index\":0,"
                   "\"delta\":{},\"logprobs\":null,\"finish_reason\":{}}}],\"usage\":null}}\n\n",
                   delta, finish);
  };
  chunk(R"({"role":"assistant","content":""})");
  std::size_t call = 0;
  while (out.size() < target) {
    for (int i = 0; i < 40; ++i) chunk(R"({"reasoning_content":" considering the next step"})");
    for (int i = 0; i < 300; ++i) {
      chunk(i % 3 == 0 ? R"({"content":" the \"value\" — 变量\n"})" : R"({"content":" token text"})");
    }
    // Only this chunk names the call and gives its id; the argument chunks after it refer to it by
    // index alone, so call must not change until they are all written.
    chunk(fmt::format(R"({{"tool_calls":[{{"index":{},"id":"call_{}","type":"function","function":{{"name":"Bash","arguments":""}}}}]}})",
                      call, call));
    for (int i = 0; i < 60; ++i) {
      chunk(fmt::format(R"({{"tool_calls":[{{"index":{},"function":{{"arguments":"{}"}}}}]}})", call,
                        i == 0 ? R"({\"command\":\")" : "ls -la "));
    }
    ++call;
  }
  chunk("{}", R"("tool_calls")");
  // The usage chunk has an empty choices array and comes after the finish reason. The last literal
  // is an ordinary string because its newlines must be real ones, which a raw string would leave
  // as backslash and n.
  out.append(R"(data: {"id":"chatcmpl-bench0123456789","object":"chat.completion.chunk","created":1765000000,)"
             R"("model":"gpt-4.1","choices":[],"usage":{"prompt_tokens":1000,"completion_tokens":90000,)"
             R"("total_tokens":91000,"prompt_tokens_details":{"cached_tokens":500}}})"
             "\n\ndata: [DONE]\n\n");
  return out;
}

const std::string& chat_stream() {
  static const std::string s = recorded_chat_stream(10 * 1024 * 1024);
  return s;
}

// Pulls frames from the driver until it reports End, feeding it input only when it asks. Make is
// called once per iteration, since a driver that has reached End cannot serve the next run; its
// construction is therefore timed too.
template <class Make>
void convert_10mb(benchmark::State& state, const std::string& body, Make make) {
  // The cuts ignore event and character boundaries, so an event or a multi-byte character may be
  // split between two chunks. A stream of 10 MB or more takes at least 640 of them.
  constexpr std::size_t kChunk = 16 * 1024;
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    StreamDriver driver(make());
    std::string frame;
    std::size_t offset = 0;
    bool done = false;
    while (!done) {
      switch (driver.next(frame)) {
        case StreamDriver::Step::Frame:
          out_bytes += frame.size();
          break;
        case StreamDriver::Step::NeedInput:
          // The last piece may be short: a body of 40,000 bytes would go in as 16,384, 16,384 and
          // 7,232.
          if (offset < body.size()) {
            std::size_t n = std::min(kChunk, body.size() - offset);
            driver.push_chunk(std::string_view(body).substr(offset, n));
            offset += n;
          } else {
            // Tells the driver that no more input follows. The loop has no exit but End, so it
            // relies on this call once the body is used up.
            driver.push_end();
          }
          break;
        case StreamDriver::Step::End:
          // A break here leaves only the switch, hence the flag to stop the loop.
          done = true;
          break;
      }
    }
  }
  benchmark::DoNotOptimize(out_bytes);
  // Throughput counts the upstream bytes read, not the bytes of the frames produced.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["input_MB"] = static_cast<double>(body.size()) / (1024.0 * 1024.0);
}

void BM_ResponsesToAnthropic_10MB(benchmark::State& state) {
  convert_10mb(state, stream(), velmora::proxy::streaming::responses_sse_to_anthropic_sse);
}

void BM_ChatToAnthropic_10MB(benchmark::State& state) {
  convert_10mb(state, chat_stream(), velmora::proxy::streaming::openai_chat_sse_to_anthropic_sse);
}

}  // namespace

BENCHMARK(BM_ResponsesToAnthropic_10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatToAnthropic_10MB)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
