#include "shell/program.hpp"

#include <fmt/core.h>
#include <pthread.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "commands/builtin.hpp"
#include "core/files.hpp"
#include "core/language.hpp"
#include "core/settings_store.hpp"
#include "shell/crash_log.hpp"
#include "shell/host.hpp"
#include "shell/ipc_client.hpp"
#include "shell/setup.hpp"
#include "shell/app_storage.hpp"
#include "platform/secret_service.hpp"
#include "commands/states.hpp"
#include "proxy/service.hpp"

namespace velmora::shell {

namespace msg = base::msg;

namespace {

constexpr int kExitRejected = 1;
constexpr int kExitUnreachable = 2;
constexpr std::size_t kContextStack = 8388608;  // 8 MiB

// What the program is built with: its identity.
struct AppContext {
  std::string identifier = "com.velmora.desktop";
  std::string product_name = "Velmora";
  std::string version = "0.3.0";
};

// Builds the application context on a thread of its own with an 8 MiB
// stack and waits for it.
AppContext build_context() {
  struct Job {
    AppContext context;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    crash::set_current_thread_name("context-builder");
    try {
      j->context = AppContext{};
    } catch (...) {
      j->failed = true;
    }
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) crash::panic(std::string(msg::kContextThreadFailed));
  pthread_join(thread, nullptr);
  if (job.failed) {
    std::fputs((std::string(msg::kContextFailed) + "\n").c_str(), stderr);
    std::_Exit(101);
  }
  return job.context;
}

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : base::utf8_lossy(cwd.native());
}

base::Result<RuntimePaths> find_instance(bool create) { return runtime_paths(home_dir(), create); }

// The call did not get an answer from a command: no running instance, or
// the transport refused it.
int unreachable(std::string_view why) {
  std::cerr << msg::fill(msg::kCliUnreachable, {why}) << "\n";
  return kExitUnreachable;
}

// The running instance over its Unix socket, or its HTTP port when `http`;
// else why it cannot be reached.
std::expected<IpcClient, std::string> connect_running(bool http) {
  auto paths = find_instance(false);
  if (!paths) return std::unexpected(paths.error().to_string());
  auto client = IpcClient::connect(*paths, http ? Transport::Tcp : Transport::Unix);
  if (!client) return std::unexpected(msg::fill(msg::kCliNoRunningInstance, {client.error().to_string()}));
  return std::move(*client);
}

int usage() {
  std::cerr << msg::kCliUsage;
  return kExitUnreachable;
}

int run_invoke(const std::vector<std::string>& args) {
  std::optional<std::string> command, json, bytes_file;
  bool http = false;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--http") http = true;
    else if (args[i] == "--bytes" && i + 1 < args.size()) bytes_file = args[++i];
    else if (!command) command = args[i];
    else if (!json) json = args[i];
    else return usage();
  }
  if (!command || (json && bytes_file)) return usage();
  std::string body = json.value_or("{}");
  if (bytes_file) {
    auto bytes = core::read_file_bytes(*bytes_file);
    if (!bytes) return unreachable(msg::fill(msg::kCliCannotRead, {*bytes_file}));
    body = std::move(*bytes);
  }
  auto client = connect_running(http);
  if (!client) return unreachable(client.error());
  auto answer = client->invoke(*command, body, bytes_file.has_value());
  if (!answer) return unreachable(answer.error().to_string());
  if (answer->ok) {
    std::cout << answer->json << "\n";
    return 0;
  }
  std::cerr << answer->error_text() << "\n";
  return kExitRejected;
}

int run_events(const std::vector<std::string>& args) {
  std::optional<long> count;
  bool http = false;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--http") {
      http = true;
    } else if (args[i] == "--count" && i + 1 < args.size()) {
      const std::string& text = args[++i];
      long n = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (ec != std::errc{} || end != text.data() + text.size() || n <= 0) return usage();
      count = n;
    } else {
      return usage();
    }
  }
  auto client = connect_running(http);
  if (!client) return unreachable(client.error());
  long seen = 0;
  auto streamed = client->stream_events([&](std::string_view name, std::string_view data) {
    std::string line = "{\"event\":";
    json::append_string_literal(line, name);
    line += ",\"payload\":";
    line.append(data.empty() ? "null" : data);
    line += "}\n";
    std::cout << line << std::flush;
    return !count || ++seen < *count;
  });
  if (!streamed) return unreachable(streamed.error().to_string());
  return 0;
}

