// The forwarding overhead: one small Messages POST to a loopback upstream,
// sent directly with the raw client, and through the forwarding loop (the
// attempt's body preparation, header policy, breaker gate, status counters
// and detached health write). The difference is what the proxy adds.
// Then the whole Messages handler over a Chat Completions provider (the
// request context, the translation both ways, the usage row), and the
// request context alone over a failover chain. Each reports the C++ heap
// allocations per request (operator new, every thread) beside its time.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>
#include <time.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/paths.hpp"
#include "core/settings_store.hpp"
#include "json/canonical.hpp"
#include "database/dao/failover.hpp"
#include "database/dao/providers.hpp"
#include "database/dao/proxy_config.hpp"
#include "database/database.hpp"
#include "proxy/blocking.hpp"
#include "proxy/clients/http_client.hpp"
#include "proxy/failover_switch.hpp"
#include "proxy/forwarder.hpp"
#include "proxy/handlers/endpoints.hpp"
#include "proxy/provider_router.hpp"
#include "proxy/server.hpp"
#include "proxy/usage/logger.hpp"

// Every C++ heap allocation of the process, counted. Blocks above what
// Asio recycles per thread (about 1 KiB: coroutine frames among them) and
// what glibc's per-thread cache keeps are counted apart: each goes through
// the arena path. With VELMORA_BENCH_LARGE_SITES set, where each such
// allocation comes from is recorded and printed at the end (addresses
// relative to the executable, for addr2line); VELMORA_BENCH_SITES_OVER
// sets another size from which on sites are recorded (0: every one).
namespace {
constexpr std::size_t kRecycledLimit = 1020;
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_large_allocations{0};

struct LargeSite {
  std::size_t size = 0;
  void* frames[6] = {};
  std::uint64_t count = 0;
};
constexpr std::size_t kMaxSites = 8192;
std::mutex g_sites_mutex;
LargeSite g_sites[kMaxSites];
std::size_t g_site_count = 0;
const bool g_trace_sites = std::getenv("VELMORA_BENCH_LARGE_SITES") != nullptr;
const std::size_t g_sites_over = [] {
  const char* text = std::getenv("VELMORA_BENCH_SITES_OVER");
  return text ? std::strtoul(text, nullptr, 10) : kRecycledLimit;
}();
thread_local bool t_in_trace = false;

void record_large_site(std::size_t size) {
  if (t_in_trace) return;
  t_in_trace = true;
  void* stack[8];
  const int depth = ::backtrace(stack, 8);
  LargeSite site;
  site.size = size;
  // Past this function and operator new: the caller, then its callers.
  for (int i = 2; i < depth && i - 2 < 6; ++i) site.frames[i - 2] = stack[i];
  {
    std::lock_guard lock(g_sites_mutex);
    std::size_t i = 0;
    for (; i < g_site_count; ++i) {
      if (g_sites[i].size == size && std::equal(std::begin(site.frames), std::end(site.frames), g_sites[i].frames)) break;
    }
    if (i == g_site_count && g_site_count < kMaxSites) g_sites[g_site_count++] = site;
    if (i < g_site_count) ++g_sites[i].count;
  }
  t_in_trace = false;
}

void print_large_sites() {
  std::lock_guard lock(g_sites_mutex);
  for (std::size_t i = 0; i < g_site_count; ++i) {
    const auto& site = g_sites[i];
    std::fprintf(stderr, "large %zu bytes x%llu:", site.size, static_cast<unsigned long long>(site.count));
    for (void* frame : site.frames) {
      Dl_info info{};
      if (frame && ::dladdr(frame, &info) && info.dli_fbase) {
        std::fprintf(stderr, " %#lx", static_cast<unsigned long>(static_cast<char*>(frame) - static_cast<char*>(info.dli_fbase)));
      }
    }
    std::fprintf(stderr, "\n");
  }
}
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (size > kRecycledLimit) g_large_allocations.fetch_add(1, std::memory_order_relaxed);
  if (g_trace_sites && size > g_sites_over) record_large_site(size);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }

