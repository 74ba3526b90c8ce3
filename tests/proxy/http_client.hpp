#pragma once
// A blocking HTTP/1.1 client over one loopback connection, for the server
// tests: raw bytes out, parsed responses in.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <string>
#include <string_view>

namespace velmora::proxy::testing {

class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  }
  void send(std::string_view raw) { boost::asio::write(socket_, boost::asio::buffer(raw)); }
  // The next response; a HEAD request's answer is read as a head only.
  boost::beast::http::response<boost::beast::http::string_body> receive(bool head = false) {
    boost::beast::http::response_parser<boost::beast::http::string_body> parser;
    parser.body_limit(1u << 30);
    parser.skip(head);
    boost::beast::http::read(socket_, buffer_, parser);
    return parser.release();
  }
  boost::beast::http::response<boost::beast::http::string_body> request(std::string_view raw, bool head = false) {
    send(raw);
    return receive(head);
  }
  // Whether the server closed the connection.
  bool closed() {
    boost::system::error_code ec;
    char byte;
    socket_.read_some(boost::asio::buffer(&byte, 1), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }
  boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// GET/POST with a loopback Host and whatever extra header lines are given.
inline std::string request_text(std::string_view method, std::string_view target, std::string_view extra = {},
                                std::string_view body = {}) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  out.append(extra);
  if (!body.empty() || method == "POST") out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append("\r\n").append(body);
  return out;
}

}  // namespace velmora::proxy::testing
