// Every test of this executable talks to a real Secret Service. Started
// outside one, the executable starts itself again under
// tests/servers/with_keyring.sh, which provides a private D-Bus session with
// gnome-keyring and sets VELMORA_KEYRING_INNER.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

const bool relaunched = [] {
  if (std::getenv("VELMORA_KEYRING_INNER")) return false;
  std::vector<std::string> args = own_arguments();
  for (const auto& a : args)
    if (a == "--gtest_list_tests") return false;  // listing needs no keyring
  std::string script = std::string(VELMORA_SOURCE_DIR) + "/tests/servers/with_keyring.sh";
  std::vector<char*> argv;
  argv.push_back(script.data());
  std::string self = "/proc/self/exe";
  char resolved[4096];
  ssize_t n = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  if (n > 0) self.assign(resolved, static_cast<std::size_t>(n));
  argv.push_back(self.data());
  for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
  argv.push_back(nullptr);
  ::execv(script.c_str(), argv.data());
  std::perror("cannot start tests/servers/with_keyring.sh");
  std::_Exit(1);
}();

}  // namespace
