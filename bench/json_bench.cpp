// Parse and write throughput of our JSON reader and writers beside
// Boost.JSON's own, on a 1 MB request body of the kind coding tools send;
// the pretty and canonical (sorted) forms beside the compact one.

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <random>
#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace {

// Builds a request-shaped body: a system text, 40 tools, then messages until the compact text
// reaches the target size. The parse benchmarks read the resulting text, and the write benchmarks
// write the value parsed from it.
std::string make_request_body(std::size_t target) {
  namespace json = boost::json;
  // With a fixed seed, std::mt19937 gives the same sequence everywhere, so runs work on the same
  // text and can be compared.
  std::mt19937 rng(7);
  // Plain words are mixed with quotes, a backslash and a tab, which a JSON writer must escape, and
  // with multi-byte UTF-8.
  const char* words[] = {"the", "function", "returns", "a", "value", "if", "const", "auto", "std::string",
                         "{", "}", "=>", "\"quoted\"", "path/to/file.cpp", "é", "中文", "\\n", "error:", "42", "\t"};
  auto paragraph = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      s += words[rng() % std::size(words)];
      // About one word in twelve is followed by a newline, which adds another character that needs
      // escaping.
      s += (rng() % 12 == 0) ? '\n' : ' ';
    }
    return s;
  };
  json::object body;
  body["model"] = "claude-sonnet-4-5";
  body["max_tokens"] = 32000;
  body["stream"] = true;
  body["system"] = json::array{json::object{{"type", "text"}, {"text", paragraph(800)}}};
  json::array tools;
  for (int t = 0; t < 40; ++t) {
    json::object props;
    for (int p = 0; p < 6; ++p) {
      // The minimum runs from 0.0 to 2.5 in steps of 0.5, so the body holds doubles as well as
      // integers.
      props["param_" + std::to_string(p)] = json::object{
          {"type", p % 2 ? "string" : "integer"}, {"description", paragraph(20)}, {"minimum", 0.5 * p}};
    }
    tools.push_back(json::object{{"name", "tool_" + std::to_string(t)},
                                 {"description", paragraph(60)},
                                 {"input_schema", json::object{{"type", "object"}, {"properties", props},
                                                               {"required", json::array{"param_0", "param_1"}}}}});
  }
  body["tools"] = tools;
  json::array messages;
  // Measured once before any message is added, so the loop condition starts from the real size of
  // the system text and tools.
  std::string text = velmora::json::write_compact(body);
  for (int m = 0; text.size() < target; ++m) {
    json::array content;
    content.push_back(json::object{{"type", "text"}, {"text", paragraph(300)}});
    if (m % 3 == 0) {
      content.push_back(json::object{{"type", "tool_use"}, {"id", "toolu_" + std::to_string(m)},
                                     {"name", "tool_3"}, {"input", json::object{{"param_0", m}, {"param_1", "x"}}}});
    }
    messages.push_back(json::object{{"role", m % 2 ? "assistant" : "user"}, {"content", content}});
    // Copies the whole array in on each pass, and before the size is taken, so the body is
    // complete whenever the loop stops.
    body["messages"] = messages;
    // Serializing is costly, so the size is refreshed only at m = 0, 20, 40 and so on. The loop
    // can therefore end only with 1, 21, 41 messages; if the target is crossed at m = 25, it still
    // runs through m = 40.
    if (m % 20 == 0) text = velmora::json::write_compact(body);
  }
  return velmora::json::write_compact(body);
}

// Built on the first call and shared after that. Callers fetch it before their timed loop, so
// building it is not measured.
const std::string& body() {
  static const std::string text = make_request_body(1 << 20);
  return text;
}

void BM_Parse_Velmora(benchmark::State& state) {
  const std::string& text = body();
  for (auto _ : state) {
    auto v = velmora::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Parse_Boost(benchmark::State& state) {
  const std::string& text = body();
  boost::json::parse_options opt;
  // Boost's default limit is 32 levels. This body nests about six deep, so neither limit is
  // reached here.
  opt.max_depth = 128;
  for (auto _ : state) {
    auto v = boost::json::parse(text, {}, opt);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Writes the body's value once per iteration; the bytes counted are the
// text's.
template <class Write>
void write_body(benchmark::State& state, Write write) {
  // Parsed once outside the loop. The dereference relies on the body being valid JSON.
  const auto value = *velmora::json::parse(body());
  // Keeps the length of the last output. Each writer is rated on its own bytes, so a form with
  // more whitespace counts more of them; compare times, not only rates, between forms.
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out = write(value);
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_Write_Velmora(benchmark::State& state) {
  write_body(state, [](const boost::json::value& v) { return velmora::json::write_compact(v); });
}

void BM_Write_Boost(benchmark::State& state) {
  write_body(state, [](const boost::json::value& v) { return boost::json::serialize(v); });
}

void BM_Write_Velmora_Pretty(benchmark::State& state) {
  write_body(state, [](const boost::json::value& v) { return velmora::json::write_pretty(v); });
}

void BM_Write_Velmora_Canonical(benchmark::State& state) {
  write_body(state, [](const boost::json::value& v) {
    // The function appends to a string it is given, so each iteration starts from an empty one and
    // pays for its growth.
    std::string out;
    velmora::json::append_sorted_compact(out, v);
    return out;
  });
}

BENCHMARK(BM_Parse_Velmora)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_Boost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Velmora)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Boost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Velmora_Pretty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Velmora_Canonical)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
