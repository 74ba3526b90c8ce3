#pragma once
// The bytes of several files taken before a writer replaces them, so that
// a failure half-way can put every file back.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/app_error.hpp"

namespace velmora::core {

// The bytes of each existing file, none for a missing one. The first
// unreadable existing file ends it with Io and that file's path.
using FileSnapshot = std::vector<std::pair<std::filesystem::path, std::optional<std::string>>>;
base::Result<FileSnapshot> snapshot_files(std::span<const std::filesystem::path> paths);

}  // namespace velmora::core
