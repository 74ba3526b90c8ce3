#pragma once
// The reply reader both hand-written clients share: Beast's parser keeping
// the upstream's header names as written and handing body bytes over as
// they are parsed. Asio-heavy: include only from the clients' own .cpp
// files and tests.

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <cstdint>
#include <string>

#include "proxy/clients/body.hpp"
#include "proxy/clients/header_map.hpp"

namespace velmora::proxy::detail {

// Reply heads of real upstreams stay far below this; it only stops a peer
// that never ends its head.
inline constexpr std::uint32_t kMaxReplyHead = 1024 * 1024;

class ReplyParser final : public boost::beast::http::basic_parser<false> {
 public:
  ReplyParser() {
    header_limit(kMaxReplyHead);
    body_limit(boost::none);
    eager(false);
  }
  std::uint16_t status = 0;
  HttpVersion version = HttpVersion::Http11;
  HeaderMap headers;
  std::string pending;

 private:
  void on_request_impl(boost::beast::http::verb, boost::beast::string_view, boost::beast::string_view, int,
                       boost::system::error_code&) override {}
  void on_response_impl(int code, boost::beast::string_view, int v, boost::system::error_code&) override {
    status = static_cast<std::uint16_t>(code);
    version = v == 10 ? HttpVersion::Http10 : HttpVersion::Http11;
  }
  void on_field_impl(boost::beast::http::field, boost::beast::string_view name, boost::beast::string_view value,
                     boost::system::error_code&) override {
    // A usual reply head in one allocation per part, not one per doubling.
    if (headers.empty()) headers.reserve(16, 512);
    headers.append(std::string_view(name.data(), name.size()), std::string_view(value.data(), value.size()));
  }
  void on_header_impl(boost::system::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::system::error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, boost::system::error_code&) override {
    pending.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::system::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, boost::system::error_code&) override {
    pending.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(boost::system::error_code&) override {}
};

// Feeds the parser what is buffered, dropping what it took; false when it
// needs more bytes (or failed: see `ec`).
inline bool feed(ReplyParser& parser, std::string& in, boost::system::error_code& ec) {
  if (in.empty()) return false;
  std::size_t used = parser.put(boost::asio::buffer(in), ec);
  in.erase(0, used);
  if (ec == boost::beast::http::error::need_more) {
    ec = {};
    return used > 0;
  }
  return !ec;
}

}  // namespace velmora::proxy::detail
