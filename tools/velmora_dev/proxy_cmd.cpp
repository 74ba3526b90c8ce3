// velmora-dev proxy VERB ...: the proxy layer's developer verbs.

#include <iostream>

#include "velmora_dev/commands.hpp"

namespace velmora::dev {

namespace {

struct ProxyVerb {
  std::string_view name;
  int (*run)(Args);
  std::string_view summary;
};

constexpr ProxyVerb kProxyVerbs[] = {
    {"transform", proxy_transform_command, "proxy transform NAME [--provider FILE] [--options JSON] [FILE]"},
};

}  // namespace

int proxy_command(Args args) {
  if (!args.empty()) {
    for (const auto& verb : kProxyVerbs) {
      if (verb.name == args[0]) return verb.run(args.subspan(1));
    }
  }
  std::cerr << "usage:\n";
  for (const auto& verb : kProxyVerbs) std::cerr << "  velmora-dev " << verb.summary << "\n";
  return kExitUsage;
}

}  // namespace velmora::dev
