/*
 * Funnels the close button, the signals and the native dialog's answer through request_exit, which
 * posts to the event loop so that handle_exit_request decides there. A confirmation travels in
 * commands::PROXY_EXIT_CONFIRMED: the signal handler or the dialog sets it, then posts a request
 * that consumes it. exit_task runs on the runtime and posts the end of the loop back. The queries
 * and exit steps are read without a lock, so set them before requests can arrive.
 */
#include "shell/quit_policy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>
#include <cstdlib>

#include "base/log.hpp"
#include "base/messages.hpp"
#include "commands/process_flags.hpp"
#include "core/app_state.hpp"
#include "shell/log_targets.hpp"

namespace velmora::shell {

namespace asio = boost::asio;
namespace msg = base::msg;

struct QuitPolicy::Signals {
  explicit Signals(asio::io_context& io) : set(io, SIGTERM, SIGINT) {}
  asio::signal_set set;
};

QuitPolicy::QuitPolicy(Parts parts) : parts_(std::move(parts)) {}

// Defaulted here because unique_ptr needs the complete Signals type to destroy it.
QuitPolicy::~QuitPolicy() = default;

void QuitPolicy::request_exit(int code) {
  asio::post(parts_.event_loop, [this, code] { handle_exit_request(code); });
}

void QuitPolicy::handle_exit_request(std::optional<int> code) {
  if (!code) {
    base::log::info(kHostTarget, msg::kExitWithoutWindowKept);
    return;
  }
  // Tested before the confirmation is read, so a restart neither asks nor uses one up.
  if (*code == kRestartExitCode) {
    base::log::info(kHostTarget, msg::fill(msg::kRestartRequested, {std::to_string(*code)}));
    restart_ = true;
    parts_.end_event_loop(*code);
    return;
  }
  // Reading also clears the flag, so one confirmation covers one request.
  bool confirmed = commands::PROXY_EXIT_CONFIRMED.exchange(false);
  // The query runs only once AppState is registered; an unset query counts as not running.
  bool running =
      parts_.app.states().has(commands::StateKind::AppState) && proxy_running_ && proxy_running_();
  if (!confirmed && running) {
    auto& window = parts_.window;
    if (window.exists()) {
      window.set_skip_taskbar(false);
      window.unminimize();
      window.show();
      window.set_focus();
      if (auto sent = parts_.app.emit(msg::kProxyExitConfirmationEvent, nullptr); !sent)
        base::log::error(kHostTarget, msg::fill(msg::kExitConfirmationEmitFailed, {sent.error().to_string()}));
    } else {
      std::string language = language_ ? language_() : "en";
      if (parts_.dialogs->ask(quit_while_proxy_runs_dialog(language)) == DialogAnswer::Confirm) {
        commands::PROXY_EXIT_CONFIRMED.exchange(true);
        // The new request finds the flag set and goes on to the exit steps.
        request_exit(0);
      }
    }
    return;
  }
  base::log::info(kHostTarget, msg::fill(msg::kExitRequested, {std::to_string(*code)}));
  // Further requests during the exit steps stop here, so the steps run once.
  if (exiting_.exchange(true)) return;
  asio::co_spawn(parts_.runtime, exit_task(), asio::detached);
}

asio::awaitable<void> QuitPolicy::exit_task() {
  for (auto& step : exit_steps_) {
    // The try sits inside the loop so that a failed step does not keep later ones from running.
    try {
      co_await step();
    } catch (const std::exception& e) {
      base::log::error(kHostTarget, msg::fill(msg::kExitStepFailed, {e.what()}));
    }
  }
  asio::post(parts_.event_loop, [this] { parts_.end_event_loop(0); });
}

void QuitPolicy::on_main_window_close_requested() {
  auto init_error = core::read_init_error();
  if (init_error && init_error->kind == msg::kDbVersionTooNewKind) {
    request_exit(0);
    return;
  }
  // With no query set, closing hides the window.
  if (!minimize_to_tray_ || minimize_to_tray_()) {
    parts_.window.hide();
    parts_.window.set_skip_taskbar(true);
    return;
  }
  request_exit(0);
}

void QuitPolicy::install_signal_handlers() {
  std::signal(SIGPIPE, SIG_IGN);
  signals_ = std::make_unique<Signals>(parts_.runtime);
  asio::co_spawn(
      parts_.runtime,
      [this]() -> asio::awaitable<void> {
        for (;;) {
          // as_tuple returns a cancel as ec instead of throwing, which is how stop_signal_handlers
          // ends this loop.
          auto [ec, sig] = co_await signals_->set.async_wait(asio::as_tuple(asio::use_awaitable));
          if (ec) co_return;
          if (signals_seen_.fetch_add(1) > 0) {
            // A second signal while leaving: the user insists.
            base::log::warn(kHostTarget, msg::fill(msg::kSignalAgain, {std::to_string(sig)}));
            // _Exit runs no destructors or atexit handlers, so the log is flushed first.
            base::log::flush();
            std::_Exit(1);
          }
          base::log::info(kHostTarget, msg::fill(msg::kSignalReceived, {std::to_string(sig)}));
          commands::PROXY_EXIT_CONFIRMED.exchange(true);
          request_exit(0);
        }
      },
      asio::detached);
}

void QuitPolicy::stop_signal_handlers() {
  if (!signals_) return;
  boost::system::error_code ignored;
  signals_->set.cancel(ignored);
}

}  // namespace velmora::shell
