#pragma once
// The one logging facade. Every line has a level, a target (the module
// path, such as "zembra_lib::setup") and a message. Where lines go is set
// once by the program (set_sinks); until then lines at info and above go to
// standard error. Never pass a secret in a message.

#include <fmt/core.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::base::log {

enum class Level : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };

// The most detailed level let through; Off lets nothing through.
enum class LevelFilter : std::uint8_t { Off = 0, Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view level_name(Level level) noexcept;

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
// Whether a line of this level goes anywhere (an output or an observer).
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

// Receives every line, whatever the maximum level: for tests and log views.
using Observer = std::function<void(Level, std::string_view target, std::string_view message)>;
int add_observer(Observer observer);
void remove_observer(int id);

// Collects the lines written while it lives.
class Capture {
 public:
  struct Line {
    Level level;
    std::string target;
    std::string message;
  };
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Line> lines() const;
  // Lines of this level whose message contains `text`.
  std::size_t count(Level level, std::string_view text) const;
  bool contains(Level level, std::string_view target, std::string_view message) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  int id_;
};

}  // namespace velmora::base::log
