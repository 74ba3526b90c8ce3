// velmora-dev json pretty|compact|sorted|canonical [FILE]

#include <iostream>

#include "json/canonical.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "velmora_dev/commands.hpp"

namespace velmora::dev {

int json_command(Args args) {
  constexpr std::string_view kUsage = "usage: velmora-dev json pretty|compact|sorted|canonical [FILE]";
  if (args.empty() || args.size() > 2) return usage_error(kUsage);
  std::string_view form = args[0];
  // Checked before the input is read, so a mistyped form fails at once instead of waiting on
  // standard input. It also lets the last else below stand for "canonical" alone.
  if (form != "pretty" && form != "compact" && form != "sorted" && form != "canonical") return usage_error(kUsage);
  auto input = read_input(args.size() == 2 ? std::optional(args[1]) : std::nullopt);
  // read_input has already printed the reason.
  if (!input) return kExitUsage;
  auto value = json::parse(*input);
  if (!value) {
    std::cerr << value.error().to_string() << "\n";
    return kExitRefused;
  }
  std::string out;
  if (form == "pretty") out = json::write_pretty(*value);
  else if (form == "compact") out = json::write_compact(*value);
  else if (form == "sorted") out = json::write_sorted_pretty(*value);
  else out = json::canonical_json_text(*value);
  // No newline is added, so the output is exactly the text the writer returned.
  std::cout << out;
  return kExitOk;
}

}  // namespace velmora::dev
