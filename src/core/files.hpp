#pragma once
// The file operations every configuration writer uses. Whole files are
// replaced atomically: written to a sibling temporary file, flushed to the
// device and renamed over the target, so the target holds its old or its
// new content at every moment.

#include <boost/json/value.hpp>

#include <filesystem>
#include <string>
#include <expected>
#include <optional>
#include <system_error>
#include <string_view>

#include "base/app_error.hpp"
#include "records/io.hpp"

namespace velmora::core {

using base::Result;

// Files that hold secrets, and the data directory.
inline constexpr unsigned kSecretFileMode = 0600;
inline constexpr unsigned kPrivateDirMode = 0700;

struct WriteOptions {
  // The permission bits of the file written. None: those of the file it
  // replaces, or the usual ones for a new file.
  std::optional<unsigned> mode;
};

// Writes `bytes` to "<name>.tmp.<nanoseconds>" beside `path` and renames it
// over `path`, creating missing parent directories. Errors: Config
// "无效的路径" / "无效的文件名", Io (parent or temporary file), IoContext
// "原子替换失败: {} -> {}". On failure the temporary file is removed and
// the target keeps its old content.
Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes, WriteOptions options = {});

// The whole content of a file, or the system's error.
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

// Reads one JSON value. Config "文件不存在: {}" when the file cannot be
// reached, Io when it cannot be read or is not UTF-8, Json when it is not
// JSON.
Result<boost::json::value> read_json_file(const std::filesystem::path& path);

// Writes the value with its keys sorted at every level, in the pretty form
// without a final line break.
Result<void> write_json_file(const std::filesystem::path& path, const boost::json::value& value,
                             WriteOptions options = {});
template <class T>
  requires records::IsRecord<T>
Result<void> write_json_file(const std::filesystem::path& path, const T& record, WriteOptions options = {}) {
  return write_json_file(path, records::to_value(record), options);
}

Result<void> write_text_file(const std::filesystem::path& path, std::string_view text, WriteOptions options = {});

// Deletes the file when it exists; Io when that fails.
Result<void> remove_file_if_exists(const std::filesystem::path& path);

// Copies the contents (and permission bits) over an existing destination
// (call it qualified: std::filesystem::copy_file is found as well);
// the destination's directory is not created. IoContext "复制文件失败
// ({} -> {})".
Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates the directory and its missing ancestors; Io with its path.
Result<void> create_dir_all(const std::filesystem::path& dir);

// Creates the data directory when missing (owner-only access) and returns
// its path.
Result<std::filesystem::path> create_app_config_dir();
// Creates the directory owner-only when missing (its parents as usual).
// Io naming the directory when it or a parent cannot be made, or when
// something other than a directory stands in its place.
Result<std::filesystem::path> create_private_dir(const std::filesystem::path& dir);

// Nanoseconds since 1970 (0 before it): the temporary files' suffix.
std::uint64_t unix_nanos_now();

// The local time now as "YYYYMMDD_HHMMSS": the stamp in backup names.
std::string local_file_stamp();

}  // namespace velmora::core
