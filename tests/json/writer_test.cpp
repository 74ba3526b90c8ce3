#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "json/number.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace velmora::json {
namespace {

boost::json::value v(std::string_view text) { return *parse(text); }

TEST(JsonWriter, PrettyLayout) {
  EXPECT_EQ(write_pretty(v(R"({"a":[1,{"b":{}},[]],"c":"x","d":{"e":null}})")),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"b\": {}\n"
            "    },\n"
            "    []\n"
            "  ],\n"
            "  \"c\": \"x\",\n"
            "  \"d\": {\n"
            "    \"e\": null\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_pretty(v("{}")), "{}");
  EXPECT_EQ(write_pretty(v("3")), "3");
}

TEST(JsonWriter, SortedKeysAtEveryLevelInByteOrder) {
  auto sorted = sort_json_keys(v(R"({"b":1,"a":{"d":[3,{"z":0,"y":1}],"c":null},"é":0,"B":0,"_x":0})"));
  EXPECT_EQ(write_compact(sorted), R"({"B":0,"_x":0,"a":{"c":null,"d":[3,{"y":1,"z":0}]},"b":1,"é":0})");
  EXPECT_EQ(write_sorted_pretty(v(R"({"b":1,"a":2})")), "{\n  \"a\": 2,\n  \"b\": 1\n}");
}

// Objects of every size around the point where the key order stops being
// found on the stack, keys shuffled (bytes above 0x7F and prefixes among
// them), nested: the sorted writers order each object by key bytes.
TEST(JsonWriter, SortedKeysForObjectsOfEverySize) {
  std::mt19937 rng(7);
  for (std::size_t size : {0, 1, 2, 3, 31, 32, 33, 64, 100}) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < size; ++i) {
      std::string key = std::to_string((i * 7919) % 1000);
      if (i % 5 == 1) key = "\xC3\xA9" + key;
      if (i % 7 == 2) key = key.substr(0, 1);
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
    std::vector<std::string> order = keys;
    std::shuffle(order.begin(), order.end(), rng);
    boost::json::object obj;
    for (const auto& key : order) obj[key] = boost::json::object{{"z", 1}, {"a", key}};
    std::sort(keys.begin(), keys.end());
    std::string expected = "{";
    for (const auto& key : keys) {
      if (expected.size() > 1) expected += ',';
      append_string_literal(expected, key);
      expected += ":{\"a\":";
      append_string_literal(expected, key);
      expected += ",\"z\":1}";
    }
    expected += '}';
    std::string sorted;
    append_sorted_compact(sorted, obj);
    EXPECT_EQ(sorted, expected) << "size " << size;
    EXPECT_EQ(write_compact(sort_json_keys(obj)), expected) << "size " << size;
  }
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  std::string out;
  append_string_literal(out, "q\" b\\ / \xC3\xA9 \x7f \x01\x1f\b\f\n\r\t");
  EXPECT_EQ(out, "\"q\\\" b\\\\ / \xC3\xA9 \x7f \\u0001\\u001f\\b\\f\\n\\r\\t\"");
}

// Strings of every length around the scanned blocks (16 and 32 bytes, read
// in place or from a copy near the end), with escapes at every position
// and in runs (a whole block of them included), written as Boost's
// serializer writes them.
TEST(JsonWriter, EscapesAtEveryPositionOfTheBlocks) {
  const char alphabet[] = {'a', '"', '\\', '\n', '\x01', '\x1f', ' ', '\xC3', '\xA9', '/', '\x7f', '\t'};
  std::mt19937 rng(11);
  for (std::size_t length = 0; length <= 160; ++length) {
    for (int round = 0; round < 40; ++round) {
      std::string text(length, 'x');
      // Sparse escapes in some rounds, dense in others.
      std::size_t odds = 1 + round % 8;
      for (auto& c : text) {
        if (rng() % odds == 0) c = alphabet[rng() % sizeof alphabet];
      }
      std::string out;
      append_string_literal(out, text);
      ASSERT_EQ(out, boost::json::serialize(boost::json::value(text))) << "length " << length;
    }
  }
  std::string all_control(100, '\x02');
  EXPECT_EQ(write_compact(boost::json::value(all_control)), boost::json::serialize(boost::json::value(all_control)));
}

TEST(JsonWriter, NonFiniteFloatsAreNull) {
  boost::json::value a = boost::json::array{std::numeric_limits<double>::infinity(), std::nan("")};
  EXPECT_EQ(write_compact(a), "[null,null]");
}

TEST(JsonWriter, StreamingWriterMatchesValueWriters) {
  auto doc = v(R"({"a":[1,-2,3.5,"s",true,null,{}],"b":{"c":[]},"d":18446744073709551615})");
  for (bool pretty : {false, true}) {
    std::string out;
    Writer w(out, pretty);
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.int64(1);
    w.int64(-2);
    w.float64(3.5);
    w.string("s");
    w.boolean(true);
    w.null();
    w.begin_object();
    w.end_object();
    w.end_array();
    w.key("b");
    w.value(doc.at("b"));
    w.key("d");
    w.uint64(18446744073709551615ULL);
    w.end_object();
    EXPECT_EQ(out, pretty ? write_pretty(doc) : write_compact(doc));
  }
}

// The output buffer grows in steps while a value is written and the string
// is cut to the text at the end: appending keeps what the string held,
// escapes that straddle a growth step are whole, and a writer used for
// several values leaves the string exact after each.
TEST(JsonWriter, AppendsAcrossGrowthSteps) {
  std::string big;
  for (int i = 0; i < 5000; ++i) big += (i % 7 == 0) ? "\n\x01\"" : "abc\xC3\xA9";
  boost::json::value doc = boost::json::object{{"k", big}, {"list", boost::json::array{big, 1, big}}};
  const std::string compact = write_compact(doc);
  ASSERT_EQ(*parse(compact), doc);

  std::string out = "prefix:";
  append_compact(out, doc);
  EXPECT_EQ(out, "prefix:" + compact);
  append_pretty(out, doc);
  EXPECT_EQ(out, "prefix:" + compact + write_pretty(doc));

  for (bool pretty : {false, true}) {
    std::string text = "x";
    Writer w(text, pretty);
    w.value(doc);
    EXPECT_EQ(text, "x" + (pretty ? write_pretty(doc) : compact));
    w.string(big);
    std::string literal;
    append_string_literal(literal, big);
    EXPECT_EQ(text, "x" + (pretty ? write_pretty(doc) : compact) + literal);
    w.int64(7);
    EXPECT_EQ(text.back(), '7');
  }
}

TEST(JsonNumber, ShortestFormReadsBack) {
  // Random bit patterns: the text is the shortest that reads back exactly,
  // and a whole value keeps ".0" or an exponent.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 100000; ++i) {
    double d;
    std::uint64_t bits = rng();
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    std::string text = double_text(d);
    auto back = parse(text);
    ASSERT_TRUE(back) << text;
    ASSERT_TRUE(back->is_double()) << text;
    ASSERT_EQ(std::memcmp(&back->get_double(), &d, sizeof d), 0) << text;
    ASSERT_EQ(text.find('+'), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace velmora::json
