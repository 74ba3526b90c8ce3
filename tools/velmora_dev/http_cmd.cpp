// velmora-dev http get|post URL [--proxy URL] [--raw] [--header "Name: value"]... [--data TEXT]
// velmora-dev http mask URL

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <iostream>

#include "base/unicode.hpp"
#include "proxy/clients/http_client.hpp"
#include "proxy/clients/hyper_client.hpp"
#include "velmora_dev/commands.hpp"

namespace velmora::dev {

namespace {

constexpr std::string_view kHttpUsage =
    "usage: velmora-dev http get|post URL [--proxy URL] [--raw] [--header \"Name: value\"]... [--data TEXT]\n"
    "       velmora-dev http mask URL";

// Filled by http_command from the command line; headers keeps the order typed and any repeats, and
// an unset proxy means no --proxy was given.
struct HttpArgs {
  std::string method;
  std::string url;
  std::optional<std::string> proxy;
  bool raw = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string data;
};

// Ends with a blank line, as an HTTP head does, and flushes so that the head shows before the
// first body piece arrives.
void print_head(std::uint16_t status, proxy::HttpVersion version, const proxy::HeaderMap& headers) {
  std::cout << proxy::http_version_text(version) << " " << status << "\n";
  for (const auto& h : headers.entries()) std::cout << h.name << ": " << h.value << "\n";
  std::cout << "\n" << std::flush;
}

// Pieces are printed as they arrive, so a stream shows as one.
boost::asio::awaitable<bool> print_body(proxy::ChunkSource& body) {
  // An empty result ends the body; otherwise the result holds either a piece or an error, hence
  // the double dereference below. Pieces printed before an error stay on standard output.
  while (auto chunk = co_await body.next()) {
    if (!*chunk) {
      std::cerr << "body: " << chunk->error() << "\n";
      co_return false;
    }
    std::cout << **chunk << std::flush;
  }
  co_return true;
}

// Takes its arguments by value so that the coroutine's own frame keeps them alive across each
// suspension. A false result becomes kExitRefused in http_command.
boost::asio::awaitable<bool> run_http(HttpArgs a) {
  proxy::HeaderMap headers;
  for (const auto& [name, value] : a.headers) headers.append(name, value);
  if (a.raw) {
    // The names as typed are the client's letter case and order.
    proxy::RequestExtensions ext;
    ext.original_header_cases.emplace();
    for (const auto& [name, value] : a.headers) {
      // Each header typed adds one pair, lowercase name first: "X-Api-Key" gives ("x-api-key",
      // "X-Api-Key").
      ext.original_header_cases->emplace_back(base::ascii_lowercase(name), name);
    }
    proxy::HyperClient client;
    auto reply = co_await client.send(a.method, a.url, headers, ext, a.data, std::chrono::seconds(600), a.proxy);
    if (!reply) {
      std::cerr << proxy::fmt_proxy_error(reply.error()) << "\n";
      co_return false;
    }
    print_head(reply->status(), reply->version(), reply->headers());
    // The reply is given up here, so its status and headers have to be printed first.
    auto body = proxy::into_client_body(std::move(*reply));
    co_return co_await print_body(*body);
  }
  proxy::HttpClientHub hub;
  // Has to succeed before get_http_client() is used below; a failure here ends the command before
  // any request is sent.
  if (auto init = hub.init_http_client(a.proxy); !init) {
    std::cerr << init.error() << "\n";
    co_return false;
  }
  proxy::HttpRequest request;
  request.method = a.method;
  request.url = a.url;
  request.headers = std::move(headers);
  request.body = a.data;
  auto reply = co_await hub.get_http_client().send(std::move(request));
  if (!reply) {
    std::cerr << reply.error().message << "\n";
    co_return false;
  }
  print_head(reply->status, reply->version, reply->headers);
  co_return co_await print_body(*reply->body);
}

}  // namespace

int http_command(Args args) {
  if (args.size() == 2 && args[0] == "mask") {
    std::cout << proxy::mask_proxy_url(args[1]) << "\n";
    return kExitOk;
  }
  if (args.size() < 2 || (args[0] != "get" && args[0] != "post")) return usage_error(kHttpUsage);
  HttpArgs a;
  a.method = args[0] == "get" ? "GET" : "POST";
  a.url = std::string(args[1]);
  for (std::size_t i = 2; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // An option that needs a value but comes last falls through to the usage error. The value
    // itself is not inspected: "--data --raw" sends the text "--raw" and leaves raw off.
    bool has_value = i + 1 < args.size();
    if (arg == "--raw") {
      a.raw = true;
    } else if (arg == "--proxy" && has_value) {
      a.proxy = std::string(args[++i]);
    } else if (arg == "--data" && has_value) {
      a.data = std::string(args[++i]);
    } else if (arg == "--header" && has_value) {
      std::string_view line = args[++i];
      // Only the first colon splits, so "X-Time: 10:30" gives the name "X-Time" and the value
      // "10:30". Spaces before the value are dropped, those after it are kept.
      auto colon = line.find(':');
      if (colon == std::string_view::npos) return usage_error(kHttpUsage);
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      a.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    } else {
      return usage_error(kHttpUsage);
    }
  }
  boost::asio::io_context io;
  // Nothing runs until io.run(), which works on this thread and returns once the coroutine has
  // finished. Calling done.get() before it would wait forever; called after, it returns the result
  // or rethrows what the coroutine threw.
  auto done = boost::asio::co_spawn(io, run_http(std::move(a)), boost::asio::use_future);
  io.run();
  return done.get() ? kExitOk : kExitRefused;
}

}  // namespace velmora::dev
