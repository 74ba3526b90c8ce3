// velmora-dev proxy translate FROM TO [FILE]
// velmora-dev proxy transform NAME [--provider FILE] [--options JSON] [FILE]
// velmora-dev proxy stream DIRECTION [--chunk N] [--fail-at K] [--request FILE] [FILE]
// velmora-dev proxy gemini to-gemini|from-gemini|stream|decl [FILE]
//
// One verb per proxy subject, in the table below; each prints what the
// proxy's code makes of a body read from FILE (or standard input).

#include <iostream>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/providers/transform.hpp"
#include "proxy/providers/transform_responses.hpp"
#include "velmora_dev/commands.hpp"
#include "velmora_dev/proxy_print.hpp"

namespace velmora::dev {

int print_translated(const proxy::ProxyResult<boost::json::value>& result) {
  if (!result) {
    std::cerr << result.error().to_string() << "\n";
    return kExitRefused;
  }
  std::cout << json::write_pretty(*result) << "\n";
  return kExitOk;
}

namespace {

struct Translation {
  std::string_view from;
  std::string_view to;
  proxy::ProxyResult<boost::json::value> (*run)(boost::json::value);
};

// Requests go from the Anthropic dialect to the OpenAI ones, answers back.
constexpr Translation kTranslations[] = {
    {"anthropic", "chat", proxy::anthropic_to_openai_chat},
    {"anthropic", "responses", proxy::anthropic_to_responses},
    {"chat", "anthropic", proxy::openai_chat_response_to_anthropic},
    {"responses", "anthropic", proxy::responses_response_to_anthropic},
};

constexpr std::string_view kTranslateUsage =
    "usage: velmora-dev proxy translate FROM TO [FILE]\n"
    "  requests: anthropic chat, anthropic responses\n"
    "  responses: chat anthropic, responses anthropic";

int translate(Args args) {
  if (args.size() < 2 || args.size() > 3) return usage_error(kTranslateUsage);
  const Translation* translation = nullptr;
  for (const auto& t : kTranslations) {
    if (t.from == args[0] && t.to == args[1]) translation = &t;
  }
  if (!translation) return usage_error(kTranslateUsage);
  auto input = read_input(args.size() == 3 ? std::optional(args[2]) : std::nullopt);
  if (!input) return kExitUsage;
  auto body = json::parse(*input);
  if (!body) {
    std::cerr << body.error().to_string() << "\n";
    return kExitRefused;
  }
  return print_translated(translation->run(std::move(*body)));
}

struct Verb {
  std::string_view name;
  int (*run)(Args);
  std::string_view summary;
};

constexpr Verb kVerbs[] = {
    {"translate", translate, "translate FROM TO [FILE]"},
    {"transform", proxy_transform_command, "transform NAME [--provider FILE] [--options JSON] [FILE]"},
    {"codex", proxy_codex_command, "codex to-chat|from-chat|to-anthropic|from-anthropic|tools [FILE]"},
    {"stream", proxy_stream_command, "stream DIRECTION [--chunk N] [--fail-at K] [--request FILE] [FILE]"},
    {"gemini", proxy_gemini_command, "gemini to-gemini|from-gemini|stream|decl [FILE]"},
};

}  // namespace

int proxy_command(Args args) {
  if (!args.empty()) {
    for (const auto& verb : kVerbs) {
      if (verb.name == args[0]) return verb.run(args.subspan(1));
    }
  }
  std::cerr << "usage:\n";
  for (const auto& verb : kVerbs) std::cerr << "  velmora-dev proxy " << verb.summary << "\n";
  return kExitUsage;
}

}  // namespace velmora::dev
