/*
 * Keeps header lines as spans of one growing text buffer and checks request texts before they are
 * written. Adding or replacing a line copies its texts to the buffer's end through keep and
 * records where they lie; erasing drops only the spans, so the bytes stay until the buffer is
 * cleared. Lookups walk the lines in order and compare names without ASCII case, so their cost
 * grows with the number of lines.
 */
#include "proxy/clients/header_map.hpp"

#include <algorithm>
#include <array>
#include <functional>

namespace velmora::proxy {

namespace {

char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Every header of every request is checked: one lookup per character.
constexpr std::array<bool, 256> kTchar = [] {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// The unsigned parameter keeps the index within 0 to 255; a negative char would read before the
// table.
bool is_tchar(unsigned char c) noexcept { return kTchar[c]; }

}  // namespace

// Both texts must hold at least `size` bytes, which iequals_ascii ensures by comparing sizes
// first. Equal bytes skip the folding, and non-letters match only themselves.
bool iequals_ascii_same_size(const char* a, const char* b, std::size_t size) noexcept {
  for (std::size_t i = 0; i < size; ++i) {
    if (a[i] != b[i] && lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// With 10 bytes held, keeping "ab" and "xyz" gives the spans {10, 2} and {12, 3} and leaves 15
// bytes.
template <std::size_t N>
std::array<TextPairs::Span, N> TextPairs::keep(const std::array<std::string_view, N>& texts) {
  // A text may be a view into this very buffer (a line copied from the map
  // into itself), which growing moves: such a text is taken by its offset,
  // after the buffer has its room.
  std::array<std::optional<std::size_t>, N> inside{};
  std::size_t total = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const auto text = texts[i];
    total += text.size();
    const auto* begin = text_.data();
    // The function objects give a total order even for pointers into unrelated memory, which the
    // bare operators do not promise.
    if (!text.empty() && !text_.empty() && std::less_equal<>()(begin, text.data()) &&
        std::less<>()(text.data(), begin + text_.size()))
      inside[i] = static_cast<std::size_t>(text.data() - begin);
  }
  text_.reserve(text_.size() + total);
  std::array<Span, N> spans{};
  for (std::size_t i = 0; i < N; ++i) {
    // Taken before the append, while the buffer's size is still the offset where this text will
    // begin.
    spans[i] = {static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(texts[i].size())};
    if (inside[i]) text_.append(text_, *inside[i], texts[i].size());
    else text_.append(texts[i]);
  }
  return spans;
}

void TextPairs::push_back(std::string_view first, std::string_view second) {
  const auto [a, b] = keep<2>({first, second});
  slots_.push_back({a, b});
}

void TextPairs::set_second(std::size_t i, std::string_view second) { slots_[i].second = keep<1>({second})[0]; }

// No other pair changes: keep copies each text anew, even when both texts of a pair are the same
// view, as in add_written.
void TextPairs::lower_first(std::size_t i) noexcept {
  const Span span = slots_[i].first;
  for (std::size_t k = span.at; k < span.at + span.size; ++k) text_[k] = lower(text_[k]);
}

void HeaderMap::append(std::string_view name, std::string_view value) { lines_.push_back(name, value); }

void HeaderMap::insert(std::string_view name, std::string_view value) {
  std::size_t index = 0;
  while (index < lines_.size() && !iequals_ascii(lines_.first(index), name)) ++index;
  if (index == lines_.size()) {
    lines_.push_back(name, value);
    return;
  }
  // The old value's bytes stay behind unused; the map lives for one request.
  lines_.set_second(index, value);
  // Read again from the map, since `name` may be a view into the buffer that set_second has just
  // moved.
  const auto kept = lines_.first(index);
  // Starting past `index` spares the line just replaced. Inserting a=9 into a=1, b=2, A=3 leaves
  // a=9, b=2.
  lines_.erase_if([&](const TextPairs::Pair& line) { return iequals_ascii(line.first, kept); }, index + 1);
}

// `name` may be a view into this map: only the slots move here, never the text bytes.
std::size_t HeaderMap::erase(std::string_view name) {
  return lines_.erase_if([&](const TextPairs::Pair& line) { return iequals_ascii(line.first, name); });
}

bool HeaderMap::contains(std::string_view name) const {
  for (std::size_t i = 0; i < lines_.size(); ++i)
    if (iequals_ascii(lines_.first(i), name)) return true;
  return false;
}

std::optional<std::string_view> HeaderMap::get(std::string_view name) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto [line_name, value] = lines_.at(i);
    if (iequals_ascii(line_name, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string_view> HeaderMap::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto [line_name, value] = lines_.at(i);
    if (iequals_ascii(line_name, name)) out.emplace_back(value);
  }
  return out;
}

// Each name is compared with those already listed, so Accept, X-A, accept gives Accept, X-A.
std::vector<std::string_view> HeaderMap::names() const {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto name = lines_.first(i);
    if (std::none_of(out.begin(), out.end(), [&](std::string_view n) { return iequals_ascii(n, name); })) {
      out.emplace_back(name);
    }
  }
  return out;
}

bool is_token(std::string_view text) noexcept {
  // all_of holds for an empty range, so an empty text has to be refused separately.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

bool is_safe_header_value(std::string_view value) noexcept {
  // One pass; find_first_of would search the set once for each character.
  return std::none_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool is_safe_request_target(std::string_view target) noexcept {
  return std::none_of(target.begin(), target.end(), [](char c) {
    // Without the cast, a signed char would make bytes from 0x80 on negative, and they would count
    // as below space.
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
    // The name can be quoted here because it has just passed as a token, so it holds no control
    // characters.
    if (!is_safe_header_value(e.value)) return std::string("invalid value of header ").append(e.name);
  }
  return std::nullopt;
}

std::string title_case_header(std::string_view name) {
  std::string out(name);
  bool start = true;
  for (char& c : out) {
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Only a letter at the start or right after a hyphen is raised; capitals already there stay,
    // so "x-API-key" becomes "X-API-Key".
    start = c == '-';
  }
  return out;
}

}  // namespace velmora::proxy
