#pragma once
// Where a running instance can be found: a private folder in the user's
// runtime directory (XDG_RUNTIME_DIR, else a 0700 folder of our own under
// /tmp), one per home directory, holding the instance lock, the Unix
// socket and the endpoint file with the HTTP port and the per-start token
// (mode 0600).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/app_error.hpp"

namespace velmora::shell {

struct RuntimePaths {
  std::filesystem::path dir;
  std::filesystem::path lock;      // instance.lock
  std::filesystem::path socket;    // ipc.sock
  std::filesystem::path endpoint;  // ipc.json
};

// The user's runtime directory: XDG_RUNTIME_DIR when it is an absolute
// directory of ours that nobody else can enter, else /tmp/velmora-<uid>,
// created 0700 and refused when someone else owns it or can enter it.
base::Result<std::filesystem::path> runtime_base_dir();

// A short stable name for a home directory.
std::string instance_key(const std::filesystem::path& home);

// The instance folder of `home`, created (0700) when `create` is set.
base::Result<RuntimePaths> runtime_paths(const std::filesystem::path& home, bool create);

struct Endpoint {
  std::uint16_t port = 0;
  std::string token;
  std::filesystem::path socket;
  long pid = 0;
};

// Writes the endpoint file, mode 0600, through a temporary file and a
// rename so that a reader never sees half of it.
base::Result<void> write_endpoint(const std::filesystem::path& file, const Endpoint& endpoint);
base::Result<Endpoint> read_endpoint(const std::filesystem::path& file);

// 32 random bytes as 64 lower-case hex digits.
std::string random_token();

// Constant-time comparison of two secrets.
bool same_secret(std::string_view a, std::string_view b) noexcept;

// The lock that makes an instance the running one; released when the
// process ends, however it ends.
class InstanceLock {
 public:
  // None when another process holds it.
  static base::Result<std::optional<InstanceLock>> try_acquire(const std::filesystem::path& file);
  InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace velmora::shell
