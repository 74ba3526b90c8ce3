#pragma once
// Inside the shared client: plain-http requests that no proxy stands
// between are served over kept HTTP/1.1 connections, wholly on the
// caller's own executor (connect, write, reply head, body pieces as the
// caller pulls them), written and read the way the libcurl road does. A
// kept connection is only ever reused from the execution context that
// opened it. Everything else (https, proxies) goes on to libcurl.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>

#include "proxy/clients/http_client.hpp"

namespace velmora::proxy::detail {

class H1Pool;

std::shared_ptr<H1Pool> make_h1_pool(const HttpClientSettings& settings);

// The request on kept connections when it can go there, through the
// libcurl client otherwise (and for redirects that lead off this road).
boost::asio::awaitable<std::expected<HttpResponse, HttpError>> h1_send(std::shared_ptr<H1Pool> pool,
                                                                       std::shared_ptr<CurlClient> curl,
                                                                       HttpRequest request);

}  // namespace velmora::proxy::detail
