// The tool index of a Codex request, the Chat definitions it offers and the
// Responses items that upstream calls turn back into, one case table each.

#include <gtest/gtest.h>

#include "proxy/case_table.hpp"
#include "proxy/providers/codex_tools.hpp"

namespace velmora::proxy {
namespace {

namespace bj = boost::json;
using testing::for_each_case;
using testing::str;
using testing::text;

std::optional<std::string_view> codex_optional_string(const bj::object& c, std::string_view key) {
  const auto* v = c.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_string());
}

// "op" picks the operation: "index" (the whole index), "lookup",
// "upstream" (a declared name in an optional namespace), "flatten".
TEST(CodexTools, ToolIndex) {
  for_each_case("codex_tool_index.jsonl", [](const bj::object& c) {
    auto op = str(c, "op");
    if (op == "flatten") {
      auto name = flatten_namespaced_tool_name(str(c, "ns"), str(c, "name"));
      EXPECT_EQ(name, str(c, "expect"));
      EXPECT_LE(name.size(), 64u);
      return;
    }
    auto index = index_request_tools(c.at("in"));
    if (op == "index") {
      EXPECT_EQ(text(describe_tool_index(index)), text(c.at("expect")));
    } else if (op == "lookup") {
      const auto* entry = lookup_tool(index, str(c, "name"));
      if (c.at("expect").is_null()) {
        EXPECT_EQ(entry, nullptr);
      } else {
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->name, str(c.at("expect").as_object(), "name"));
      }
    } else if (op == "upstream") {
      EXPECT_EQ(upstream_tool_name(index, str(c, "name"), codex_optional_string(c, "ns")), str(c, "expect"));
    } else {
      FAIL() << "unknown op " << op;
    }
  });
}

// The definitions a request's tools become, in order of registration.
TEST(CodexTools, ChatDefinitions) {
  for_each_case("codex_tool_definitions.jsonl", [](const bj::object& c) {
    auto index = index_request_tools(c.at("in"));
    bj::array definitions(index.definitions.begin(), index.definitions.end());
    EXPECT_EQ(text(definitions), text(c.at("expect")));
  });
}

// An upstream call of a tool that "tools" (a request body) declares: the item
// id and the item; or, with "op" "custom_input", the free-form text.
TEST(CodexTools, ToolCallItems) {
  for_each_case("codex_tool_items.jsonl", [](const bj::object& c) {
    if (str(c, "op") == "custom_input") {
      EXPECT_EQ(custom_tool_input_from_arguments(str(c, "arguments")), str(c, "expect"));
      return;
    }
    auto index = index_request_tools(c.contains("tools") ? c.at("tools") : bj::value());
    auto call_id = str(c, "call_id");
    auto name = str(c, "name");
    auto item_id = responses_item_id_for_call(call_id, name, index);
    EXPECT_EQ(item_id, str(c, "expect_id"));
    auto item = build_tool_call_item(item_id, "completed", call_id, name, str(c, "arguments"),
                                     codex_optional_string(c, "reasoning"), index);
    EXPECT_EQ(text(item), text(c.at("expect")));
  });
}

}  // namespace
}  // namespace velmora::proxy
