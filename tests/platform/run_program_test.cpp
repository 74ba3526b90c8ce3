// Running another program: arguments reach it as given (no shell), a time
// limit ends the whole process group, and captured output stops at its cap.

#include <gtest/gtest.h>

#include <chrono>

#include "platform/run_program.hpp"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

TEST(RunProgram, ArgumentsOutputAndExitCode) {
  auto r = run_program({{"sh", "-c", "printf '%s|' \"$@\"; echo err >&2; exit 3", "sh", "a b", "; echo no", "$HOME"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->exited);
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->out, "a b|; echo no|$HOME|");
  EXPECT_EQ(r->err, "err\n");

  auto ok = run_program({{"true"}});
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->success());
}

TEST(RunProgram, MissingProgramDoesNotStart) {
  auto r = run_program({{"/nonexistent/velmora-no-such-program"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(run_program({{"velmora-no-such-program-on-path"}}));
}

TEST(RunProgram, TimeLimitKillsTheGroupAndOutputIsCapped) {
  // The child leaves a grandchild holding the output open.
  auto r = run_program({{"sh", "-c", "sleep 30 & echo started; wait"}, 300ms});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->out, "started\n");

  auto big = run_program({{"sh", "-c", "head -c 100000 /dev/zero"}, 10s, 1000});
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->success());
  EXPECT_TRUE(big->output_truncated);
  EXPECT_EQ(big->out.size(), 1000u);
}

}  // namespace
}  // namespace velmora::platform
