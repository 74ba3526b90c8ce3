// The tray labels read from the usage cache, from the case table
// core_usage_labels.jsonl, and the window grouping behind them.

#include <gtest/gtest.h>

#include <cmath>

#include "adapters/case_lines.hpp"
#include "core/usage_cache.hpp"

namespace velmora::core {
namespace {

TEST(UsageCacheLabels, CaseTable) {
  adapters::testing::for_each_case("core_usage_labels.jsonl", [](const boost::json::object& c, const std::string& at) {
    SCOPED_TRACE(at);
    UsageCache cache;
    std::optional<std::string> label;
    // A case holds either usage, stored for provider "p", or a quota, stored for the app alone.
    // Each branch also asks for a neighbour that was not set, so a label leaking across keys would
    // show.
    if (const auto* usage = c.if_contains("usage")) {
      cache.set_usage(AppType::Codex, "p", *usage);
      label = cache.tray_usage_label(AppType::Codex, "p");
      EXPECT_EQ(cache.tray_usage_label(AppType::Codex, "other"), std::nullopt);
    } else {
      cache.set_quota(AppType::Claude, c.at("quota"));
      label = cache.tray_quota_label(AppType::Claude);
      EXPECT_EQ(cache.tray_quota_label(AppType::Gemini), std::nullopt);
    }
    const auto& expected = c.at("label");
    if (expected.is_null()) EXPECT_EQ(label, std::nullopt);
    else EXPECT_EQ(label, std::string(expected.get_string()));
  });
}

TEST(UsageCacheLabels, WindowsAndRemoval) {
  // Five windows give three groups, ordered h, w, m whatever the input order. In the weekly group
  // the NaN does not displace 40. "Five_Hour" with 99 is left out because names match by exact
  // case, so the hourly value is 1.
  auto groups = tray_quota_summary({{"seven_day_sonnet", 40},
                                    {"weekly_limit", std::nan("")},
                                    {"30_day", 3},
                                    {"Five_Hour", 99},
                                    {"five_hour", 1}});
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0], (std::pair<char, double>{'h', 1}));
  EXPECT_EQ(groups[1], (std::pair<char, double>{'w', 40}));
  EXPECT_EQ(groups[2], (std::pair<char, double>{'m', 3}));

  UsageCache cache;
  // One used of a total of two gives the 50% in the label.
  cache.set_usage(AppType::Claude, "p", boost::json::parse(R"({"success":true,"data":[{"total":2,"used":1}]})"));
  // Removing an unknown provider must leave the entry for "p" in place.
  cache.remove_usage(AppType::Claude, "absent");
  EXPECT_EQ(cache.tray_usage_label(AppType::Claude, "p"), "🟢 50%");
  cache.remove_usage(AppType::Claude, "p");
  EXPECT_EQ(cache.tray_usage_label(AppType::Claude, "p"), std::nullopt);
}

}  // namespace
}  // namespace velmora::core
