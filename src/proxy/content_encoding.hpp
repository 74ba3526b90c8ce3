#pragma once
// Content codings of HTTP bodies: which codings a header map declares,
// which the proxy can undo, and undoing them (gzip, deflate as zlib or raw,
// brotli, zstd). Decoding stops at a size cap, so that a small compressed
// body cannot expand without bound.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/error.hpp"

namespace velmora::proxy {

// The most a decoded body may hold: the request-body limit of the server.
inline constexpr std::size_t kMaxDecodedBodyBytes = 209'715'200;

// The coding text of these "content-encoding" values, in order: values
// with a byte that is neither visible ASCII nor a tab are skipped, the rest
// trimmed, the non-empty ones joined with ", " and lower-cased. None when
// nothing but "identity" is declared.
std::optional<std::string> content_encodings_of(std::span<const std::string_view> values);

// The same over a header map (Beast's fields or anything alike).
template <class Fields>
std::optional<std::string> content_encodings(const Fields& headers) {
  std::vector<std::string_view> values;
  auto [first, last] = headers.equal_range("content-encoding");
  for (auto it = first; it != last; ++it) values.emplace_back(it->value().data(), it->value().size());
  return content_encodings_of(values);
}

// The codings of a coding text, in the order they were applied.
std::vector<std::string_view> coding_list(std::string_view coding_text);

bool is_supported_coding(std::string_view coding);

// Undoes every coding of `coding_text`, the last applied first. None when
// nothing is to be decoded (no coding, or one that is not supported: then
// nothing is undone and a warning is logged); the error text of the first
// decoder that fails, a decoded size above `limit` included.
std::expected<std::optional<std::string>, std::string> decompress_body(std::string_view coding_text,
                                                                       std::string_view body,
                                                                       std::size_t limit = kMaxDecodedBodyBytes);

// The request-body step of the handlers for a known coding text: the
// decoded body, or InvalidRequest.
ProxyResult<std::string> decompress_request_body_text(std::string_view coding_text, std::string_view body,
                                                      std::size_t limit = kMaxDecodedBodyBytes);

// Decodes a client request body by its "content-encoding"; after a decode
// the request no longer carries "content-encoding", "content-length" or
// "transfer-encoding". Without a coding the body and headers stay as they
// are.
template <class Fields>
ProxyResult<std::string> decompress_request_body(Fields& headers, std::string body,
                                                 std::size_t limit = kMaxDecodedBodyBytes) {
  auto coding = content_encodings(headers);
  if (!coding) return body;
  auto decoded = decompress_request_body_text(*coding, body, limit);
  if (!decoded) return decoded;
  for (auto name : {"content-encoding", "content-length", "transfer-encoding"}) headers.erase(name);
  return decoded;
}

}  // namespace velmora::proxy
