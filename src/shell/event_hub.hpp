#pragma once
// Events to the pages: each listening connection has a bounded queue of
// framed events; a listener that falls too far behind is dropped (it can
// reconnect) so that it never slows the emitter down.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

// "event: NAME\ndata: JSON\n\n"; the compact JSON holds no line break.
std::string sse_frame(std::string_view event, const boost::json::value& payload);

class EventHub {
 public:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;
  static constexpr std::size_t kQueueLimit = 256;

  struct Listener {
    explicit Listener(boost::asio::any_io_executor ex) : channel(std::move(ex), kQueueLimit) {}
    Channel channel;
  };

  std::shared_ptr<Listener> subscribe(boost::asio::any_io_executor ex);
  void unsubscribe(const std::shared_ptr<Listener>& listener);
  void publish(std::string_view event, const boost::json::value& payload);
  std::size_t listener_count() const;
  // Ends every listener's stream.
  void close_all();

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Listener>> listeners_;
};

}  // namespace velmora::shell
