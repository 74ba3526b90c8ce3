/*
 * Reads configuration files as checked UTF-8 text and derives the permission bits for files that
 * hold secrets. The optional reader tests for existence first, so an absent file gives none, while
 * a file that is there but unreadable or not UTF-8 stays an error.
 */
#include "adapters/live_files.hpp"

#include <sys/stat.h>

#include "base/messages.hpp"
#include "base/unicode.hpp"

namespace velmora::adapters {

namespace fs = std::filesystem;

bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> read_text_file(const fs::path& path) {
  auto bytes = core::read_file_bytes(path);
  if (!bytes) return std::unexpected(AppError::io(path, bytes.error()));
  if (!base::is_valid_utf8(*bytes)) return std::unexpected(AppError::io(path, std::string(base::msg::kNotUtf8)));
  return std::move(*bytes);
}

Result<std::optional<std::string>> read_text_file_if_exists(const fs::path& path) {
  if (!path_exists(path)) return std::optional<std::string>{};
  auto text = read_text_file(path);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>{std::move(*text)};
}

std::optional<unsigned> file_mode(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<unsigned>(st.st_mode & 07777);
}

core::WriteOptions secret_file_options(const fs::path& path) {
  unsigned mode = core::kSecretFileMode;
  // The AND can only take bits away: an existing 0644 file is written as 0600, and a 0400 one
  // stays 0400.
  if (auto existing = file_mode(path)) mode &= *existing;
  return core::WriteOptions{mode};
}

}  // namespace velmora::adapters
