#pragma once
// Helpers shared by the TOML tests: fixture files read and written as bytes.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace velmora::formats::testing {

inline std::filesystem::path fixtures() { return std::filesystem::path(VELMORA_SOURCE_DIR) / "tests/fixtures/toml"; }

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace velmora::formats::testing
