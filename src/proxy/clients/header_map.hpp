#pragma once
// Header maps of upstream requests and replies, and the header facts the
// clients check before anything reaches the wire.

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::proxy {

// Pairs of texts kept in one buffer, each pair two spans of it: a list of
// twenty pairs costs two allocations, not forty, and copies the same. A
// pair read out is two views into the buffer, valid until the next change.
class TextPairs {
 public:
  using Pair = std::pair<std::string_view, std::string_view>;

  // Adds a pair. Either text may be a view into this very buffer.
  void push_back(std::string_view first, std::string_view second);
  // Replaces the second text of pair i; the old bytes stay behind unused.
  void set_second(std::size_t i, std::string_view second);
  // Turns the first text of pair i into ASCII lower case, in place.
  void lower_first(std::size_t i) noexcept;
  // Removes the pairs from `from` on that `drop(pair)` chooses; how many.
  template <class Drop>
  std::size_t erase_if(Drop drop, std::size_t from = 0) {
    auto rest = std::remove_if(slots_.begin() + static_cast<std::ptrdiff_t>(from), slots_.end(),
                               [&](const Slot& slot) { return drop(pair_of(slot)); });
    const auto removed = static_cast<std::size_t>(slots_.end() - rest);
    slots_.erase(rest, slots_.end());
    return removed;
  }

  Pair at(std::size_t i) const noexcept { return pair_of(slots_[i]); }
  std::string_view first(std::size_t i) const noexcept { return span_of(slots_[i].first); }
  std::size_t size() const noexcept { return slots_.size(); }
  bool empty() const noexcept { return slots_.empty(); }
  // Bytes held for the texts, including any replaced or erased.
  std::size_t text_size() const noexcept { return text_.size(); }
  void reserve(std::size_t count, std::size_t text_bytes) {
    slots_.reserve(count);
    text_.reserve(text_bytes);
  }
  void clear() noexcept {
    slots_.clear();
    text_.clear();
  }

 private:
  struct Span {
    std::uint32_t at = 0;
    std::uint32_t size = 0;
  };
  struct Slot {
    Span first;
    Span second;
  };
  std::string_view span_of(Span span) const noexcept { return std::string_view(text_).substr(span.at, span.size); }
  Pair pair_of(const Slot& slot) const noexcept { return {span_of(slot.first), span_of(slot.second)}; }
  // Copies texts into the buffer, one after the other; their spans.
  template <std::size_t N>
  std::array<Span, N> keep(const std::array<std::string_view, N>& texts);

  std::string text_;
  std::vector<Slot> slots_;
};

// An ordered multimap of header lines. Names compare without regard to
// ASCII case and keep the case they were given; the distinct names are
// listed in the order of their first value, and each name's values in
// the order they were added.
//
// The texts of all lines share one buffer and the lines are offsets into
// it: a map of twenty lines costs two allocations, not forty, and copies
// the same. An entry read out is a pair of views into the map, valid until
// the map is next changed.
class HeaderMap {
 public:
  struct Entry {
    std::string_view name;
    std::string_view value;
  };

  // The lines in the order added, as entries.
  class Entries {
   public:
    class iterator {
     public:
      using iterator_category = std::random_access_iterator_tag;
      using value_type = Entry;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = Entry;

      iterator() = default;
      Entry operator*() const { return map_->entry_at(index_); }
      Entry operator[](difference_type n) const { return map_->entry_at(index_ + static_cast<std::size_t>(n)); }
      iterator& operator++() { ++index_; return *this; }
      iterator operator++(int) { auto old = *this; ++index_; return old; }
      iterator& operator--() { --index_; return *this; }
      iterator operator--(int) { auto old = *this; --index_; return old; }
      iterator& operator+=(difference_type n) { index_ += static_cast<std::size_t>(n); return *this; }
      iterator& operator-=(difference_type n) { index_ -= static_cast<std::size_t>(n); return *this; }
      friend iterator operator+(iterator it, difference_type n) { return it += n; }
      friend iterator operator+(difference_type n, iterator it) { return it += n; }
      friend iterator operator-(iterator it, difference_type n) { return it -= n; }
      friend difference_type operator-(const iterator& a, const iterator& b) {
        return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
      }
      friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }
      friend auto operator<=>(const iterator& a, const iterator& b) { return a.index_ <=> b.index_; }

     private:
      friend class Entries;
      iterator(const HeaderMap* map, std::size_t index) : map_(map), index_(index) {}
      const HeaderMap* map_ = nullptr;
      std::size_t index_ = 0;
    };

    explicit Entries(const HeaderMap& map) : map_(&map) {}
    iterator begin() const { return {map_, 0}; }
    iterator end() const { return {map_, map_->size()}; }
    std::size_t size() const noexcept { return map_->size(); }
    bool empty() const noexcept { return map_->empty(); }
    Entry operator[](std::size_t i) const { return map_->entry_at(i); }
    Entry front() const { return map_->entry_at(0); }
    Entry back() const { return map_->entry_at(size() - 1); }

   private:
    const HeaderMap* map_;
  };

  // Adds a value after the name's existing ones.
  void append(std::string_view name, std::string_view value);
  // Replaces every value of the name by this one, at the place of the first.
  void insert(std::string_view name, std::string_view value);
  // Removes every value of the name; the number removed.
  std::size_t erase(std::string_view name);

  bool contains(std::string_view name) const;
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  // The distinct names, each as its first entry writes it.
  std::vector<std::string_view> names() const;

  // Room for this many values and this many bytes of their texts, so that
  // a map filled line by line grows once.
  void reserve(std::size_t count, std::size_t text_bytes = 0) { lines_.reserve(count, text_bytes); }

  // Bytes held for the texts (names and values, including any replaced or
  // erased): room to ask for when building a map from this one.
  std::size_t text_size() const noexcept { return lines_.text_size(); }
  // Number of values.
  std::size_t size() const noexcept { return lines_.size(); }
  bool empty() const noexcept { return lines_.empty(); }
  // Every value in the order added.
  Entries entries() const noexcept { return Entries(*this); }
  Entry entry_at(std::size_t i) const noexcept {
    const auto [name, value] = lines_.at(i);
    return {name, value};
  }

 private:
  TextPairs lines_;  // (name, value)
};

