#pragma once
// Runs a table of record cases (one JSON object per line) through every
// source a case names. A case gives the record's name, the input text, and
// either the expected compact output or the expected error text; "at" is
// the "line:column" that the text source appends. An expected output is
// also read back from text and must come out unchanged.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_table.hpp"
#include "records/registry/registry.hpp"

namespace velmora::records::testing {

// Runs every case of `file` against `entries`; returns the number of cases.
inline int run_case_table(const std::string& file, const std::vector<RecordEntry>& entries) {
  int count = 0;
  for (const auto& loaded : test_support::load_cases(file)) {
    const auto& c = loaded.row;
    const int number = loaded.line;
    std::string name(c.at("record").as_string());
    const RecordEntry* entry = nullptr;
    for (const auto& e : entries)
      if (e.name == name) entry = &e;
    EXPECT_TRUE(entry) << file << ":" << number << ": no record " << name;
    if (!entry) continue;
    std::string input(c.at("input").as_string());
    std::vector<std::string> sources = {"text", "value", "buffered"};
    if (auto* from = c.if_contains("from")) {
      sources.clear();
      for (const auto& s : from->as_array()) sources.emplace_back(s.as_string());
    }
    for (const auto& source : sources) {
      SourceKind kind = source == "text" ? SourceKind::Text : source == "value" ? SourceKind::Value : SourceKind::Buffered;
      auto result = entry->roundtrip(input, kind);
      std::string where = file + ":" + std::to_string(number) + " (" + source + ") " + input;
      if (auto* expect = c.if_contains("expect")) {
        EXPECT_TRUE(result) << where << "\n  error: " << (result ? "" : result.error().to_string());
        if (result) {
          EXPECT_EQ(*result, std::string(expect->as_string())) << where;
          // What a record writes is what it reads back: a key left out
          // (empty or absent) must have a default there, and a key written
          // as null must be optional.
          auto again = entry->roundtrip(*result, SourceKind::Text);
          EXPECT_TRUE(again) << where << "\n  written: " << *result
                             << "\n  does not read back: " << (again ? "" : again.error().to_string());
          if (again) {
            EXPECT_EQ(*again, *result) << where << "\n  written form reads back differently";
          }
        }
      } else {
        std::string want(c.at("error").as_string());
        if (kind == SourceKind::Text && c.contains("at")) {
          std::string at(c.at("at").as_string());
          auto colon = at.find(':');
          want += " at line " + at.substr(0, colon) + " column " + at.substr(colon + 1);
        }
        EXPECT_FALSE(result) << where << "\n  got: " << (result ? *result : "");
        if (!result) {
          EXPECT_EQ(result.error().to_string(), want) << where;
        }
      }
      ++count;
    }
  }
  return count;
}

}  // namespace velmora::records::testing
