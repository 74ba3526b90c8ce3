#pragma once
// Case tables of the proxy tests: one JSON object per line under
// tests/cases/; a line with "note" is a comment. Each case runs with the
// line as its trace, so a failure names the line it came from.

#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace velmora::proxy::testing {

// Calls `run` for every case of the file; returns the number of cases.
inline int for_each_case(const std::string& file, const std::function<void(const boost::json::object&)>& run) {
  std::ifstream in(std::filesystem::path(VELMORA_SOURCE_DIR) / "tests" / "cases" / file);
  EXPECT_TRUE(in) << "cannot open " << file;
  std::string line;
  int count = 0, number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty()) continue;
    auto parsed = json::parse(line);
    EXPECT_TRUE(parsed && parsed->is_object()) << file << ":" << number << " is not a JSON object";
    if (!parsed || !parsed->is_object()) continue;
    const auto& c = parsed->get_object();
    if (c.contains("note")) continue;
    SCOPED_TRACE(file + ":" + std::to_string(number));
    run(c);
    ++count;
  }
  return count;
}

// Compact text, member order included: the order is part of what the
// translators promise.
inline std::string text(const boost::json::value& v) { return json::write_compact(v); }

}  // namespace velmora::proxy::testing
