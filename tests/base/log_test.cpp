/*
 * Checks the path of a log line: the maximum level decides whether it is formatted at all, then
 * sinks and live Capture objects receive it. Level and sinks are shared by the whole process, so
 * the filtering tests set the level they need before logging.
 */
#include "base/log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace velmora::base::log {
namespace {

struct Captured {
  Level level;
  std::string target;
  std::string message;
};

class CaptureSink : public Sink {
 public:
  // The texts are copied into strings because the tests read them after the log call has returned.
  void write(const Entry& e) override { lines.push_back({e.level, std::string(e.target), std::string(e.message)}); }
  std::vector<Captured> lines;
};

struct Formatted {
  // A formatter receives its argument as const, so the count is kept behind a pointer.
  int* count;
};

}  // namespace
}  // namespace velmora::base::log

// A specialization of an fmt template cannot be declared inside velmora's namespaces, which is why
// they are closed above and reopened below.
template <>
struct fmt::formatter<velmora::base::log::Formatted> : fmt::formatter<std::string_view> {
  auto format(const velmora::base::log::Formatted& f, fmt::format_context& ctx) const {
    ++*f.count;
    return fmt::formatter<std::string_view>::format("x", ctx);
  }
};

namespace velmora::base::log {
namespace {

TEST(Log, DropsEverythingUntilALevelIsSetThenFiltersByLevel) {
  auto sink = std::make_shared<CaptureSink>();
  set_sinks({sink});
  set_max_level(LevelFilter::Off);
  error("zembra_lib", "dropped");
  EXPECT_TRUE(sink->lines.empty());

  set_max_level(LevelFilter::Info);
  info("zembra_lib::setup", "kept {}", 1);
  debug("zembra_lib::setup", "too detailed");
  warn("zembra_lib", std::string_view("plain"));
  ASSERT_EQ(sink->lines.size(), 2u);
  EXPECT_EQ(sink->lines[0].level, Level::Info);
  EXPECT_EQ(sink->lines[0].target, "zembra_lib::setup");
  EXPECT_EQ(sink->lines[0].message, "kept 1");
  EXPECT_EQ(sink->lines[1].message, "plain");

  set_max_level(LevelFilter::Off);
  // Removes the sink, so lines logged by later tests no longer reach it.
  set_sinks({});
}

TEST(Log, FormatsOnlyLinesThatAreLetThrough) {
  set_max_level(LevelFilter::Warn);
  int count = 0;
  info("t", "{}", Formatted{&count});
  // A count of 0 proves that the argument of a filtered line is never formatted.
  EXPECT_EQ(count, 0);
  warn("t", "{}", Formatted{&count});
  EXPECT_EQ(count, 1);
  set_max_level(LevelFilter::Off);
}

TEST(Log, CaptureSeesLinesWithTheirTargetAndLevel) {
  Capture capture;
  warn("zembra_lib::settings", "first");
  info("zembra_lib::config", "second");
  // Below the output level, but observers still see it.
  debug("zembra_lib::usage_events", "third");
  EXPECT_TRUE(capture.contains(Level::Warn, "zembra_lib::settings", "first"));
  EXPECT_TRUE(capture.contains(Level::Info, "zembra_lib::config", "second"));
  EXPECT_TRUE(capture.contains(Level::Debug, "zembra_lib::usage_events", "third"));
  // count() goes by level and message and takes no target, which the thread test below relies on:
  // its 800 lines have eight different targets.
  EXPECT_EQ(capture.count(Level::Warn, "first"), 1u);
}

TEST(Log, CaptureEndsWithItsScope) {
  std::size_t seen = 0;
  {
    Capture capture;
    error("t", "x");
    // The number is copied out because the capture ends with this block.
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
  // Joining first makes sure that the 8 * 100 lines have been logged before they are counted.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(capture.count(Level::Warn, "line"), 800u);
}

TEST(Log, ObserversSeeWhatTheMaximumLevelHolds) {
  set_max_level(LevelFilter::Warn);
  EXPECT_FALSE(enabled(Level::Info));
  {
    Capture capture;
    // While a Capture lives even Trace counts as enabled; once it is gone the Warn limit applies
    // again.
    EXPECT_TRUE(enabled(Level::Trace));
  }
  EXPECT_TRUE(enabled(Level::Error));
  EXPECT_FALSE(enabled(Level::Debug));
  set_max_level(LevelFilter::Info);
}

}  // namespace
}  // namespace velmora::base::log
