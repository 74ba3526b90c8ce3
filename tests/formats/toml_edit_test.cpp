// Each edit changes only its own span: the result is compared with a
// hand-checked expected file (edits/<case>.out.toml) for the input
// edits/<case>.in.toml. A mismatch writes the actual text to the build
// directory (toml_edit_actual/) for inspection.

#include <gtest/gtest.h>

#include <functional>

#include "formats/toml_document.hpp"
#include "toml_test_util.hpp"

namespace velmora::formats {
namespace {

using testing::fixtures;
using testing::read_bytes;

TomlValue str(const char* s) { return TomlValue::string(s); }

// Members are set in the order given. The default style asks for a `[name]` section when the value
// is written; Inline asks for `{ ... }`. The style yields to the place the value lands in: a
// Header table set below an inline parent comes out inline, as a WriterShapes case shows.
TomlValue table(std::initializer_list<std::pair<const char*, TomlValue>> members,
                TomlTableStyle style = TomlTableStyle::Header) {
  TomlValue t = TomlValue::table(style);
  for (auto& [k, v] : members) t.set(k, v);
  return t;
}

// ASSERT_TRUE returns only from this helper, so a refused edit is recorded with its error text
// while the caller's lambda goes on to its next step. The reported line is the one here; the
// SCOPED_TRACE in the calling test says which case it was.
void ok(TomlResult<void> r) { ASSERT_TRUE(r) << r.error().to_string(); }

// The name is the trace label and also the stem of the two fixture files, so a new case needs both
// <name>.in.toml and <name>.out.toml before it can pass.
struct EditCase {
  const char* name;
  std::function<void(TomlDocument&)> edit;
};

const EditCase kCases[] = {
    {"set_existing_value", [](TomlDocument& d) {
       ok(d.set({"model"}, str("gpt-6")));
       ok(d.set({"model_provider"}, str("custom")));
       // The new value is an integer although the key is a name: set takes the type of the value
       // it is given.
       ok(d.set({"model_providers", "kimi", "name"}, TomlValue::integer(7)));
     }},
    {"set_new_key_indented", [](TomlDocument& d) { ok(d.set({"servers", "alpha", "role"}, str("frontend"))); }},
    {"set_new_root_key", [](TomlDocument& d) { ok(d.set({"model_catalog_json"}, str("zembra-model-catalog.json"))); }},
    {"set_root_key_before_first_table", [](TomlDocument& d) { ok(d.set({"model"}, str("gpt-5"))); }},
    {"set_new_table_after_siblings", [](TomlDocument& d) {
       TomlValue custom = table({{"name", str("OpenAI")},
                                 {"requires_openai_auth", TomlValue::boolean(true)},
                                 {"supports_websockets", TomlValue::boolean(true)},
                                 {"wire_api", str("responses")}});
       ok(d.set({"model_providers", "custom"}, custom));
     }},
    {"set_new_table_no_final_newline", [](TomlDocument& d) {
       ok(d.set({"tui", "notifications"}, TomlValue::boolean(true)));
     }},
    {"set_inside_inline_table", [](TomlDocument& d) {
       // Both edits go through the same inline table, so the second has to find its place in text
       // the first has already changed.
       ok(d.set({"model_providers", "deepseek", "base_url"}, str("https://new.example")));
       ok(d.set({"model_providers", "deepseek", "wire_api"}, str("chat")));
     }},
    {"set_new_key_in_inline_table", [](TomlDocument& d) {
       ok(d.set({"point", "z"}, TomlValue::integer(3)));
       ok(d.set({"empty", "first"}, TomlValue::boolean(true)));
     }},
    {"set_in_dotted_table", [](TomlDocument& d) {
       ok(d.set({"physical", "size"}, str("big")));
       // Each path element is one whole key. "example.org" is a single key with a dot in it, not
       // `example` and then `org`, and TOML needs such a key quoted.
       ok(d.set({"site", "example.org"}, TomlValue::boolean(false)));
     }},
    {"set_on_implicit_table", [](TomlDocument& d) { ok(d.set({"a", "k"}, TomlValue::integer(1))); }},
    {"set_replaces_table_in_place", [](TomlDocument& d) {
       TomlValue fs = table({{"type", str("stdio")}, {"command", str("npx")}});
       TomlValue args = TomlValue::array();
       args.push_back(str("-y"));
       args.push_back(str("server-fs"));
       fs.set("args", args);
       fs.set("env", table({{"ROOT", str("/")}}));
       ok(d.set({"mcp_servers", "fs"}, fs));
     }},
    {"remove_key", [](TomlDocument& d) { ASSERT_TRUE(d.remove({"model_provider"})); }},
    {"remove_table", [](TomlDocument& d) { ASSERT_TRUE(d.remove({"features"})); }},
    {"remove_table_with_scattered_subtables", [](TomlDocument& d) { ASSERT_TRUE(d.remove({"mcp_servers"})); }},
    {"remove_and_prune", [](TomlDocument& d) { ASSERT_TRUE(d.remove_and_prune({"mcp", "servers", "legacy"})); }},
    {"remove_inline_entries", [](TomlDocument& d) {
       ASSERT_TRUE(d.remove({"a", "y"}));
       ASSERT_TRUE(d.remove({"b", "z"}));
       ASSERT_TRUE(d.remove({"c", "only"}));
     }},
    {"remove_array_elements", [](TomlDocument& d) {
       // The higher index goes first because removal shifts the elements behind it. With [x, y,
       // z], removing 2 and then 0 leaves y; after removing 0 first, z would sit at index 1 and
       // index 2 would name nothing.
       ASSERT_TRUE(d.remove_array_element({"args"}, 2));
       ASSERT_TRUE(d.remove_array_element({"args"}, 0));
       ASSERT_TRUE(d.remove_array_element({"multi"}, 2));
       ASSERT_TRUE(d.remove_array_element({"multi"}, 0));
     }},
    {"rename_table", [](TomlDocument& d) {
       // rename changes the table's key only. The `model_provider` value that refers to it by name
       // is plain text to the document, so it takes an edit of its own.
       ok(d.rename({"model_providers", "kimi"}, "custom"));
       ok(d.set({"model_provider"}, str("custom")));
     }},
    {"rename_replaces_existing", [](TomlDocument& d) { ok(d.rename({"model_providers", "kimi"}, "custom")); }},
    {"ensure_table_then_set", [](TomlDocument& d) {
       ok(d.ensure_table({"mcp_servers"}));
       TomlValue fs = table({{"type", str("stdio")}, {"command", str("npx")}});
       fs.set("env", table({{"ROOT", str("/")}}));
       ok(d.set({"mcp_servers", "fs"}, fs));
     }},
    {"make_standard_table", [](TomlDocument& d) {
       ok(d.make_standard_table({"model_providers"}));
       ASSERT_TRUE(d.remove({"model_providers", "deepseek", "experimental_bearer_token"}));
       ok(d.set({"model_providers", "zembra-official"}, table({{"name", str("OpenAI")}})));
     }},
    {"merge_snippet", [](TomlDocument& d) {
       // merge reads through a view of the snippet's root, so the snippet must stay alive until
       // merge returns. The empty path makes the document's own root the target.
       auto snippet = TomlDocument::parse(
           "approval_policy = \"never\"\n[features]\nb = false\na = false\n[sandbox]\nmode = 'workspace-write'\n");
       ASSERT_TRUE(snippet);
       ok(d.merge({}, snippet->root()));
     }},
    {"crlf_edits", [](TomlDocument& d) {
       ok(d.set({"features", "y"}, TomlValue::boolean(false)));
       ok(d.set({"tui", "theme"}, str("dark")));
     }},
    {"no_final_newline_edits", [](TomlDocument& d) {
       ok(d.set({"t", "y"}, TomlValue::integer(2)));
       ok(d.set({"u", "z"}, TomlValue::integer(3)));
     }},
    {"kimi_connect", [](TomlDocument& d) {
       ok(d.set({"default_model"}, str("velmora/claude-sonnet-4")));
       ok(d.ensure_table({"providers", "velmora"}));
       ok(d.set({"providers", "velmora", "type"}, str("openai")));
       ok(d.set({"providers", "velmora", "base_url"}, str("https://gateway.example/v1")));
       ok(d.set({"providers", "velmora", "api_key"}, str("vk-1")));
       // The slash is not allowed in a bare TOML key, so this name has to be quoted in the header.
       // The two set calls below use the unquoted form and must still reach the same table.
       ok(d.ensure_table({"models", "velmora/claude-sonnet-4"}));
       ok(d.set({"models", "velmora/claude-sonnet-4", "provider"}, str("velmora")));
       ok(d.set({"models", "velmora/claude-sonnet-4", "max_context_size"}, TomlValue::integer(1048576)));
     }},
    {"remove_leading_key_blank_lines", [](TomlDocument& d) { ASSERT_TRUE(d.remove({"model"})); }},
};

// A failed parse ends the whole test and the cases after it do not run, while a text mismatch only
// marks its own case and the loop continues.
TEST(TomlEdit, EachEditChangesOnlyItsOwnSpan) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string input = read_bytes(fixtures() / "edits" / (std::string(c.name) + ".in.toml"));
    auto expected_path = fixtures() / "edits" / (std::string(c.name) + ".out.toml");
    auto doc = TomlDocument::parse(input);
    ASSERT_TRUE(doc) << doc.error().to_string();
    // An ASSERT inside the lambda leaves only the lambda, so the comparison below still runs, on a
    // document that may be half edited.
    c.edit(*doc);
    std::string expected = read_bytes(expected_path);
    EXPECT_EQ(doc->text(), expected);
    // EXPECT_EQ does not tell its caller whether it failed, so the texts are compared again. The
    // actual text gets the fixture's file name, which makes the two easy to diff.
    if (doc->text() != expected) {
      testing::write_bytes(std::filesystem::path(VELMORA_BUILD_DIR) / "toml_edit_actual" /
                               (std::string(c.name) + ".out.toml"),
                           doc->text());
    }
  }
}

