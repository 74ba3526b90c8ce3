/*
 * Serves one listening connection as a coroutine: it subscribes to the hub, writes the response
 * head, then loops between waiting and writing one frame. The wait ends with a hub event, a
 * keep-alive tick or activity on the socket. Each way out of the loop leads to the unsubscribe at
 * the end.
 */
#include "shell/event_streamer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>
#include <variant>

namespace velmora::shell {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

using namespace std::chrono_literals;

constexpr auto kEventWriteTimeout = 30s;
constexpr auto kKeepAlive = 15s;
// Errors come back as values instead of exceptions, so in the || below the first operation to
// finish wins even if it failed.
constexpr auto event_awaitable = asio::as_tuple(asio::use_awaitable);

template <class Connection>
asio::awaitable<void> serve_event_stream(Connection& stream, EventHub& events) {
  using namespace asio::experimental::awaitable_operators;
  // Subscribing before the head is written means events published meanwhile are queued, not lost.
  auto listener = events.subscribe(co_await asio::this_coro::executor);
  http::response<http::empty_body> head{http::status::ok, 11};
  head.set(http::field::content_type, "text/event-stream");
  head.set(http::field::cache_control, "no-store");
  // The head names no body length, so the end of the connection is what marks the end of the
  // stream.
  head.keep_alive(false);
  http::response_serializer<http::empty_body> serializer{head};
  stream.expires_after(kEventWriteTimeout);
  auto [head_ec, head_n] = co_await http::async_write_header(stream, serializer, event_awaitable);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!head_ec) {
    // A quiet stream may stay open indefinitely; the 30 s limit is set again before each write, so
    // only a stalled write runs into it.
    stream.expires_never();
    timer.expires_after(kKeepAlive);
    // Waits for an event, the keep-alive time, or the listener going away
    // (it sends nothing, so any read ends the stream).
    char probe = 0;
    auto which = co_await (listener->channel.async_receive(event_awaitable) || timer.async_wait(event_awaitable) ||
                           stream.socket().async_read_some(asio::buffer(&probe, 1), event_awaitable));
    std::string frame;
    if (which.index() == 0) {
      auto [ec, text] = std::get<0>(which);
      // The hub closed the channel, through close_all or because this listener fell behind.
      if (ec) break;
      frame = std::move(text);
    } else if (which.index() == 1) {
      // A line starting with a colon is a comment in this format, so readers skip it.
      frame = ": keep-alive\n\n";
    } else {
      break;
    }
    stream.expires_after(kEventWriteTimeout);
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(frame), event_awaitable);
    if (ec) break;
  }
  events.unsubscribe(listener);
}

}  // namespace

asio::awaitable<void> stream_events(TcpConnection& connection, EventHub& events) {
  return serve_event_stream(connection, events);
}

asio::awaitable<void> stream_events(UnixConnection& connection, EventHub& events) {
  return serve_event_stream(connection, events);
}

}  // namespace velmora::shell
