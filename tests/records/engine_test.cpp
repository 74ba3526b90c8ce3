/*
 * Runs JSON case tables through the text, value and buffered sources, then tests directly what a
 * table cannot express. The first table uses the local records from add_test_records, the
 * enumeration table the program's own registry. The direct tests hold the writers to one another
 * and pin the nesting limit, the skipping of unknown keys and exact error text.
 */
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "records/case_table.hpp"
#include "records/enums.hpp"
#include "records/io.hpp"
#include "records/test_records.hpp"

namespace velmora::records::testing {
namespace {

std::vector<RecordEntry> test_entries() {
  std::vector<RecordEntry> out;
  add_test_records(out);
  return out;
}

// The returned count is one per source run, not per table line: 34 lines with the usual three
// sources give 102 and pass, 33 give 99 and fail. The bound keeps an empty or shortened table from
// passing unnoticed.
TEST(RecordEngine, CaseTable) { EXPECT_GT(run_case_table("records_engine.jsonl", test_entries()), 100); }

TEST(RecordEngine, EnumerationCaseTable) {
  EXPECT_GT(run_case_table("records_enums.jsonl", record_registry()), 20);
}

TEST(RecordEngine, WritersAgreeAcrossForms) {
  Nested n;
  n.inner.a = "x";
  n.inner.d = {"p"};
  n.inner.f = "q";
  n.map.insert_or_assign("z", 1);
  n.map.insert_or_assign("a", 2);
  n.any = boost::json::array{1, 2.5};
  n.maybe = boost::json::value("m");
  n.mode = ClaudeDesktopMode::Direct;
  const std::string compact = to_compact(n);
  // The unset b, opt, when and path and the empty sorted and list must leave no key. The inner e
  // is written as 0, the member's initial value, because the reader's default of 7 plays no part
  // in writing.
  EXPECT_EQ(compact,
            R"({"inner":{"a":"x","c":false,"d":["p"],"e":0,"f":"q"},"map":{"z":1,"a":2},"any":[1,2.5],)"
            R"("maybe":"m","mode":"direct"})");
  EXPECT_EQ(json::write_compact(to_value(n)), compact);
  EXPECT_EQ(to_pretty(n), json::write_pretty(to_value(n)));
  EXPECT_EQ(to_sorted_pretty(n), json::write_sorted_pretty(*json::parse(compact)));
  // What is written reads back to the same text. (An optional any-value
  // holding null would not: null reads as none.)
  auto back = from_text<Nested>(compact);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(to_compact(*back), compact);
}

TEST(RecordEngine, AliasesAreWrittenUnderTheMainKey) {
  auto basic = from_value<Basic>(*json::parse(R"({"aa":"v"})"));
  ASSERT_TRUE(basic);
  EXPECT_EQ(to_compact(*basic), R"({"a":"v","c":false,"e":7})");
  EXPECT_EQ(to_compact(AppType::ClaudeDesktop), R"("claude-desktop")");
}

TEST(RecordEngine, NestingLimitCountsTheRecord) {
  auto with_arrays = [](int n) {
    return R"({"inner":{"a":"x"},"any":)" + std::string(static_cast<std::size_t>(n), '[') +
           std::string(static_cast<std::size_t>(n), ']') + "}";
  };
  // The record's own braces take one level: 126 arrays make 127 levels, which pass, and 127 arrays
  // make 128, which fail. The inner object is already closed and adds nothing.
  EXPECT_TRUE(from_text<Nested>(with_arrays(126)));
  auto deep = from_text<Nested>(with_arrays(127));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

TEST(RecordEngine, SkippedValuesDoNotCountAgainstTheNestingLimit) {
  for (std::size_t n : {127u, 200u, 200000u}) {
    const std::string deep = std::string(n, '[') + std::string(n, ']');
    auto r = from_text<Basic>(R"({"a":"x","unknown":)" + deep + "}");
    EXPECT_TRUE(r) << n << ": " << r.error().to_string();
  }
  // Still checked in full while skipped: each malformed value fails with the
  // text and position a plain parse of the same document gives.
  const char* const malformed[] = {
      R"({"a":"x","u":[[1,]]})",  R"({"a":"x","u":{"k":[{"z":1}],"y":}})",
      R"({"a":"x","u":[1 2]})",   R"({"a":"x","u":{"k" 1}})",
      R"({"a":"x","u":{1:2}})",   R"({"a":"x","u":[{"k":tru}]})",
      R"({"a":"x","u":[[[)",      R"({"a":"x","u":{"k":[1],})",
      R"({"a":"x","u":["\x"]})",  R"({"a":"x","u":[]]})",
  };
  for (const char* text : malformed) {
    auto r = from_text<Basic>(text);
    auto plain = json::parse(text);
    ASSERT_FALSE(r) << text;
    ASSERT_FALSE(plain) << text;
    EXPECT_EQ(r.error().to_string(), plain.error().to_string()) << text;
  }
}

TEST(RecordEngine, FailedReadReturnsNoPartialRecord) {
  // Errors inside nested values stop the read; the text after them is not
  // examined.
  auto r = from_text<Basic>(R"({"a":"x","c":"no", garbage)");
  ASSERT_FALSE(r);
  // Column 17 is the closing quote of "no", the last character of the value with the wrong type.
  EXPECT_EQ(r.error().to_string(), "invalid type: string \"no\", expected a boolean at line 1 column 17");
}

}  // namespace
}  // namespace velmora::records::testing
