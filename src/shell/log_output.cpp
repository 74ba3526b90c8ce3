/*
 * Turns log entries into finished text lines and writes them through spdlog sinks.
 * `prepare_log_file` belongs before `install_log_outputs`, since the second opens a file in the
 * directory that the first creates and clears. Installing gathers the outputs in a local list and
 * passes it to the logger only once the file is open, so a failure leaves the logger's sinks and
 * level as they were.
 */
#include "shell/log_output.hpp"

#include <fmt/core.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "base/messages.hpp"

namespace velmora::shell {

namespace {

std::string_view level_word(base::log::Level level) {
  switch (level) {
    case base::log::Level::Error: return "ERROR";
    case base::log::Level::Warn: return "WARN";
    case base::log::Level::Info: return "INFO";
    case base::log::Level::Debug: return "DEBUG";
    case base::log::Level::Trace: return "TRACE";
  }
  // Reached only by a value outside the enumerators. Without a default case, the compiler can warn
  // when a new level is not handled.
  return "INFO";
}

spdlog::level::level_enum spdlog_level(base::log::Level level) {
  switch (level) {
    case base::log::Level::Error: return spdlog::level::err;
    case base::log::Level::Warn: return spdlog::level::warn;
    case base::log::Level::Info: return spdlog::level::info;
    case base::log::Level::Debug: return spdlog::level::debug;
    case base::log::Level::Trace: return spdlog::level::trace;
  }
  return spdlog::level::info;
}

// Hands whole formatted lines to an spdlog sink, which only adds the line
// feed (and rotates, for the file).
class SpdlogOutput : public base::log::Sink {
 public:
  explicit SpdlogOutput(std::shared_ptr<spdlog::sinks::sink> sink) : sink_(std::move(sink)) {
    // "%v" is the message alone; spdlog's default pattern would put a second time and level in
    // front of the line.
    sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v"));
  }
  void write(const base::log::Entry& entry) override {
    std::string line = format_log_line(entry);
    // The message only views `line` and the target, so both must stay alive until `log` returns.
    spdlog::details::log_msg msg(entry.time, spdlog::source_loc{}, spdlog::string_view_t(entry.target.data(), entry.target.size()),
                                 spdlog_level(entry.level), spdlog::string_view_t(line.data(), line.size()));
    try {
      sink_->log(msg);
      // Each line reaches the file at once: a crash must not eat the lines
      // that lead up to it.
      sink_->flush();
    } catch (...) {
      // A full disk must not take the program down with it.
    }
  }
  void flush() override {
    try {
      sink_->flush();
    } catch (...) {
    }
  }

 private:
  std::shared_ptr<spdlog::sinks::sink> sink_;
};

}  // namespace

std::string format_log_line(const base::log::Entry& entry) {
  std::time_t secs = std::chrono::system_clock::to_time_t(entry.time);
  std::tm local{};
  ::localtime_r(&secs, &local);
  // The date takes 10 characters and the time 8, so each fits with its terminating zero.
  char date[16], time[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  std::strftime(time, sizeof time, "%H:%M:%S", &local);
  return fmt::format("[{}][{}][{}][{}] {}", date, time, level_word(entry.level), entry.target, entry.message);
}

void prepare_log_file(const std::filesystem::path& log_dir) {
  std::error_code ec;
  std::filesystem::create_directories(log_dir, ec);
  if (ec) std::fprintf(stderr, "%s\n", base::msg::fill(base::msg::kLogDirFailed, {base::os_error_text(ec)}).c_str());
  // Has to happen before the file is opened: on Linux, a deleted file that is still open would go
  // on taking lines under no name. The result is not looked at, as a first run has nothing to
  // delete.
  std::filesystem::remove(log_dir / "velmora.log", ec);
}

base::Result<void> install_log_outputs(const std::filesystem::path& log_dir, bool to_stdout) {
  std::vector<std::shared_ptr<base::log::Sink>> sinks;
  if (to_stdout) sinks.push_back(std::make_shared<SpdlogOutput>(std::make_shared<spdlog::sinks::stdout_sink_mt>()));
  try {
    // The constructor opens the file and throws when it cannot; the catch below turns that into
    // the returned error. The `_mt` sinks lock around each call, so several threads may log at
    // once.
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((log_dir / "velmora.log").string(),
                                                                       kLogRotateBytes, kLogKeptFiles);
    sinks.push_back(std::make_shared<SpdlogOutput>(std::move(file)));
  } catch (const std::exception& e) {
    return std::unexpected(base::AppError::message(e.what()));
  }
  // The sinks go in before the level is opened up, so lines let through by the new level already
  // find these outputs.
  base::log::set_sinks(std::move(sinks));
  base::log::set_max_level(base::log::LevelFilter::Trace);
  return {};
}

}  // namespace velmora::shell
