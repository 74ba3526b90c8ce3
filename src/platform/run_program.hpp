#pragma once
// Runs another program and collects what it prints: started from an
// argument vector (never through a shell), with standard input empty, in a
// process group of its own that is killed when the time limit passes, and
// with each captured output cut at a size limit (the rest is read and
// dropped, so the program never blocks on a full pipe).

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <system_error>
#include <vector>

namespace velmora::platform {

struct ProgramRun {
  // argv[0] without a "/" is looked up on PATH.
  std::vector<std::string> argv;
  std::chrono::milliseconds timeout{10'000};
  std::size_t output_limit = 16u << 20;
};

struct ProgramResult {
  bool exited = false;  // ended by itself (not by a signal)
  int exit_code = -1;   // when it exited
  bool timed_out = false;
  bool output_truncated = false;
  std::string out;
  std::string err;

  bool success() const { return exited && exit_code == 0 && !timed_out; }
};

// The program's outcome, or the error that kept it from starting (a
// missing or non-executable file among them).
std::expected<ProgramResult, std::error_code> run_program(const ProgramRun& run);

}  // namespace velmora::platform
