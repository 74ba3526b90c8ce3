#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/log.hpp"

namespace velmora::base::log {
namespace {

TEST(Log, CaptureSeesLinesWithTheirTargetAndLevel) {
  Capture capture;
  warn("zembra_lib::settings", "first");
  info("zembra_lib::config", "second");
  // Below the output level, but observers still see it.
  debug("zembra_lib::usage_events", "third");
  EXPECT_TRUE(capture.contains(Level::Warn, "zembra_lib::settings", "first"));
  EXPECT_TRUE(capture.contains(Level::Info, "zembra_lib::config", "second"));
  EXPECT_TRUE(capture.contains(Level::Debug, "zembra_lib::usage_events", "third"));
  EXPECT_EQ(capture.count(Level::Warn, "first"), 1u);
}

TEST(Log, CaptureEndsWithItsScope) {
  std::size_t seen = 0;
  {
    Capture capture;
    error("t", "x");
    seen = capture.lines().size();
  }
  Capture later;
  EXPECT_EQ(seen, 1u);
  EXPECT_TRUE(later.lines().empty());
}

TEST(Log, ManyThreadsLoseNoLine) {
  Capture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) warn("target::" + std::to_string(t), "line");
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(capture.count(Level::Warn, "line"), 800u);
}

TEST(Log, LevelControlsWhatIsEnabled) {
  Level before = level();
  set_level(Level::Warn);
  EXPECT_FALSE(enabled(Level::Info));
  EXPECT_TRUE(enabled(Level::Error));
  set_level(before);
}

}  // namespace
}  // namespace velmora::base::log
