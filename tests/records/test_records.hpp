/*
 * Declares small records and, for each, the Record specialization that maps its members to JSON
 * keys. The fields tuple gives the keys and their written order, and its modifiers say what a
 * missing key becomes and when a key is left out. Two records also name a rest member that
 * collects keys outside the tuple. add_test_records puts them all into the list that a case table
 * searches by name.
 */
#pragma once
// Records that exist only to exercise every reading and writing rule of
// the record engine.

#include <boost/json/value.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/codec.hpp"
#include "records/enums.hpp"
#include "records/registry/registry.hpp"

namespace velmora::records::testing {

struct Basic {
  std::string a;
  std::optional<std::uint32_t> b;
  bool c = false;
  std::vector<std::string> d;
  // Code that builds a Basic starts from 0, but a read without "e" gives 7, the default in the
  // field table.
  std::int64_t e = 0;
  std::optional<std::string> f;
};

// Has a member for each integer width, signed and unsigned, and both float types, so a case can
// reach each type's own limits, such as 255 for a.
struct Widths {
  std::uint8_t a = 0;
  std::uint16_t b = 0;
  std::uint32_t c = 0;
  std::uint64_t d = 0;
  Usize e;
  std::int8_t f = 0;
  std::int16_t g = 0;
  std::int32_t h = 0;
  std::int64_t i = 0;
  float j = 0;
  double k = 0;
};

struct Single {
  std::string only;
};

struct Nested {
  Basic inner;
  std::optional<Basic> opt;
  OrderedMap<std::uint32_t> map;
  SortedMap<bool> sorted;
  boost::json::value any;
  std::optional<boost::json::value> maybe;
  std::optional<UtcTime> when;
  std::optional<std::filesystem::path> path;
  std::optional<ClaudeDesktopMode> mode;
  std::vector<Single> list;
};

// Every missing key takes the value it has in the record's default.
struct Whole {
  // Reading {"y":9} gives x "dx" and y 9: the missing key comes from default_value(), not from the
  // initializers here.
  std::string x;
  std::uint32_t y = 0;
};

// Keeps every key it does not define, in order.
struct Keeper {
  std::string id;
  boost::json::object other;
};

// Keeps unknown keys as records of one kind, read from buffered content.
struct RecordKeeper {
  std::uint32_t version = 0;
  // Each unknown key becomes one entry here, with its value read under the rules of Basic.
  OrderedMap<Basic> sections;
};

void add_test_records(std::vector<RecordEntry>& out);

}  // namespace velmora::records::testing

namespace velmora::records {

// A specialization must be declared before code instantiates Record for its type, so these stay in
// the header beside the structs.
template <>
struct Record<testing::Basic> {
  using T = testing::Basic;
  static constexpr std::string_view name = "Basic";
  static std::int64_t seven() { return 7; }
  static constexpr auto fields = std::tuple{
      field("a", &T::a).alias("aa"),
      field("b", &T::b),
      field("c", &T::c).with_default(),
      field("d", &T::d).with_default().skip_if_empty(),
      field("e", &T::e).with_default(&seven),
      field("f", &T::f).default_none(),
  };
};

template <>
struct Record<testing::Widths> {
  using T = testing::Widths;
  static constexpr std::string_view name = "Widths";
  static constexpr bool defaulted_as_whole = true;
  static constexpr auto fields = std::tuple{
      field("a", &T::a), field("b", &T::b), field("c", &T::c), field("d", &T::d),
      field("e", &T::e), field("f", &T::f), field("g", &T::g), field("h", &T::h),
      field("i", &T::i), field("j", &T::j), field("k", &T::k),
  };
};

template <>
struct Record<testing::Single> {
  using T = testing::Single;
  static constexpr std::string_view name = "Single";
  static constexpr auto fields = std::tuple{field("only", &T::only)};
};

template <>
struct Record<testing::Nested> {
  using T = testing::Nested;
  static constexpr std::string_view name = "Nested";
  // Each skip_if_empty goes with a with_default: the case table reads written text back, so a key
  // left out for being empty must be allowed to be missing.
  static constexpr auto fields = std::tuple{
      field("inner", &T::inner),
      field("opt", &T::opt),
      field("map", &T::map).with_default().skip_if_empty(),
      field("sorted", &T::sorted).with_default().skip_if_empty(),
      field("any", &T::any).with_default(),
      field("maybe", &T::maybe),
      field("when", &T::when).default_none(),
      field("path", &T::path).default_none(),
      field("mode", &T::mode).default_none(),
      field("list", &T::list).with_default().skip_if_empty(),
  };
};

template <>
struct Record<testing::Whole> {
  using T = testing::Whole;
  static constexpr std::string_view name = "Whole";
  static constexpr bool defaulted_as_whole = true;
  // Filled by position, so it depends on x being declared before y.
  static T default_value() { return {"dx", 5}; }
  static constexpr auto fields = std::tuple{field("x", &T::x), field("y", &T::y)};
};

template <>
struct Record<testing::Keeper> {
  using T = testing::Keeper;
  static constexpr std::string_view name = "Keeper";
  static constexpr auto fields = std::tuple{field("id", &T::id)};
  static constexpr auto rest = &T::other;
};

template <>
struct Record<testing::RecordKeeper> {
  using T = testing::RecordKeeper;
  static constexpr std::string_view name = "RecordKeeper";
  static constexpr auto fields = std::tuple{field("version", &T::version).with_default()};
  static constexpr auto rest = &T::sections;
};

}  // namespace velmora::records
