/*
 * Merges bursts of log writes into single interface events: `init` publishes the sink and runtime,
 * `notify` arms one timer at a time, and its handler reopens the way for the next before emitting.
 */
#include "core/usage_events.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/log.hpp"
#include "base/messages.hpp"

namespace velmora::core {

namespace msg = base::msg;

namespace {
constexpr std::string_view kUsageEventsTarget = "zembra_lib::usage_events";
}

void UsageLogNotifier::init(std::shared_ptr<UiEventSink> sink, boost::asio::io_context& runtime) {
  std::lock_guard lock(init_mutex_);
  if (ready_.load(std::memory_order_acquire)) {
    base::log::debug(kUsageEventsTarget, msg::kUsageEventInitTwice);
    return;
  }
  sink_ = std::move(sink);
  runtime_ = &runtime;
  // Stored last, with release order: `notify` reads `sink_` and `runtime_` without the mutex,
  // relying on its acquire load of this flag.
  ready_.store(true, std::memory_order_release);
  base::log::info(kUsageEventsTarget, msg::kUsageEventReady);
}

void UsageLogNotifier::notify() {
  if (!ready_.load(std::memory_order_acquire)) return;
  // The exchange lets one of several concurrent writers arm the timer. Later writes do not extend
  // the wait: writes at 0, 50 and 150 ms share the event at about 200 ms.
  if (pending_.exchange(true, std::memory_order_acq_rel)) return;  // one is on its way
  auto timer = std::make_shared<boost::asio::steady_timer>(*runtime_, delay_);
  std::shared_ptr<UiEventSink> sink = sink_;
  // Capturing `timer` keeps it alive until the handler runs, since destroying it would cancel the
  // wait. `this` is a plain pointer, so the notifier must outlive the wait.
  timer->async_wait([this, timer, sink](const boost::system::error_code& ec) {
    // Cleared before emitting, so that a write from now on arms the next
    // event.
    pending_.store(false, std::memory_order_release);
    if (ec) return;
    if (auto sent = sink->emit(msg::kUsageLogRecordedEvent, nullptr); !sent)
      base::log::warn(kUsageEventsTarget, msg::fill(msg::kEmitFailed, {msg::kUsageLogRecordedEvent, sent.error()}));
  });
}

UsageLogNotifier& usage_log_notifier() {
  static UsageLogNotifier notifier;
  return notifier;
}

}  // namespace velmora::core
