// Request-body walks: the private-parameter filter and the image
// sanitiser.

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "json/writer.hpp"
#include "proxy/body_filter.hpp"
#include "proxy/cases.hpp"
#include "proxy/media_sanitizer.hpp"

namespace velmora::proxy {
namespace {

using testing::load_cases;

TEST(BodyFilter, CaseTable) {
  base::log::LevelFilter previous = base::log::max_level();
  base::log::set_max_level(base::log::LevelFilter::Debug);
  for (const auto& c : load_cases("proxy_body_filter.jsonl")) {
    SCOPED_TRACE("proxy_body_filter.jsonl:" + std::to_string(c.line));
    base::log::Capture capture;
    auto out = filter_private_params(c.row.at("input"));
    EXPECT_EQ(json::write_compact(out), json::write_compact(c.row.at("output")));
    std::vector<std::string> logs;
    for (const auto& line : capture.lines())
      if (line.target == "zembra_lib::proxy::body_filter") logs.push_back(line.message);
    std::vector<std::string> expected;
    for (const auto& l : c.row.at("logs").as_array()) expected.emplace_back(l.as_string());
    EXPECT_EQ(logs, expected);
  }
  base::log::set_max_level(previous);
}

TEST(BodyFilter, ExemptNamesStay) {
  std::vector<std::string> path, removed;
  auto out = filter_private_params(*json::parse(R"({"_keep":{"_drop":1},"_x":2})"), path, removed, {"_keep"});
  EXPECT_EQ(json::write_compact(out), R"({"_keep":{}})");
  EXPECT_TRUE(path.empty());
  EXPECT_TRUE(removed.empty());
}

TEST(MediaSanitizer, CaseTable) {
  for (const auto& c : load_cases("proxy_media.jsonl")) {
    SCOPED_TRACE("proxy_media.jsonl:" + std::to_string(c.line));
    boost::json::value body = c.row.at("body");
    EXPECT_EQ(request_has_image_input(body), c.row.at("has_image").as_bool());
    EXPECT_EQ(count_image_blocks(body), c.row.at("count").to_number<std::size_t>());
    EXPECT_EQ(json::write_compact(body), json::write_compact(c.row.at("output")));
    EXPECT_FALSE(request_has_image_input(body));
  }
}

}  // namespace
}  // namespace velmora::proxy