// The header names of a client request in the order and letter case the
// client wrote them: (lower-case name, name as written), one pair per line.
// Built for every request: the texts share one buffer, as in HeaderMap, and
// a pair read out is two views into it, valid until the record is changed.
class OriginalHeaderCases {
 public:
  using value_type = std::pair<std::string_view, std::string_view>;

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = OriginalHeaderCases::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    iterator() = default;
    value_type operator*() const { return cases_->at(index_); }
    iterator& operator++() { ++index_; return *this; }
    iterator operator++(int) { auto old = *this; ++index_; return old; }
    friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }

   private:
    friend class OriginalHeaderCases;
    iterator(const OriginalHeaderCases* cases, std::size_t index) : cases_(cases), index_(index) {}
    const OriginalHeaderCases* cases_ = nullptr;
    std::size_t index_ = 0;
  };

  OriginalHeaderCases() = default;
  OriginalHeaderCases(std::initializer_list<value_type> pairs) {
    for (const auto& [lower, cased] : pairs) emplace_back(lower, cased);
  }

  // Room for this many pairs and this many bytes of their texts.
  void reserve(std::size_t count, std::size_t text_bytes = 0) { pairs_.reserve(count, text_bytes); }
  void emplace_back(std::string_view lower, std::string_view cased) { pairs_.push_back(lower, cased); }
  // Adds a name as written, with its lower-case form.
  void add_written(std::string_view cased) {
    pairs_.push_back(cased, cased);
    pairs_.lower_first(pairs_.size() - 1);
  }
  void clear() noexcept { pairs_.clear(); }

  std::size_t size() const noexcept { return pairs_.size(); }
  bool empty() const noexcept { return pairs_.empty(); }
  value_type at(std::size_t i) const noexcept { return pairs_.at(i); }
  value_type operator[](std::size_t i) const noexcept { return at(i); }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, pairs_.size()}; }

  friend bool operator==(const OriginalHeaderCases& a, const OriginalHeaderCases& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a.at(i) != b.at(i)) return false;
    return true;
  }

 private:
  TextPairs pairs_;  // (lower-case name, name as written)
};

// What the proxy server attaches to a client request and hands on to the
// upstream attempt.
struct RequestExtensions {
  std::optional<OriginalHeaderCases> original_header_cases;
};

bool iequals_ascii_same_size(const char* a, const char* b, std::size_t size) noexcept;
// Inline: most of a request's many name comparisons end at the sizes.
inline bool iequals_ascii(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && iequals_ascii_same_size(a.data(), b.data(), a.size());
}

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
