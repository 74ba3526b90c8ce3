/*
 * Wires the program's parts together around two io_contexts: main_ runs on the thread that calls
 * run_event_loop, runtime_ on a pool of workers. The calls go bind, start_serving, run_event_loop,
 * shutdown. The quit policy ends the loop through finish, which stores the exit code that
 * run_event_loop returns. Commands see the host only through a handle that is detached on
 * destruction.
 */
#include "shell/host.hpp"

#include <boost/asio/post.hpp>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "shell/connection_loop.hpp"
#include "shell/crash_log.hpp"
#include "shell/ipc_router.hpp"
#include "shell/log_targets.hpp"

namespace velmora::shell {

namespace asio = boost::asio;
namespace msg = base::msg;
using namespace std::chrono_literals;

namespace {

constexpr auto kShutdownGrace = 20ms;

// The application handle commands receive. It reaches the host only while
// the host lives; afterwards emitting fails and exit requests are dropped,
// while the states it shares stay reachable.
class HostHandle : public commands::AppHandle {
 public:
  HostHandle(Host* host, std::shared_ptr<commands::ManagedStates> states) : host_(host), states_(std::move(states)) {}
  base::Result<void> emit(std::string_view event, const boost::json::value& payload) override {
    Host* h = host_.load();
    // After detach the caller gets an error value, not a dangling host.
    if (!h) return std::unexpected(base::AppError::message(std::string(msg::kAppStopping)));
    return h->emit(event, payload);
  }
  void request_exit(int code) override {
    if (Host* h = host_.load()) h->request_exit(code);
  }
  commands::ManagedStates& states() override { return *states_; }
  void detach() { host_.store(nullptr); }

 private:
  std::atomic<Host*> host_;
  std::shared_ptr<commands::ManagedStates> states_;
};

}  // namespace

std::shared_ptr<Host> Host::create(HostOptions options, const commands::CommandRegistry& registry) {
  // The constructor is private, so make_shared could not reach it.
  return std::shared_ptr<Host>(new Host(std::move(options), registry));
}

// Members are initialized in the order of their declaration in the class. The quit policy, router
// and connection loop are built from the loops, window and handle, so those must stay declared
// before them. The two work guards keep run() from returning while a loop has nothing to do.
Host::Host(HostOptions options, const commands::CommandRegistry& registry)
    : options_(std::move(options)),
      token_(random_token()),
      states_(std::make_shared<commands::ManagedStates>()),
      handle_(std::make_shared<HostHandle>(this, states_)),
      dialogs_(std::make_unique<HeadlessDialogPolicy>()),
      main_work_(asio::make_work_guard(main_)),
      runtime_work_(asio::make_work_guard(runtime_)),
      dispatcher_(registry, *states_, runtime_.get_executor()),
      quit_(QuitPolicy::Parts{main_, runtime_, window_, dialogs_, *handle_, [this](int code) { finish(code); }}),
      router_(std::make_unique<IpcRouter>(main_, dispatcher_, handle_, window_)),
      connections_(std::make_unique<ConnectionLoop>(runtime_, *router_, events_, token_, options_.max_body_bytes)) {
  dispatcher_.set_abnormal_end_observer([](std::string_view command, std::string_view reason) {
    std::string text = msg::fill(msg::kCommandEndedAbnormally, {command, reason});
    base::log::error(kHostTarget, text);
    // The location recorded is this call, so the command's name has to come from the text.
    crash::report_caught(std::move(text));
  });
}

Host::~Host() {
  // Shutdown joins the workers first, so no runtime thread is still running when the handle lets
  // go of the host.
  shutdown();
  static_cast<HostHandle&>(*handle_).detach();
}

base::Result<void> Host::bind() {
  if (auto bound = connections_->bind(options_.port, options_.paths.socket); !bound) return bound;
  // With options_.port at 0 the system picks the port, so the real one is known only after
  // binding. The endpoint file is written last: a client that reads it finds both listeners
  // already open.
  port_ = connections_->port();
  return write_endpoint(options_.paths.endpoint,
                        Endpoint{port_, token_, options_.paths.socket, static_cast<long>(::getpid())});
}

void Host::start_runtime() {
  if (!threads_.empty()) return;
  std::size_t n = options_.runtime_threads;
  // Zero threads means by processor count, held between 2 and 8: 1 or an unknown count (0) gives
  // 2, 16 gives 8. An explicit number is used as given.
  if (n == 0) n = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
  for (std::size_t i = 0; i < n; ++i)
    threads_.emplace_back([this] {
      crash::set_current_thread_name("runtime-worker");
      runtime_.run();
    });
}

void Host::start_serving() {
  start_runtime();
  connections_->start();
  base::log::info(kIpcTarget, msg::fill(msg::kServingCommands,
                                        {std::to_string(port_), base::utf8_lossy(options_.paths.socket.native())}));
}

int Host::run_event_loop() {
  // Blocks until finish or shutdown stops main_; the code stays 0 unless finish set another.
  main_.run();
  return exit_code_;
}

void Host::set_second_instance_handler(std::function<void(std::vector<std::string>, std::string)> handler) {
  router_->set_second_instance_handler(std::move(handler));
}

// Must not run on a runtime worker, which would then join itself.
void Host::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  // The connections and signal handlers work on the runtime, so closing them is posted there and
  // happens during the grace period below.
  asio::post(runtime_, [this] {
    connections_->close();
    quit_.stop_signal_handlers();
  });
  // Closing the channels wakes the event streams, which would otherwise sit waiting for the next
  // event.
  events_.close_all();
  runtime_work_.reset();
  main_work_.reset();
  main_.stop();
  // Answers already on their way get a moment to be written; then the
  // runtime stops and every call still open is answered as dropped.
  if (!threads_.empty()) std::this_thread::sleep_for(kShutdownGrace);
  // The stop has to come before the joins, since a worker returns from run() only once the context
  // stops or runs out of work.
  runtime_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  // With an error code a missing file is no exception; one thrown here during destruction would
  // end the process.
  std::error_code ec;
  std::filesystem::remove(options_.paths.endpoint, ec);
  std::filesystem::remove(options_.paths.socket, ec);
}

base::Result<void> Host::emit(std::string_view event, const boost::json::value& payload) {
  events_.publish(event, payload);
  return {};
}

void Host::finish(int code) {
  // Stored before the loop stops, because run_event_loop reads it as soon as run() returns.
  exit_code_ = code;
  base::log::flush();
  main_work_.reset();
  main_.stop();
}

}  // namespace velmora::shell
