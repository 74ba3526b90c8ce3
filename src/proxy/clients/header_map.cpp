#include "proxy/clients/header_map.hpp"

#include <algorithm>

namespace velmora::proxy {

namespace {

char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_tchar(unsigned char c) noexcept {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool iequals_ascii(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

void HeaderMap::append(std::string name, std::string value) { entries_.push_back({std::move(name), std::move(value)}); }

void HeaderMap::insert(std::string name, std::string value) {
  auto first = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return iequals_ascii(e.name, name); });
  if (first == entries_.end()) {
    entries_.push_back({std::move(name), std::move(value)});
    return;
  }
  first->value = std::move(value);
  auto index = first - entries_.begin();
  std::string_view key = entries_[static_cast<std::size_t>(index)].name;
  auto rest = std::remove_if(entries_.begin() + index + 1, entries_.end(),
                             [&](const Entry& e) { return iequals_ascii(e.name, key); });
  entries_.erase(rest, entries_.end());
}

std::size_t HeaderMap::erase(std::string_view name) {
  return std::erase_if(entries_, [&](const Entry& e) { return iequals_ascii(e.name, name); });
}

bool HeaderMap::contains(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return iequals_ascii(e.name, name); });
}

std::optional<std::string_view> HeaderMap::get(std::string_view name) const {
  for (const auto& e : entries_) {
    if (iequals_ascii(e.name, name)) return std::string_view(e.value);
  }
  return std::nullopt;
}

std::vector<std::string_view> HeaderMap::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& e : entries_) {
    if (iequals_ascii(e.name, name)) out.emplace_back(e.value);
  }
  return out;
}

std::vector<std::string_view> HeaderMap::names() const {
  std::vector<std::string_view> out;
  for (const auto& e : entries_) {
    if (std::none_of(out.begin(), out.end(), [&](std::string_view n) { return iequals_ascii(n, e.name); })) {
      out.emplace_back(e.name);
    }
  }
  return out;
}

bool is_token(std::string_view text) noexcept {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

bool is_safe_header_value(std::string_view value) noexcept {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool is_safe_request_target(std::string_view target) noexcept {
  return std::none_of(target.begin(), target.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
}

std::optional<std::string> unsafe_request_reason(std::string_view method, std::string_view target,
                                                 const HeaderMap& headers) {
  if (!is_token(method)) return "invalid method";
  if (target.empty() || !is_safe_request_target(target)) return "invalid request target";
  for (const auto& e : headers.entries()) {
    if (!is_token(e.name)) return "invalid header name";
    if (!is_safe_header_value(e.value)) return "invalid value of header " + e.name;
  }
  return std::nullopt;
}

std::string title_case_header(std::string_view name) {
  std::string out(name);
  bool start = true;
  for (char& c : out) {
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    start = c == '-';
  }
  return out;
}

}  // namespace velmora::proxy
