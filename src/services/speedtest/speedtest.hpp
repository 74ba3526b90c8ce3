#pragma once
// The endpoint speed test: how quickly each URL of a list answers, measured
// through the shared outbound client (so the global upstream proxy applies),
// one result per URL in the order given.

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::services {
class OutboundHttp;
}

namespace velmora::services::speedtest {

struct SpeedtestResult {
  std::string url;
  std::optional<std::uint64_t> latency;  // whole milliseconds
  std::optional<std::uint16_t> status;
  std::optional<std::string> error;
  friend bool operator==(const SpeedtestResult&, const SpeedtestResult&) = default;
};

// {"url", "latency", "status", "error"}, all four always, null for none.
boost::json::value to_json(const SpeedtestResult& result);
boost::json::value to_json(const std::vector<SpeedtestResult>& results);

// 8 seconds when absent; otherwise clamped to 2..30.
std::chrono::seconds speedtest_timeout(std::optional<std::uint64_t> timeout_secs);

// How many probes of one call run at once; the rest wait their turn.
inline constexpr std::size_t kMaxConcurrentProbes = 8;

// A warm-up GET whose outcome is dropped, then the timed GET up to its reply
// head (the body is never read).
boost::asio::awaitable<SpeedtestResult> test_endpoint_latency(OutboundHttp& http, std::string url,
                                                              std::chrono::seconds timeout);

// Never fails: a blank or unparsable entry gets its error in its own slot.
boost::asio::awaitable<std::vector<SpeedtestResult>> test_endpoints(
    OutboundHttp& http, std::vector<std::string> urls, std::optional<std::uint64_t> timeout_secs,
    std::size_t max_concurrent = kMaxConcurrentProbes);

}  // namespace velmora::services::speedtest
