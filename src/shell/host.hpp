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
#include <boost/asio/io_context.hpp>

#include <atomic>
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
#include "shell/runtime.hpp"
#include "shell/window.hpp"

namespace velmora::shell {

// The exit code with which a restart reaches the quit path.
inline constexpr int kRestartExitCode = 2147483647;

struct HostOptions {
  RuntimePaths paths;
  std::uint16_t port = 0;            // 0: the system picks one
  std::size_t runtime_threads = 0;   // 0: by the number of processors
  std::size_t max_body_bytes = 64u << 20;
};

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

  // ---- the quit path, on the event loop
  // An exit request: none (the last window closed), a restart, or an
  // explicit quit, which may ask first while the local proxy runs.
  void handle_exit_request(std::optional<int> code);
  // The close button of the main window.
  void on_main_window_close_requested();
  // Posts an exit request to the event loop (any thread).
  void request_exit(int code);
  // SIGTERM and SIGINT: a quit the user has confirmed.
  void install_signal_handlers();
  bool restart_requested() const { return restart_.load(); }

  // ---- what later parts of the program plug in
  void set_proxy_running_query(std::function<bool()> query) { proxy_running_ = std::move(query); }
  void set_minimize_to_tray_query(std::function<bool()> query) { minimize_to_tray_ = std::move(query); }
  void set_language_query(std::function<std::string()> query) { language_ = std::move(query); }
  void set_second_instance_handler(std::function<void(std::vector<std::string>, std::string)> handler) {
    second_instance_ = std::move(handler);
  }
  // Work of the exit task, run in order on the runtime before the program
  // ends (restoring configurations, stopping the proxy, saving state).
  void add_exit_step(std::function<boost::asio::awaitable<void>()> step) { exit_steps_.push_back(std::move(step)); }
  void set_dialogs(std::unique_ptr<DialogProvider> dialogs) { dialogs_ = std::move(dialogs); }

  // ---- parts
  const std::shared_ptr<commands::AppHandle>& handle() const { return handle_; }
  commands::ManagedStates& states() { return states_; }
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

  boost::asio::awaitable<void> accept_tcp();
  boost::asio::awaitable<void> accept_unix();
  template <class Stream>
  boost::asio::awaitable<void> serve_connection(Stream stream, Transport transport);
  template <class Stream>
  boost::asio::awaitable<void> stream_events(Stream& stream);
  boost::asio::awaitable<void> exit_task();
  void finish(int code);

  struct Listeners;

  HostOptions options_;
  std::string token_;
  std::uint16_t port_ = 0;
  commands::ManagedStates states_;
  std::shared_ptr<commands::AppHandle> handle_;
  EventHub events_;
  WindowModel window_;
  std::unique_ptr<DialogProvider> dialogs_;
  std::function<bool()> proxy_running_;
  std::function<bool()> minimize_to_tray_;
  std::function<std::string()> language_;
  std::function<void(std::vector<std::string>, std::string)> second_instance_;
  std::vector<std::function<boost::asio::awaitable<void>()>> exit_steps_;
  std::atomic<bool> exiting_{false};
  std::atomic<bool> restart_{false};
  std::atomic<int> signals_seen_{0};
  int exit_code_ = 0;
  bool shut_down_ = false;
  std::vector<std::thread> threads_;

  // Declared last: destroyed first, together with every pending task,
  // while the members above still exist.
  boost::asio::io_context main_;
  boost::asio::io_context runtime_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> main_work_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> runtime_work_;
  std::unique_ptr<Listeners> listeners_;
  commands::Dispatcher dispatcher_;
};

}  // namespace velmora::shell
