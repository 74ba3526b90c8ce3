/*
 * Checks the text of a log line for five levels and after a change of time zone, comparing whole
 * strings so that brackets and spacing count too.
 */
#include "shell/log_output.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace velmora::shell {
namespace {

TEST(LogOutput, LineFormat) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // 1741079107 is 2025-03-04 09:05:07 UTC; the added 42 ms must not show, as the printed time
  // stops at whole seconds.
  auto at = std::chrono::system_clock::from_time_t(1741079107) + std::chrono::milliseconds(42);
  struct Case {
    base::log::Level level;
    std::string word;
  } cases[] = {{base::log::Level::Error, "ERROR"}, {base::log::Level::Warn, "WARN"}, {base::log::Level::Info, "INFO"},
               {base::log::Level::Debug, "DEBUG"}, {base::log::Level::Trace, "TRACE"}};
  for (const auto& c : cases) {
    base::log::Entry e{c.level, "zembra_lib::proxy::forwarder", "[FWD-001] 转发\nsecond line", at};
    EXPECT_EQ(format_log_line(e),
              "[2025-03-04][09:05:07][" + c.word + "][zembra_lib::proxy::forwarder] [FWD-001] 转发\nsecond line");
  }
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  // The same instant on the Shanghai clock is eight hours on: 09 becomes 17.
  base::log::Entry e{base::log::Level::Info, "zembra_lib", "m", at};
  EXPECT_EQ(format_log_line(e), "[2025-03-04][17:05:07][INFO][zembra_lib] m");  // local time
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace velmora::shell
