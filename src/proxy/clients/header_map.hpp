#pragma once
// Header maps of upstream requests and replies, and the header facts the
// clients check before anything reaches the wire.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::proxy {

// An ordered multimap of header lines. Names compare without regard to
// ASCII case and keep the case they were given; the distinct names are
// listed in the order of their first value, and each name's values in
// the order they were added.
class HeaderMap {
 public:
  struct Entry {
    std::string name;
    std::string value;
  };

  // Adds a value after the name's existing ones.
  void append(std::string name, std::string value);
  // Replaces every value of the name by this one, at the place of the first.
  void insert(std::string name, std::string value);
  // Removes every value of the name; the number removed.
  std::size_t erase(std::string_view name);

  bool contains(std::string_view name) const;
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  // The distinct names, each as its first entry writes it.
  std::vector<std::string_view> names() const;

  // Room for this many values, so that a map filled line by line grows once.
  void reserve(std::size_t count) { entries_.reserve(count); }

  // Number of values.
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  // Every value in the order added.
  const std::vector<Entry>& entries() const noexcept { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// The header names of a client request in the order and letter case the
// client wrote them: (lower-case name, name as written), one pair per line.
using OriginalHeaderCases = std::vector<std::pair<std::string, std::string>>;

// What the proxy server attaches to a client request and hands on to the
// upstream attempt.
struct RequestExtensions {
  std::optional<OriginalHeaderCases> original_header_cases;
};

bool iequals_ascii(std::string_view a, std::string_view b) noexcept;

// A token as RFC 9110 defines field names and methods.
bool is_token(std::string_view text) noexcept;
// A value that cannot end the line it is written on: no CR, LF or NUL.
bool is_safe_header_value(std::string_view value) noexcept;
// A request target that cannot break the request line: no byte at or
// below space and no DEL.
bool is_safe_request_target(std::string_view target) noexcept;

// Why a request may not be written: a bad method, target, header name or
// value. The value itself is never shown (it may be a key). Empty when all
// is well.
std::optional<std::string> unsafe_request_reason(std::string_view method, std::string_view target,
                                                 const HeaderMap& headers);

// "x-api-key" -> "X-Api-Key".
std::string title_case_header(std::string_view name);

}  // namespace velmora::proxy
