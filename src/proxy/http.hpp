#pragma once
// The request and response of the proxy's route handlers, over Beast's
// HTTP/1 messages. Included by the server and the handlers only.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "proxy/clients/header_map.hpp"
#include "proxy/error.hpp"

namespace velmora::proxy {

namespace http = boost::beast::http;

// Header fields whose lines come from a memory resource. The server parses
// each request's head into a pool of its connection, so that a kept
// connection reuses the lines of the request before instead of allocating
// one per line; fields made anywhere else use the heap, as plain ones do.
// (Beast needs an allocator it can assign, which std::pmr's is not.)
template <class T>
class ResourceAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::false_type;
  using propagate_on_container_swap = std::false_type;
  using is_always_equal = std::false_type;

  // The heap, through plain operator new (the default memory resource
  // would take the aligned form).
  ResourceAllocator() noexcept = default;
  explicit ResourceAllocator(std::pmr::memory_resource* resource) noexcept : resource_(resource) {}
  template <class U>
  ResourceAllocator(const ResourceAllocator<U>& other) noexcept : resource_(other.resource()) {}

  T* allocate(std::size_t n) {
    if (!resource_) return std::allocator<T>().allocate(n);
    return static_cast<T*>(resource_->allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (!resource_) return std::allocator<T>().deallocate(p, n);
    resource_->deallocate(p, n * sizeof(T), alignof(T));
  }
  // A copy of the fields lives on its own, on the heap.
  ResourceAllocator select_on_container_copy_construction() const noexcept { return ResourceAllocator(); }
  // None for the heap.
  std::pmr::memory_resource* resource() const noexcept { return resource_; }

  template <class U>
  friend bool operator==(const ResourceAllocator& a, const ResourceAllocator<U>& b) noexcept {
    if (a.resource() == b.resource()) return true;
    return a.resource() && b.resource() && a.resource()->is_equal(*b.resource());
  }

 private:
  std::pmr::memory_resource* resource_ = nullptr;
};
using FieldsAllocator = ResourceAllocator<char>;
using Fields = http::basic_fields<FieldsAllocator>;
using Request = http::request<http::string_body, Fields>;

// How the client wrote its header names (OriginalHeaderCases, shared with
// the upstream clients that write them back); at most 128 pairs.
inline constexpr std::size_t kMaxHeaderCasePairs = 128;

// The casing record of a parsed request head (Beast keeps the client's
// names and their order).
OriginalHeaderCases header_cases_of(const Fields& fields);

// The client's header lines as the upstream attempt takes them: in the
// client's order and letter case (handler_context.cpp).
HeaderMap client_header_map(const Fields& fields);

// The casing record of raw head bytes, possibly incomplete: header lines up
// to the first blank line or the end of the bytes, at most 128; empty when
// the bytes do not start with a request line.
OriginalHeaderCases parse_raw_request_head(std::string_view bytes);

// A request as a handler receives it.
struct ProxyRequest {
  Request message;
  // Captured from this request's own head.
  OriginalHeaderCases header_cases;
  // The rest of the path after the prefix of a catch-all route.
  std::string path_param;

  std::string_view target() const { return {message.target().data(), message.target().size()}; }
  std::string_view path() const { return target().substr(0, target().find('?')); }
  // The query without "?", empty when there is none.
  std::string_view query() const {
    auto q = target().find('?');
    return q == std::string_view::npos ? std::string_view() : target().substr(q + 1);
  }
};

// A body sent as it is produced (event streams): each call gives the next
// chunk, none at the end. A failure ends the stream and the connection.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual boost::asio::awaitable<ProxyResult<std::optional<std::string>>> next() = 0;
};

struct ProxyResponse {
  unsigned status = 200;
  Fields headers;
  std::string body;
  // When set, the body is sent in chunks from the stream and `body` is
  // ignored.
  std::shared_ptr<BodyStream> stream;

  static ProxyResponse json(unsigned status, std::string body);
  static ProxyResponse from_error(ProxyError error);
};

}  // namespace velmora::proxy
