// velmora-dev proxy codex VERB [OPTIONS] [FILE]
//
// The translations of a Codex (Responses) request for Chat Completions and
// Anthropic upstreams, and of their answers back:
//   to-chat [--reasoning JSON] [FILE]     request -> Chat Completions request
//   from-chat [--request FILE] [FILE]     Chat answer -> Responses response
//   to-anthropic [--max-tokens N] [FILE]  request -> Anthropic request
//   from-anthropic [--request FILE] [FILE]
//                                         Anthropic answer (a message, or an
//                                         event stream) -> Responses response
//   tools [FILE]                          the request's tool index
// --request names the Codex request whose tools the answer's calls refer to.

#include <charconv>
#include <iostream>

#include "base/unicode.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/providers/codex_anthropic.hpp"
#include "proxy/providers/codex_chat.hpp"
#include "proxy/providers/codex_tools.hpp"
#include "records/io.hpp"
#include "velmora_dev/commands.hpp"

namespace velmora::dev {

namespace {

namespace bj = boost::json;

constexpr std::string_view kCodexUsage =
    "usage: velmora-dev proxy codex VERB [OPTIONS] [FILE]\n"
    "  to-chat [--reasoning JSON] [FILE]\n"
    "  from-chat [--request FILE] [FILE]\n"
    "  to-anthropic [--max-tokens N] [FILE]\n"
    "  from-anthropic [--request FILE] [FILE]\n"
    "  tools [FILE]";

// The default output limit the forwarder gives Anthropic requests.
constexpr std::uint64_t kDefaultMaxTokens = 8192;

struct Options {
  std::optional<std::string_view> option;
  std::optional<std::string_view> file;
};

// At most one "--NAME VALUE" and one file; false on anything else.
bool parse_options(Args args, std::string_view name, Options& out) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!name.empty() && args[i] == name && i + 1 < args.size() && !out.option) {
      out.option = args[++i];
    } else if (!out.file && !args[i].starts_with("--")) {
      out.file = args[i];
    } else {
      return false;
    }
  }
  return true;
}

std::optional<bj::value> read_json(std::optional<std::string_view> file) {
  auto text = read_input(file);
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value) {
    std::cerr << value.error().to_string() << "\n";
    return std::nullopt;
  }
  return std::move(*value);
}

int print_value(const bj::value& value) {
  std::cout << json::write_pretty(value) << "\n";
  return kExitOk;
}

int print_result(const proxy::ProxyResult<bj::value>& result) {
  if (!result) {
    std::cerr << result.error().to_string() << "\n";
    return kExitRefused;
  }
  return print_value(*result);
}

// The tool index of the request named by --request; an empty one without.
std::optional<proxy::CodexToolIndex> request_tools(std::optional<std::string_view> file) {
  if (!file) return proxy::CodexToolIndex{};
  auto request = read_json(file);
  if (!request) return std::nullopt;
  return proxy::index_request_tools(*request);
}

int to_chat(Args args) {
  Options options;
  if (!parse_options(args, "--reasoning", options)) return usage_error(kCodexUsage);
  std::optional<records::CodexChatReasoningConfig> reasoning;
  if (options.option) {
    auto config = records::from_text<records::CodexChatReasoningConfig>(*options.option);
    if (!config) {
      std::cerr << config.error().to_string() << "\n";
      return kExitRefused;
    }
    reasoning = std::move(*config);
  }
  auto body = read_json(options.file);
  if (!body) return kExitRefused;
  return print_value(proxy::responses_to_openai_chat(std::move(*body), reasoning));
}

int from_chat(Args args) {
  Options options;
  if (!parse_options(args, "--request", options)) return usage_error(kCodexUsage);
  auto tools = request_tools(options.option);
  auto body = tools ? read_json(options.file) : std::nullopt;
  if (!body) return kExitRefused;
  return print_result(proxy::openai_chat_response_to_responses(std::move(*body), *tools));
}

int to_anthropic(Args args) {
  Options options;
  if (!parse_options(args, "--max-tokens", options)) return usage_error(kCodexUsage);
  std::uint64_t max_tokens = kDefaultMaxTokens;
  if (options.option) {
    auto text = *options.option;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), max_tokens);
    if (ec != std::errc() || end != text.data() + text.size()) return usage_error(kCodexUsage);
  }
  auto body = read_json(options.file);
  if (!body) return kExitRefused;
  return print_result(proxy::responses_to_anthropic(std::move(*body), max_tokens));
}

// An event-stream body as an upstream sends one unmarked: its first field
// after a byte order mark and white space.
bool looks_like_event_stream(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  text = base::trim_start(text);
  for (auto field : {"data:", "event:", "id:", "retry:", ":"}) {
    if (text.starts_with(field)) return true;
  }
  return false;
}

int from_anthropic(Args args) {
  Options options;
  if (!parse_options(args, "--request", options)) return usage_error(kCodexUsage);
  auto tools = request_tools(options.option);
  if (!tools) return kExitRefused;
  auto text = read_input(options.file);
  if (!text) return kExitRefused;
  auto message = json::parse(*text);
  if (!message) {
    if (!looks_like_event_stream(*text)) {
      std::cerr << message.error().to_string() << "\n";
      return kExitRefused;
    }
    auto folded = proxy::aggregate_anthropic_sse(*text);
    if (!folded) return print_result(std::move(folded));
    message = std::move(*folded);
  }
  return print_result(proxy::anthropic_response_to_responses(std::move(*message), *tools));
}

int tools(Args args) {
  Options options;
  if (!parse_options(args, "", options)) return usage_error(kCodexUsage);
  auto body = read_json(options.file);
  if (!body) return kExitRefused;
  return print_value(proxy::describe_tool_index(proxy::index_request_tools(*body)));
}

struct CodexVerb {
  std::string_view name;
  int (*run)(Args);
};

constexpr CodexVerb kCodexVerbs[] = {
    {"to-chat", to_chat},
    {"from-chat", from_chat},
    {"to-anthropic", to_anthropic},
    {"from-anthropic", from_anthropic},
    {"tools", tools},
};

}  // namespace

int proxy_codex_command(Args args) {
  if (!args.empty()) {
    for (const auto& verb : kCodexVerbs) {
      if (verb.name == args[0]) return verb.run(args.subspan(1));
    }
  }
  return usage_error(kCodexUsage);
}

}  // namespace velmora::dev
