// velmora-dev record NAME [--from text|value|buffered] [FILE]

#include <iostream>

#include "records/registry/registry.hpp"
#include "velmora_dev/commands.hpp"

namespace velmora::dev {

// The record name is looked up before any input is read, so an unknown name is reported without
// waiting on standard input. An unknown name or unreadable input gives kExitUsage, while a failed
// round trip gives kExitRefused.
int record_command(Args args) {
  constexpr std::string_view kUsage = "usage: velmora-dev record NAME [--from text|value|buffered] [FILE]";
  if (args.empty()) return usage_error(kUsage);
  const auto* entry = records::find_record(args[0]);
  if (!entry) {
    std::cerr << "unknown record: " << args[0] << "\n";
    return kExitUsage;
  }
  records::SourceKind source = records::SourceKind::Text;
  std::optional<std::string_view> file;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // The increment consumes the kind, so "--from value a.json" selects Value and leaves a.json to
    // become the file. A repeated --from replaces the earlier choice.
    if (args[i] == "--from" && i + 1 < args.size()) {
      std::string_view from = args[++i];
      if (from == "text") source = records::SourceKind::Text;
      else if (from == "value") source = records::SourceKind::Value;
      else if (from == "buffered") source = records::SourceKind::Buffered;
      else return usage_error(kUsage);
    } else if (!file) {
      file = args[i];
    } else {
      return usage_error(kUsage);
    }
  }
  auto input = read_input(file);
  if (!input) return kExitUsage;
  auto result = entry->roundtrip(*input, source);
  if (!result) {
    std::cerr << result.error().to_string() << "\n";
    return kExitRefused;
  }
  // No newline is added, so standard output holds just the text the round trip returned.
  std::cout << *result;
  return kExitOk;
}

}  // namespace velmora::dev
