#pragma once
// The case tables of the tests: files under tests/cases/ holding one JSON
// object per line; a line holding only a "note" is a comment. Each case
// keeps its file and line, so that a failure names where it came from.

#include <gtest/gtest.h>

#include <boost/json/object.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"

namespace velmora::test_support {

// Two members, so that tests may bind them as [line, row].
struct Case {
  int line = 0;
  boost::json::object row;
};

inline std::string where(const std::string& file, int line) { return file + ":" + std::to_string(line); }

inline std::filesystem::path case_path(std::string_view name) {
  return std::filesystem::path(VELMORA_SOURCE_DIR) / "tests" / "cases" / name;
}

// Every case of the file; a file that cannot be read, a line that is not an
// object and a file without a case fail the test.
inline std::vector<Case> load_cases(const std::string& name) {
  std::ifstream in(case_path(name));
  EXPECT_TRUE(in) << "cannot open " << name;
  std::vector<Case> out;
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    ++line;
    if (text.empty()) continue;
    auto value = json::parse(text);
    EXPECT_TRUE(value && value->is_object()) << name << ":" << line;
    if (!value || !value->is_object()) continue;
    auto& obj = value->as_object();
    if (obj.size() == 1 && obj.contains("note")) continue;
    out.push_back({line, std::move(obj)});
  }
  EXPECT_FALSE(out.empty()) << name << " holds no case";
  return out;
}

// Calls `run` for every case under a trace naming its line; returns the
// number of cases.
inline int for_each_case(const std::string& file, const std::function<void(const boost::json::object&)>& run) {
  int count = 0;
  for (const auto& c : load_cases(file)) {
    SCOPED_TRACE(where(file, c.line));
    run(c.row);
    ++count;
  }
  return count;
}

// The same, handing the case's "file:line" to the test as well.
inline int for_each_case(const std::string& file,
                         const std::function<void(const boost::json::object&, const std::string&)>& run) {
  int count = 0;
  for (const auto& c : load_cases(file)) {
    run(c.row, where(file, c.line));
    ++count;
  }
  return count;
}

// A text member, empty when absent or not text.
inline std::string str(const boost::json::object& row, std::string_view key) {
  const auto* v = row.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace velmora::test_support
