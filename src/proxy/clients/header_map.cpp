#include "proxy/clients/header_map.hpp"

#include <algorithm>
#include <array>
#include <functional>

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

std::uint32_t HeaderMap::keep(std::string_view text) { return keep_all(text, {})[0]; }

std::array<std::uint32_t, 2> HeaderMap::keep_all(std::string_view first, std::string_view second) {
  // Either text may be a view into this very buffer (a line copied from
  // the map into itself), which growing moves: such a text is taken by its
  // offset, after the buffer has its room.
  auto offset_in_buffer = [&](std::string_view text) -> std::optional<std::size_t> {
    if (text.empty() || text_.empty()) return std::nullopt;
    const auto* begin = text_.data();
    if (std::less_equal<>()(begin, text.data()) && std::less<>()(text.data(), begin + text_.size())) {
      return static_cast<std::size_t>(text.data() - begin);
    }
    return std::nullopt;
  };
  const auto first_inside = offset_in_buffer(first);
  const auto second_inside = offset_in_buffer(second);
  text_.reserve(text_.size() + first.size() + second.size());
  std::array<std::uint32_t, 2> at{};
  at[0] = static_cast<std::uint32_t>(text_.size());
  if (first_inside) text_.append(text_, *first_inside, first.size());
  else text_.append(first);
  at[1] = static_cast<std::uint32_t>(text_.size());
  if (second_inside) text_.append(text_, *second_inside, second.size());
  else text_.append(second);
  return at;
}

void HeaderMap::append(std::string_view name, std::string_view value) {
  Slot slot;
  slot.name_size = static_cast<std::uint32_t>(name.size());
  slot.value_size = static_cast<std::uint32_t>(value.size());
  const auto at = keep_all(name, value);
  slot.name_at = at[0];
  slot.value_at = at[1];
  slots_.push_back(slot);
}

void HeaderMap::insert(std::string_view name, std::string_view value) {
  auto first = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return iequals_ascii(name_of(s), name); });
  if (first == slots_.end()) {
    append(name, value);
    return;
  }
  const auto index = static_cast<std::size_t>(first - slots_.begin());
  // The old value's bytes stay behind unused; the map lives for one request.
  const auto size = static_cast<std::uint32_t>(value.size());
  const auto at = keep(value);
  slots_[index].value_at = at;
  slots_[index].value_size = size;
  const Slot kept = slots_[index];
  auto rest = std::remove_if(slots_.begin() + static_cast<std::ptrdiff_t>(index) + 1, slots_.end(),
                             [&](const Slot& s) { return iequals_ascii(name_of(s), name_of(kept)); });
  slots_.erase(rest, slots_.end());
}

std::size_t HeaderMap::erase(std::string_view name) {
  return std::erase_if(slots_, [&](const Slot& s) { return iequals_ascii(name_of(s), name); });
}

bool HeaderMap::contains(std::string_view name) const {
  return std::any_of(slots_.begin(), slots_.end(), [&](const Slot& s) { return iequals_ascii(name_of(s), name); });
}

std::optional<std::string_view> HeaderMap::get(std::string_view name) const {
  for (const auto& s : slots_) {
    if (iequals_ascii(name_of(s), name)) return std::string_view(text_).substr(s.value_at, s.value_size);
  }
  return std::nullopt;
}

std::vector<std::string_view> HeaderMap::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& s : slots_) {
    if (iequals_ascii(name_of(s), name)) out.emplace_back(std::string_view(text_).substr(s.value_at, s.value_size));
  }
  return out;
}

std::vector<std::string_view> HeaderMap::names() const {
  std::vector<std::string_view> out;
  for (const auto& s : slots_) {
    const auto name = name_of(s);
    if (std::none_of(out.begin(), out.end(), [&](std::string_view n) { return iequals_ascii(n, name); })) {
      out.emplace_back(name);
    }
  }
  return out;
}

void OriginalHeaderCases::emplace_back(std::string_view lower, std::string_view cased) {
  // Texts handed in are never views into this record: its pairs are only
  // ever read out into other records.
  Slot slot;
  slot.size = static_cast<std::uint32_t>(lower.size());
  slot.size_cased = static_cast<std::uint32_t>(cased.size());
  slot.lower_at = static_cast<std::uint32_t>(text_.size());
  text_.append(lower);
  slot.cased_at = static_cast<std::uint32_t>(text_.size());
  text_.append(cased);
  slots_.push_back(slot);
}

void OriginalHeaderCases::add_written(std::string_view cased) {
  Slot slot;
  slot.size = static_cast<std::uint32_t>(cased.size());
  slot.size_cased = slot.size;
  slot.lower_at = static_cast<std::uint32_t>(text_.size());
  for (char c : cased) text_.push_back(lower(c));
  slot.cased_at = static_cast<std::uint32_t>(text_.size());
  text_.append(cased);
  slots_.push_back(slot);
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
    if (!is_safe_header_value(e.value)) return std::string("invalid value of header ").append(e.name);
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
