// Reading records through the engine beside a plain parse of the same
// text, and writing them beside Boost's serializer on the same data: a
// 1 MB list of provider-like records.

#include <benchmark/benchmark.h>
#include <boost/json/serialize.hpp>

#include <string>

#include "json/reader.hpp"
#include "records/io.hpp"

namespace bench {

// Meta and Provider are plain structs that the Record specializations below map to JSON keys.
// document() generates matching text once, the read benchmarks turn it into a tree or into these
// structs, and the write benchmarks start from the structs held by records(). A new member needs
// an entry in its field tuple and, to be exercised, a key in the generated text.
struct Meta {
  std::optional<std::string> api_format;
  std::optional<double> cost_multiplier;
  std::vector<std::string> tags;
};

struct Provider {
  std::string id;
  std::string name;
  // Held as a JSON value, so this part of each record is still built as a tree when the rest is
  // read into typed members.
  boost::json::value settings_config;
  std::optional<std::string> website_url;
  std::optional<std::string> category;
  std::optional<std::int64_t> created_at;
  std::optional<velmora::records::Usize> sort_index;
  std::optional<std::string> notes;
  std::optional<Meta> meta;
  // The initializer matters because a plain bool in a default-initialized struct would have no
  // defined value.
  bool in_failover_queue = false;
};

}  // namespace bench

namespace velmora::records {
// Specializations must stand in the template's own namespace and come before the first use that
// would instantiate them, hence the break between the two bench parts of the file.
template <>
struct Record<bench::Meta> {
  using T = bench::Meta;
  static constexpr std::string_view name = "Meta";
  // The string is the key in the JSON text and has to match it exactly: costMultiplier in
  // document() fills cost_multiplier.
  static constexpr auto fields = std::tuple{field("apiFormat", &T::api_format).default_none(),
                                            field("costMultiplier", &T::cost_multiplier).default_none(),
                                            field("tags", &T::tags).with_default()};
};
template <>
struct Record<bench::Provider> {
  using T = bench::Provider;
  static constexpr std::string_view name = "Provider";
  // document() writes all ten keys in this same order, so these benchmarks measure complete
  // records and not the handling of absent ones.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("settingsConfig", &T::settings_config),
      field("websiteUrl", &T::website_url).default_none(),
      field("category", &T::category).default_none(),
      field("createdAt", &T::created_at).default_none(),
      field("sortIndex", &T::sort_index).default_none(),
      field("notes", &T::notes).default_none(),
      field("meta", &T::meta).default_none(),
      field("inFailoverQueue", &T::in_failover_queue).with_default(),
  };
};
}  // namespace velmora::records

namespace {

const std::string& document() {
  static const std::string text = [] {
    std::string s = "[";
    // The size is checked before each record, so the list ends with the one that crosses 1,048,576
    // bytes and overshoots by less than a record.
    for (int i = 0; s.size() < (1u << 20); ++i) {
      if (i) s += ",";
      // One literal uses the delimiter x because its text contains a parenthesis followed by a
      // quote, in Bash(ls), which would end a plain raw string early. The notes value carries
      // escaped quotes, so the reader has to unescape at least one string per record.
      s += R"({"id":"provider-)" + std::to_string(i) + R"(","name":"Provider )" + std::to_string(i) +
           R"x(","settingsConfig":{"env":{"ANTHROPIC_BASE_URL":"https://api.example.com/v1","ANTHROPIC_AUTH_TOKEN":"sk-0123456789abcdef","ANTHROPIC_MODEL":"model-x"},"permissions":{"allow":["Bash(ls)","Read"]}},)x"
           R"("websiteUrl":"https://example.com","category":"custom","createdAt":1734400000000,"sortIndex":)" +
           std::to_string(i) +
           R"(,"notes":"a note with \"quotes\" and é","meta":{"apiFormat":"anthropic","costMultiplier":1.5,"tags":["a","b"]},"inFailoverQueue":true})";
    }
    return s + "]";
  }();
  return text;
}

void BM_PlainParse(benchmark::State& state) {
  for (auto _ : state) {
    auto v = velmora::json::parse(document());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}

void BM_RecordsFromText(benchmark::State& state) {
  for (auto _ : state) {
    // Goes from text to typed records in one call, to be set against the plain parse of the same
    // text.
    auto v = velmora::records::from_text<std::vector<bench::Provider>>(document());
    if (!v) state.SkipWithError(v.error().to_string().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}

void BM_RecordsFromValue(benchmark::State& state) {
  // Parsed once before the loop, which leaves only the step from tree to records in the measured
  // time. The rate still uses the text's length, so it sits on the same scale as the other reads.
  auto value = *velmora::json::parse(document());
  for (auto _ : state) {
    auto v = velmora::records::from_value<std::vector<bench::Provider>>(value);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}

const std::vector<bench::Provider>& records() {
  // Dereferenced without a check, so the generated text must always fit the Provider record.
  static const auto list = *velmora::records::from_text<std::vector<bench::Provider>>(document());
  return list;
}

void BM_RecordsToText(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out = velmora::records::to_compact(records());
    // Starts from the typed structs, so walking their fields is part of the time.
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// The same records as a JSON value, written by Boost's serializer.
void BM_RecordsValueBoostSerialize(benchmark::State& state) {
  // The tree is built before the loop, so Boost is timed on serializing alone.
  auto value = velmora::records::to_value(records());
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out = boost::json::serialize(value);
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  // Uses the length of the text written, not that of document().
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

BENCHMARK(BM_PlainParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsFromText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsFromValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsToText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsValueBoostSerialize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