// The refused edits run one after another on a single document, and the last check compares its
// text with the input. One that changed something before giving up would show there, even if it
// reported failure correctly.
TEST(TomlEdit, FailedEditsLeaveTheDocumentAlone) {
  const std::string text = "a = 1\n[[aot]]\nx = 1\n";
  auto doc = TomlDocument::parse(text);
  ASSERT_TRUE(doc);
  // The path runs through `a`, which holds an integer. set does not turn a value on the way into a
  // table; it may only replace the value at the path's end.
  auto r = doc->set({"a", "b"}, TomlValue::integer(2));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "`a` is not a table");
  // A `[aot.y]` header in TOML would belong to the last element of the array. set does not choose
  // an element that way and refuses.
  r = doc->set({"aot", "y"}, TomlValue::integer(2));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "`aot` is an array of tables");
  // Unlike set, which puts a table in place of a plain value, ensure_table leaves an existing
  // value alone and fails.
  EXPECT_FALSE(doc->ensure_table({"a"}));
  EXPECT_FALSE(doc->rename({"missing"}, "x"));
  EXPECT_FALSE(doc->remove({"missing"}));
  EXPECT_FALSE(doc->remove({"a", "b"}));
  EXPECT_FALSE(doc->remove_array_element({"a"}, 0));
  // The source of a merge must be a table; here it is the integer 1.
  EXPECT_FALSE(doc->merge({}, doc->root()["a"]));
  EXPECT_EQ(doc->text(), text);
}

