// Reading: values of every kind, the refusals of invalid TOML with their
// positions, and the views (typed access, table forms, key order, JSON).

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <toml++/toml.h>

#include "formats/toml_document.hpp"
#include "toml_test_util.hpp"
#include "json/writer.hpp"

namespace velmora::formats {
namespace {

// Uses EXPECT rather than ASSERT because a function that returns a value cannot contain an ASSERT.
// A refused text is therefore reported with its error, and the calling test carries on with an
// empty document.
TomlDocument parse_ok(std::string_view text) {
  auto doc = TomlDocument::parse(text);
  EXPECT_TRUE(doc) << text << "\n" << (doc ? "" : doc.error().to_string());
  return doc ? std::move(*doc) : TomlDocument();
}

TEST(TomlParse, ScalarValues) {
  auto doc = parse_ok(R"(s = "a\tb\u00E9\U0001F600"
lit = 'C:\path'
ml = """
one \
   two"""
mll = '''
x'''
i = -1_000
h = 0xDEAD_beef
o = 0o755
b = 0b1010
f = 6.626e-34
inf1 = -inf
nan1 = nan
t = true
dt = 1979-05-27T00:32:00.999999-07:00
ld = 1979-05-27
lt = 07:32:00
ldt = 1979-05-27 07:32:00
)");
  auto r = doc.root();
  EXPECT_EQ(*r["s"].as_string(), "a\tb\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(*r["lit"].as_string(), "C:\\path");
  // A backslash at the end of a line swallows the line break and the indentation after it. The
  // space before the backslash stays, which gives "one two". The line break right after the
  // opening quotes is dropped too.
  EXPECT_EQ(*r["ml"].as_string(), "one two");
  EXPECT_EQ(*r["mll"].as_string(), "x");
  EXPECT_EQ(*r["i"].as_integer(), -1000);
  EXPECT_EQ(*r["h"].as_integer(), 0xDEADBEEF);
  // The C++ literal is octal as well, so both sides are 493.
  EXPECT_EQ(*r["o"].as_integer(), 0755);
  EXPECT_EQ(*r["b"].as_integer(), 10);
  EXPECT_DOUBLE_EQ(*r["f"].as_float(), 6.626e-34);
  EXPECT_TRUE(std::isinf(*r["inf1"].as_float()) && *r["inf1"].as_float() < 0);
  EXPECT_TRUE(std::isnan(*r["nan1"].as_float()));
  EXPECT_EQ(r["t"].as_boolean(), true);
  EXPECT_EQ(r["dt"].as_datetime()->to_string(), "1979-05-27T00:32:00.999999-07:00");
  EXPECT_EQ(r["ld"].as_datetime()->to_string(), "1979-05-27");
  EXPECT_EQ(r["lt"].as_datetime()->to_string(), "07:32:00");
  // The space between date and time in the input is printed as T; the value does not remember
  // which separator was used.
  EXPECT_EQ(r["ldt"].as_datetime()->to_string(), "1979-05-27T07:32:00");
  // Typed access does not convert between kinds.
  EXPECT_FALSE(r["i"].as_float());
  EXPECT_FALSE(r["s"].as_integer());
  // source() gives the text as written, underscore included, while as_integer() on the same item
  // gives -1000.
  EXPECT_EQ(r["i"].source(), "-1_000");
}

// Lines and columns count from 1. Columns count characters, not bytes: in the invalid UTF-8 case a
// two-byte é and a t come before the bad byte, which is reported at column 3 and not 4.
struct BadCase {
  const char* text;
  const char* message;
  std::size_t line;
  std::size_t column;
};

TEST(TomlParse, RefusesInvalidTextWithPosition) {
  // The position is where the problem shows, which may be a line break: in "b = " followed by a
  // line break, column 5 is the break itself. An unterminated string is reported at its opening
  // quote and a bad escape at its backslash. In the last case two of the six quotes may belong to
  // the text and three close it, so the sixth, at column 14, is one too many.
  const BadCase cases[] = {
      {"a = 1\nb = \n", "expected a value", 2, 5},
      {"a = 1\na = 2\n", "key `a` is defined twice", 2, 1},
      {"[t]\n[t]\n", "table `t` is defined twice", 2, 1},
      {"a.b = 1\n[a]\n", "table `a` is already defined by dotted keys", 2, 1},
      {"a = {x = 1}\na.y = 2\n", "cannot add keys to `a`: it is not a table", 2, 1},
      {"a = [1]\n[[a]]\n", "`a` is already defined and is not an array of tables", 2, 1},
      {"[a.b]\nx = 1\n[a]\nb.y = 2\n", "cannot add keys to table `a.b` with dotted keys", 4, 1},
      {"a = \"unterminated\n", "unterminated string", 1, 5},
      {"a = \"\\q\"\n", "invalid escape sequence", 1, 6},
      {"a = \"\\uD800\"\n", "unicode escape is not a Unicode scalar value", 1, 6},
      {"a = 01\n", "invalid number", 1, 5},
      {"a = 1__0\n", "invalid number", 1, 5},
      {"a = 9223372036854775808\n", "integer out of range", 1, 5},
      {"a = 1e400\n", "float out of range", 1, 5},
      {"a = 1979-02-30\n", "invalid date", 1, 5},
      {"a = 24:00:00\n", "invalid time", 1, 5},
      {"a = { x = 1, }\n", "trailing comma in an inline table", 1, 14},
      {"a = { x = 1\n}\n", "unterminated inline table", 1, 12},
      {"a = [1 2]\n", "expected `,` or `]` in an array", 1, 8},
      {"a = 1 b = 2\n", "expected a line break after a value", 1, 7},
      {"a = 1\rb = 2\n", "carriage return without a line feed", 1, 6},
      {"# bell \x07\n", "control character in a comment", 1, 8},
      {"\xC3\xA9t\xE9 = 1\n", "invalid UTF-8", 1, 3},
      {"ключ = 1\n", "invalid character in a key", 1, 1},
      {"[table\n", "expected `]` after a table name", 1, 7},
      {"= 1\n", "invalid character in a key", 1, 1},
      {"a = \"\"\"x\"\"\"\"\"\"\n", "too many quotes at the end of a multi-line string", 1, 14},
  };
  for (const auto& c : cases) {
    auto doc = TomlDocument::parse(c.text);
    // Must be an ASSERT, since the lines below read the error, which exists only when parsing
    // failed.
    ASSERT_FALSE(doc) << c.text;
    // The message is matched as a substring, so the parser may add detail around it, but line and
    // column must be exact.
    EXPECT_NE(doc.error().message.find(c.message), std::string::npos) << c.text << " -> " << doc.error().message;
    EXPECT_EQ(doc.error().line, c.line) << c.text;
    EXPECT_EQ(doc.error().column, c.column) << c.text;
  }
  // "a = " takes four columns, so column 105 is the 101st bracket: 100 levels are accepted and the
  // next one is refused. The missing closing brackets do not matter, because the depth error comes
  // first.
  std::string deep = "a = " + std::string(200, '[');
  auto nested = TomlDocument::parse(deep);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message, "arrays and inline tables nest too deep");
  EXPECT_EQ(nested.error().column, 105u);
  std::string long_header = "x = 1\n[a";
  for (int i = 0; i < 200; ++i) long_header += ".a";
  long_header += "]\n";
  auto headers = TomlDocument::parse(long_header);
  ASSERT_FALSE(headers);
  EXPECT_EQ(headers.error().message, "tables and arrays nest too deep");
  EXPECT_EQ(headers.error().line, 2u);
  auto doc = TomlDocument::parse("a = 1\nb = \n");
  EXPECT_EQ(doc.error().to_string(), "TOML parse error at line 2, column 5: expected a value");
  EXPECT_EQ(doc.error().message_with_position(), "expected a value at line 2, column 5");
}

// How a table was written stays visible after parsing. Here x exists only through the dotted key
// x.y, and i only because [i.j] names it as a parent.
TEST(TomlParse, TableFormsAndKinds) {
  auto doc = parse_ok(R"(x.y = 1
inl = { a = 1 }
[h]
[i.j]
[[aot]]
k = 1
[[aot]]
)");
  auto r = doc.root();
  EXPECT_EQ(r.table_form(), TomlTableForm::Root);
  EXPECT_EQ(r["x"].table_form(), TomlTableForm::Dotted);
  EXPECT_TRUE(r["x"].is_table());
  // An inline table is not counted by is_table(); code that accepts both spellings has to ask
  // is_table_like().
  EXPECT_TRUE(r["inl"].is_inline_table());
  EXPECT_FALSE(r["inl"].is_table());
  EXPECT_TRUE(r["inl"].is_table_like());
  EXPECT_EQ(r["h"].table_form(), TomlTableForm::Header);
  EXPECT_EQ(r["i"].table_form(), TomlTableForm::Implicit);
  EXPECT_TRUE(r["aot"].is_array_of_tables());
  // The second [[aot]] has no keys but still adds an element.
  EXPECT_EQ(r["aot"].size(), 2u);
  EXPECT_EQ(r["aot"].at(0)["k"].as_integer(), 1);
  EXPECT_EQ(r["aot"].at(0).table_form(), TomlTableForm::ArrayElement);
  // Lookups chain through missing items.
  EXPECT_FALSE(r["missing"]["deeper"]["still"]);
  // x.y is the integer 1, and looking up a key in a scalar gives an empty item, just as a missing
  // key does.
  EXPECT_FALSE(r["x"]["y"]["z"]);
  EXPECT_EQ(r.get(TomlKeyPath{"i", "j"}).path(), (TomlKeyPath{"i", "j"}));
}

TEST(TomlParse, KeyOrderAndJsonView) {
  auto doc = parse_ok("zeta = 1\nalpha = 2.5\n[mid]\nwhen = 1979-05-27T07:32:00Z\nn = nan\nlist = [1, \"a\"]\n");
  auto r = doc.root();
  EXPECT_EQ(r.keys(), (std::vector<std::string_view>{"zeta", "alpha", "mid"}));
  EXPECT_EQ(r.keys(TomlKeyOrder::Ascending), (std::vector<std::string_view>{"alpha", "mid", "zeta"}));
  // JSON has no form for NaN or dates, so nan becomes null and the date-time becomes a string. By
  // default the members follow the order of the document.
  EXPECT_EQ(json::write_compact(r.to_json()),
            R"({"zeta":1,"alpha":2.5,"mid":{"when":"1979-05-27T07:32:00Z","n":null,"list":[1,"a"]}})");
  // Sorting reaches nested tables, so mid now lists list, n, when. Array elements keep their
  // order.
  EXPECT_EQ(json::write_compact(r.to_json(TomlKeyOrder::Ascending)),
            R"({"alpha":2.5,"mid":{"list":[1,"a"],"n":null,"when":"1979-05-27T07:32:00Z"},"zeta":1})");
}

TEST(TomlParse, KeyPaths) {
  // A dot inside quotes belongs to the key, and white space around a separating dot is skipped.
  EXPECT_EQ(*parse_toml_key_path("a.\"b.c\". 'd e'"), (TomlKeyPath{"a", "b.c", "d e"}));
  // An empty part between dots is refused, and so are two bare keys with no dot between them.
  EXPECT_FALSE(parse_toml_key_path("a..b"));
  EXPECT_FALSE(parse_toml_key_path("a b"));
  EXPECT_EQ(format_toml_key("bare-key_1"), "bare-key_1");
  // Keys that cannot stand bare get quotes: those with a slash, the empty key and non-ASCII text,
  // which the parser refuses as a bare key.
  EXPECT_EQ(format_toml_key("velmora/claude"), "\"velmora/claude\"");
  EXPECT_EQ(format_toml_key(""), "\"\"");
  EXPECT_EQ(format_toml_key("中"), "\"中\"");
}

// Equality looks at the value and not its spelling: 0x10 equals 16, 1.0 equals 1.0e0, and a
// literal string equals a basic one. The two documents are written differently on purpose, and
// each lacks something the other has.
TEST(TomlParse, ValueEqualityAndContainment) {
  auto a = parse_ok("i = 0x10\nf = 1.0\ns = 'x'\nd = 1979-05-27 07:32:00Z\narr = [1, 2, 2, 3]\nt = { a = 1, b = [1] }\n[tab]\nk = 1\n");
  auto b = parse_ok("i = 16\nf = 1.0e0\ns = \"x\"\nd = 1979-05-27T07:32:00z\narr = [2, 2]\nt = { b = [1] }\nn = 1.0\n[tab]\nk = 1\n");
  auto ra = a.root(), rb = b.root();
  EXPECT_TRUE(toml_values_equal(ra["i"], rb["i"]));
  EXPECT_TRUE(toml_values_equal(ra["f"], rb["f"]));
  EXPECT_TRUE(toml_values_equal(ra["s"], rb["s"]));
  EXPECT_TRUE(toml_values_equal(ra["d"], rb["d"]));
  EXPECT_FALSE(toml_values_equal(ra["f"], ra["i"]));       // kinds differ
  EXPECT_FALSE(toml_values_equal(rb["n"], parse_ok("n = 1").root()["n"]));
  EXPECT_TRUE(toml_value_contains(ra["arr"], rb["arr"]));  // two distinct 2s
  // An element can be matched only once, so the single 2 in [2, 3] cannot stand for both 2s of [2,
  // 2].
  EXPECT_FALSE(toml_value_contains(parse_ok("a = [2, 3]").root()["a"], rb["arr"]));
  // The first table may hold extra keys. Swapping the arguments fails because a is then missing.
  EXPECT_TRUE(toml_value_contains(ra["t"], rb["t"]));
  EXPECT_FALSE(toml_value_contains(rb["t"], ra["t"]));
  EXPECT_TRUE(toml_item_contains(ra, parse_ok("[tab]\nk = 1").root()));
  // Item containment treats [tab] and an inline tab with the same content alike.
  EXPECT_TRUE(toml_item_contains(ra, parse_ok("tab = { k = 1 }").root()));
  EXPECT_FALSE(toml_value_contains(ra["tab"], rb["tab"]));  // standard tables are not values
}

// toml++ as an independent reader: every corpus file gives the same values.
boost::json::value from_tomlpp(const toml::node& n) {
  // Each as_ call gives a null pointer when the node is of another kind, so the first match
  // returns. What passes all the tests is a date, a time or a date-time.
  if (auto t = n.as_table()) {
    boost::json::object o;
    for (auto& [k, v] : *t) o.emplace(std::string(k.str()), from_tomlpp(v));
    return o;
  }
  if (auto a = n.as_array()) {
    boost::json::array arr;
    for (auto& v : *a) arr.push_back(from_tomlpp(v));
    return arr;
  }
  if (auto s = n.as_string()) return boost::json::value(boost::json::string_view(s->get()));
  if (auto i = n.as_integer()) return boost::json::value(i->get());
  if (auto f = n.as_floating_point()) {
    // Has to be null to agree with to_json(), which writes nan that way.
    if (!std::isfinite(f->get())) return nullptr;
    return boost::json::value(f->get());
  }
  if (auto b = n.as_boolean()) return boost::json::value(b->get());
  // Dates and times are copied field by field into our own type, so both sides are printed by the
  // same to_string() and only the parsed fields can differ.
  TomlDateTime dt;
  auto set_date = [&](const toml::date& d) {
    dt.has_date = true;
    dt.year = d.year, dt.month = d.month, dt.day = d.day;
  };
  auto set_time = [&](const toml::time& t) {
    dt.has_time = true;
    dt.hour = t.hour, dt.minute = t.minute, dt.second = t.second, dt.nanosecond = t.nanosecond;
  };
  if (auto d = n.as_date()) set_date(d->get());
  if (auto t = n.as_time()) set_time(t->get());
  if (auto d = n.as_date_time()) {
    set_date(d->get().date);
    set_time(d->get().time);
    // A local date-time has no offset, so has_offset is left alone and none is printed. The offset
    // is a signed count of minutes: -07:00 is -420.
    if (d->get().offset) {
      dt.has_offset = true;
      dt.offset_minutes = d->get().offset->minutes;
    }
  }
  return boost::json::value(dt.to_string());
}

TEST(TomlParse, CorpusValuesAgreeWithAnIndependentReader) {
  int checked = 0;
  for (const auto& e : std::filesystem::directory_iterator(testing::fixtures() / "roundtrip")) {
    std::string text = testing::read_bytes(e.path());
    auto ours = TomlDocument::parse(text);
    ASSERT_TRUE(ours) << e.path();
    // Declared outside the try block because the comparison below still needs it.
    toml::table theirs;
    try {
      theirs = toml::parse(text);
    } catch (const toml::parse_error& err) {
      FAIL() << e.path() << ": " << err.description();
    }
    // A toml++ table is ordered by key and does not keep the order of the file, so both sides are
    // sorted before their compact texts are compared.
    EXPECT_EQ(json::write_compact(ours->root().to_json(TomlKeyOrder::Ascending)),
              json::write_compact(json::sort_json_keys(from_tomlpp(theirs))))
        << e.path();
    ++checked;
  }
  // Keeps the test from passing on an empty or nearly empty directory, where the loop would
  // compare little or nothing.
  EXPECT_GE(checked, 50);
}

}  // namespace
}  // namespace velmora::formats
