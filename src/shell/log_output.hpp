#pragma once
// Where log lines go: the standard output and `velmora.log` in the log
// directory, rotated past 1 GiB keeping the two most recent files, each
// line "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message" in local time.

#include <filesystem>
#include <string>

#include "base/app_error.hpp"
#include "base/log.hpp"

namespace velmora::shell {

inline constexpr std::uintmax_t kLogRotateBytes = 1073741824;  // 1 GiB
inline constexpr std::size_t kLogKeptFiles = 2;

// Creates the log directory (a failure is written to standard error and
// otherwise ignored) and deletes the previous run's log file.
void prepare_log_file(const std::filesystem::path& log_dir);

// Sends every line from now on to the outputs, and lets every level
// through until the saved log configuration is applied. Fails when the
// log file cannot be opened.
base::Result<void> install_log_outputs(const std::filesystem::path& log_dir, bool to_stdout = true);

// One line as the outputs write it, without the line feed.
std::string format_log_line(const base::log::Entry& entry);

}  // namespace velmora::shell
