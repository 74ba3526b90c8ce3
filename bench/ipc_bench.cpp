// Latency of one trivial command call through the transport: over the Unix
// socket and over HTTP on 127.0.0.1, on a kept-alive connection and with a
// new connection per call (as the command line does), plus the dispatcher
// alone for comparison.

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "commands/builtin.hpp"
#include "json/reader.hpp"
#include "shell/host.hpp"
#include "shell/ipc_client.hpp"

using namespace velmora;

namespace {

// Everything the one in-process host needs for the whole run. main fills it in, the loop thread
// runs the host's event loop, and the benchmark functions reach it through g_running from the main
// thread. It lives on main's stack, so the pointer is good only while main runs. A started loop
// thread must be joined before this is destroyed, because destroying a joinable std::thread ends
// the process.
struct Running {
  std::filesystem::path dir;
  shell::RuntimePaths paths;
  commands::CommandRegistry registry;
  std::shared_ptr<shell::Host> host;
  std::thread loop;
};

// Registered benchmark functions receive only a State, so the shared host comes to them through
// this pointer. main must set it before it runs the benchmarks.
Running* g_running = nullptr;

// Connects once, before the timed loop, so that the figure holds the round trip alone and none of
// the connection setup.
void invoke_kept_alive(benchmark::State& state, shell::Transport transport, const char* command) {
  auto client = shell::IpcClient::connect(g_running->paths, transport);
  if (!client) {
    state.SkipWithError("cannot connect");
    return;
  }
  for (auto _ : state) {
    auto answer = client->invoke(command, "{}");
    if (!answer || !answer->ok) state.SkipWithError("call failed");
    benchmark::DoNotOptimize(answer);
  }
}

void BM_SyncCallUnixSocket(benchmark::State& s) { invoke_kept_alive(s, shell::Transport::Unix, "is_lightweight_mode"); }
void BM_SyncCallHttp(benchmark::State& s) { invoke_kept_alive(s, shell::Transport::Tcp, "is_lightweight_mode"); }
void BM_AsyncCallUnixSocket(benchmark::State& s) { invoke_kept_alive(s, shell::Transport::Unix, "get_init_error"); }
void BM_AsyncCallHttp(benchmark::State& s) { invoke_kept_alive(s, shell::Transport::Tcp, "get_init_error"); }

// The client is created and destroyed inside each iteration, so connecting and tearing down are
// both part of the measured time.
void new_connection_each(benchmark::State& state, shell::Transport transport) {
  for (auto _ : state) {
    auto client = shell::IpcClient::connect(g_running->paths, transport);
    // std::unexpected converts to the result type of invoke, which gives both arms one type and
    // lets the check below catch a failed connect and a failed call alike.
    auto answer = client ? client->invoke("is_lightweight_mode", "{}") : std::unexpected(client.error());
    if (!answer || !answer->ok) state.SkipWithError("call failed");
  }
}
void BM_SyncCallNewConnectionUnixSocket(benchmark::State& s) { new_connection_each(s, shell::Transport::Unix); }
void BM_SyncCallNewConnectionHttp(benchmark::State& s) { new_connection_each(s, shell::Transport::Tcp); }

// The dispatcher alone: name match, no arguments, the answer written.
void BM_DispatcherOnly(benchmark::State& state) {
  // Supplies an executor only. No thread runs this context, so the time covers just the work done
  // inside invoke itself.
  boost::asio::io_context io;
  commands::ManagedStates states;
  commands::Dispatcher dispatcher(g_running->registry, states, io.get_executor());
  for (auto _ : state) {
    std::string out;
    commands::Invocation call;
    call.command = "is_lightweight_mode";
    call.payload = commands::Payload::json(boost::json::object{});
    // The callback writes to this iteration's out by reference, so it must not run after the
    // iteration ends. call.command is set first because the reply is built from it.
    call.reply = commands::Reply(call.command, [&](bool, std::string json) { out = std::move(json); });
    dispatcher.invoke(std::move(call));
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_SyncCallUnixSocket);
BENCHMARK(BM_SyncCallHttp);
BENCHMARK(BM_AsyncCallUnixSocket);
BENCHMARK(BM_AsyncCallHttp);
BENCHMARK(BM_SyncCallNewConnectionUnixSocket);
BENCHMARK(BM_SyncCallNewConnectionHttp);
BENCHMARK(BM_DispatcherOnly);

}  // namespace

int main(int argc, char** argv) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/velmora-bench-XXXXXX";
  Running running;
  running.dir = ::mkdtemp(tmpl);
  std::filesystem::create_directories(running.dir / "run");
  std::filesystem::permissions(running.dir / "run", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", (running.dir / "run").c_str(), 1);
  auto paths = shell::runtime_paths(running.dir / "home", true);
  if (!paths) return 1;
  running.paths = *paths;
  (void)commands::register_built_commands(running.registry);
  running.host = shell::Host::create(shell::HostOptions{running.paths}, running.registry);
  // Binding happens before the loop thread exists, so this early return leaves no thread to join.
  if (!running.host->bind()) return 1;
  running.host->start_serving();
  running.loop = std::thread([&] { running.host->run_event_loop(); });
  g_running = &running;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The order matters: join waits for run_event_loop to return, so the exit request comes first.
  // The host is then shut down and released before its directory is deleted.
  running.host->request_exit(0);
  running.loop.join();
  running.host->shutdown();
  running.host.reset();
  std::filesystem::remove_all(running.dir);
  return 0;
}
