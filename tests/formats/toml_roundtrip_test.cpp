// Parse then print gives the same bytes, for every file of the corpus.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "formats/toml_document.hpp"
#include "toml_test_util.hpp"

namespace velmora::formats {
namespace {

using testing::fixtures;
using testing::read_bytes;

// Collects the .toml files of the three directories and skips a directory that does not exist.
// Directory iteration has no fixed order, so the paths are sorted to make runs repeatable.
std::vector<std::filesystem::path> corpus() {
  std::vector<std::filesystem::path> out;
  for (const auto& dir : {"roundtrip", "edits", "fuzz"}) {
    if (!std::filesystem::exists(fixtures() / dir)) continue;
    for (const auto& e : std::filesystem::directory_iterator(fixtures() / dir)) {
      if (e.path().extension() == ".toml") out.push_back(e.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TomlRoundTrip, CorpusPrintsBackByteForByte) {
  auto files = corpus();
  ASSERT_GE(files.size(), 50u);
  for (const auto& path : files) {
    std::string text = read_bytes(path);
    auto doc = TomlDocument::parse(text);
    // The streamed message is evaluated only when the assertion fails, so error() is not read on a
    // document that parsed.
    ASSERT_TRUE(doc) << path << ": " << doc.error().to_string();
    EXPECT_EQ(doc->text(), text) << path;
    // Printing is stable and the values survive a second read.
    auto again = TomlDocument::parse(doc->text());
    ASSERT_TRUE(again) << path;
    EXPECT_TRUE(toml_values_equal(doc->root(), again->root())) << path;
  }
}

// Changes the copy and then looks at both texts. The original must keep its 1, and in the copy
// only the value changes while the spacing and the comment stay.
TEST(TomlRoundTrip, CopiedDocumentIsIndependent) {
  auto doc = TomlDocument::parse("a = 1 # one\n");
  ASSERT_TRUE(doc);
  TomlDocument copy = *doc;
  ASSERT_TRUE(copy.set({"a"}, TomlValue::integer(2)));
  EXPECT_EQ(doc->text(), "a = 1 # one\n");
  EXPECT_EQ(copy.text(), "a = 2 # one\n");
}

}  // namespace
}  // namespace velmora::formats
