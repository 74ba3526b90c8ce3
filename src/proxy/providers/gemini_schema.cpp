/*
 * Converts tool definitions by stripping meta keys from a copy of the input schema, completing its
 * top level, and testing whether the result stays within Gemini's keyword subset. The outcome of
 * that test selects the declaration member that carries the schema. Stripping, testing and
 * filtering each walk the schema recursively, and the last two share one keyword table, so they
 * agree on what the subset is. No state is kept between calls.
 */
#include "proxy/providers/gemini_schema.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "json/object_entry.hpp"
#include "proxy/providers/items.hpp"
#include "proxy/providers/json_access.hpp"

namespace velmora::proxy {

namespace bj = boost::json;

namespace {

// A keyword added here is accepted and copied with its value unexamined. One whose value holds
// schemas also needs its own branch in both fits_gemini_openapi_schema and
// to_gemini_openapi_schema. The array size must match the number of entries, since a spare slot
// would be an empty name that matches an empty key.
constexpr std::array<std::string_view, 22> kSubsetKeywords = {
    "type",        "enum",          "title",         "items",           "anyOf",     "format",
    "pattern",     "example",       "default",       "minimum",         "maximum",   "nullable",
    "maxItems",    "minItems",      "required",      "minLength",       "maxLength", "properties",
    "description", "minProperties", "maxProperties", "propertyOrdering"};

bool is_subset_keyword(std::string_view key) {
  return std::find(kSubsetKeywords.begin(), kSubsetKeywords.end(), key) != kSubsetKeywords.end();
}

void strip_in_place(bj::value& v) { v = strip_schema_meta_keys(std::move(v)); }

}  // namespace

// Takes the schema by value and returns it, so callers can move a subtree through without copying
// it. Scalars come back unchanged, which lets boolean schemas such as "additionalProperties":
// false pass.
bj::value strip_schema_meta_keys(bj::value schema) {
  if (auto* arr = schema.if_array()) {
    for (auto& e : *arr) strip_in_place(e);
    return schema;
  }
  auto* o = schema.if_object();
  if (!o) return schema;
  // Swap removals: the last member takes the removed one's place.
  o->erase("$schema");
  o->erase("$id");
  // The keys here are parameter names, not keywords, so only their values are visited. A parameter
  // that is itself called "$id" survives.
  if (auto* props = member(schema, "properties"); props && props->is_object()) {
    for (auto& m : props->get_object()) strip_in_place(m.value());
  }
  // An "items" that is an array of schemas is covered as well, by the array branch at the top.
  if (auto* items = o->if_contains("items")) strip_in_place(*items);
  for (std::string_view key : {"anyOf", "oneOf", "allOf", "prefixItems"}) {
    if (auto* list = o->if_contains(key); list && list->is_array()) {
      for (auto& e : list->get_array()) strip_in_place(e);
    }
  }
  for (std::string_view key : {"not", "if", "then", "else", "additionalProperties"}) {
    if (auto* sub = o->if_contains(key)) strip_in_place(*sub);
  }
  return schema;
}

// Scalars count as fitting and arrays fit when each element does. The kind of "items" and "anyOf"
// therefore has to be checked before recursing, or a boolean "items" would pass.
bool fits_gemini_openapi_schema(const bj::value& schema) {
  if (const auto* arr = schema.if_array()) {
    return std::all_of(arr->begin(), arr->end(), [](const bj::value& e) { return fits_gemini_openapi_schema(e); });
  }
  const auto* o = schema.if_object();
  if (!o) return true;
  for (const auto& m : *o) {
    std::string_view key = m.key();
    const auto& v = m.value();
    if (!is_subset_keyword(key)) return false;
    // A union such as ["string", "null"] is outside the subset, which takes a single type name.
    if (key == "type" && v.is_array()) return false;
    if (key == "items" && !(v.is_object() && fits_gemini_openapi_schema(v))) return false;
    if (key == "anyOf" && !(v.is_array() && fits_gemini_openapi_schema(v))) return false;
    if (key == "properties") {
      if (!v.is_object()) return false;
      // Property names are free, so only their schemas are checked against the table.
      for (const auto& p : v.get_object()) {
        if (!fits_gemini_openapi_schema(p.value())) return false;
      }
    }
  }
  return true;
}

// On a schema that passed fits_gemini_openapi_schema this drops nothing. On others it silently
// loses constraints, for example "additionalProperties", so the test must come first where that
// matters.
bj::value to_gemini_openapi_schema(const bj::value& schema) {
  const auto* o = schema.if_object();
  if (!o) return schema;
  bj::object out;
  for (const auto& m : *o) {
    std::string_view key = m.key();
    const auto& v = m.value();
    if (!is_subset_keyword(key)) continue;
    if (key == "items") {
      if (v.is_object()) out[key] = to_gemini_openapi_schema(v);
    } else if (key == "anyOf") {
      if (const auto* arr = v.if_array()) {
        bj::array converted;
        for (const auto& e : *arr) converted.push_back(to_gemini_openapi_schema(e));
        out[key] = std::move(converted);
      }
    } else if (key == "properties") {
      if (const auto* props = v.if_object()) {
        bj::object converted;
        for (const auto& p : *props) converted[p.key()] = to_gemini_openapi_schema(p.value());
        out[key] = std::move(converted);
      }
    } else {
      out[key] = v;
    }
  }
  return out;
}

bj::object anthropic_tool_to_gemini_declaration(const bj::value& tool) {
  auto name = string_member(tool, "name").value_or("");
  auto description = string_member(tool, "description").value_or("");
  const auto* input_schema = member(tool, "input_schema");
  bj::value schema = strip_schema_meta_keys(input_schema ? *input_schema : bj::value(bj::object()));
  if (auto* o = schema.if_object()) {
    // A tool without an input schema starts from an empty object here and ends up as an object
    // type with "properties".
    if (!o->contains("type")) o->emplace("type", "object");
    if (string_member(schema, "type") == std::optional<std::string_view>("object")) {
      json::json_entry_or_insert_object(*o, "properties");
    }
  }
  bj::object declaration;
  declaration["name"] = name;
  declaration["description"] = description;
  // The test must follow the stripping: "$schema" is not in the table and would by itself push a
  // simple schema to the other member. One with "additionalProperties": false still goes there,
  // and keeps that constraint.
  if (fits_gemini_openapi_schema(schema)) {
    declaration["parameters"] = to_gemini_openapi_schema(schema);
  } else {
    declaration["parametersJsonSchema"] = std::move(schema);
  }
  return declaration;
}

bj::array anthropic_tools_to_gemini_declarations(const bj::array& tools) {
  bj::array out;
  for (const auto& tool : tools) {
    if (is_not_batch_tool(tool)) out.push_back(anthropic_tool_to_gemini_declaration(tool));
  }
  return out;
}

}  // namespace velmora::proxy
