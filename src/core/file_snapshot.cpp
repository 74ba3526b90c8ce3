/*
 * Reads the given files whole into memory, in the order of the paths, and returns either a
 * complete snapshot or an error.
 */
#include "core/file_snapshot.hpp"

#include <sys/stat.h>

#include "core/files.hpp"

namespace velmora::core {

base::Result<FileSnapshot> snapshot_files(std::span<const std::filesystem::path> paths) {
  FileSnapshot out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      // None differs from the empty string an existing empty file gives.
      out.emplace_back(path, std::nullopt);
      continue;
    }
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::unexpected(base::AppError::io(path, bytes.error()));
    out.emplace_back(path, std::move(*bytes));
  }
  return out;
}

}  // namespace velmora::core