// Asio takes its blocks (coroutine frames, operation states) from
// aligned_alloc, past operator new: counted here, apart.
namespace {
std::atomic<std::uint64_t> g_aligned_allocations{0};
std::atomic<std::uint64_t> g_large_aligned_allocations{0};
}  // namespace

extern "C" void* aligned_alloc(std::size_t align, std::size_t size) noexcept {
  g_aligned_allocations.fetch_add(1, std::memory_order_relaxed);
  if (size > kRecycledLimit + 1) g_large_aligned_allocations.fetch_add(1, std::memory_order_relaxed);
  if (g_trace_sites && size > g_sites_over) record_large_site(size);
  return ::memalign(align, size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace velmora;

const std::string kReplyBody = R"({"id":"msg_1","type":"message","content":[{"type":"text","text":"hi"}]})";

const std::string kChatReplyBody =
    R"({"id":"chatcmpl-1","object":"chat.completion","created":1,"model":"gpt-5.6","choices":[{"index":0,"message":{"role":"assistant","content":"hi"},"finish_reason":"stop"}],"usage":{"prompt_tokens":11,"completion_tokens":7,"total_tokens":18}})";

// CPU time of the whole process (every thread), in microseconds.
double process_cpu_us() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// What one iteration cost since a start: heap allocations and, as the
// work runs on other threads than the timed one, the process's CPU time.
struct Costs {
  std::uint64_t allocations = g_allocations.load(std::memory_order_relaxed);
  std::uint64_t large_allocations = g_large_allocations.load(std::memory_order_relaxed);
  std::uint64_t aligned_allocations = g_aligned_allocations.load(std::memory_order_relaxed);
  std::uint64_t large_aligned_allocations = g_large_aligned_allocations.load(std::memory_order_relaxed);
  double cpu_us = process_cpu_us();

  void report(benchmark::State& state) const {
    const auto n = static_cast<double>(state.iterations());
    state.counters["allocs"] = static_cast<double>(g_allocations.load(std::memory_order_relaxed) - allocations) / n;
    state.counters["allocs_over_1k"] =
        static_cast<double>(g_large_allocations.load(std::memory_order_relaxed) - large_allocations) / n;
    state.counters["asio_allocs"] =
        static_cast<double>(g_aligned_allocations.load(std::memory_order_relaxed) - aligned_allocations) / n;
    state.counters["asio_allocs_over_1k"] =
        static_cast<double>(g_large_aligned_allocations.load(std::memory_order_relaxed) - large_aligned_allocations) / n;
    state.counters["process_cpu_us"] = (process_cpu_us() - cpu_us) / n;
  }
};

// Answers every request with the same small JSON. By default it closes the
// connection after each reply; a kept upstream keeps it for the next
// request, as a provider does (each connection served on its own thread).
enum class UpstreamConnections { Close, Kept };

class Upstream {
 public:
  explicit Upstream(std::string reply_body = kReplyBody, UpstreamConnections mode = UpstreamConnections::Close)
      : kept_(mode == UpstreamConnections::Kept),
        reply_(std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n") +
               (kept_ ? "" : "Connection: close\r\n") + "Content-Length: " + std::to_string(reply_body.size()) +
               "\r\n\r\n" + reply_body) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 128);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Upstream() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    {
      std::lock_guard lock(mutex_);
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
    }
    for (auto& t : connections_) t.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    const std::string& reply = reply_;
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      if (!kept_) {
        if (read_request(c)) (void)::write(c, reply.data(), reply.size());
        ::close(c);
        continue;
      }
      std::lock_guard lock(mutex_);
      open_.push_back(c);
      connections_.emplace_back([this, c] {
        while (read_request(c)) {
          if (::write(c, reply_.data(), reply_.size()) < 0) break;
        }
        std::lock_guard lock(mutex_);
        std::erase(open_, c);
        ::close(c);
      });
    }
  }

  // One whole request (head and Content-Length body); false at the end of
  // the connection.
  static bool read_request(int c) {
    std::string in;
    char buf[8192];
    std::size_t need = std::string::npos;
    while (true) {
      auto n = ::read(c, buf, sizeof buf);
      if (n <= 0) return false;
      in.append(buf, static_cast<std::size_t>(n));
      auto head = in.find("\r\n\r\n");
      if (head == std::string::npos) continue;
      if (need == std::string::npos) {
        auto cl = in.find("ontent-Length: ");
        if (cl == std::string::npos) cl = in.find("ontent-length: ");
        need = head + 4 + (cl == std::string::npos ? 0 : std::strtoul(in.c_str() + cl + 15, nullptr, 10));
      }
      if (in.size() >= need) return true;
    }
  }

  bool kept_;
  std::string reply_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> connections_;
};

