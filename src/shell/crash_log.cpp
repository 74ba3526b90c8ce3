/*
 * Writes a report to crash.log and to stderr when the program ends through a fatal signal,
 * std::terminate or an explicit panic, and also for a failure that was caught. install() sets the
 * signal and terminate hooks and remembers the earlier ones. Each hook describes the failure, has
 * the report composed and written, and then passes control to what was installed before. A shared
 * flag lets only the first of the fatal paths write.
 */
#include "shell/crash_log.hpp"

#include <boost/stacktrace.hpp>
#include <fmt/core.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <mutex>
#include <sys/utsname.h>

#include "base/exception_text.hpp"
#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "core/paths.hpp"

namespace velmora::shell::crash {

namespace {

namespace msg = base::msg;

constexpr std::string_view kAppVersion = "0.3.0";
const std::string kHeavyRule(80, '=');
const std::string kLightRule(40, '-');

// Null until a directory is set. After that the path is neither replaced nor freed, so it can be
// read without a lock.
std::atomic<const std::filesystem::path*> g_dir{nullptr};

thread_local std::string t_name;
// 0 means that this thread has no number yet; numbers are given out from 1 on first request.
thread_local std::uint64_t t_number = 0;
std::atomic<std::uint64_t> g_next_number{1};

// One report per crash: a failure that arrives while one is being reported
// (an abort raised by the previous handler, a second fault) goes straight
// on to the previous handlers.
std::atomic<bool> g_crashing{false};

std::terminate_handler g_previous_terminate = nullptr;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Entry i belongs to kFatalSignals[i]; install() fills the array and restore_signal_handlers()
// reads it back.
struct sigaction g_previous_actions[std::size(kFatalSignals)];

std::string arch_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  utsname u{};
  if (::uname(&u) == 0) return u.machine;
  return "unknown";
#endif
}

void print_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
  }
  return std::to_string(sig);
}

// Puts back what install() saved, so that a signal raised from here on does not enter
// on_fatal_signal() again.
void restore_signal_handlers() {
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) ::sigaction(kFatalSignals[i], &g_previous_actions[i], nullptr);
}

void on_fatal_signal(int sig) {
  // exchange() sets the flag and returns its old value in one step, so of two threads failing
  // together only one sees false and reports.
  if (!g_crashing.exchange(true)) {
    Failure f;
    f.message = msg::fill(msg::kCrashFatalSignal, {std::to_string(sig), signal_name(sig)});
    f.file = "<unknown>";
    write_crash_log(f, 2);
    base::log::flush();
  }
  // The signal is blocked while its own handler runs. The one raised below is therefore delivered
  // when this function returns, and by then the earlier action is back in place.
  restore_signal_handlers();
  ::raise(sig);
}

void on_terminate() {
  if (!g_crashing.exchange(true)) {
    Failure f;
    f.file = "<unknown>";
    // A null result means that terminate was called with no exception being handled.
    if (auto error = std::current_exception()) {
      // Something that is not a std::exception has no text: the report
      // names the place instead.
      if (auto text = base::exception_message(error)) f.message = std::move(*text);
    } else {
      f.message = std::string(msg::kCrashTerminateWithoutException);
    }
    write_crash_log(f, 2);
    base::log::flush();
  }
  // The previous handler usually aborts; the abort is no new crash.
  restore_signal_handlers();
  if (g_previous_terminate) g_previous_terminate();
  // Reached when there was no earlier handler or it came back; a terminate handler must not
  // return.
  std::abort();
}

}  // namespace

// The first caller wins and later ones get false. The load avoids a needless allocation; the
// compare-exchange settles a race between two first callers, and the loser deletes its copy.
bool set_crash_log_dir(const std::filesystem::path& dir) {
  if (g_dir.load()) return false;
  auto* stored = new std::filesystem::path(dir);  // lives for the process
  const std::filesystem::path* expected = nullptr;
  if (g_dir.compare_exchange_strong(expected, stored)) return true;
  delete stored;
  return false;
}

std::filesystem::path crash_log_dir() {
  if (const auto* dir = g_dir.load()) return *dir;
  // Allows a report before a directory has been set. Without a home directory the path is relative
  // to the working directory.
  return core::os_home_dir().value_or(".") / core::kDataDirName;
}

void set_current_thread_name(std::string_view name) {
  t_name.assign(name);
  // Linux takes at most 15 bytes plus the final null and refuses longer names. The full name stays
  // in t_name for the report.
  std::string short_name(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), short_name.c_str());
}

std::string current_thread_name() { return t_name.empty() ? "unnamed" : t_name; }

std::uint64_t current_thread_number() {
  if (t_number == 0) t_number = g_next_number.fetch_add(1);
  return t_number;
}

std::string unix_fallback_timestamp(std::int64_t ms) {
  if (ms < 0) return "unknown";
  // Milliseconds are padded to three digits: 1234005 becomes "unix:1234.005".
  return fmt::format("unix:{}.{:03}", ms / 1000, ms % 1000);
}

std::string crash_timestamp() {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  // Rounds down for times before 1970 too, where plain division would round towards zero: -1 ms
  // gives (-1 - 999) / 1000 = -1, and the last line then adds .999.
  std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm local{};
  if (!::localtime_r(&secs, &local)) return unix_fallback_timestamp(ms);
  char buf[32];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local) == 0) return unix_fallback_timestamp(ms);
  return fmt::format("{}.{:03}", buf, ((ms % 1000) + 1000) % 1000);
}

