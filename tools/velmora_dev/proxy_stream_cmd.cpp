// velmora-dev proxy stream DIRECTION [--chunk N] [--fail-at K] [--request FILE] [FILE]
//
// Feeds a recorded upstream event stream (FILE, or standard input) to the
// converter of DIRECTION in N-byte chunks (default 4096), optionally
// failing the read at byte K, and prints the client's frames exactly as
// the proxy would send them. The converters that write for Codex take the
// tools declared by the Codex request in --request (none without it).

#include <charconv>
#include <iostream>

#include "json/reader.hpp"
#include "proxy/streaming/driver.hpp"
#include "proxy/streaming/directions.hpp"
#include "velmora_dev/commands.hpp"

namespace velmora::dev {

namespace {

// The usage, with the directions the proxy has.
int stream_usage() {
  std::string text =
      "usage: velmora-dev proxy stream DIRECTION [--chunk N] [--fail-at K] [--request FILE] [FILE]\n  directions:";
  for (const auto& d : proxy::streaming::stream_directions()) text.append(" ").append(d.name);
  text.append(
      "\n  --chunk N    feed the upstream body in chunks of N bytes (default 4096)"
      "\n  --fail-at K  fail the read after the first K bytes"
      "\n  --request FILE  the Codex request whose tools the Codex-side converters read");
  return usage_error(text);
}

// The text read errors carry, as a connection reset reports it.
constexpr std::string_view kReadErrorText = "connection reset by peer";

std::optional<std::size_t> parse_size(std::string_view text) {
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

int proxy_stream_command(Args args) {
  const proxy::streaming::StreamDirection* direction = nullptr;
  std::size_t chunk = 4096;
  std::optional<std::size_t> fail_at;
  std::optional<std::string_view> file;
  std::optional<std::string_view> request_file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--chunk" || a == "--fail-at") {
      if (i + 1 == args.size()) return stream_usage();
      auto n = parse_size(args[++i]);
      if (!n || (a == "--chunk" && *n == 0)) return stream_usage();
      (a == "--chunk" ? chunk : fail_at.emplace()) = *n;
    } else if (a == "--request") {
      if (i + 1 == args.size()) return stream_usage();
      request_file = args[++i];
    } else if (!direction) {
      direction = proxy::streaming::find_stream_direction(a);
      if (!direction) return stream_usage();
    } else if (!file) {
      file = a;
    } else {
      return stream_usage();
    }
  }
  if (!direction) return stream_usage();
  proxy::CodexToolIndex tools;
  if (request_file) {
    auto text = read_input(request_file);
    if (!text) return kExitUsage;
    auto request = json::parse(*text);
    if (!request) return usage_error("the request is not JSON: " + request.error().message);
    tools = proxy::index_request_tools(*request);
  }
  auto input = read_input(file);
  if (!input) return kExitUsage;
  for (const auto& frame :
       proxy::streaming::convert_recorded(direction->make(tools), *input, chunk, fail_at, kReadErrorText)) {
    std::cout << frame;
  }
  std::cout.flush();
  return kExitOk;
}

}  // namespace velmora::dev
