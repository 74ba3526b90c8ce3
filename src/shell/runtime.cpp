/*
 * Finds or creates the per-home folder, then reads and writes what lies in it. runtime_paths
 * builds on runtime_base_dir and instance_key, and gives the file names that
 * InstanceLock::try_acquire, write_endpoint and read_endpoint take. With create set, the folder is
 * there before those calls need it. Both the base directory and a created instance folder go
 * through check_private_dir. Failures come back as base::Result errors, except that random_token
 * aborts when it gets no random bytes.
 */
#include "shell/runtime.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/app_error.hpp"
#include "base/messages.hpp"
#include "core/files.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace velmora::shell {

namespace {

// Reads errno, so call it before anything else that may overwrite it.
std::error_code last_error() { return {errno, std::generic_category()}; }

// A directory that is ours alone: a real directory (no link), owned by us,
// with no access for group or others.
base::Result<void> check_private_dir(const std::filesystem::path& dir) {
  // lstat describes a link itself rather than its target, so a link to a directory fails the
  // S_ISDIR test below.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(base::AppError::io(dir, last_error()));
  if (!S_ISDIR(st.st_mode))
    return std::unexpected(base::AppError::config(base::msg::fill(base::msg::kRuntimeDirNotADirectory, {base::path_display(dir)})));
  if (st.st_uid != ::getuid())
    return std::unexpected(base::AppError::config(base::msg::fill(base::msg::kRuntimeDirForeign, {base::path_display(dir)})));
  // Mode 0700 gives 0 here and passes; 0750 leaves 050 and is refused.
  if ((st.st_mode & 077) != 0)
    return std::unexpected(base::AppError::config(base::msg::fill(base::msg::kRuntimeDirOpen, {base::path_display(dir)})));
  return {};
}

base::Result<void> make_private_dir(const std::filesystem::path& dir) {
  // EEXIST is no failure, but the folder found may be someone else's, so the check runs in both
  // cases. The umask can only take bits away from 0700.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(base::AppError::io(dir, last_error()));
  return check_private_dir(dir);
}

}  // namespace

base::Result<std::filesystem::path> runtime_base_dir() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
    std::filesystem::path dir(xdg);
    // A relative path or a directory that fails the check is passed over without an error, and the
    // /tmp folder is used instead.
    if (dir.is_absolute() && check_private_dir(dir)) return dir;
  }
  std::filesystem::path dir = fmt::format("/tmp/velmora-{}", ::getuid());
  if (auto made = make_private_dir(dir); !made) return std::unexpected(made.error());
  return dir;
}

// Hashes the path as spelled, so two spellings of one directory give different keys.
std::string instance_key(const std::filesystem::path& home) {
  const std::string& text = home.native();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string out;
  // The first 8 digest bytes give 16 hex digits; the padding keeps a byte such as 0x0a two digits
  // wide.
  for (int i = 0; i < 8; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

base::Result<RuntimePaths> runtime_paths(const std::filesystem::path& home, bool create) {
  auto base_dir = runtime_base_dir();
  if (!base_dir) return std::unexpected(base_dir.error());
  RuntimePaths p;
  // Made absolute first, so a relative home does not share a key between working directories.
  p.dir = *base_dir / ("velmora-" + instance_key(std::filesystem::absolute(home)));
  // Without create, the paths are returned whether or not the folder exists.
  if (create) {
    if (auto made = make_private_dir(p.dir); !made) return std::unexpected(made.error());
  }
  p.lock = p.dir / "instance.lock";
  p.socket = p.dir / "ipc.sock";
  p.endpoint = p.dir / "ipc.json";
  return p;
}

base::Result<void> write_endpoint(const std::filesystem::path& file, const Endpoint& e) {
  boost::json::object o;
  o["port"] = static_cast<std::int64_t>(e.port);
  o["pid"] = static_cast<std::int64_t>(e.pid);
  o["socket"] = e.socket.native();
  o["token"] = e.token;
  return core::atomic_write(file, json::write_pretty(o), core::WriteOptions{core::kSecretFileMode});
}

base::Result<Endpoint> read_endpoint(const std::filesystem::path& file) {
  // O_NOFOLLOW makes the open fail when the file itself is a symbolic link.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(base::AppError::io(file, last_error()));
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto value = json::parse(text);
  if (!value) return std::unexpected(base::AppError::json(file, value.error().message));
  const auto* o = value->if_object();
  const boost::json::value *port = nullptr, *token = nullptr, *socket = nullptr, *pid = nullptr;
  if (o) {
    port = o->if_contains("port");
    token = o->if_contains("token");
    socket = o->if_contains("socket");
    pid = o->if_contains("pid");
  }
  // Accepts integers only: 8080 passes, while 8080.0 and "8080" give none. The bound on unsigned
  // values keeps the cast within int64.
  auto whole = [](const boost::json::value* v) -> std::optional<std::int64_t> {
    if (v && v->is_int64()) return v->get_int64();
    if (v && v->is_uint64() && v->get_uint64() <= 0xFFFFFFFFu) return static_cast<std::int64_t>(v->get_uint64());
    return std::nullopt;
  };
  auto port_number = whole(port);
  // Port, token and socket are required. The range test comes before the narrowing to 16 bits,
  // where 65536 would turn into 0.
  if (!port_number || *port_number < 0 || *port_number > 65535 || !token || !token->is_string() || !socket || !socket->is_string())
    return std::unexpected(base::AppError::config(base::msg::fill(base::msg::kEndpointIncomplete, {base::path_display(file)})));
  Endpoint e;
  e.port = static_cast<std::uint16_t>(*port_number);
  e.token = std::string(token->get_string());
  e.socket = std::string(socket->get_string());
  // The pid is optional; without a whole number it stays 0.
  if (auto n = whole(pid)) e.pid = static_cast<long>(*n);
  return e;
}

std::string random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // The kernel's generator is the fallback; without either there is no
    // safe token and the program must not serve.
    if (::getentropy(bytes, sizeof bytes) != 0) std::abort();
  }
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Unequal lengths return at once; for equal lengths the loop has no early exit, so its length does
// not depend on where the texts differ.
bool same_secret(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // A differing bit stays set: 'a' ^ 'b' is 3, and later equal bytes cannot clear it.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Three results: a lock, an empty optional when it is held elsewhere, or an error. The flock
// decides, not the file's existence, so a leftover file does not block a start. O_CLOEXEC keeps
// programs started with exec from inheriting the descriptor and holding the lock on.
base::Result<std::optional<InstanceLock>> InstanceLock::try_acquire(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(base::AppError::io(file, last_error()));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before close, which may change errno.
    auto ec = last_error();
    ::close(fd);
    if (ec.value() == EWOULDBLOCK) return std::optional<InstanceLock>{};
    return std::unexpected(base::AppError::io(file, ec));
  }
  return std::optional<InstanceLock>(InstanceLock(fd));
}

// Closes its own descriptor before taking the other's, and leaves -1 there so that one object
// closes it. The self-test keeps a self-move from closing the lock it holds.
InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace velmora::shell
