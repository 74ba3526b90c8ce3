#pragma once
// Helpers of the stream converter tests: JSON from text, and the payload of
// one frame after checking that the frame is one event named by the
// payload's type.

#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

#include "json/reader.hpp"

namespace velmora::proxy::testing {

inline boost::json::value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : boost::json::value();
}

inline std::string payload_of(const std::string& frame) {
  EXPECT_TRUE(frame.starts_with("event: ")) << frame;
  auto lf = frame.find('\n');
  std::string name = frame.substr(7, lf - 7);
  EXPECT_TRUE(frame.compare(lf + 1, 6, "data: ") == 0) << frame;
  EXPECT_TRUE(frame.ends_with("\n\n")) << frame;
  std::string data = frame.substr(lf + 7, frame.size() - lf - 9);
  EXPECT_EQ(data.find('\n'), std::string::npos) << frame;
  auto v = parse(data);
  EXPECT_TRUE(v.is_object() && v.as_object().contains("type") && v.as_object().at("type") == boost::json::value(name)) << frame;
  return data;
}

}  // namespace velmora::proxy::testing
