/*
 * Puts itself in the log's sink list on construction and hands over an empty list on destruction,
 * so sinks set earlier do not come back. One mutex guards the collected lines, and the readers
 * return copies.
 */
#pragma once
// Collects the messages logged while it lives whose level lies between
// `from` and `to` (errors first: LogCapture(Warn, Warn) keeps warnings only).

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"

namespace velmora::testing {

class LogCapture : public base::log::Sink {
 public:
  explicit LogCapture(base::log::Level from = base::log::Level::Error, base::log::Level to = base::log::Level::Info)
      : from_(from), to_(to) {
    // The deleter does nothing because the test owns this object; an ordinary shared_ptr would
    // delete it a second time.
    base::log::set_sinks({std::shared_ptr<base::log::Sink>(this, [](base::log::Sink*) {})});
  }
  ~LogCapture() override { base::log::set_sinks({}); }
  // The sink list holds this object's address, which a copy would not share.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void write(const base::log::Entry& entry) override {
    std::lock_guard lock(mutex_);
    // Errors have the lowest level value, so `from` must be the more severe bound.
    if (entry.level >= from_ && entry.level <= to_) lines_.emplace_back(entry.message);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool has(std::string_view line) {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  std::vector<std::string> starting_with(std::string_view head) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& line : lines_)
      if (line.starts_with(head)) out.push_back(line);
    return out;
  }

 private:
  base::log::Level from_;
  base::log::Level to_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace velmora::testing