TEST(TomlEdit, ValuesAreWrittenAsTomlAndReadBack) {
  TomlDocument doc;
  // The has_ flags say which parts are present. 500000000 nanoseconds are written as `.5`, without
  // trailing zeros, and an offset of -90 minutes as `-01:30`, the sign covering hours and minutes
  // together.
  TomlDateTime when;
  when.has_date = when.has_time = when.has_offset = true;
  when.year = 2024, when.month = 2, when.day = 29, when.hour = 23, when.minute = 5, when.second = 1;
  when.nanosecond = 500000000;
  when.offset_minutes = -90;
  struct Case {
    const char* key;
    TomlValue value;
    const char* text;
  } cases[] = {
      {"s", str("quote \" backslash \\ tab \t nl \n bell \x07 é"), R"("quote \" backslash \\ tab \t nl \n bell \u0007 é")"},
      {"i", TomlValue::integer(-42), "-42"},
      {"f", TomlValue::floating(1.0), "1.0"},
      {"g", TomlValue::floating(1e300), "1e300"},
      {"inf", TomlValue::floating(-HUGE_VAL), "-inf"},
      {"b", TomlValue::boolean(false), "false"},
      {"d", TomlValue::datetime(when), "2024-02-29T23:05:01.5-01:30"},
      {"e", TomlValue::array(), "[]"},
      {"t", table({{"a b", TomlValue::integer(1)}, {"c", table({}, TomlTableStyle::Inline)}}, TomlTableStyle::Inline),
       R"({ "a b" = 1, c = {} })"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.key);
    ok(doc.set({c.key}, c.value));
    // The view is fetched anew after each set and used at once, because an edit invalidates
    // earlier views.
    EXPECT_EQ(doc.get({c.key}).source(), c.text);
  }
  // Checks the decoded value rather than the source: the escapes must turn back into the original
  // characters, after the later keys have been added too.
  EXPECT_EQ(*doc.get({"s"}).as_string(), "quote \" backslash \\ tab \t nl \n bell \x07 é");
  EXPECT_EQ(*doc.get({"d"}).as_datetime(), when);
}

