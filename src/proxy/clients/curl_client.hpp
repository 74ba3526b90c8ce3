#pragma once
// Inside the shared client: the pooled client is libcurl's multi interface
// run on a thread of its own; requests come in and body pieces go out to
// the waiting coroutines through channels.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/clients/http_client.hpp"

namespace velmora::proxy::detail {

struct CurlProxy {
  enum class Mode : std::uint8_t { Explicit, System, Off };
  Mode mode = Mode::Off;
  std::string url;  // Explicit: the proxy for every scheme
  // System: the environment's proxies, read when the client was built.
  std::string http;
  std::string https;
  std::string all;
  std::optional<std::string> no_proxy;
};

std::shared_ptr<CurlClient> make_curl_client(const HttpClientSettings& settings, CurlProxy proxy);

boost::asio::awaitable<std::expected<HttpResponse, HttpError>> curl_send(std::shared_ptr<CurlClient> client,
                                                                         HttpRequest request);

// Why the request cannot be written at all (a bad method, header or URL);
// nothing when it can.
std::optional<HttpError> request_builder_error(const HttpRequest& request);

// Whether libcurl would reach this URL without a proxy.
bool curl_goes_direct(const CurlClient& client, std::string_view url);
const HttpClientSettings& curl_settings(const CurlClient& client);

// The client threads still running (or tearing their connections down).
// The process's exit ends them all before the libraries' exit handlers run.
std::size_t running_loop_threads();

// libcurl's reason for refusing a proxy URL, or nothing when it takes it.
std::optional<std::string> curl_proxy_url_error(std::string_view url);

}  // namespace velmora::proxy::detail
