#pragma once
// The one logging facade. Every line has a level, a target (the module
// path, such as "zembra_lib::setup") and a message. Where lines go is set
// once by the program (set_sinks); until then, and above the maximum level,
// lines are dropped.

#include <fmt/core.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::base::log {

enum class Level : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };

// The most detailed level let through; Off lets nothing through.
enum class LevelFilter : std::uint8_t { Off = 0, Error, Warn, Info, Debug, Trace };

struct Entry {
  Level level;
  std::string_view target;
  std::string_view message;
  std::chrono::system_clock::time_point time;
};

// An output of log lines; called from any thread, one line at a time per
// sink.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Entry& entry) = 0;
  virtual void flush() {}
};

// Replaces the outputs.
void set_sinks(std::vector<std::shared_ptr<Sink>> sinks);
void flush();

void set_max_level(LevelFilter filter) noexcept;
LevelFilter max_level() noexcept;
bool enabled(Level level) noexcept;

void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }
inline void trace(std::string_view target, std::string_view message) { write(Level::Trace, target, message); }

// Formatting forms; the text is built only when the level is let through.
template <class... Args>
void write_fmt(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level)) return;
  write(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write_fmt(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write_fmt(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write_fmt(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write_fmt(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write_fmt(Level::Trace, target, format, std::forward<Args>(args)...);
}

}  // namespace velmora::base::log
