#pragma once
// The logging facade. Every line has a level and a target (the module path
// the line comes from, such as "zembra_lib::settings"); the target names the
// logger. Lines go to standard error and, once the shell adds it, to the log
// file. Never pass a secret in a message.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::base::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error, Off };

void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }
inline void trace(std::string_view target, std::string_view message) { write(Level::Trace, target, message); }

// The lowest level written to standard error and the file; "info" at start.
void set_level(Level level);
Level level();
bool enabled(Level level);

// Also writes every line at or above the level to `file` (appending,
// creating it and its directory). Returns the failure's text, or "".
std::string add_file_sink(const std::filesystem::path& file);

// Stops writing to standard error (a host that has its own output).
void set_console(bool enabled);

// Receives every line, whatever the level: for tests and log views.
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
