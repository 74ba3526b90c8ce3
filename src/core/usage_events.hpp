#pragma once
// Events to the user interface, and the usage-log notifier: it tells the
// interface that new request-log rows exist, at most once per burst of
// writes. The first write of a burst arms a 200 ms timer on the shared
// runtime; the event "usage-log-recorded" (payload null) follows when it
// fires, and a write after that starts the next event.

#include <boost/json/value.hpp>

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace boost::asio {
class io_context;
}

namespace velmora::core {

// Where the shell delivers events to the interface. Safe to call from any
// thread.
class UiEventSink {
 public:
  virtual ~UiEventSink() = default;
  // The error's text when the event could not be delivered.
  virtual std::expected<void, std::string> emit(std::string_view event, const boost::json::value& payload) = 0;
};

class UsageLogNotifier {
 public:
  explicit UsageLogNotifier(std::chrono::milliseconds delay = std::chrono::milliseconds(200)) : delay_(delay) {}

  // Registers the sink and the runtime the timer runs on. The first call
  // wins; later ones are ignored (and logged).
  void init(std::shared_ptr<UiEventSink> sink, boost::asio::io_context& runtime);
  // After a request-log write. Does nothing before `init`.
  void notify();

 private:
  std::mutex init_mutex_;
  std::shared_ptr<UiEventSink> sink_;
  boost::asio::io_context* runtime_ = nullptr;
  std::atomic<bool> ready_{false};
  std::atomic<bool> pending_{false};
  std::chrono::milliseconds delay_;
};

// The process-wide notifier.
UsageLogNotifier& usage_log_notifier();

namespace usage_events {
inline void init(std::shared_ptr<UiEventSink> sink, boost::asio::io_context& runtime) {
  usage_log_notifier().init(std::move(sink), runtime);
}
}  // namespace usage_events

inline void notify_usage_log_recorded() { usage_log_notifier().notify(); }

}  // namespace velmora::core
