/*
 * Builds complete, uncached replies that follow the request's version and keep-alive wish, and
 * looks up single header fields for the router.
 */
#include "shell/ipc_http.hpp"

namespace velmora::shell {

namespace http = boost::beast::http;

namespace {

IpcResponse respond(const IpcRequest& req, http::status status, std::string_view content_type, std::string body) {
  IpcResponse res{status, req.version()};
  res.set(http::field::content_type, content_type);
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  // Sets Content-Length from the body, so it has to come after the body is in place.
  res.prepare_payload();
  return res;
}

}  // namespace

IpcResponse text_response(const IpcRequest& req, http::status status, std::string_view body) {
  return respond(req, status, "text/plain; charset=utf-8", std::string(body));
}

IpcResponse json_response(const IpcRequest& req, std::string body) {
  return respond(req, http::status::ok, "application/json", std::move(body));
}

// An absent field gives nullopt, an empty one an empty view. The view points into `req`.
std::optional<std::string_view> header(const IpcRequest& req, http::field field) {
  auto it = req.find(field);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

}  // namespace velmora::shell
