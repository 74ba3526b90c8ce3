#pragma once
// The running program: the event loop on the main thread (sync commands,
// window and quit handling, one at a time in arrival order), the shared
// asynchronous runtime (async commands, connections), and the transport
// that carries the page's calls and events:
//   POST /ipc/<command>   JSON (or octet-stream) arguments; answers
//                         {"ok":true,"value":V} or {"ok":false,"error":"text"}
//   GET  /events          the event stream
//   POST /instance/args   a second start hands over its arguments
// served on 127.0.0.1 (a random port) and on a Unix socket, each request
// checked by ipc_auth.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/app_error.hpp"
#include "commands/call.hpp"
#include "commands/dispatcher.hpp"
#include "shell/dialogs.hpp"
#include "shell/event_hub.hpp"
#include "shell/ipc_auth.hpp"
#include "shell/quit_policy.hpp"
#include "shell/runtime.hpp"
#include "shell/window.hpp"

namespace velmora::shell {

class ConnectionLoop;
class IpcRouter;

struct HostOptions {
  RuntimePaths paths;
  std::uint16_t port = 0;            // 0: the system picks one
  std::size_t runtime_threads = 0;   // 0: by the number of processors
  std::size_t max_body_bytes = 64u << 20;
};

// Puts the parts together and runs them: the router and the connection
// loop (shell/ipc_router.hpp, shell/connection_loop.hpp), the event hub
// and its streamer, the quit policy (shell/quit_policy.hpp), the window,
// the dialogs and the application handle that commands receive.
class Host {
 public:
  static std::shared_ptr<Host> create(HostOptions options, const commands::CommandRegistry& registry);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Opens both listeners and writes the endpoint file. Nothing is accepted
  // until start_serving().
  base::Result<void> bind();
  // Starts the runtime's threads.
  void start_runtime();
  void start_serving();
  // Runs the event loop on the calling thread until the program is to
  // end; gives the exit code.
  int run_event_loop();
  // Stops the listeners and the runtime; removes the endpoint file and the
  // socket. Safe to call twice.
  void shutdown();

  // ---- the quit path, on the event loop (see QuitPolicy)
  void handle_exit_request(std::optional<int> code) { quit_.handle_exit_request(code); }
  void on_main_window_close_requested() { quit_.on_main_window_close_requested(); }
  // Posts an exit request to the event loop (any thread).
  void request_exit(int code) { quit_.request_exit(code); }
  void install_signal_handlers() { quit_.install_signal_handlers(); }
  bool restart_requested() const { return quit_.restart_requested(); }

  // ---- what later parts of the program plug in
  void set_proxy_running_query(std::function<bool()> query) { quit_.set_proxy_running_query(std::move(query)); }
  void set_minimize_to_tray_query(std::function<bool()> query) { quit_.set_minimize_to_tray_query(std::move(query)); }
  void set_language_query(std::function<std::string()> query) { quit_.set_language_query(std::move(query)); }
  void set_second_instance_handler(std::function<void(std::vector<std::string>, std::string)> handler);
  // Work of the exit task, run in order on the runtime before the program
  // ends (restoring configurations, stopping the proxy, saving state).
  void add_exit_step(std::function<boost::asio::awaitable<void>()> step) { quit_.add_exit_step(std::move(step)); }
  void set_dialogs(std::unique_ptr<DialogProvider> dialogs) { dialogs_ = std::move(dialogs); }

  // ---- parts
  // The handle keeps the managed states alive after the host is gone.
  const std::shared_ptr<commands::AppHandle>& handle() const { return handle_; }
  commands::ManagedStates& states() { return *states_; }
  commands::Dispatcher& dispatcher() { return dispatcher_; }
  EventHub& events() { return events_; }
  WindowModel& window() { return window_; }
  DialogProvider& dialogs() { return *dialogs_; }
  boost::asio::io_context& event_loop() { return main_; }
  boost::asio::io_context& runtime() { return runtime_; }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  const RuntimePaths& paths() const { return options_.paths; }

  base::Result<void> emit(std::string_view event, const boost::json::value& payload);

 private:
  Host(HostOptions options, const commands::CommandRegistry& registry);

  void finish(int code);

  HostOptions options_;
  std::string token_;
  std::uint16_t port_ = 0;
  // Shared with the handle: a command that still holds the handle after
  // the host is gone still reaches the states.
  std::shared_ptr<commands::ManagedStates> states_;
  std::shared_ptr<commands::AppHandle> handle_;
  EventHub events_;
  WindowModel window_;
  std::unique_ptr<DialogProvider> dialogs_;
  int exit_code_ = 0;
  bool shut_down_ = false;
  std::vector<std::thread> threads_;

  // Declared last: destroyed first, together with every pending task,
  // while the members above still exist. The parts below hold I/O objects
  // of the two loops and go before them.
  boost::asio::io_context main_;
  boost::asio::io_context runtime_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> main_work_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> runtime_work_;
  commands::Dispatcher dispatcher_;
  QuitPolicy quit_;
  std::unique_ptr<IpcRouter> router_;
  std::unique_ptr<ConnectionLoop> connections_;
};

}  // namespace velmora::shell
