// Test helper: installs the crash log and fails on purpose.
//   velmora_crash_probe KIND [DATA_DIR]
// KIND: panic, exception, non-text, segv, abort, thread, twice.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "shell/crash_log.hpp"

using namespace velmora::shell;

namespace {

[[gnu::noinline]] void fault() {
  // An address the compiler cannot see through, in the unmapped first page.
  volatile std::uintptr_t address = 8;
  *reinterpret_cast<volatile int*>(address) = 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  crash::install();
  crash::set_current_thread_name("main");
  if (argc >= 3) crash::set_crash_log_dir(argv[2]);
  std::string kind = argv[1];
  if (kind == "panic") crash::panic("invariant violated: the queue is empty\nsecond line");
  if (kind == "exception") throw std::runtime_error("nobody caught this");
  if (kind == "non-text") throw 42;
  if (kind == "segv") fault();
  if (kind == "abort") std::abort();
  if (kind == "thread") {
    std::thread t([] { throw std::logic_error("failure on a worker"); });
    t.join();
  }
  if (kind == "caught") {
    crash::report_caught("first");
    crash::report_caught("second");
    return 0;
  }
  return 3;
}
