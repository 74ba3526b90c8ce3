/*
 * Measures how fast a list of URLs answers, with a bounded number of probes in flight.
 * test_endpoints writes errors for blank and unparsable entries straight into the result slots and
 * queues the others in a shared Batch. A few probe_worker coroutines draw from that batch and
 * store what test_endpoint_latency reports at the entry's original position. The slots belong to
 * the waiting coroutine, so it must not return before the workers are done.
 */
#include "services/speedtest/speedtest.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <atomic>
#include <memory>

#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "services/outbound/http.hpp"
#include "services/usage_script/contract.hpp"

namespace velmora::services::speedtest {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kUrlEmpty = "URL 不能为空";
constexpr std::string_view kUrlInvalid = "URL 无效: {}";
constexpr std::string_view kTimedOut = "请求超时";
constexpr std::string_view kConnectFailed = "连接失败";

// Tests presence, not value: a latency of 0 ms is written as 0, and null appears only when the
// optional is empty.
boost::json::value optional_value(const auto& v) {
  if (!v) return nullptr;
  return boost::json::value(*v);
}

OutboundRequest probe_request(const std::string& url, std::chrono::seconds timeout) {
  OutboundRequest r;
  r.method = "GET";
  r.url = url;
  r.timeout = timeout;
  r.read_body = false;
  return r;
}

// What the probes of one call share: the targets, the next one to take
// and the result slots (each written by the one worker that took it).
struct Batch {
  // Position in the caller's list, then the trimmed URL; a target's own index differs from that
  // position once an earlier entry was rejected.
  std::vector<std::pair<std::size_t, std::string>> targets;
  // Not owned: points at the vector local to test_endpoints, which waits for all workers before it
  // returns.
  std::vector<SpeedtestResult>* slots = nullptr;
  std::atomic<std::size_t> next{0};
};

// Takes targets one after another until none is left; a few of these run
// at once, so the number of probes in flight stays bounded.
asio::awaitable<void> probe_worker(OutboundHttp& http, std::shared_ptr<Batch> batch, std::chrono::seconds timeout) {
  // The atomic increment hands each index out once. With 3 targets and 2 workers, 0, 1 and 2 are
  // probed, and the draws of 3 and 4 end the two loops.
  for (std::size_t i = batch->next++; i < batch->targets.size(); i = batch->next++) {
    auto [position, url] = batch->targets[i];
    auto probing = test_endpoint_latency(http, url, timeout);
    (*batch->slots)[position] = co_await std::move(probing);
  }
}

}  // namespace

boost::json::value to_json(const SpeedtestResult& result) {
  boost::json::object o;
  o["url"] = result.url;
  o["latency"] = optional_value(result.latency);
  o["status"] = optional_value(result.status);
  o["error"] = optional_value(result.error);
  return o;
}

boost::json::value to_json(const std::vector<SpeedtestResult>& results) {
  boost::json::array out;
  for (const auto& r : results) out.push_back(to_json(r));
  return out;
}

std::chrono::seconds speedtest_timeout(std::optional<std::uint64_t> timeout_secs) {
  if (!timeout_secs) return std::chrono::seconds(8);
  return std::chrono::seconds(std::clamp<std::uint64_t>(*timeout_secs, 2, 30));
}

asio::awaitable<SpeedtestResult> test_endpoint_latency(OutboundHttp& http, std::string url,
                                                       std::chrono::seconds timeout) {
  // Awaited before the clock starts, so its duration stays out of the latency. Both requests carry
  // the full timeout, so with 8 seconds a silent endpoint can hold its worker for about 16.
  auto warm_up = http.send(probe_request(url, timeout));
  auto ignored = co_await std::move(warm_up);
  (void)ignored;
  auto start = std::chrono::steady_clock::now();
  auto timed = http.send(probe_request(url, timeout));
  auto reply = co_await std::move(timed);
  SpeedtestResult result;
  result.url = std::move(url);
  // A reply counts as an answer whatever its status, which is recorded but not judged here. The
  // latency is truncated: 12.9 ms becomes 12.
  if (reply) {
    result.latency = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    result.status = reply->status;
  } else if (reply.error().kind == OutboundError::Kind::Timeout) {
    result.error = std::string(kTimedOut);
  } else if (reply.error().kind == OutboundError::Kind::Connect) {
    result.error = std::string(kConnectFailed);
  } else {
    result.error = reply.error().message;
  }
  co_return result;
}

asio::awaitable<std::vector<SpeedtestResult>> test_endpoints(OutboundHttp& http, std::vector<std::string> urls,
                                                             std::optional<std::uint64_t> timeout_secs,
                                                             std::size_t max_concurrent) {
  // Sized once up front: workers write by index through a pointer, so the vector must not be
  // replaced or resized while they run.
  std::vector<SpeedtestResult> slots(urls.size());
  if (urls.empty()) co_return slots;
  auto batch = std::make_shared<Batch>();
  batch->slots = &slots;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    std::string_view trimmed = base::trim(urls[i]);
    if (trimmed.empty()) {
      slots[i] = {urls[i], std::nullopt, std::nullopt, std::string(kUrlEmpty)};
      continue;
    }
    if (auto parsed = usage_script::parse_script_url(trimmed); !parsed) {
      slots[i] = {std::string(trimmed), std::nullopt, std::nullopt, base::msg::fill(kUrlInvalid, {parsed.error()})};
      continue;
    }
    batch->targets.emplace_back(i, std::string(trimmed));
  }
  // Also keeps the clamp below valid, whose upper bound must not be under 1.
  if (batch->targets.empty()) co_return slots;

  const auto timeout = speedtest_timeout(timeout_secs);
  auto executor = co_await asio::this_coro::executor;
  // A limit of 8 with 3 targets gives 3 workers; a limit of 0 still gives 1.
  const std::size_t workers = std::clamp<std::size_t>(max_concurrent, 1, batch->targets.size());
  using Spawned = decltype(asio::co_spawn(executor, probe_worker(http, batch, timeout), asio::deferred));
  std::vector<Spawned> running;
  running.reserve(workers);
  // Deferred operations start nothing yet; the workers run once the group is awaited.
  for (std::size_t w = 0; w < workers; ++w)
    running.push_back(asio::co_spawn(executor, probe_worker(http, batch, timeout), asio::deferred));
  auto group = asio::experimental::make_parallel_group(std::move(running));
  auto all_done = group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  auto finished = co_await std::move(all_done);
  (void)finished;
  co_return slots;
}

}  // namespace velmora::services::speedtest