TEST(TomlEdit, JsonValuesBecomeTomlValues) {
  auto doc = TomlDocument::parse("# servers\n");
  ASSERT_TRUE(doc);
  // The double braces make `env` an object; a single pair of strings would be read as a
  // two-element array. `big` is 2^64 - 1, above the signed 64-bit maximum of 9223372036854775807,
  // so it becomes a float, rounded to 1.8446744073709552e19.
  boost::json::value spec = {{"command", "npx"}, {"args", {"-y", 1}}, {"env", {{"A", "1"}}}, {"big", 18446744073709551615ull}};
  auto v = TomlValue::from_json(spec);
  ASSERT_TRUE(v);
  ok(doc->set({"mcp_servers", "fs"}, *v));
  // `big` follows `env` in the JSON but is written before it, because a key after the
  // `[mcp_servers.fs.env]` header would belong to that table. The parent `mcp_servers` gets no
  // header of its own.
  EXPECT_EQ(doc->text(),
            "# servers\n\n[mcp_servers.fs]\ncommand = \"npx\"\nargs = [\"-y\", 1]\nbig = 1.8446744073709552e19\n"
            "\n[mcp_servers.fs.env]\nA = \"1\"\n");
  // TOML has no null. One inside an array fails the whole conversion instead of being dropped,
  // which would shift the other elements.
  EXPECT_FALSE(TomlValue::from_json(boost::json::value(nullptr)));
  EXPECT_FALSE(TomlValue::from_json(boost::json::array{1, nullptr}));
}

TEST(TomlEdit, RemoveIfEmptyOnlyRemovesEmptyTables) {
  auto doc = TomlDocument::parse("[mcp]\nother = 1\n[empty]\n[x]\n");
  ASSERT_TRUE(doc);
  // Refused because the table still has a key; the next call is refused because its path names a
  // value, not a table. `[x]` is empty as well but stays, since only the table named in the call
  // is looked at.
  EXPECT_FALSE(doc->remove_if_empty({"mcp"}));
  EXPECT_FALSE(doc->remove_if_empty({"mcp", "other"}));
  EXPECT_TRUE(doc->remove_if_empty({"empty"}));
  EXPECT_EQ(doc->text(), "[mcp]\nother = 1\n[x]\n");
}

