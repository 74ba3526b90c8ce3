// The translation work of one small Messages request served by a Chat
// Completions provider, phase by phase: parsing the client's body, the
// model mapping, the copy handed to an attempt, the dialect translation,
// the private-parameter filter and the canonical text sent upstream; then
// the reply: parsing it, its translation back, its usage and the text for
// the client. Each reports its C++ heap allocations per run beside its
// time, so the phase that allocates stands out.

#include <benchmark/benchmark.h>

#include <boost/json/object.hpp>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "json/arena.hpp"
#include "json/canonical.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/body_filter.hpp"
#include "proxy/handlers/common.hpp"
#include "proxy/model_mapper.hpp"
#include "proxy/providers/anthropic_transform.hpp"
#include "proxy/providers/transform.hpp"
#include "proxy/usage/parser.hpp"

namespace {
// Constant-initialized, so it is ready before the dynamic initializers below, such as kRequest,
// start allocating. Relaxed order is enough because only the count matters and no other data is
// published through it.
std::atomic<std::uint64_t> g_allocations{0};
}

// Replaces the global operator for the whole program, so library and harness allocations are
// counted as well; direct malloc calls are not. A size of 0 becomes 1 because malloc(0) may return
// null, which would be taken for a failure.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Forwards to the scalar form, which counts the allocation once.
void* operator new[](std::size_t size) { return ::operator new(size); }
// The memory comes from malloc, so each delete form here must release it with free; replacing only
// some of them would mix allocators.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace bj = boost::json;
using namespace velmora;

// The body of the whole-handler benchmark: eight turns of 400 characters.
std::string request_text() {
  std::string out = R"({"model":"claude-sonnet-4","max_tokens":1024,"messages":[)";
  // Even turns are the user's and odd ones the assistant's, so the eighth and last is the
  // assistant's. The contents alone make 3,200 characters.
  for (int i = 0; i < 8; ++i) {
    if (i) out += ',';
    out += R"({"role":")";
    out += i % 2 ? "assistant" : "user";
    out += R"(","content":")" + std::string(400, 'x') + R"("})";
  }
  return out + "]}";
}

const std::string kRequest = request_text();

const std::string kReply =
    R"({"id":"chatcmpl-1","object":"chat.completion","created":1760000000,"model":"gpt-5.6-luna","choices":[{"index":0,"message":{"role":"assistant","content":"pong"},"finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":2,"total_tokens":14}})";

// Settings that select the Chat Completions dialect and name one model. The benchmarks only hand
// them to the mapping and translation functions.
records::Provider chat_provider() {
  records::Provider provider;
  provider.id = "p";
  provider.name = "P";
  provider.settings_config = bj::object{{"env", bj::object{{"ANTHROPIC_BASE_URL", "http://127.0.0.1:1"},
                                                           {"ANTHROPIC_API_KEY", "sk-bench"},
                                                           {"ANTHROPIC_MODEL", "gpt-5.6"}}},
                                        {"api_format", "openai_chat"}};
  return provider;
}

// Allocations per iteration since construction.
struct Allocs {
  // The snapshot is taken on construction, so an Allocs belongs after the set-up and directly
  // before the loop; anything allocated in between is charged to the iterations.
  std::uint64_t start = g_allocations.load(std::memory_order_relaxed);
  void report(benchmark::State& state) const {
    state.counters["allocs"] = static_cast<double>(g_allocations.load(std::memory_order_relaxed) - start) /
                               static_cast<double>(state.iterations());
  }
};

// `op` on a fresh copy of `value` each run: the copy is neither timed nor
// counted, only what `op` allocates.
template <class Op>
void on_copies(benchmark::State& state, const bj::value& value, Op op) {
  std::uint64_t counted = 0;
  for (auto _ : state) {
    // The copy is made with the clock stopped, and the counter is read after it, so neither figure
    // includes it. The result and the moved-from copy are destroyed at the end of the iteration
    // with the clock running, so freeing them is timed.
    state.PauseTiming();
    bj::value copy = value;
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    state.ResumeTiming();
    auto out = op(std::move(copy));
    counted += g_allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(out);
  }
  state.counters["allocs"] = static_cast<double>(counted) / static_cast<double>(state.iterations());
}

// Dereferences without a check, so kRequest must remain a body the parser accepts.
bj::value parsed_request() { return *proxy::handlers::parse_request_body(kRequest); }

void BM_ParseRequest(benchmark::State& state) {
  const Allocs allocs;
  for (auto _ : state) {
    auto body = proxy::handlers::parse_request_body(kRequest);
    benchmark::DoNotOptimize(body);
  }
  allocs.report(state);
}
BENCHMARK(BM_ParseRequest);

void BM_CopyForAttempt(benchmark::State& state) {
  // Parsed before Allocs is created, which leaves only the deep copies in the count.
  const bj::value body = parsed_request();
  const Allocs allocs;
  for (auto _ : state) {
    bj::value copy = body;
    benchmark::DoNotOptimize(copy);
  }
  allocs.report(state);
}
BENCHMARK(BM_CopyForAttempt);

void BM_MapModel(benchmark::State& state) {
  const auto provider = chat_provider();
  const bj::value body = parsed_request();
  on_copies(state, body, [&](bj::value copy) {
    return proxy::strip_local_1m_marker(proxy::map_request_model(std::move(copy), provider).body);
  });
}
BENCHMARK(BM_MapModel);

