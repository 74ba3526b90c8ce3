/*
 * Frames each published event once as server-sent-events text and offers that frame to the bounded
 * channel of each subscribed listener. One mutex guards the listener list, so subscribing,
 * publishing and closing may come from different threads. A listener leaves by unsubscribing, by
 * overflowing its channel or through close_all.
 */
#include "shell/event_hub.hpp"

#include <algorithm>

#include "json/writer.hpp"

namespace velmora::shell {

std::string sse_frame(std::string_view event, const boost::json::value& payload) {
  std::string out = "event: ";
  out.append(event);
  out += "\ndata: ";
  json::append_compact(out, payload);
  out += "\n\n";
  return out;
}

std::shared_ptr<EventHub::Listener> EventHub::subscribe(boost::asio::any_io_executor ex) {
  auto listener = std::make_shared<Listener>(std::move(ex));
  std::lock_guard lock(mutex_);
  listeners_.push_back(listener);
  return listener;
}

void EventHub::unsubscribe(const std::shared_ptr<Listener>& listener) {
  std::lock_guard lock(mutex_);
  // Erasing a listener that publish has already dropped finds nothing and is harmless.
  std::erase(listeners_, listener);
}

void EventHub::publish(std::string_view event, const boost::json::value& payload) {
  std::string frame = sse_frame(event, payload);
  std::lock_guard lock(mutex_);
  for (auto it = listeners_.begin(); it != listeners_.end();) {
    // try_send never waits: with kQueueLimit (256) frames unread the next one fails, and closing
    // the channel wakes that listener's reader with an error.
    if ((*it)->channel.try_send(boost::system::error_code{}, frame)) {
      ++it;
      continue;
    }
    (*it)->channel.close();
    it = listeners_.erase(it);
  }
}

std::size_t EventHub::listener_count() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

void EventHub::close_all() {
  std::lock_guard lock(mutex_);
  for (auto& l : listeners_) l->channel.close();
  listeners_.clear();
}

}  // namespace velmora::shell
