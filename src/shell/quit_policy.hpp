#pragma once
// How the program ends, decided on the event loop: an exit request without
// a code (the last window closed) keeps it running in the tray; a restart
// ends the loop at once; an explicit quit while the local proxy runs asks
// first (the page when a window exists, else a native dialog); otherwise
// the exit steps run on the runtime and then the loop ends. Also the close
// button of the main window and SIGTERM/SIGINT.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/call.hpp"
#include "shell/dialogs.hpp"
#include "shell/window.hpp"

namespace velmora::shell {

// The exit code with which a restart reaches the quit path.
inline constexpr int kRestartExitCode = 2147483647;

class QuitPolicy {
 public:
  struct Parts {
    boost::asio::io_context& event_loop;
    boost::asio::io_context& runtime;
    WindowModel& window;
    // Replaceable while the program runs, so read at each question.
    const std::unique_ptr<DialogProvider>& dialogs;
    // The events to the page and the registered states.
    commands::AppHandle& app;
    // Ends the event loop with this exit code.
    std::function<void(int)> end_event_loop;
  };

  explicit QuitPolicy(Parts parts);
  ~QuitPolicy();
  QuitPolicy(const QuitPolicy&) = delete;
  QuitPolicy& operator=(const QuitPolicy&) = delete;

  // On the event loop.
  void handle_exit_request(std::optional<int> code);
  void on_main_window_close_requested();
  // From any thread: posts an exit request to the event loop.
  void request_exit(int code);
  // SIGTERM and SIGINT become a quit the user has confirmed; a second one
  // ends the process at once.
  void install_signal_handlers();
  // Stops waiting for signals; run it on the runtime.
  void stop_signal_handlers();
  bool restart_requested() const { return restart_.load(); }

  void set_proxy_running_query(std::function<bool()> query) { proxy_running_ = std::move(query); }
  void set_minimize_to_tray_query(std::function<bool()> query) { minimize_to_tray_ = std::move(query); }
  void set_language_query(std::function<std::string()> query) { language_ = std::move(query); }
  void add_exit_step(std::function<boost::asio::awaitable<void>()> step) { exit_steps_.push_back(std::move(step)); }

 private:
  struct Signals;

  boost::asio::awaitable<void> exit_task();

  Parts parts_;
  std::function<bool()> proxy_running_;
  std::function<bool()> minimize_to_tray_;
  std::function<std::string()> language_;
  std::vector<std::function<boost::asio::awaitable<void>()>> exit_steps_;
  std::atomic<bool> exiting_{false};
  std::atomic<bool> restart_{false};
  std::atomic<int> signals_seen_{0};
  std::unique_ptr<Signals> signals_;
};

}  // namespace velmora::shell
