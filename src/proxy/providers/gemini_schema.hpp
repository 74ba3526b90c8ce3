#pragma once
// Anthropic tools as Gemini function declarations. A schema that fits
// Gemini's OpenAPI subset goes under "parameters", any other under
// "parametersJsonSchema", which takes full JSON Schema.

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

namespace velmora::proxy {

// {"name", "description", then "parameters" or "parametersJsonSchema"}.
boost::json::object anthropic_tool_to_gemini_declaration(const boost::json::value& tool);
// One declaration per tool, in order, BatchTool tools left out.
boost::json::array anthropic_tools_to_gemini_declarations(const boost::json::array& tools);

// Removes "$schema" and "$id" from the schema and the subschemas of the
// keywords that hold schemas ("properties", "items", "anyOf", ...); other
// members are not visited.
boost::json::value strip_schema_meta_keys(boost::json::value schema);
// Whether every object uses only keywords of the subset, with their values
// of the kind the subset allows.
bool fits_gemini_openapi_schema(const boost::json::value& schema);
// The schema with every member outside the subset dropped.
boost::json::value to_gemini_openapi_schema(const boost::json::value& schema);

}  // namespace velmora::proxy
