#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>
#include <vector>

#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "core/paths.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace velmora::core {

namespace fs = std::filesystem;
using base::AppError;
namespace msg = base::msg;

namespace {

// The parent and file name of a target, as the lexical components of the
// path give them: an empty path or a root has no parent; a path that ends
// in "." or ".." has no file name.
struct TargetParts {
  fs::path parent;
  std::string name;
};

Result<TargetParts> split_target(const fs::path& path) {
  PathPieces split = split_path_pieces(path.native());
  std::vector<std::string_view> parts;
  for (std::string_view piece : split.pieces) {
    // A leading "." of a relative path is a component; any other is not.
    if (piece == "." && (split.absolute || !parts.empty())) continue;
    parts.push_back(piece);
  }
  if (parts.empty()) return std::unexpected(AppError::config(std::string(msg::kInvalidPath)));
  if (parts.back() == "." || parts.back() == "..")
    return std::unexpected(AppError::config(std::string(msg::kInvalidFileName)));
  return TargetParts{join_path_pieces(split.absolute, parts, parts.size() - 1), std::string(parts.back())};
}

// Flushes a directory's entries (the rename) to the device; best effort.
void sync_directory(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::uint64_t unix_nanos_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::string local_file_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &local);
  return std::string(buf, n);
}

Result<void> create_dir_all(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(AppError::io(dir, ec));
  return {};
}

Result<void> atomic_write(const fs::path& path, std::string_view bytes, WriteOptions options) {
  if (path.has_parent_path()) {
    if (auto made = create_dir_all(path.parent_path()); !made) return made;
  }
  auto target = split_target(path);
  if (!target) return std::unexpected(target.error());
  std::string temp_name = base::utf8_lossy(target->name) + ".tmp." + std::to_string(unix_nanos_now());
  fs::path temp = target->parent.empty() ? fs::path(temp_name) : target->parent / temp_name;

  // The final permission bits: asked for, or those of the file replaced.
  std::optional<unsigned> mode = options.mode;
  if (!mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  }
  // Owner-only while the content is written when the final bits are known;
  // otherwise the usual bits of a new file (the umask applies).
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode ? 0600 : 0666);
  if (fd < 0) return std::unexpected(AppError::io(temp, base::last_os_error()));
  auto fail = [&](std::error_code ec) -> Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(AppError::io(temp, ec));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(base::last_os_error());
    }
    done += static_cast<std::size_t>(n);
  }
  if (mode && ::fchmod(fd, *mode) != 0) return fail(base::last_os_error());
  if (::fsync(fd) != 0) return fail(base::last_os_error());
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return fail(base::last_os_error());
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    std::error_code ec = base::last_os_error();
    ::unlink(temp.c_str());
    return std::unexpected(AppError::io_context(
        msg::fill(msg::kAtomicReplaceFailed, {base::path_display(temp), base::path_display(path)}), ec));
  }
  sync_directory(target->parent);
  return {};
}

std::expected<std::string, std::error_code> read_file_bytes(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::last_os_error());
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = base::last_os_error();
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<boost::json::value> read_json_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(AppError::config(msg::fill(msg::kFileNotFound, {base::path_display(path)})));
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(AppError::io(path, bytes.error()));
  std::string& text = *bytes;
  if (!base::is_valid_utf8(text)) return std::unexpected(AppError::io(path, std::string(msg::kNotUtf8)));
  auto value = json::parse(text);
  if (!value) return std::unexpected(AppError::json(path, value.error()));
  return std::move(*value);
}

Result<void> write_json_file(const fs::path& path, const boost::json::value& value, WriteOptions options) {
  return atomic_write(path, json::write_sorted_pretty(value), options);
}

Result<void> write_text_file(const fs::path& path, std::string_view text, WriteOptions options) {
  return atomic_write(path, text, options);
}

Result<void> remove_file_if_exists(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return {};
  if (::unlink(path.c_str()) != 0) return std::unexpected(AppError::io(path, base::last_os_error()));
  return {};
}

Result<void> copy_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec)
    return std::unexpected(AppError::io_context(
        msg::fill(msg::kCopyFileFailed, {base::path_display(from), base::path_display(to)}), ec));
  return {};
}

Result<fs::path> create_app_config_dir() { return create_private_dir(get_app_config_dir()); }

Result<fs::path> create_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return dir;
  // Whatever part of it cannot be made, the error names the directory
  // itself: that is the one the user has to look at.
  if (dir.has_parent_path()) {
    if (auto made = create_dir_all(dir.parent_path()); !made)
      return std::unexpected(AppError::io(dir, made.error().source()));
  }
  if (::mkdir(dir.c_str(), kPrivateDirMode) != 0) {
    // Only a directory will do: a file in its place is a failure too.
    std::error_code made = base::last_os_error();
    if (made.value() != EEXIST || !fs::is_directory(dir, ec)) {
      if (made.value() == EEXIST) made = std::make_error_code(std::errc::not_a_directory);
      return std::unexpected(AppError::io(dir, made));
    }
  }
  return dir;
}

}  // namespace velmora::core
