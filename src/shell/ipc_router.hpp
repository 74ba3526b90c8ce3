#pragma once
// Where each request of the transport goes once it is read: the access
// check first, then
//   POST /ipc/<command>   the command, run through the dispatcher on the
//                         event loop; answers {"ok":true,"value":V} or
//                         {"ok":false,"error":"text"}
//   GET  /events          the event stream, served by the connection
//   POST /instance/args   a second start hands over its arguments
// and a plain refusal for anything else.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/call.hpp"
#include "commands/dispatcher.hpp"
#include "shell/ipc_auth.hpp"
#include "shell/ipc_http.hpp"
#include "shell/window.hpp"

namespace velmora::shell {

struct IpcRoute {
  enum class Kind {
    Answer,       // write `response`
    EventStream,  // serve the event stream on this connection
    Drop,         // the program is stopping: close without an answer
  };
  Kind kind = Kind::Answer;
  IpcResponse response;
};

class IpcRouter {
 public:
  using SecondInstanceHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  IpcRouter(boost::asio::io_context& event_loop, commands::Dispatcher& dispatcher,
            std::shared_ptr<commands::AppHandle> app, WindowModel& window)
      : event_loop_(event_loop), dispatcher_(dispatcher), app_(std::move(app)), window_(window) {}

  boost::asio::awaitable<IpcRoute> route(const IpcRequest& req, const IpcAccess& access);

  // Takes the arguments of a second start on the event loop; without one
  // the window is brought forward.
  void set_second_instance_handler(SecondInstanceHandler handler) { second_instance_ = std::move(handler); }

 private:
  boost::asio::awaitable<IpcRoute> call_command(const IpcRequest& req, std::string_view name);
  IpcRoute hand_over_arguments(const IpcRequest& req);

  boost::asio::io_context& event_loop_;
  commands::Dispatcher& dispatcher_;
  std::shared_ptr<commands::AppHandle> app_;
  WindowModel& window_;
  SecondInstanceHandler second_instance_;
};

}  // namespace velmora::shell