std::string system_info_block() {
  // Failing to collect these details must not cost the rest of the report, so a fixed text takes
  // their place.
  try {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    std::string dir = ec ? "unknown" : base::utf8_lossy(cwd.native());
    return msg::fill(msg::kCrashSystemInfo, {arch_name(), kAppVersion, dir, current_thread_name(),
                                             std::to_string(current_thread_number())});
  } catch (...) {
    return std::string(msg::kCrashSystemInfoFailed);
  }
}

std::string message_text(const Failure& f) {
  // Without a message, the text names the source position instead.
  if (f.message) return *f.message;
  return msg::fill(msg::kCrashPanickedAt, {f.file, std::to_string(f.line), std::to_string(f.column)});
}

std::string location_text(const Failure& f) {
  return msg::fill(msg::kCrashPlace, {f.file, std::to_string(f.line), std::to_string(f.column)});
}

std::string capture_backtrace(std::size_t skip) {
  try {
    // Each layer adds one for its own frame: a handler's 2 becomes 3 in write_crash_log() and 4
    // here. The -1 turns into the largest size_t, so the depth is not cut.
    boost::stacktrace::stacktrace st(skip + 1, static_cast<std::size_t>(-1));
    if (st.empty()) return std::string(msg::kCrashNoBacktrace);
    std::string out;
    std::size_t index = 0;
    for (const auto& frame : st) {
      if (!out.empty()) out += '\n';
      std::string name = frame.name();
      // A frame without a known name is still listed, by its address.
      if (name.empty()) name = fmt::format("{}", frame.address());
      out += fmt::format("{:>4}: {}", index++, name);
      std::string file = frame.source_file();
      if (!file.empty()) out += fmt::format("\n             at {}:{}", file, frame.source_line());
    }
    return out;
  } catch (...) {
    return std::string(msg::kCrashNoBacktrace);
  }
}

std::string compose_report(const ReportParts& p) {
  std::string out;
  auto line = [&](std::string_view text) {
    out.append(text);
    out += '\n';
  };
  // The empty first line sets the report apart from the one before it, since reports are appended
  // to the same file.
  line("");
  line(kHeavyRule);
  line(msg::fill(msg::kCrashReportTitle, {p.timestamp}));
  line(kHeavyRule);
  line("");
  line(kLightRule);
  line(msg::kCrashSystemHeading);
  line(kLightRule);
  line(p.system_info);
  line("");
  line(kLightRule);
  line(msg::kCrashErrorHeading);
  line(kLightRule);
  line(msg::fill(msg::kCrashMessage, {p.message}));
  line("");
  line(msg::fill(msg::kCrashLocation, {p.location}));
  line("");
  line(kLightRule);
  line(msg::kCrashBacktraceHeading);
  line(kLightRule);
  line(p.backtrace);
  line("");
  line(kHeavyRule);
  return out;
}

void write_crash_log(const Failure& failure, std::size_t skip_frames) {
  std::filesystem::path dir = crash_log_dir();
  std::filesystem::path file = dir / "crash.log";
  // The error is not looked at: if the directory cannot be made, opening the file fails and the
  // report still goes to stderr.
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);

  ReportParts parts;
  parts.timestamp = crash_timestamp();
  parts.system_info = system_info_block();
  parts.message = message_text(failure);
  parts.location = location_text(failure);
  parts.backtrace = capture_backtrace(skip_frames + 1);
  // The text is complete before the file is opened, so it can go out in a single write.
  std::string report = compose_report(parts);

  // Appending, never truncating; one write per report.
  if (std::FILE* out = std::fopen(file.c_str(), "a")) {
    std::fwrite(report.data(), 1, report.size(), out);
    std::fflush(out);
    print_stderr(msg::fill(msg::kCrashLogSaved, {base::utf8_lossy(file.native())}));
    std::fclose(out);
  }
  print_stderr(report + "\n");
}

void install() {
  (void)current_thread_number();  // the installing thread is the first
  // Saved for on_terminate(), which calls it after the report.
  g_previous_terminate = std::set_terminate(&on_terminate);

  // Room to report a stack overflow on the main thread.
  static char alt_stack[1 << 16];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  ::sigaltstack(&ss, nullptr);

  struct sigaction action{};
  action.sa_handler = &on_fatal_signal;
  sigemptyset(&action.sa_mask);
  // Runs the handler on the alternate stack set above. After a stack overflow the normal stack has
  // no room left for it. The alternate stack belongs to the calling thread only.
  action.sa_flags = SA_ONSTACK;
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
    ::sigaction(kFatalSignals[i], &action, &g_previous_actions[i]);

  // The first stack capture loads what it needs; do it now, not during a
  // crash.
  (void)boost::stacktrace::stacktrace();
}

void panic(std::string message, std::source_location where) {
  if (!g_crashing.exchange(true)) {
    Failure f{std::move(message), where.file_name(), where.line(), where.column()};
    write_crash_log(f, 1);
  }
  // _Exit() runs no destructors and no atexit handlers, so the log has to be flushed by hand
  // first.
  base::log::flush();
  std::_Exit(101);
}

// Leaves g_crashing alone: the program goes on after this report, and a later crash must still be
// able to write its own.
void report_caught(std::string message, std::source_location where) {
  Failure f{std::move(message), where.file_name(), where.line(), where.column()};
  write_crash_log(f, 1);
}

}  // namespace velmora::shell::crash
