#pragma once
// The crash log: when a thread fails unrecoverably (a panic, an uncaught
// exception, a fatal signal) a report is appended to `crash.log` in the
// data directory, repeated on standard error, and the failure is passed on
// to what was installed before. Everything here is best effort and never
// reports a failure of its own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace velmora::shell::crash {

// ---- the directory, written once

// Stores the data directory; a second store is ignored. Returns whether
// this call stored it.
bool set_crash_log_dir(const std::filesystem::path& dir);
// The stored directory, else `.velmora` under the user's home (the test
// home and the directory override are not consulted), else `.velmora`
// under ".".
std::filesystem::path crash_log_dir();

// ---- thread names and numbers as the report shows them

// Names the calling thread ("main" for the main thread); unnamed threads
// show "unnamed".
void set_current_thread_name(std::string_view name);
std::string current_thread_name();
// A process-unique number per thread, assigned on first use.
std::uint64_t current_thread_number();

// ---- the report

struct Failure {
  // The failure's text, when its payload is one.
  std::optional<std::string> message;
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

struct ReportParts {
  std::string timestamp;
  std::string system_info;  // five lines, or the one fallback line
  std::string message;
  std::string location;     // "File: ...\n         Line: ...\n         Column: ..."
  std::string backtrace;
};

// The report text, beginning with a line feed.
std::string compose_report(const ReportParts& parts);
// "%Y-%m-%d %H:%M:%S%.3f" in local time; "unix:S.mmm" when local time fails.
std::string crash_timestamp();
std::string unix_fallback_timestamp(std::int64_t ms_since_epoch);
std::string system_info_block();
std::string message_text(const Failure& failure);
std::string location_text(const Failure& failure);
// The calling thread's stack, one numbered frame per entry with the source
// file and line beneath where known.
std::string capture_backtrace(std::size_t skip = 0);

// Composes, appends to crash.log, prints; does not end the process.
void write_crash_log(const Failure& failure, std::size_t skip_frames = 0);

// ---- hooks

// Installs the handlers for uncaught exceptions and fatal signals, keeping
// the ones installed before. Call once, early, on the main thread.
void install();

// A violated invariant: writes the report, then ends the process with 101.
[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// Records a failure that was caught and answered (a command that ended by
// an exception); the process goes on.
void report_caught(std::string message, std::source_location where = std::source_location::current());

}  // namespace velmora::shell::crash
