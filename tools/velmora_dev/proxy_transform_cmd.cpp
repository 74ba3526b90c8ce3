// velmora-dev proxy transform NAME [--provider FILE] [--options JSON] [FILE]
//
// Runs one request rewrite of the upstream attempt on a JSON input (the
// body, or the arguments of a rewrite without a body) and prints its output
// as pretty JSON, then what it reports ("name: value") and the log lines
// it wrote ("[LEVEL][target] message").

#include <iostream>
#include <optional>
#include <string>

#include "base/log.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/body_transforms.hpp"
#include "velmora_dev/commands.hpp"

namespace velmora::dev {

namespace {

int transform_usage() {
  std::cerr << "usage: velmora-dev proxy transform NAME [--provider FILE] [--options JSON] [FILE]\n"
               "  --options: a JSON object, e.g. {\"config\":{\"enabled\":false}}\n"
               "names:\n";
  for (const auto& t : proxy::body_transforms()) std::cerr << "  " << t.name << "  " << t.usage << "\n";
  return kExitUsage;
}

std::optional<boost::json::value> read_json(std::optional<std::string_view> file, std::string_view what) {
  auto text = read_input(file);
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value) {
    std::cerr << what << ": " << value.error().to_string() << "\n";
    return std::nullopt;
  }
  return std::move(*value);
}

}  // namespace

int proxy_transform_command(Args args) {
  if (args.empty()) return transform_usage();
  const proxy::BodyTransform* transform = proxy::find_body_transform(args[0]);
  if (!transform) return transform_usage();

  std::optional<std::string_view> provider_file, options_text, input_file;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--provider" && i + 1 < args.size()) {
      provider_file = args[++i];
    } else if (args[i] == "--options" && i + 1 < args.size()) {
      options_text = args[++i];
    } else if (!input_file && !args[i].starts_with("--")) {
      input_file = args[i];
    } else {
      return transform_usage();
    }
  }

  proxy::TransformInput in;
  std::optional<records::Provider> provider;
  if (provider_file) {
    auto value = read_json(provider_file, "provider");
    if (!value) return kExitRefused;
    auto read = proxy::provider_from_json(*value);
    if (!read) {
      std::cerr << "provider: " << read.error() << "\n";
      return kExitRefused;
    }
    provider = std::move(*read);
    in.provider = &*provider;
  }
  if (options_text) {
    auto value = json::parse(*options_text);
    if (!value || !value->is_object()) {
      std::cerr << "--options must be a JSON object\n";
      return kExitUsage;
    }
    in.options = std::move(value->get_object());
  }
  auto input = read_json(input_file, "input");
  if (!input) return kExitRefused;
  in.input = std::move(*input);

  // The lines are printed after the output, not on standard error.
  base::log::set_sinks({});
  base::log::Capture capture;
  auto out = transform->run(in);
  if (!out) {
    std::cerr << out.error() << "\n";
    return kExitRefused;
  }
  std::string text = json::write_pretty(out->output);
  text += '\n';
  for (const auto& [key, value] : out->result) {
    text.append(key).append(": ");
    json::append_compact(text, value);
    text += '\n';
  }
  for (const auto& line : capture.lines()) {
    text.append("[").append(base::log::level_name(line.level)).append("][").append(line.target).append("] ");
    text.append(line.message).append("\n");
  }
  std::cout << text;
  return kExitOk;
}

}  // namespace velmora::dev
