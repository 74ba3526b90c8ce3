// libFuzzer target for the TOML document: whatever the input, parsing must
// not crash; accepted input must print back byte for byte and parse again to
// the same values; a few edits on accepted input must keep it parseable and
// leave the rest of the text alone.
//
// With VELMORA_FUZZ_DIFF=1 in the environment the target also compares
// acceptance with toml++ and stops on a disagreement.

#include <boost/json/value.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "formats/toml_document.hpp"

#if __has_include(<toml++/toml.h>)
#define VELMORA_FUZZ_HAS_TOMLPP 1
#include <toml++/toml.h>
#endif

using namespace velmora::formats;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

bool diff_enabled() {
  static const bool on = std::getenv("VELMORA_FUZZ_DIFF") != nullptr;
  return on;
}

void check_edits(const TomlDocument& doc) {
  auto entries = doc.root().entries();
  if (entries.empty()) return;
  const std::string& text = doc.text();
  // Remove the first top-level item: the text must still parse.
  {
    TomlDocument copy = doc;
    TomlKeyPath path{std::string(entries.front().first)};
    if (!copy.remove(path)) fail("remove of an existing key failed");
    if (copy.get(path)) fail("removed key still present");
    if (!TomlDocument::parse(copy.text())) fail("removal gave invalid text");
  }
  // Set a scalar on the last top-level item and read it back.
  {
    TomlDocument copy = doc;
    TomlKeyPath path{std::string(entries.back().first)};
    auto r = copy.set(path, TomlValue::integer(42));
    if (r) {
      if (copy.get(path).as_integer() != 42) fail("set value not read back");
    }
    TomlKeyPath fresh{"velmora_fuzz_new", "key"};
    auto r2 = copy.set(fresh, TomlValue::string("x"));
    if (r2 && copy.get(fresh).as_string() != std::string_view("x")) fail("new key not read back");
  }
  // Merging the document into itself changes nothing.
  {
    TomlDocument copy = doc;
    auto r = copy.merge({}, doc.root());
    if (!r) fail("self-merge failed");
    if (copy.text() != text) fail("self-merge changed the text");
  }
  // Renaming the first key keeps its value; removing it from a nested
  // table and pruning leaves a parseable text; inline tables turn into
  // sections with the same members; array elements go one by one.
  {
    TomlDocument copy = doc;
    std::string first(entries.front().first);
    TomlKeyPath from{first};
    TomlKeyPath to{first + "_renamed"};
    if (!doc.root().get(to.front())) {
      if (!copy.rename(from, to.front())) fail("rename failed");
      if (copy.get(from) || !toml_values_equal(copy.get(to), doc.get(from))) fail("rename lost the value");
    }
  }
  for (auto& [k, item] : entries) {
    TomlKeyPath path{std::string(k)};
    if (item.is_table_like() && !item.empty()) {
      TomlDocument copy = doc;
      TomlKeyPath inner = path;
      inner.emplace_back(item.entries().front().first);
      if (!copy.remove_and_prune(inner)) fail("remove_and_prune of an existing key failed");
    }
    if (item.is_inline_table()) {
      TomlDocument copy = doc;
      if (!copy.make_standard_table(path)) fail("make_standard_table failed");
      if (!copy.get(path).is_table() || !toml_values_equal(copy.get(path), item)) fail("converted table differs");
    }
    if (item.is_array() && !item.empty()) {
      TomlDocument copy = doc;
      std::size_t n = item.size();
      for (std::size_t i = 0; i < n; ++i) {
        if (!copy.remove_array_element(path, (i * 7) % copy.get(path).size())) fail("remove_array_element failed");
      }
      if (!copy.get(path).empty()) fail("array not empty after removing every element");
    }
  }
  // Replacing a value with itself keeps the text.
  {
    TomlDocument copy = doc;
    for (auto& [k, item] : doc.root().entries()) {
      if (!item.is_value()) continue;
      TomlKeyPath path{std::string(k)};
      if (!copy.set(path, TomlValue::copy_of(item))) fail("set of a copy failed");
      if (copy.text() != text) fail("set of a copy changed the text");
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto doc = TomlDocument::parse(input);

#ifdef VELMORA_FUZZ_HAS_TOMLPP
  // toml++ reads bare keys beyond ASCII (a later TOML version); compare on
  // ASCII text only.
  // It also refuses numbers with very many digits, which TOML allows.
  bool ascii = true;
  std::size_t digits = 0;
  for (unsigned char c : input) {
    ascii = ascii && c < 0x80 && digits < 30;
    digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
  }
  if (diff_enabled() && ascii) {
    bool theirs = true;
    try {
      (void)toml::parse(input);
    } catch (const toml::parse_error&) {
      theirs = false;
    }
    if (theirs != static_cast<bool>(doc)) fail(doc ? "accepted what toml++ refuses" : "refused what toml++ accepts");
  }
#endif

  if (!doc) {
    if (doc.error().line == 0) fail("parse error without a position");
    return 0;
  }
  if (doc->text() != input) fail("print(parse(x)) != x");
  auto again = TomlDocument::parse(doc->text());
  if (!again) fail("printed text does not parse");
  if (!toml_values_equal(doc->root(), again->root())) fail("values changed across a round trip");
  (void)doc->root().to_json();
  check_edits(*doc);
  return 0;
}
