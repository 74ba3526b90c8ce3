#pragma once
// Case tables of the proxy tests: one JSON object per line of a file under
// tests/cases/; lines with only a "note" are comments.

#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json/reader.hpp"

namespace velmora::proxy::testing {

struct Case {
  int line = 0;
  boost::json::object row;
};

inline std::vector<Case> load_cases(const std::string& name) {
  std::ifstream in(std::filesystem::path(VELMORA_SOURCE_DIR) / "tests" / "cases" / name);
  EXPECT_TRUE(in) << name;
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
  EXPECT_FALSE(out.empty()) << name;
  return out;
}

inline std::string str(const boost::json::object& row, std::string_view key) {
  const auto* v = row.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace velmora::proxy::testing
