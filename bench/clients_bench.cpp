// The two upstream clients against nginx on loopback, beside curl's own
// command line in the same run: requests per second and the median
// latency of one small POST with its reply read whole.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "proxy/clients/curl_client.hpp"
#include "proxy/clients/http_client.hpp"
#include "proxy/clients/hyper_client.hpp"

// Measures four ways of sending the same small POST to a local nginx, one request at a time. The
// three client benchmarks each hand run_requests a callable that makes a fresh coroutine for one
// request; run_requests drives it to completion on its own io_context and times it. The curl
// benchmark instead starts a process for each batch and parses the times it prints. All four share
// one nginx, started on first use, and must find it ready before they measure. They end in report,
// which turns the wall time and the samples into the two counters.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Must hold no single quote: the curl benchmark pastes it between single quotes in a shell
// command.
const std::string kBody = R"({"model":"claude-x","max_tokens":16,"messages":[{"role":"user","content":"hi"}]})";

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays zero in the bind, so the kernel picks an unused one and getsockname reads it
  // back. The socket is closed before returning so that nginx can bind the same number.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// nginx in the foreground, one worker, on a free loopback port, answering
// every POST with a small JSON body.
class Nginx {
 public:
  // Each early return leaves ready_ false, which the benchmarks turn into a skip with a message
  // instead of a run.
  Nginx() {
    char pattern[] = "/tmp/velmora-bench-nginx.XXXXXX";
    if (!::mkdtemp(pattern)) return;
    dir_ = pattern;
    port_ = free_port();
    // With no daemon and no master process, the spawned process is the server itself, so pid_ is
    // the one to signal and wait for. The pid, log and temporary paths all point into the scratch
    // directory, so removing it cleans up everything.
    std::ofstream(dir_ / "nginx.conf")
        << "daemon off; master_process off; worker_processes 1; pid " << (dir_ / "nginx.pid").string() << ";\n"
        << "error_log " << (dir_ / "error.log").string() << " crit;\n"
        << "events { worker_connections 1024; }\n"
        << "http { access_log off; keepalive_requests 1000000;\n"
        << "  client_body_temp_path " << dir_.string() << "; proxy_temp_path " << dir_.string() << ";\n"
        << "  fastcgi_temp_path " << dir_.string() << "; uwsgi_temp_path " << dir_.string() << ";\n"
        << "  scgi_temp_path " << dir_.string() << ";\n"
        << "  server { listen 127.0.0.1:" << port_ << ";\n"
        << "    location / { default_type application/json; return 200 '{\"id\":\"msg_1\",\"type\":\"message\"}'; } } }\n";
    std::string conf = (dir_ / "nginx.conf").string();
    std::string prefix = dir_.string() + "/";
    std::string errors = (dir_ / "error.log").string();
    // The argv pointers refer into these strings, so the vector must stay alive and unchanged
    // until the spawn returns. The -e option sets the error log for the time before the
    // configuration is read.
    std::vector<std::string> args = {"nginx", "-e", errors, "-p", prefix, "-c", conf};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "nginx", nullptr, nullptr, argv.data(), environ) != 0) return;
    pid_ = pid;
    // The spawn returns before nginx listens, so probe until a connection succeeds: up to 100
    // tries with 20 ms pauses, about two seconds.
    for (int i = 0; i < 100; ++i) {
      if (accepts(port_)) {
        ready_ = true;
        return;
      }
      ::usleep(20 * 1000);
    }
  }
  ~Nginx() {
    // The guard matters because kill treats -1 and 0 as groups of processes, not one. Waiting
    // after the signal reaps the child and ensures it has stopped using the directory before that
    // is removed.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  bool ready() const { return ready_; }
  std::string url(const std::string& path = "/v1/messages") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  fs::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

Nginx& nginx() {
  // Built on the first call and destroyed at program exit, so the repeated calls the library makes
  // to each benchmark function reuse one server.
  static Nginx server;
  return server;
}

double median_us(std::vector<double> samples) {
  if (samples.empty()) return 0;
  // Only the middle element has to land in its sorted place, so a full sort is not needed. The
  // vector is taken by value because this reorders it. For an even count it gives the upper
  // middle: 10, 20, 30, 40 yields index 2, so 30.
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

// Requests per second of wall time (the clients wait on the network, so
// CPU time would flatter them) and the median latency.
void report(benchmark::State& state, double requests, Clock::duration wall, std::vector<double> latencies) {
  state.counters["req/s"] = requests / std::chrono::duration<double>(wall).count();
  state.counters["p50_us"] = median_us(std::move(latencies));
}

template <class Op>
void run_requests(benchmark::State& state, Op op) {
  if (!nginx().ready()) {
    state.SkipWithError("nginx did not start (scripts/install-deps --bench installs it)");
    return;
  }
  boost::asio::io_context io;
  std::vector<double> latencies;
  auto started = Clock::now();
  for (auto _ : state) {
    auto start = Clock::now();
    auto future = boost::asio::co_spawn(io, op(), boost::asio::use_future);
    // run() leaves the context stopped once it is out of work, so without restart the next
    // iteration's run() would return at once and the get() below would block forever.
    io.restart();
    io.run();
    if (!future.get()) {
      state.SkipWithError("request failed");
      return;
    }
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  // Read before the call because the order in which arguments are evaluated is unspecified, and
  // the vector may already be moved from.
  const auto count = static_cast<double>(latencies.size());
  report(state, count, Clock::now() - started, std::move(latencies));
}

void BM_RawClient(benchmark::State& state) {
  velmora::proxy::HyperClient client;
  const std::string url = nginx().url();
  run_requests(state, [&]() -> boost::asio::awaitable<bool> {
    velmora::proxy::HeaderMap headers;
    headers.append("content-type", "application/json");
    headers.append("x-api-key", "sk-bench");
    headers.append("anthropic-version", "2023-06-01");
    headers.append("host", url.substr(7, url.find('/', 7) - 7));
    velmora::proxy::RequestExtensions ext;
    ext.original_header_cases = velmora::proxy::OriginalHeaderCases{
        {"content-type", "Content-Type"}, {"x-api-key", "X-Api-Key"}, {"anthropic-version", "anthropic-version"}};
    auto reply = co_await client.send("POST", url, std::move(headers), ext, kBody, std::chrono::seconds(30), std::nullopt);
    if (!reply || reply->status() != 200) co_return false;
    auto body = co_await velmora::proxy::read_response_body(std::move(*reply));
    co_return body.has_value();
  });
}

// The Messages POST every client case sends.
velmora::proxy::HttpRequest messages_post(const std::string& url) {
  velmora::proxy::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.append("content-type", "application/json");
  request.headers.append("x-api-key", "sk-bench");
  request.headers.append("anthropic-version", "2023-06-01");
  request.body = kBody;
  return request;
}

void BM_PooledClient(benchmark::State& state) {
  // Hub and client live outside the timed loop, so their construction is not measured and
  // successive requests go through the same client.
  velmora::proxy::HttpClientHub hub;
  auto client = hub.build_http_client(std::nullopt);
  const std::string url = nginx().url();
  run_requests(state, [&]() -> boost::asio::awaitable<bool> {
    // Built anew for each iteration, since send takes the request by move; the cost of building it
    // counts towards the latency.
    velmora::proxy::HttpRequest request = messages_post(url);
    auto reply = co_await client->send(std::move(request));
    if (!reply || reply->status != 200) co_return false;
    auto body = co_await velmora::proxy::read_all(*reply->body);
    co_return body.has_value();
  });
}

// The shared client's libcurl road on its own (what plain-http requests
// took before they went over kept connections on the caller's thread).
void BM_PooledClientLibcurl(benchmark::State& state) {
  auto curl = velmora::proxy::detail::make_curl_client(velmora::proxy::HttpClientSettings{},
                                                       velmora::proxy::detail::CurlProxy{});
  const std::string url = nginx().url();
  run_requests(state, [&]() -> boost::asio::awaitable<bool> {
    velmora::proxy::HttpRequest request = messages_post(url);
    auto reply = co_await velmora::proxy::detail::curl_send(curl, std::move(request));
    if (!reply || reply->status != 200) co_return false;
    auto body = co_await velmora::proxy::read_all(*reply->body);
    co_return body.has_value();
  });
}

// curl's command line: one process sends a batch of requests over one
// kept-alive connection; its own per-request total times give the median.
void BM_CurlCommandLine(benchmark::State& state) {
  if (!nginx().ready()) {
    state.SkipWithError("nginx did not start (scripts/install-deps --bench installs it)");
    return;
  }
  constexpr int kBatch = 200;
  std::string command = "curl";
  for (int i = 0; i < kBatch; ++i) {
    // --next starts a transfer afresh: every option is given again.
    command += " -s -o /dev/null -w '%{time_total}\\n' -X POST -H 'Content-Type: application/json' -H 'x-api-key: sk-bench' "
               "-H 'anthropic-version: 2023-06-01' --data-binary '" + kBody + "' '" + nginx().url() + "'";
    // Goes between transfers, not after the last: 200 requests take 199 separators.
    if (i + 1 < kBatch) command += " --next";
  }
  std::vector<double> latencies;
  std::size_t requests = 0;
  auto started = Clock::now();
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
      state.SkipWithError("curl did not run");
      return;
    }
    char line[64];
    while (std::fgets(line, sizeof line, pipe)) {
      // Each output line is one transfer's total in seconds, so 0.00025 becomes 250 microseconds.
      latencies.push_back(std::atof(line) * 1e6);
      ++requests;
    }
    ::pclose(pipe);
  }
  // The wall time includes starting the shell and curl for each batch, so req/s carries that cost
  // while the median, taken from curl's own figures, does not.
  report(state, static_cast<double>(requests), Clock::now() - started, std::move(latencies));
}

BENCHMARK(BM_RawClient)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_PooledClient)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_PooledClientLibcurl)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
// One iteration here is a batch of 200 requests, so the time column is per batch, in milliseconds;
// compare the counters with the other benchmarks, not that column.
BENCHMARK(BM_CurlCommandLine)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
