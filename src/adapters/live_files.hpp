#pragma once
// File helpers shared by the adapters of the tools' configuration files:
// reading whole UTF-8 files with the errors the adapters report, and the
// permission bits of files that hold a key or token.

#include <filesystem>
#include <optional>
#include <string>

#include "base/app_error.hpp"
#include "core/files.hpp"

namespace velmora::adapters {

using base::AppError;
using base::Result;

// Whether the path's metadata can be read: it exists, of whatever kind
// (a symbolic link is followed).
bool path_exists(const std::filesystem::path& path);

// The whole file as UTF-8 text; Io with the path when it cannot be read or
// is not valid UTF-8.
Result<std::string> read_text_file(const std::filesystem::path& path);

// None when the file's metadata cannot be read; its text otherwise.
Result<std::optional<std::string>> read_text_file_if_exists(const std::filesystem::path& path);

// Files that hold an API key or a token are written owner-only: read and
// write for the owner alone, or the existing file's bits when those are
// stricter still.
core::WriteOptions secret_file_options(const std::filesystem::path& path);

// The permission bits of an existing regular file.
std::optional<unsigned> file_mode(const std::filesystem::path& path);

}  // namespace velmora::adapters
