/*
 * Sends each log line to the observers and then, if its level passes the filter, to the sinks. The
 * level and the observer count are atomics, so `enabled` can turn a line away without a lock; the
 * lists sit behind a shared mutex that writers of lines take shared and changes to the lists take
 * exclusively. Observers and sinks run while that lock is held, so they must not change the sinks
 * or observers from within a call.
 */
#include "base/log.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <shared_mutex>

namespace velmora::base::log {

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "";
}

namespace {

// What a process writes before it sets outputs of its own: plain lines on
// standard error.
class StderrSink final : public Sink {
 public:
  void write(const Entry& e) override {
    // Built whole and written with one call, so a line is not handed out in pieces.
    std::string line = "[";
    line.append(level_name(e.level)).append("][").append(e.target).append("] ").append(e.message).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
};

std::atomic<std::uint8_t> g_max_level{static_cast<std::uint8_t>(LevelFilter::Info)};
std::atomic<int> g_observer_count{0};

struct Outputs {
  std::shared_mutex mutex;
  std::vector<std::shared_ptr<Sink>> sinks{std::make_shared<StderrSink>()};
  std::vector<std::pair<int, Observer>> observers;
  int next_observer = 1;
};

Outputs& outputs() {
  // Created on first use, so logging also works while other static objects are still being set up.
  static Outputs o;
  return o;
}

bool let_through(Level level) noexcept {
  // Smaller numbers are more severe: with the filter at Warn (2), Error (1) passes and Info (3)
  // does not; Off (0) passes nothing.
  return static_cast<std::uint8_t>(level) <= g_max_level.load(std::memory_order_relaxed);
}

}  // namespace

void set_sinks(std::vector<std::shared_ptr<Sink>> sinks) {
  auto& o = outputs();
  std::unique_lock lock(o.mutex);
  o.sinks = std::move(sinks);
}

void flush() {
  auto& o = outputs();
  std::shared_lock lock(o.mutex);
  for (auto& sink : o.sinks) sink->flush();
}

void set_max_level(LevelFilter filter) noexcept {
  g_max_level.store(static_cast<std::uint8_t>(filter), std::memory_order_relaxed);
}

LevelFilter max_level() noexcept { return static_cast<LevelFilter>(g_max_level.load(std::memory_order_relaxed)); }

bool enabled(Level level) noexcept {
  return let_through(level) || g_observer_count.load(std::memory_order_relaxed) > 0;
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  auto& o = outputs();
  std::shared_lock lock(o.mutex);
  // Ahead of the level check, since observers receive lines the sinks do not.
  for (auto& [id, observer] : o.observers) observer(level, target, message);
  if (!let_through(level)) return;
  // One time stamp for all sinks; the entry's views are good only during the call.
  Entry entry{level, target, message, std::chrono::system_clock::now()};
  for (auto& sink : o.sinks) sink->write(entry);
}

int add_observer(Observer observer) {
  auto& o = outputs();
  std::unique_lock lock(o.mutex);
  int id = o.next_observer++;
  o.observers.emplace_back(id, std::move(observer));
  g_observer_count.store(static_cast<int>(o.observers.size()), std::memory_order_relaxed);
  return id;
}

void remove_observer(int id) {
  auto& o = outputs();
  // Waits for running writes to finish, so after the return the observer is not called again and
  // ~Capture can let its lines go.
  std::unique_lock lock(o.mutex);
  std::erase_if(o.observers, [id](const auto& entry) { return entry.first == id; });
  g_observer_count.store(static_cast<int>(o.observers.size()), std::memory_order_relaxed);
}

Capture::Capture() {
  id_ = add_observer([this](Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(mutex_);
    lines_.push_back({level, std::string(target), std::string(message)});
  });
}

Capture::~Capture() { remove_observer(id_); }

std::vector<Capture::Line> Capture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::size_t Capture::count(Level level, std::string_view text) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const Line& line) {
    return line.level == level && line.message.find(text) != std::string::npos;
  }));
}

bool Capture::contains(Level level, std::string_view target, std::string_view message) const {
  std::lock_guard lock(mutex_);
  return std::any_of(lines_.begin(), lines_.end(), [&](const Line& line) {
    return line.level == level && line.target == target && line.message == message;
  });
}

}  // namespace velmora::base::log