boost::json::value request_body() {
  boost::json::array messages;
  for (int i = 0; i < 8; ++i) {
    messages.push_back(boost::json::object{{"role", i % 2 ? "assistant" : "user"},
                                           {"content", std::string(400, 'x')}});
  }
  return boost::json::object{{"model", "claude-sonnet-4"}, {"max_tokens", 1024}, {"messages", std::move(messages)}};
}

// The header lines a coding tool's SDK sends with each request.
proxy::ForwardRequestItems items() {
  proxy::ForwardRequestItems out;
  out.endpoint = "/v1/messages";
  for (auto [n, v] : {std::pair{"Accept", "application/json"},
                      std::pair{"Content-Type", "application/json"},
                      std::pair{"User-Agent", "claude-cli/2.0.14 (external, cli)"},
                      std::pair{"X-Api-Key", "LPDAW_BWBUQZN"},
                      std::pair{"anthropic-version", "2023-06-01"},
                      std::pair{"anthropic-beta", "claude-code-20250219,interleaved-thinking-2025-05-14"},
                      std::pair{"anthropic-dangerous-direct-browser-access", "true"},
                      std::pair{"x-app", "cli"},
                      std::pair{"X-Stainless-Arch", "x64"},
                      std::pair{"X-Stainless-Lang", "js"},
                      std::pair{"X-Stainless-OS", "Linux"},
                      std::pair{"X-Stainless-Package-Version", "0.60.0"},
                      std::pair{"X-Stainless-Retry-Count", "0"},
                      std::pair{"X-Stainless-Runtime", "node"},
                      std::pair{"X-Stainless-Runtime-Version", "v22.12.0"},
                      std::pair{"X-Stainless-Timeout", "600"},
                      std::pair{"accept-encoding", "gzip, deflate, br, zstd"}}) {
    out.headers.append(n, v);
  }
  proxy::OriginalHeaderCases cases;
  for (const auto& e : out.headers.entries()) {
    std::string lower(e.name);
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    cases.emplace_back(lower, std::string(e.name));
  }
  out.extensions.original_header_cases = cases;
  return out;
}

template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> op) {
  auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
    co_return std::optional<T>(co_await std::move(inner));
  };
  auto future = boost::asio::co_spawn(io, wrapped(std::move(op)), boost::asio::use_future);
  io.restart();
  io.run();
  return std::move(*future.get());
}

