#pragma once
// Runs a table of request-rewrite cases through the named rewrites. A case
// gives "transform", "input", optionally "provider" and "options", the
// expected "expect" output (compared as compact text, so member order
// counts) or the expected "error" text, optionally the reported values
// under "result" (only the members named), and the log lines under "log"
// as "level message" (none when absent).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "proxy/body_transforms.hpp"
#include "proxy/case_table.hpp"

namespace velmora::proxy::testing {

inline void run_transform_case(const boost::json::object& c) {
  const auto* transform = find_body_transform(c.at("transform").as_string());
  ASSERT_TRUE(transform) << "no rewrite " << c.at("transform").as_string();

  TransformInput input;
  input.input = c.at("input");
  std::optional<records::Provider> provider;
  if (const auto* p = c.if_contains("provider")) {
    auto read = provider_from_json(*p);
    ASSERT_TRUE(read) << "provider: " << read.error();
    provider = std::move(*read);
    input.provider = &*provider;
  }
  if (const auto* o = c.if_contains("options")) input.options = o->as_object();

  std::vector<std::string> lines;
  std::expected<TransformOutput, std::string> out;
  {
    base::log::Capture capture;
    out = transform->run(input);
    for (const auto& l : capture.lines()) {
      if (!l.target.starts_with("zembra_lib::proxy")) continue;
      EXPECT_EQ(l.target, transform->log_target) << l.message;
      lines.push_back(base::ascii_lowercase(base::log::level_name(l.level)) + " " + l.message);
    }
  }
  if (const auto* error = c.if_contains("error")) {
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), std::string(error->as_string()));
    return;
  }
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(text(out->output), text(c.at("expect")));
  if (const auto* result = c.if_contains("result")) {
    for (const auto& [key, want] : result->as_object()) {
      const auto* got = out->result.if_contains(key);
      ASSERT_TRUE(got) << "no reported value " << key;
      EXPECT_EQ(text(*got), text(want)) << key;
    }
  }
  std::vector<std::string> want_lines;
  if (const auto* log = c.if_contains("log")) {
    for (const auto& l : log->as_array()) want_lines.emplace_back(l.as_string());
  }
  EXPECT_EQ(lines, want_lines);
}

// Runs every case of the file; returns how many ran, so that a table that
// silently lost its cases shows.
inline int run_transform_cases(const std::string& file) {
  // The lines are checked, not shown.
  base::log::set_sinks({});
  return for_each_case(file, run_transform_case);
}

}  // namespace velmora::proxy::testing