// A second start: hand the arguments to the running instance. It may still
// be starting, so its endpoint is awaited for a while.
int forward_to_running(const RuntimePaths& paths, const std::vector<std::string>& args) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    auto client = IpcClient::connect(paths, Transport::Unix);
    if (client) {
      auto sent = client->forward_args(args, current_dir());
      if (sent) return 0;
      std::cerr << msg::fill(msg::kArgumentsNotTaken, {sent.error().to_string()}) << "\n";
      return 1;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      std::cerr << msg::fill(msg::kRunningInstanceUnreachable, {client.error().to_string()}) << "\n";
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

int run_host(int argc, char** argv) {
  crash::install();
  crash::set_current_thread_name("main");
  auto args = arguments(argc, argv);

  auto paths = find_instance(true);
  if (!paths) {
    std::cerr << msg::fill(msg::kRuntimeDirFailed, {paths.error().to_string()}) << "\n";
    return 1;
  }
  auto lock = InstanceLock::try_acquire(paths->lock);
  if (!lock) {
    std::cerr << msg::fill(msg::kInstanceLockFailed, {lock.error().to_string()}) << "\n";
    return 1;
  }
  if (!*lock) return forward_to_running(*paths, args);

  commands::CommandRegistry registry;
  if (auto failures = commands::register_built_commands(registry); !failures.empty())
    crash::panic(msg::fill(msg::kRegistrationFailed, {failures.front()}));

  auto host = Host::create(HostOptions{*paths}, registry);
  // Closing the window and the quit question follow the saved settings.
  host->set_language_query([] { return std::string(core::resolve_ui_language()); });
  host->set_minimize_to_tray_query([] { return core::settings_snapshot().minimize_to_tray_on_close; });
  if (auto bound = host->bind(); !bound) {
    std::cerr << msg::fill(msg::kTransportFailed, {bound.error().to_string()}) << "\n";
    return 1;
  }

  AppContext context = build_context();
  (void)context;

  host->start_runtime();
  // Secrets of the settings live in the Secret Service.
  platform::install_secret_service_store();
  AppStartupStorage storage(host->runtime());
  SetupContext setup{storage, host->dialogs(), host->handle(), host->window(), true, {}};
  auto outcome = run_setup(setup);
  if (!outcome) crash::panic(msg::fill(msg::kRunFailed, {outcome.error().to_string()}));
  if (outcome->kind == SetupOutcome::Kind::Exit) {
    storage.stop_background_tasks();
    host->shutdown();
    base::log::flush();
    return outcome->exit_code;
  }

  // Quitting asks first while the local proxy runs, and stops it on the way
  // out.
  if (auto state = host->states().get<core::AppState>(); state && state->proxy_service) {
    std::weak_ptr<proxy::ProxyService> service = state->proxy_service;
    host->set_proxy_running_query([service] {
      auto s = service.lock();
      return s && s->is_proxy_service_running();
    });
    // Taken-over tools get their own files back (their flags stay, so the
    // next start takes them over again); otherwise a running proxy stops.
    host->add_exit_step([service]() -> boost::asio::awaitable<void> {
      auto s = service.lock();
      if (!s) co_return;
      auto cleaning = s->exit_cleanup();
      co_await std::move(cleaning);
    });
  }
  host->install_signal_handlers();
  host->start_serving();
  int code = host->run_event_loop();
  bool restart = host->restart_requested();
  // The background work ends while the runtime still runs: its work on the
  // blocking pool finishes into the runtime, which the host takes down.
  storage.stop_background_tasks();
  host->shutdown();
  base::log::flush();
  host.reset();
  if (restart) {
    lock->reset();
    std::vector<char*> exec_args;
    for (auto& a : args) exec_args.push_back(a.data());
    exec_args.push_back(nullptr);
    ::execv("/proc/self/exe", exec_args.data());
    std::cerr << msg::fill(msg::kRestartFailed, {std::strerror(errno)}) << "\n";
    return 1;
  }
  return code;
}

}  // namespace

int run_program(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  auto args = arguments(argc, argv);
  if (args.size() >= 2 && args[1] == "invoke") return run_invoke(args);
  if (args.size() >= 2 && args[1] == "events") return run_events(args);
  return run_host(argc, argv);
}

}  // namespace velmora::shell
