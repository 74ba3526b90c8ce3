// velmora-dev proxy gemini to-gemini|from-gemini|stream|decl [FILE]
//
// What the Gemini translation makes of a file (or standard input):
//   to-gemini    an Anthropic request -> the Gemini request body
//   from-gemini  a Gemini answer -> the Anthropic message
//   stream       a Gemini event stream -> the Anthropic event frames
//   decl         an Anthropic tool, or a list of them -> function declarations
// No shadow store is used: nothing is replayed or recorded.

#include <iostream>

#include "json/reader.hpp"
#include "proxy/providers/gemini_schema.hpp"
#include "proxy/providers/gemini_stream.hpp"
#include "proxy/providers/transform_gemini.hpp"
#include "velmora_dev/commands.hpp"
#include "velmora_dev/proxy_print.hpp"

namespace velmora::dev {

namespace {

constexpr std::string_view kUsage = "usage: velmora-dev proxy gemini to-gemini|from-gemini|stream|decl [FILE]";

proxy::ProxyResult<boost::json::value> declarations(boost::json::value tools) {
  if (const auto* list = tools.if_array())
    return boost::json::value(proxy::anthropic_tools_to_gemini_declarations(*list));
  return boost::json::value(proxy::anthropic_tool_to_gemini_declaration(tools));
}

}  // namespace

int proxy_gemini_command(Args args) {
  if (args.empty() || args.size() > 2) return usage_error(kUsage);
  std::string_view verb = args[0];
  if (verb != "to-gemini" && verb != "from-gemini" && verb != "stream" && verb != "decl") return usage_error(kUsage);
  auto input = read_input(args.size() == 2 ? std::optional(args[1]) : std::nullopt);
  if (!input) return kExitUsage;
  if (verb == "stream") {
    proxy::GeminiToAnthropicStream stream(nullptr, std::nullopt, std::nullopt, std::nullopt);
    for (const auto& frame : stream.feed(*input)) std::cout << frame;
    for (const auto& frame : stream.finish()) std::cout << frame;
    return kExitOk;
  }
  auto body = json::parse(*input);
  if (!body) {
    std::cerr << body.error().to_string() << "\n";
    return kExitRefused;
  }
  if (verb == "to-gemini") {
    return print_translated(proxy::anthropic_to_gemini(std::move(*body), nullptr, "", std::nullopt));
  }
  if (verb == "from-gemini") return print_translated(proxy::gemini_response_to_anthropic(std::move(*body)));
  return print_translated(declarations(std::move(*body)));
}

}  // namespace velmora::dev