void BM_Direct(benchmark::State& state) {
  Upstream upstream;
  proxy::HyperClient client;
  boost::asio::io_context io;
  const std::string url = "http://127.0.0.1:" + std::to_string(upstream.port()) + "/v1/messages";
  const auto body = json::canonical_json_text(request_body());
  auto request = items();
  for (auto _ : state) {
    proxy::HeaderMap headers = request.headers;
    headers.insert("x-api-key", "sk-bench");
    headers.insert("host", "127.0.0.1:" + std::to_string(upstream.port()));
    auto reply = run(io, client.send("POST", url, headers, request.extensions, body, std::chrono::seconds(10), std::nullopt));
    if (!reply) state.SkipWithError("request failed");
    auto read = run(io, proxy::read_response_body(std::move(*reply)));
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_Direct)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The direct request on the same harness as the forwarder (the loop on its
// own thread, the caller waiting on a future), so the two differ only by
// what the forwarding adds.
void BM_DirectOnLoopThread(benchmark::State& state) {
  Upstream upstream;
  proxy::HyperClient client;
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread loop([&] { io.run(); });
  const std::string url = "http://127.0.0.1:" + std::to_string(upstream.port()) + "/v1/messages";
  const auto body = json::canonical_json_text(request_body());
  const auto request = items();
  auto one = [&]() -> boost::asio::awaitable<bool> {
    proxy::HeaderMap headers = request.headers;
    headers.insert("x-api-key", "sk-bench");
    headers.insert("host", "127.0.0.1:" + std::to_string(upstream.port()));
    auto reply = co_await client.send("POST", url, headers, request.extensions, body, std::chrono::seconds(10), std::nullopt);
    if (!reply) co_return false;
    auto read = co_await proxy::read_response_body(std::move(*reply));
    co_return read.has_value();
  };
  for (auto _ : state) {
    if (!boost::asio::co_spawn(io, one(), boost::asio::use_future).get()) state.SkipWithError("request failed");
  }
  work.reset();
  loop.join();
}
BENCHMARK(BM_DirectOnLoopThread)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ThroughForwarder(benchmark::State& state) {
  Upstream upstream;
  char pattern[] = "/tmp/velmora-bench-forward.XXXXXX";
  std::filesystem::path dir = ::mkdtemp(pattern);
  core::set_app_config_dir_override(dir);
  auto db = database::Database::init();
  if (!db) {
    state.SkipWithError("database");
    return;
  }
  records::Provider provider;
  provider.id = "p";
  provider.name = "P";
  provider.settings_config = boost::json::object{
      {"env", boost::json::object{{"ANTHROPIC_BASE_URL", "http://127.0.0.1:" + std::to_string(upstream.port())},
                                  {"ANTHROPIC_API_KEY", "sk-bench"}}}};
  // Stored, as in the program: the health row of each result refers to it.
  if (!database::ProviderStore{**db}.save_provider("claude", provider)) {
    state.SkipWithError("provider");
    return;
  }
  proxy::RequestForwarder f;
  f.current_provider_id = "p";
  f.session_id = "s";
  f.provider_router = std::make_shared<proxy::ProviderRouter>(*db);
  f.status = std::make_shared<proxy::Guarded<proxy::ProxyStatus>>();
  f.current_providers = std::make_shared<proxy::Guarded<proxy::ServingProviders>>();
  f.failover_manager = std::make_shared<proxy::FailoverSwitchManager>(*db);
  f.http_clients = std::make_shared<proxy::HttpClientHub>();
  (void)f.http_clients->init_http_client(std::nullopt);
  f.hyper_client = std::make_shared<const proxy::HyperClient>();
  f.blocking = std::make_shared<proxy::BlockingPool>();
  // The event loop runs on its own thread, as in the server: the client's
  // wait ends with its reply, while the detached health write goes on.
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread loop([&] { io.run(); });
  const auto body = request_body();
  const auto request = items();
  const std::vector<proxy::SharedProvider> chain{std::make_shared<const records::Provider>(provider)};
  auto one = [&]() -> boost::asio::awaitable<bool> {
    auto outcome = co_await proxy::forward_request(f, records::AppType::Claude, request, body, chain);
    if (!outcome) co_return false;
    auto read = co_await proxy::read_response_body(std::move(outcome->response.response));
    co_return read.has_value();
  };
  const auto started = std::chrono::steady_clock::now();
  const Costs costs;
  for (auto _ : state) {
    if (!boost::asio::co_spawn(io, one(), boost::asio::use_future).get()) state.SkipWithError("forwarding failed");
  }
  work.reset();
  loop.join();
  // The bookkeeping the client did not wait for (the health row of each
  // success) still has to be written: what a steady request stream costs
  // is the time until that is done too.
  f.blocking.reset();
  const std::chrono::duration<double, std::micro> total = std::chrono::steady_clock::now() - started;
  state.counters["with_bookkeeping_us"] = total.count() / static_cast<double>(state.iterations());
  costs.report(state);
  core::set_app_config_dir_override(std::nullopt);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ThroughForwarder)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A scratch data directory with its database, removed at the end.
class ScratchData {
 public:
  ScratchData() {
    char pattern[] = "/tmp/velmora-bench-forward.XXXXXX";
    dir_ = ::mkdtemp(pattern);
    core::set_app_config_dir_override(dir_);
    if (auto opened = database::Database::init()) db = *opened;
  }
  ~ScratchData() {
    core::set_app_config_dir_override(std::nullopt);
    std::filesystem::remove_all(dir_);
  }
  std::shared_ptr<database::Database> db;

 private:
  std::filesystem::path dir_;
};

records::Provider bench_provider(std::string id, std::uint16_t port, std::string_view api_format) {
  records::Provider provider;
  provider.id = id;
  provider.name = "Provider " + id;
  provider.notes = std::string(200, 'n');
  boost::json::object settings{
      {"env", boost::json::object{{"ANTHROPIC_BASE_URL", "http://127.0.0.1:" + std::to_string(port)},
                                  {"ANTHROPIC_API_KEY", "sk-bench"},
                                  {"ANTHROPIC_MODEL", "gpt-5.6"}}}};
  if (!api_format.empty()) settings["api_format"] = api_format;
  provider.settings_config = std::move(settings);
  return provider;
}

// A Chat Completions upstream; a scratch database whose current Claude
// provider points at it, in the database and in the settings, as after a
// switch (the serving provider is the current one, so no failover switch
// follows); and an event loop on its own thread. `ready` is false (the
// bench skipped) when the provider cannot be set.
struct ChatProviderRig {
  ChatProviderRig(benchmark::State& state, UpstreamConnections connections)
      : upstream(kChatReplyBody, connections), ready(use_provider(state)) {
    if (ready) loop = std::thread([this] { io.run(); });
  }
  ~ChatProviderRig() {
    if (!ready) return;
    (void)core::set_settings_current_provider(records::AppType::Claude, std::nullopt);
    work.reset();
    loop.join();
  }

  Upstream upstream;
  ScratchData data;
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
  bool ready;
  std::thread loop;

 private:
  bool use_provider(benchmark::State& state) {
    if (!data.db) {
      state.SkipWithError("database");
      return false;
    }
    database::ProviderStore store(*data.db);
    if (!store.save_provider("claude", bench_provider("p", upstream.port(), "openai_chat")) ||
        !store.set_current_provider("claude", "p") ||
        !core::set_settings_current_provider(records::AppType::Claude, "p")) {
      state.SkipWithError("provider");
      return false;
    }
    return true;
  }
};

// One whole Messages request through the handler to a Chat Completions
// provider and its reply converted back, with usage logging on: what the
// proxy's I/O thread does per request, minus the client connection.
void messages_to_chat(benchmark::State& state, UpstreamConnections connections) {
  ChatProviderRig rig(state, connections);
  if (!rig.ready) return;
  records::ProxyConfig config;
  config.enable_logging = true;
  {
    auto server = proxy::new_proxy_server(rig.io, config, rig.data.db);
    proxy::ProxyRequest request;
    request.message.method(boost::beast::http::verb::post);
    request.message.target("/v1/messages");
    const auto client = items();
    for (const auto& e : client.headers.entries()) request.message.insert(e.name, e.value);
    request.message.body() = json::canonical_json_text(request_body());
    request.message.prepare_payload();
    request.header_cases = proxy::header_cases_of(request.message);
    auto one = [&](proxy::ProxyRequest copy) -> boost::asio::awaitable<bool> {
      auto reply = co_await proxy::handlers::handle_claude_messages_route(server->state(), std::move(copy));
      co_return reply && reply->status == 200 && !reply->body.empty();
    };
    const Costs costs;
    for (auto _ : state) {
      if (!boost::asio::co_spawn(rig.io, one(request), boost::asio::use_future).get())
        state.SkipWithError("request failed");
    }
    costs.report(state);
    server->state().request_log->flush();
  }
}
void BM_MessagesToChat(benchmark::State& state) { messages_to_chat(state, UpstreamConnections::Close); }
BENCHMARK(BM_MessagesToChat)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same over a kept upstream connection, as against a real provider:
// no connect per request, the pool's reuse instead.
void BM_MessagesToChatKept(benchmark::State& state) { messages_to_chat(state, UpstreamConnections::Kept); }
BENCHMARK(BM_MessagesToChatKept)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same request as a client sends it: over a kept connection to the
// running server (its read, routing, handler and reply writing), the
// upstream connection kept too. The client is a plain blocking socket on
// the timing thread.
void BM_MessagesToChatThroughServer(benchmark::State& state) {
  ChatProviderRig rig(state, UpstreamConnections::Kept);
  if (!rig.ready) return;
  records::ProxyConfig config;
  config.enable_logging = true;
  config.listen_address = "127.0.0.1";
  config.listen_port = 0;
  {
    auto server = proxy::new_proxy_server(rig.io, config, rig.data.db, {}, proxy::handlers::endpoint_route_handlers());
    auto started = boost::asio::co_spawn(rig.io, proxy::start_proxy_server_core(*server), boost::asio::use_future).get();
    if (!started) {
      state.SkipWithError("server");
    } else {
      const std::string body = json::canonical_json_text(request_body());
      std::string head = "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(started->port) + "\r\n";
      const auto client = items();
      for (const auto& e : client.headers.entries()) head.append(e.name).append(": ").append(e.value).append("\r\n");
      const std::string request = head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(started->port);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) state.SkipWithError("connect");
      std::string in;
      char buf[16384];
      const Costs costs;
      for (auto _ : state) {
        if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
          state.SkipWithError("write");
          break;
        }
        // One whole reply: its head, then Content-Length bytes.
        in.clear();
        std::size_t need = std::string::npos;
        while (need == std::string::npos || in.size() < need) {
          auto n = ::read(fd, buf, sizeof buf);
          if (n <= 0) break;
          in.append(buf, static_cast<std::size_t>(n));
          auto end = in.find("\r\n\r\n");
          if (need == std::string::npos && end != std::string::npos) {
            auto cl = in.find("Content-Length: ");
            need = end + 4 + (cl == std::string::npos ? 0 : std::strtoul(in.c_str() + cl + 16, nullptr, 10));
          }
        }
        if (!in.starts_with("HTTP/1.1 200")) {
          state.SkipWithError("reply");
          break;
        }
      }
      costs.report(state);
      ::close(fd);
      (void)boost::asio::co_spawn(rig.io, proxy::stop_proxy_server_core(*server), boost::asio::use_future).get();
    }
    server->state().request_log->flush();
  }
}
BENCHMARK(BM_MessagesToChatThroughServer)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The request context alone (settings, session, the chain of three queued
// providers) from the in-memory snapshot: no database read, no network.
void BM_RequestContext(benchmark::State& state) {
  ScratchData data;
  if (!data.db) {
    state.SkipWithError("database");
    return;
  }
  database::ProviderStore store(*data.db);
  for (const char* id : {"a", "b", "c"}) {
    if (!store.save_provider("claude", bench_provider(id, 1, "")) ||
        !database::FailoverStore(*data.db).add_to_failover_queue("claude", id)) {
      state.SkipWithError("provider");
      return;
    }
  }
  auto config = database::ProxyConfigStore(*data.db).get_app_proxy_config("claude");
  if (!config) {
    state.SkipWithError("settings");
    return;
  }
  config->auto_failover_enabled = true;
  (void)database::ProxyConfigStore(*data.db).update_app_proxy_config(*config);
  proxy::ProxyServerState server_state;
  server_state.db = data.db;
  server_state.provider_router = std::make_shared<proxy::ProviderRouter>(data.db);
  const auto body = request_body();
  const auto headers = items().headers;
  const Costs costs;
  for (auto _ : state) {
    auto context = proxy::new_request_context(server_state, body, headers, records::AppType::Claude, "Claude", "claude");
    if (!context || context->providers.size() != 3) state.SkipWithError("context");
    benchmark::DoNotOptimize(context);
  }
  costs.report(state);
}
BENCHMARK(BM_RequestContext)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_trace_sites) print_large_sites();
  return 0;
}
