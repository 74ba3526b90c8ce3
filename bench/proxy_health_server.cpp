// The proxy server alone, for the /health benchmark (bench/proxy_health.sh):
// serves 127.0.0.1 on the given port with the given number of runtime
// threads until standard input closes.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "proxy/server.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT THREADS\n", argv[0]);
    return 2;
  }
  namespace asio = boost::asio;
  asio::io_context io;
  // Keeps run() from returning while there is nothing to do. Without it the threads could finish
  // before the first coroutine is spawned.
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  // THREADS must be at least 1: main never runs the context itself, and the blocking get() calls
  // below wait for work that only these threads do.
  for (int i = 0; i < std::atoi(argv[2]); ++i) threads.emplace_back([&] { io.run(); });

  velmora::records::ProxyConfig config;
  config.listen_address = "127.0.0.1";
  config.listen_port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  auto server = velmora::proxy::new_proxy_server(io, config, nullptr);
  auto started = asio::co_spawn(io, velmora::proxy::start_proxy_server_core(*server), asio::use_future).get();
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().to_string().c_str());
    return 1;
  }
  std::printf("listening on %u\n", started->port);
  // Output to a pipe is buffered, so the flush lets a waiting reader see the line at once.
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  (void)asio::co_spawn(io, velmora::proxy::stop_proxy_server_core(*server), asio::use_future).get();
  // The guard and context are released only after the stop coroutine has finished, since it needs
  // the running threads.
  work.reset();
  io.stop();
  for (auto& t : threads) t.join();
  return 0;
}
