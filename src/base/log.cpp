#include "base/log.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace velmora::base::log {

namespace {

std::atomic<std::uint8_t> g_max_level{static_cast<std::uint8_t>(LevelFilter::Off)};

struct Outputs {
  std::shared_mutex mutex;
  std::vector<std::shared_ptr<Sink>> sinks;
};

Outputs& outputs() {
  static Outputs o;
  return o;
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
  return static_cast<std::uint8_t>(level) <= g_max_level.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  Entry entry{level, target, message, std::chrono::system_clock::now()};
  auto& o = outputs();
  std::shared_lock lock(o.mutex);
  for (auto& sink : o.sinks) sink->write(entry);
}

}  // namespace velmora::base::log
