#pragma once
// GET /events: the head of an event stream, then each event of the hub as
// it is published, and a keep-alive comment after a quiet while, until the
// listener goes away or the hub closes the stream.

#include <boost/asio/awaitable.hpp>

#include "shell/event_hub.hpp"
#include "shell/ipc_http.hpp"

namespace velmora::shell {

boost::asio::awaitable<void> stream_events(TcpConnection& connection, EventHub& events);
boost::asio::awaitable<void> stream_events(UnixConnection& connection, EventHub& events);

}  // namespace velmora::shell
