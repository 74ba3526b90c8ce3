// How the client wrote its header names, kept so that the upstream request
// can be written with the same names in the same order.

#include <boost/beast/http/fields.hpp>

#include <algorithm>
#include <iterator>

#include "base/unicode.hpp"
#include "proxy/http.hpp"

namespace velmora::proxy {

namespace {

bool is_token_char(char c) {
  auto b = static_cast<unsigned char>(c);
  if (b <= 0x20 || b >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// One line ending in "\n" (a "\r" before it is dropped); none when the
// bytes end first.
std::optional<std::string_view> take_line(std::string_view& bytes) {
  auto nl = bytes.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  std::string_view line = bytes.substr(0, nl);
  bytes.remove_prefix(nl + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool is_request_line(std::string_view line) {
  auto sp1 = line.find(' ');
  if (sp1 == 0 || sp1 == std::string_view::npos) return false;
  for (char c : line.substr(0, sp1))
    if (!is_token_char(c)) return false;
  auto sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || sp2 == sp1 + 1) return false;
  std::string_view version = line.substr(sp2 + 1);
  return version == "HTTP/1.1" || version == "HTTP/1.0";
}

}  // namespace

OriginalHeaderCases header_cases_of(const Fields& fields) {
  std::size_t count = 0;
  std::size_t bytes = 0;
  for (const auto& field : fields) {
    if (count == kMaxHeaderCasePairs) break;
    ++count;
    bytes += 2 * field.name_string().size();
  }
  OriginalHeaderCases out;
  out.reserve(count, bytes);
  for (const auto& field : fields) {
    if (out.size() == kMaxHeaderCasePairs) break;
    out.add_written(std::string_view(field.name_string().data(), field.name_string().size()));
  }
  return out;
}

OriginalHeaderCases parse_raw_request_head(std::string_view bytes) {
  OriginalHeaderCases out;
  // Blank lines before the request line are skipped, as HTTP/1 allows.
  while (bytes.starts_with("\r\n") || bytes.starts_with('\n')) bytes.remove_prefix(bytes.front() == '\r' ? 2 : 1);
  auto request_line = take_line(bytes);
  if (!request_line || !is_request_line(*request_line)) return out;
  while (out.size() < kMaxHeaderCasePairs) {
    auto line = take_line(bytes);
    if (!line || line->empty()) break;
    auto colon = line->find(':');
    if (colon == 0 || colon == std::string_view::npos) break;
    std::string_view name = line->substr(0, colon);
    bool valid = true;
    for (char c : name) valid = valid && is_token_char(c);
    if (!valid) break;
    out.add_written(name);
  }
  return out;
}

}  // namespace velmora::proxy
