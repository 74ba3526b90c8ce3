// velmora-dev toml roundtrip [FILE]
// velmora-dev toml get FILE KEY.PATH
// velmora-dev toml set FILE KEY.PATH JSON
// velmora-dev toml remove FILE KEY.PATH

#include <iostream>

#include "formats/toml_document.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "velmora_dev/commands.hpp"

namespace velmora::dev {

namespace {

constexpr std::string_view kUsage =
    "usage: velmora-dev toml roundtrip [FILE]\n"
    "       velmora-dev toml get FILE KEY.PATH\n"
    "       velmora-dev toml set FILE KEY.PATH JSON\n"
    "       velmora-dev toml remove FILE KEY.PATH";

// Reports a parse error itself, so callers only turn an empty result into kExitRefused. Unreadable
// input takes the same path, and so exits differently here than in the other commands, which
// return kExitUsage for it.
std::optional<formats::TomlDocument> load(std::optional<std::string_view> file) {
  auto input = read_input(file);
  if (!input) return std::nullopt;
  auto doc = formats::TomlDocument::parse(*input);
  if (!doc) {
    std::cerr << doc.error().to_string() << "\n";
    return std::nullopt;
  }
  return std::move(*doc);
}

// Prints the reason for a malformed path, leaving callers to return kExitUsage.
std::optional<formats::TomlKeyPath> key_path(std::string_view text) {
  auto path = formats::parse_toml_key_path(text);
  if (!path) {
    std::cerr << "invalid key path: " << path.error().message << "\n";
    return std::nullopt;
  }
  return *path;
}

}  // namespace

// Edits are made to the document in memory and the resulting text goes to standard output; this
// command does not write FILE back. The document is loaded before the key path is parsed, so when
// both are bad the exit code is kExitRefused.
int toml_command(Args args) {
  if (args.empty()) return usage_error(kUsage);
  std::string_view action = args[0];
  if (action == "roundtrip") {
    if (args.size() > 2) return usage_error(kUsage);
    // Only roundtrip may omit FILE and read standard input; the other actions require it by their
    // exact argument counts.
    auto doc = load(args.size() == 2 ? std::optional(args[1]) : std::nullopt);
    if (!doc) return kExitRefused;
    std::cout << doc->text();
    return kExitOk;
  }
  if (action == "get" || action == "remove") {
    if (args.size() != 3) return usage_error(kUsage);
    auto doc = load(args[1]);
    if (!doc) return kExitRefused;
    auto path = key_path(args[2]);
    if (!path) return kExitUsage;
    if (action == "get") {
      auto item = doc->get(*path);
      if (!item) {
        std::cerr << "no value at " << args[2] << "\n";
        return kExitRefused;
      }
      std::cout << json::write_pretty(item.to_json()) << "\n";
      return kExitOk;
    }
    // A false result means nothing was at the path. The command then fails without printing the
    // document, so a caller can tell a missing key from a removal.
    if (!doc->remove(*path)) {
      std::cerr << "no value at " << args[2] << "\n";
      return kExitRefused;
    }
    std::cout << doc->text();
    return kExitOk;
  }
  if (action == "set") {
    if (args.size() != 4) return usage_error(kUsage);
    auto doc = load(args[1]);
    if (!doc) return kExitRefused;
    auto path = key_path(args[2]);
    if (!path) return kExitUsage;
    // The value is JSON, not TOML, so a string needs its own quotes: "abc" with the quotes parses,
    // a bare abc does not and gives kExitUsage.
    auto json_value = json::parse(args[3]);
    if (!json_value) {
      std::cerr << json_value.error().to_string() << "\n";
      return kExitUsage;
    }
    // Valid JSON can still fail conversion to a TOML value, which counts as a refusal, not a usage
    // error.
    auto value = formats::TomlValue::from_json(*json_value);
    if (!value) {
      std::cerr << value.error().to_string() << "\n";
      return kExitRefused;
    }
    if (auto r = doc->set(*path, *value); !r) {
      std::cerr << r.error().to_string() << "\n";
      return kExitRefused;
    }
    std::cout << doc->text();
    return kExitOk;
  }
  return usage_error(kUsage);
}

}  // namespace velmora::dev
