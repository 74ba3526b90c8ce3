#pragma once
// Reads a case table of tests/cases/ (one JSON object per line; lines with
// a "note" member are comments) and hands each case to the test with its
// line number, so that a failure names the line it came from.

#include <gtest/gtest.h>

#include <boost/json/object.hpp>

#include <fstream>
#include <functional>
#include <string>

#include "json/reader.hpp"

namespace velmora::adapters::testing {

inline void for_each_case(const std::string& file,
                          const std::function<void(const boost::json::object& c, const std::string& where)>& run) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/cases/" + file);
  ASSERT_TRUE(in) << "cannot open " << file;
  std::string line;
  int number = 0, cases = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty()) continue;
    auto parsed = json::parse(line);
    ASSERT_TRUE(parsed && parsed->is_object()) << file << ":" << number;
    const auto& c = parsed->get_object();
    if (c.contains("note")) continue;
    ++cases;
    run(c, file + ":" + std::to_string(number));
  }
  EXPECT_GT(cases, 0) << file << " holds no case";
}

}  // namespace velmora::adapters::testing
