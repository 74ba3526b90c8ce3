#pragma once
// Runs a table of request-rewrite cases (one JSON object per line under
// tests/cases/) through the named rewrites. A case gives "transform",
// "input", optionally "provider" and "options", the expected "expect"
// output (compared as compact text, so member order counts), optionally
// the reported values under "result" (only the members named), and the
// log lines under "log" as "level message" (none when absent). Lines
// holding only "note" are comments.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/body_transforms.hpp"

namespace velmora::proxy::testing {

// Runs every case of the file; returns how many ran, so that a table that
// silently lost its cases shows.
inline int run_transform_cases(const std::string& file) {
  // The lines are checked, not shown.
  base::log::set_sinks({});
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/cases/" + file);
  EXPECT_TRUE(in) << "cannot open " << file;
  std::string line;
  int ran = 0, number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty()) continue;
    const std::string where = file + ":" + std::to_string(number);
    auto parsed = json::parse(line);
    EXPECT_TRUE(parsed) << where << ": " << parsed.error().to_string();
    if (!parsed) continue;
    const auto& c = parsed->as_object();
    if (c.contains("note")) continue;

    const auto* transform = find_body_transform(c.at("transform").as_string());
    EXPECT_TRUE(transform) << where << ": no rewrite " << c.at("transform").as_string();
    if (!transform) continue;

    TransformInput input;
    input.input = c.at("input");
    std::optional<records::Provider> provider;
    if (const auto* p = c.if_contains("provider")) {
      auto read = provider_from_json(*p);
      EXPECT_TRUE(read) << where << ": provider: " << (read ? "" : read.error());
      if (!read) continue;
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
        EXPECT_EQ(l.target, transform->log_target) << where << ": " << l.message;
        lines.push_back(base::ascii_lowercase(base::log::level_name(l.level)) + " " + l.message);
      }
    }
    ++ran;
    if (const auto* error = c.if_contains("error")) {
      EXPECT_FALSE(out) << where;
      if (!out) {
        EXPECT_EQ(out.error(), std::string(error->as_string())) << where;
      }
      continue;
    }
    EXPECT_TRUE(out) << where << ": " << (out ? "" : out.error());
    if (!out) continue;
    EXPECT_EQ(json::write_compact(out->output), json::write_compact(c.at("expect"))) << where;
    if (const auto* result = c.if_contains("result")) {
      for (const auto& [key, want] : result->as_object()) {
        const auto* got = out->result.if_contains(key);
        EXPECT_TRUE(got) << where << ": no reported value " << key;
        if (got) {
          EXPECT_EQ(json::write_compact(*got), json::write_compact(want)) << where << ": " << key;
        }
      }
    }
    std::vector<std::string> want_lines;
    if (const auto* log = c.if_contains("log")) {
      for (const auto& l : log->as_array()) want_lines.emplace_back(l.as_string());
    }
    EXPECT_EQ(lines, want_lines) << where;
  }
  return ran;
}

}  // namespace velmora::proxy::testing
