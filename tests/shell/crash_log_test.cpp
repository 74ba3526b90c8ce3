/*
 * Checks the crash log from two sides. The CrashReport tests call the formatting functions
 * directly in the test process, while most CrashLog tests start the probe program, let it fail on
 * purpose, and then read its exit state, its standard error and the crash.log it left in a
 * temporary directory. The separate process is needed because most of these failures end the
 * process they happen in. The last test stays in the test process and stores a directory that can
 * be set only once.
 */
#include "shell/crash_log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "shell/process.hpp"

namespace velmora::shell::crash {
namespace {

using velmora::testing::run;
using velmora::testing::TempDir;

// The probe is looked up in the build directory, so it has to be built before these tests run.
const std::string kProbe = std::string(VELMORA_BUILD_DIR) + "/velmora_crash_probe";

using velmora::testing::read_file;

// Each search resumes one character after the start of the last match, so overlapping matches are
// counted too.
std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST(CrashReport, Layout) {
  ReportParts parts{"2025-03-04 09:05:07.042", "OS: linux (unix)\nArch: x86_64\nApp Version: 0.3.0\nWorking Dir: /w\nThread: main (ID: ThreadId(1))",
                    "boom", "File: src/a.cpp\n         Line: 7\n         Column: 3", "   0: main"};
  // The expected text is put together by hand rather than with the code under test. It begins with
  // a line break and ends with one, which is what leaves an empty line between two appended
  // reports.
  const std::string heavy(80, '='), light(40, '-');
  const std::string expected = "\n" + heavy + "\n[CRASH REPORT] 2025-03-04 09:05:07.042\n" + heavy + "\n\n" + light +
                               "\nSystem Information\n" + light + "\n" + parts.system_info + "\n\n" + light +
                               "\nError Details\n" + light + "\nMessage: boom\n\nLocation: File: src/a.cpp\n         Line: 7\n"
                               "         Column: 3\n\n" + light + "\nStack Trace (Backtrace)\n" + light +
                               "\n   0: main\n\n" + heavy + "\n";
  EXPECT_EQ(compose_report(parts), expected);
}

TEST(CrashReport, MessageLocationAndTimestamps) {
  Failure text{"a text\nover two lines", "src/x.cpp", 12, 5};
  // A failure without a message gets one made from its location, in the form file:line:column.
  Failure other{std::nullopt, "src/x.cpp", 12, 5};
  EXPECT_EQ(message_text(text), "a text\nover two lines");
  EXPECT_EQ(message_text(other), "panicked at src/x.cpp:12:5");
  EXPECT_EQ(location_text(text), "File: src/x.cpp\n         Line: 12\n         Column: 5");

  // Milliseconds are split into seconds and a three-digit rest: 1741079107042 gives 1741079107 and
  // 042, and 5 is padded to 0.005. A time before the epoch is not formatted at all.
  EXPECT_EQ(unix_fallback_timestamp(1741079107042), "unix:1741079107.042");
  EXPECT_EQ(unix_fallback_timestamp(5), "unix:0.005");
  EXPECT_EQ(unix_fallback_timestamp(-1), "unknown");
  EXPECT_TRUE(std::regex_match(crash_timestamp(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})")));
}

TEST(CrashReport, SystemInformationNamesTheThread) {
  auto info = system_info_block();
  EXPECT_TRUE(info.starts_with("OS: linux (unix)\nArch: ")) << info;
  EXPECT_NE(info.find("\nApp Version: 0.3.0\nWorking Dir: "), std::string::npos);
  // Four line breaks mean five lines with none after the last; the report adds its own spacing.
  EXPECT_EQ(count(info, "\n"), 4u);

  std::string unnamed, named;
  std::uint64_t a = 0, b = 0;
  // The block has to be built inside the thread it describes, because name and number belong to
  // the calling thread. Joining at once makes the captured strings readable here.
  std::thread([&] {
    unnamed = system_info_block();
    a = current_thread_number();
  }).join();
  std::thread([&] {
    set_current_thread_name("runtime-worker");
    named = system_info_block();
    b = current_thread_number();
  }).join();
  // The first thread has ended before the second starts, so this also shows that a number is not
  // handed out again.
  EXPECT_NE(a, b);
  EXPECT_NE(unnamed.find("Thread: unnamed (ID: ThreadId(" + std::to_string(a) + "))"), std::string::npos) << unnamed;
  EXPECT_NE(named.find("Thread: runtime-worker (ID: ThreadId(" + std::to_string(b) + "))"), std::string::npos);
}

TEST(CrashReport, BacktraceNamesFunctionsAndPlaces) {
  auto trace = capture_backtrace();
  EXPECT_TRUE(trace.starts_with("   0: ")) << trace;
  EXPECT_NE(trace.find("\n             at "), std::string::npos) << trace;
}

// How one kind of crash must end. Either exit_code is set and signal is 0, or the process dies by
// a signal and exit_code is -1.
struct ProbeCase {
  std::string kind;
  std::string message_line;
  int exit_code;   // or -1 for a signal
  int signal;
  std::string thread;
};

// A deliberate crash of each kind writes one report into the data
// directory, says where on standard error, prints the report, and ends the
// process the way the previous handler would.
TEST(CrashLog, DeliberateCrashesWriteOneReportEach) {
  // Only the panic ends with an exit code, 101; the others die by a signal. The thrown int has
  // neither text nor place, hence the <unknown>:0:0 message, and the worker is the second thread
  // to be numbered, so it is ThreadId(2).
  const ProbeCase cases[] = {
      {"panic", "Message: invariant violated: the queue is empty\nsecond line\n", 101, 0, "Thread: main (ID: ThreadId(1))"},
      {"exception", "Message: nobody caught this\n", -1, SIGABRT, "Thread: main (ID: ThreadId(1))"},
      {"non-text", "Message: panicked at <unknown>:0:0\n", -1, SIGABRT, "Thread: main (ID: ThreadId(1))"},
      {"segv", "Message: fatal signal 11 (SIGSEGV)\n", -1, SIGSEGV, "Thread: main (ID: ThreadId(1))"},
      {"abort", "Message: fatal signal 6 (SIGABRT)\n", -1, SIGABRT, "Thread: main (ID: ThreadId(1))"},
      {"thread", "Message: failure on a worker\n", -1, SIGABRT, "Thread: unnamed (ID: ThreadId(2))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    TempDir tmp;
    auto data = tmp.path() / "data" / "nested";  // missing: created on the way
    auto r = run({kProbe, c.kind, data.string()}, {{"HOME", tmp.path().string()}});
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.signal, c.signal);
    auto log = read_file(data / "crash.log");
    // An uncaught exception ends in abort, which raises SIGABRT, a signal that is reported as
    // well. The count of one shows that the second failure on the way down adds no further report.
    EXPECT_EQ(count(log, "[CRASH REPORT] "), 1u) << log;
    EXPECT_TRUE(log.starts_with("\n" + std::string(80, '=') + "\n[CRASH REPORT] ")) << log;
    EXPECT_NE(log.find(c.message_line), std::string::npos) << log;
    EXPECT_NE(log.find(c.thread), std::string::npos) << log;
    EXPECT_NE(log.find("Stack Trace (Backtrace)\n" + std::string(40, '-') + "\n   0: "), std::string::npos) << log;
    EXPECT_NE(r.err.find("\n[Zembra] Crash log saved to: " + (data / "crash.log").string() + "\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(log), std::string::npos);  // the whole report on standard error too
  }
}

TEST(CrashLog, PanicNamesItsSourceLocation) {
  TempDir tmp;
  auto r = run({kProbe, "panic", tmp.path().string()});
  auto log = read_file(tmp.path() / "crash.log");
  // The nine spaces line the later rows up under the word File. Line and column are matched as
  // numbers only, so edits to the probe do not break the test.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(Location: File: \S*crash_probe\.cpp\n {9}Line: \d+\n {9}Column: \d+\n)")))
      << log;
}

TEST(CrashLog, ReportsAppendWithAnEmptyLineBetween) {
  TempDir tmp;
  auto r = run({kProbe, "caught", tmp.path().string()});
  EXPECT_EQ(r.exit_code, 0);
  auto log = read_file(tmp.path() / "crash.log");
  EXPECT_EQ(count(log, "[CRASH REPORT] "), 2u);
  const std::string heavy(80, '=');
  // The end of the first report and the start of the second: closing rule, empty line, opening
  // rule.
  EXPECT_NE(log.find(heavy + "\n\n" + heavy + "\n[CRASH REPORT] "), std::string::npos);
  EXPECT_LT(log.find("Message: first\n"), log.find("Message: second\n"));
}

TEST(CrashLog, UnwritableLocationStillPrintsTheReport) {
  TempDir tmp;
  // A plain file stands where a directory is needed, so creating the folder below it fails
  // regardless of the user's permissions.
  std::ofstream(tmp.path() / "file") << "x";
  auto r = run({kProbe, "panic", (tmp.path() / "file" / "sub").string()});
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.err.find("Crash log saved to"), std::string::npos);
  EXPECT_NE(r.err.find("[CRASH REPORT] "), std::string::npos);
}

TEST(CrashLog, BeforeTheDataDirectoryIsKnownTheHomeFolderIsUsed) {
  TempDir tmp;
  // No data directory is passed, so the probe never sets one. Both variables are given to show
  // that the fallback follows HOME and ignores ZEMBRA_TEST_HOME.
  auto r = run({kProbe, "panic"}, {{"HOME", (tmp.path() / "home").string()},
                                  {"ZEMBRA_TEST_HOME", (tmp.path() / "test-home").string()}});
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "home" / ".velmora" / "crash.log"));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "test-home"));
}

TEST(CrashLog, TheDirectoryIsWrittenOnce) {
  // The first store wins; later ones change nothing.
  EXPECT_TRUE(set_crash_log_dir("/first"));
  // The stored directory lasts as long as the process, so the first expectation holds only if
  // nothing else in this test process has set one before.
  EXPECT_FALSE(set_crash_log_dir("/second"));
  EXPECT_EQ(crash_log_dir(), std::filesystem::path("/first"));
}

}  // namespace
}  // namespace velmora::shell::crash