void BM_TransformRequest(benchmark::State& state) {
  const auto provider = chat_provider();
  // The mapping runs once here, so that the translation gets the mapped body it would see in a
  // request while only the translation is measured.
  const bj::value body = proxy::map_request_model(parsed_request(), provider).body;
  on_copies(state, body, [&](bj::value copy) {
    return proxy::transform_anthropic_request(std::move(copy), provider, "openai_chat", std::nullopt, nullptr);
  });
}
BENCHMARK(BM_TransformRequest);

// Input for the filter and canonical-text benchmarks, made by calling the dialect translation
// directly.
bj::value translated_request() {
  const auto provider = chat_provider();
  return *proxy::anthropic_to_openai_chat(proxy::map_request_model(parsed_request(), provider).body);
}

void BM_FilterPrivate(benchmark::State& state) {
  const bj::value body = translated_request();
  on_copies(state, body, [&](bj::value copy) { return proxy::filter_private_params(std::move(copy)); });
}
BENCHMARK(BM_FilterPrivate);

void BM_CanonicalText(benchmark::State& state) {
  const bj::value body = translated_request();
  const Allocs allocs;
  // The text is written from a const body, so no fresh copy is needed per run and on_copies is not
  // used.
  for (auto _ : state) {
    auto text = json::canonical_json_text(body);
    benchmark::DoNotOptimize(text);
  }
  allocs.report(state);
}
BENCHMARK(BM_CanonicalText);

void BM_ParseReply(benchmark::State& state) {
  const Allocs allocs;
  for (auto _ : state) {
    auto reply = json::parse(kReply);
    benchmark::DoNotOptimize(reply);
  }
  allocs.report(state);
}
BENCHMARK(BM_ParseReply);

void BM_TransformReply(benchmark::State& state) {
  const bj::value reply = *json::parse(kReply);
  on_copies(state, reply, [&](bj::value copy) { return proxy::openai_chat_response_to_anthropic(std::move(copy)); });
}
BENCHMARK(BM_TransformReply);

void BM_ReplyUsageAndText(benchmark::State& state) {
  const bj::value converted = *proxy::openai_chat_response_to_anthropic(*json::parse(kReply));
  const Allocs allocs;
  for (auto _ : state) {
    auto usage = proxy::usage::parse_claude_usage(converted);
    std::string out;
    // The upstream reply's size serves as an estimate for the converted one, with 128 as a floor,
    // to spare the string repeated growth while it is filled.
    out.reserve(std::max<std::size_t>(128, kReply.size()));
    json::append_compact(out, converted);
    benchmark::DoNotOptimize(usage);
    benchmark::DoNotOptimize(out);
  }
  allocs.report(state);
}
BENCHMARK(BM_ReplyUsageAndText);

// Every phase in a row, as one request runs them: the body in the
// request's arena as the handler parses it, the reply in it too.
void BM_AllPhases(benchmark::State& state) {
  const auto provider = chat_provider();
  const Allocs allocs;
  std::uint64_t counts[9] = {};
  // Charges the allocations since the previous mark to the given phase. With the counter at 100 on
  // mark(-1), 112 on mark(0) and 115 on mark(1), phase 0 gains 12 and phase 1 gains 3.
  auto mark = [&, last = std::uint64_t{0}](int phase) mutable {
    const auto now = g_allocations.load(std::memory_order_relaxed);
    if (phase >= 0) counts[phase] += now - last;
    last = now;
  };
  for (auto _ : state) {
    // Resets the baseline only, so that what happens between iterations falls to no phase.
    mark(-1);
    // Declared before the values stored in it, so it is destroyed after them. Its own set-up
    // counts towards the parse phase.
    json::RequestArena arena;
    auto body = proxy::handlers::parse_request_body(kRequest, arena.storage());
    mark(0);
    // The attempt consumes this copy through the moves below, while body stays intact and still
    // lends its storage to the reply.
    bj::value attempt = *body;
    mark(1);
    auto mapped = proxy::strip_local_1m_marker(proxy::map_request_model(std::move(attempt), provider).body);
    mark(2);
    auto translated = proxy::transform_anthropic_request(std::move(mapped), provider, "openai_chat", std::nullopt,
                                                         nullptr);
    mark(3);
    // Filtering and writing the text share one mark, reported together as filter_text.
    auto filtered = proxy::filter_private_params(std::move(*translated));
    auto upstream_text = json::canonical_json_text(filtered);
    mark(4);
    auto reply = json::parse(kReply, body->storage());
    mark(5);
    auto converted = proxy::openai_chat_response_to_anthropic(std::move(*reply));
    mark(6);
    auto usage = proxy::usage::parse_claude_usage(*converted);
    std::string out;
    out.reserve(std::max<std::size_t>(128, kReply.size()));
    json::append_compact(out, *converted);
    // The last mark comes before the DoNotOptimize calls, which only keep the results alive for
    // the compiler.
    mark(7);
    benchmark::DoNotOptimize(upstream_text);
    benchmark::DoNotOptimize(usage);
    benchmark::DoNotOptimize(out);
  }
  const auto n = static_cast<double>(state.iterations());
  // The order must match the numbers passed to mark().
  const char* names[] = {"parse",           "copy",     "map", "translate", "filter_text", "reply_parse",
                         "reply_translate", "reply_out"};
  // The counters are kept sorted by name, so the digit holds them in phase order: a_0parse,
  // a_1copy, a_2map. The total reported after them also covers allocations outside the marks, so
  // it can exceed their sum.
  for (int i = 0; i < 8; ++i)
    state.counters[std::string("a_") + std::to_string(i) + names[i]] = static_cast<double>(counts[i]) / n;
  allocs.report(state);
}
BENCHMARK(BM_AllPhases);

}  // namespace

BENCHMARK_MAIN();