// A value rebuilt from its meaning would lose the hex form of 0xff, the line break inside the
// array and the single quotes. copy_of has to carry the source spelling, and set has to leave the
// comments behind the values in place.
TEST(TomlEdit, SettingACopyOfAValueKeepsTheText) {
  auto doc = TomlDocument::parse("a = 0xff # hex\nc = [ 1,\n  2 ] # list\nd = 'lit'\n");
  ASSERT_TRUE(doc);
  std::string before = doc->text();
  // Views die with the next edit: take the copies first.
  std::vector<std::pair<std::string, TomlValue>> copies;
  for (auto& [k, item] : doc->root().entries()) copies.emplace_back(std::string(k), TomlValue::copy_of(item));
  for (auto& [k, v] : copies) ok(doc->set({k}, v));
  EXPECT_EQ(doc->text(), before);
}

}  // namespace
}  // namespace velmora::formats

namespace velmora::formats {
namespace {

// Shapes the configuration writers need, on small texts.
struct ShapeCase {
  // Only a trace label here; no fixture files hang on it.
  const char* name;
  const char* input;
  std::function<void(TomlDocument&)> edit;
  const char* expected;
};

TEST(TomlEdit, WriterShapes) {
  // Where a value becomes a `[table]`, it cannot stay on its line: in the `mcp_servers = 3` case,
  // `z = 1` would then fall under the new header. The table goes to the end, and the comment
  // behind the old value goes with the value.
  const ShapeCase cases[] = {
      {"routing bucket into an empty text", "",
       [](TomlDocument& d) {
         ok(d.set({"model_provider"}, str("custom")));
         // ensure_table writes a `[model_providers]` header of its own, which stays in the text
         // after the subtable is added. Setting the subtable alone would leave the parent
         // implicit.
         ok(d.ensure_table({"model_providers"}));
         ok(d.set({"model_providers", "custom"},
                  table({{"name", str("OpenAI")}, {"requires_openai_auth", TomlValue::boolean(true)}})));
       },
       "model_provider = \"custom\"\n\n[model_providers]\n\n[model_providers.custom]\nname = \"OpenAI\"\n"
       "requires_openai_auth = true\n"},
      {"server into an inline mcp_servers stays inline", "mcp_servers = { a = { url = \"x\" } }\n",
       [](TomlDocument& d) {
         // Both tables are built in Header style, yet they must come out as `{ ... }`, since an
         // inline table cannot hold header sections.
         TomlValue b = table({{"command", str("npx")}});
         b.set("env", table({{"K", str("v")}}));
         ok(d.set({"mcp_servers", "b"}, b));
       },
       "mcp_servers = { a = { url = \"x\" }, b = { command = \"npx\", env = { K = \"v\" } } }\n"},
      {"a value in place of a table becomes an empty [table]", "model = \"x\"\nmcp_servers = 3 # odd\nz = 1\n",
       [](TomlDocument& d) { ok(d.set({"mcp_servers"}, TomlValue::table())); },
       "model = \"x\"\nz = 1\n\n[mcp_servers]\n"},
      {"placeholder tokens leave tables and inline tables",
       "experimental_bearer_token = \"LPDAW_BWBUQZN\"\n[model_providers.a]\nname = \"A\"\n"
       "experimental_bearer_token = \"LPDAW_BWBUQZN\"\n[model_providers.b]\nexperimental_bearer_token = \"keep\"\n"
       "[model_providers.c]\nx = { experimental_bearer_token = \"LPDAW_BWBUQZN\" }\n",
       [](TomlDocument& d) {
         // Only the two paths named here are touched, so the same token at the root stays.
         // Removing the last entry of an inline table leaves `x = {}`; remove does not take the
         // emptied parent with it.
         ASSERT_TRUE(d.remove({"model_providers", "a", "experimental_bearer_token"}));
         ASSERT_TRUE(d.remove({"model_providers", "c", "x", "experimental_bearer_token"}));
       },
       "experimental_bearer_token = \"LPDAW_BWBUQZN\"\n[model_providers.a]\nname = \"A\"\n"
       "[model_providers.b]\nexperimental_bearer_token = \"keep\"\n[model_providers.c]\nx = {}\n"},
      {"mcp section stripped, comments kept",
       "# top\nmodel = \"m\"\n\n# servers\n[mcp_servers.fs]\ncommand = \"npx\"\n\n[mcp]\nservers = { a = 1 }\n\n"
       "# tail\n[tui]\nx = 1\n",
       [](TomlDocument& d) {
         // No `[mcp_servers]` header exists in this text; the table is only implied by
         // `[mcp_servers.fs]`. The comment directly above that header goes with it, while `# tail`
         // belongs to `[tui]` and stays.
         ASSERT_TRUE(d.remove({"mcp_servers"}));
         ASSERT_TRUE(d.remove({"mcp", "servers"}));
         // Must follow the removal of `servers`: before that, `[mcp]` still has an entry and the
         // call would return false.
         ASSERT_TRUE(d.remove_if_empty({"mcp"}));
       },
       "# top\nmodel = \"m\"\n\n# tail\n[tui]\nx = 1\n"},
      {"a snippet merged into a blank text is copied whole", "\n  \n",
       [](TomlDocument& d) {
         auto snippet = TomlDocument::parse("# shared\napproval_policy = 'never'\n\n[features] # on\nx = true\n");
         ASSERT_TRUE(snippet);
         // With nothing but whitespace in the target, the result is the snippet's text with its
         // comments and quotes, and the old blank lines are gone.
         ok(d.merge({}, snippet->root()));
       },
       "# shared\napproval_policy = 'never'\n\n[features] # on\nx = true\n"},
      // A byte-order mark does not make the file's opening lines any less
      // the file's own.
      {"opening comment stays after a byte-order mark", "\xEF\xBB\xBF# file\nk = 1\n\n[a]\nx = 1\n",
       [](TomlDocument& d) { ASSERT_TRUE(d.remove({"k"})); }, "\xEF\xBB\xBF# file\n\n[a]\nx = 1\n"},
      {"no blank line left after a byte-order mark", "\xEF\xBB\xBFk = 1\n\n[a]\nx = 1\n",
       [](TomlDocument& d) { ASSERT_TRUE(d.remove({"k"})); }, "\xEF\xBB\xBF[a]\nx = 1\n"},
      {"profile values change in place", "[profiles.fast]\nmodel_provider = \"kimi\" # bucket\n",
       [](TomlDocument& d) { ok(d.set({"profiles", "fast", "model_provider"}, str("custom"))); },
       "[profiles.fast]\nmodel_provider = \"custom\" # bucket\n"},
      {"dotted keys after a header with implicit parent",
       "[a.b.c]\nx = 1\n\n[a]\nb.d = 2\n",
       [](TomlDocument& d) { ok(d.set({"a", "b", "e"}, TomlValue::integer(3))); },
       "[a.b.c]\nx = 1\n\n[a]\nb.d = 2\nb.e = 3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = TomlDocument::parse(c.input);
    ASSERT_TRUE(doc) << doc.error().to_string();
    c.edit(*doc);
    // Placement and spacing count as much as content. In the last case `b.e = 3` must land beside
    // `b.d` under `[a]`, not under `[a.b.c]`, and after a byte-order mark the blank line left by
    // `k` goes only when no comment stands above it.
    EXPECT_EQ(doc->text(), c.expected);
  }
}

}  // namespace
}  // namespace velmora::formats
