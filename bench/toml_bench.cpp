// Parse-print of a 1 MB config.toml: the cost of reading a large, commented
// configuration and printing it back; plus one edit on it, which re-reads
// the whole text.

#include <benchmark/benchmark.h>

#include <string>

#include "formats/toml_document.hpp"

namespace {

using velmora::formats::TomlDocument;
using velmora::formats::TomlValue;

// A config.toml of about `target` bytes: top-level keys, provider tables,
// MCP servers with sub-tables, profiles, arrays and every string form.
std::string make_config(std::size_t target) {
  // The first line ends in CRLF and the others in LF, so the parser has to cope with mixed line
  // endings.
  std::string out =
      "# Codex configuration\r\n"
      "model = \"gpt-5.5\"   # default model\n"
      "model_provider = \"custom\"\n"
      "approval_policy = \"on-request\"\n\n"
      "[features]\nweb_search_request = true\nunified_exec = false\n\n";
  // The number in each table name keeps the tables distinct, as TOML forbids defining one twice.
  // The size is tested before each round, so the text passes target by less than one round.
  for (int i = 0; out.size() < target; ++i) {
    std::string n = std::to_string(i);
    out += "# provider " + n + "\n[model_providers.p" + n + "]\nname = \"Provider " + n +
           "\"\nbase_url = 'https://api" + n + ".example.com/v1'  # endpoint\nwire_api = \"responses\"\n"
           "requires_openai_auth = false\nstream_max_retries = 1_000\nrequest_max_retries = 0x10\n\n"
           "[mcp_servers.server-" + n + "]\ncommand = \"npx\"\nargs = [\n  \"-y\",\n  \"@scope/server-" + n +
           "\", # package\n]\nstartup_timeout_sec = 15.5\nenabled_at = 2024-05-27T07:32:00Z\n"
           "description = \"\"\"\nA multi-line\ndescription \\\n  of server " + n + "\"\"\"\n\n"
           "[mcp_servers.server-" + n + ".env]\nAPI_TOKEN = \"tok-" + n + "\"\nROOT = '''C:\\data'''\n\n"
           "[profiles.p" + n + "]\nmodel = \"m" + n + "\"\nmodel_provider = \"p" + n + "\"\n"
           "tools = { web_search = true, view_image = false }\n\n";
  }
  return out;
}

// Built once and shared by both benchmarks.
const std::string& config() {
  static const std::string text = make_config(1 << 20);
  return text;
}

void BM_TomlParsePrint1MB(benchmark::State& state) {
  const std::string& text = config();
  for (auto _ : state) {
    auto doc = TomlDocument::parse(text);
    // Compares lengths only, not contents.
    if (!doc || doc->text().size() != text.size()) state.SkipWithError("round trip failed");
    std::string printed = doc->to_string();
    benchmark::DoNotOptimize(printed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TomlParsePrint1MB)->Unit(benchmark::kMillisecond);

void BM_TomlSetOneKey1MB(benchmark::State& state) {
  // Parsed once, outside the timed loop; the config text itself is also built here if no earlier
  // benchmark has done so.
  auto parsed = TomlDocument::parse(config());
  if (!parsed) {
    state.SkipWithError("parse failed");
    return;
  }
  for (auto _ : state) {
    // Each run edits a fresh copy, so set() always replaces the generated address of p7 and never
    // its own earlier result. The copy is part of the measured time.
    TomlDocument doc = *parsed;
    // The key exists because p7 is written in the eighth round, long before the text reaches 1 MB.
    auto r = doc.set({"model_providers", "p7", "base_url"}, TomlValue::string("https://proxy.local/v1"));
    if (!r) state.SkipWithError("edit failed");
    benchmark::DoNotOptimize(doc.text().data());
  }
}
BENCHMARK(BM_TomlSetOneKey1MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
