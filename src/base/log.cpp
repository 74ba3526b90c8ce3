#include "base/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <shared_mutex>
#include <system_error>

namespace velmora::base::log {

namespace {

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: return spdlog::level::off;
  }
  return spdlog::level::info;
}

Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return Level::Trace;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::warn: return Level::Warn;
    case spdlog::level::err:
    case spdlog::level::critical: return Level::Error;
    default: return Level::Off;
  }
}

// Hands every line to the registered observers.
class ObserverSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  int add(Observer observer) {
    std::lock_guard lock(mutex_);
    observers_.emplace_back(next_id_, std::move(observer));
    return next_id_++;
  }
  void remove(int id) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [id](const auto& o) { return o.first == id; });
  }
  bool any() const { return count_.load(std::memory_order_relaxed) > 0; }
  void set_count(int n) { count_.store(n, std::memory_order_relaxed); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    std::string_view text(msg.payload.data(), msg.payload.size());
    for (auto& [id, observer] : observers_) observer(from_spdlog(msg.level), target, text);
  }
  void flush_() override {}

 private:
  std::vector<std::pair<int, Observer>> observers_;
  int next_id_ = 1;
  std::atomic<int> count_{0};
};

struct State {
  std::shared_mutex mutex;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::vector<spdlog::sink_ptr> sinks;
  spdlog::sink_ptr console;
  std::shared_ptr<ObserverSink> observers;
  std::atomic<Level> level{Level::Info};
  int observer_count = 0;

  State() {
    console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    console->set_level(spdlog::level::info);
    observers = std::make_shared<ObserverSink>();
    observers->set_level(spdlog::level::trace);
    sinks = {console, observers};
    set_patterns();
  }
  void set_patterns() {
    for (auto& s : sinks) s->set_pattern("[%Y-%m-%d %H:%M:%S%.3f][%l][%n] %v");
  }
  // Loggers share the sinks; a new sink replaces every logger's list.
  void rebuild() {
    for (auto& [name, logger] : loggers) logger->sinks() = sinks;
  }
};

State& state() {
  static State s;
  return s;
}

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
  State& s = state();
  {
    std::shared_lock lock(s.mutex);
    if (auto it = s.loggers.find(target); it != s.loggers.end()) return it->second;
  }
  std::unique_lock lock(s.mutex);
  if (auto it = s.loggers.find(target); it != s.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), s.sinks.begin(), s.sinks.end());
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::warn);
  s.loggers.emplace(std::string(target), logger);
  return logger;
}

}  // namespace

void write(Level level, std::string_view target, std::string_view message) {
  if (level == Level::Off) return;
  State& s = state();
  if (level < s.level.load(std::memory_order_relaxed) && !s.observers->any()) return;
  logger_for(target)->log(to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
}

void set_level(Level level) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  s.level.store(level);
  for (auto& sink : s.sinks)
    if (sink != s.observers) sink->set_level(to_spdlog(level));
}

Level level() { return state().level.load(); }

bool enabled(Level level) { return level >= state().level.load(std::memory_order_relaxed); }

std::string add_file_sink(const std::filesystem::path& file) {
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  try {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false);
    State& s = state();
    std::unique_lock lock(s.mutex);
    sink->set_level(to_spdlog(s.level.load()));
    s.sinks.push_back(sink);
    s.set_patterns();
    s.rebuild();
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

void set_console(bool enabled) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  std::erase(s.sinks, s.console);
  if (enabled) s.sinks.insert(s.sinks.begin(), s.console);
  s.rebuild();
}

int add_observer(Observer observer) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  int id = s.observers->add(std::move(observer));
  s.observers->set_count(++s.observer_count);
  return id;
}

void remove_observer(int id) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  s.observers->remove(id);
  s.observers->set_count(--s.observer_count);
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
  return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const Line& l) {
    return l.level == level && l.message.find(text) != std::string::npos;
  }));
}

bool Capture::contains(Level level, std::string_view target, std::string_view message) const {
  std::lock_guard lock(mutex_);
  return std::any_of(lines_.begin(), lines_.end(), [&](const Line& l) {
    return l.level == level && l.target == target && l.message == message;
  });
}

}  // namespace velmora::base::log
