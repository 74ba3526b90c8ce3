#pragma once
// What the parts of the transport share: the request and response types,
// the two kinds of connection, and the plain answers.

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell {

using IpcRequest = boost::beast::http::request<boost::beast::http::string_body>;
using IpcResponse = boost::beast::http::response<boost::beast::http::string_body>;
using TcpConnection = boost::beast::tcp_stream;
using UnixConnection = boost::beast::basic_stream<boost::asio::local::stream_protocol>;

// A plain-text answer, never cached, kept alive as the request asks.
IpcResponse text_response(const IpcRequest& req, boost::beast::http::status status, std::string_view body);
// A 200 answer with a JSON body.
IpcResponse json_response(const IpcRequest& req, std::string body);

std::optional<std::string_view> header(const IpcRequest& req, boost::beast::http::field field);

}  // namespace velmora::shell
