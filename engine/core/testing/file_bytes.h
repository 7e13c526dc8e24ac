// Reading and damaging a disk file byte by byte, for tests of what the engine
// makes of its files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace kormel::testing {

// The whole file; empty when it can't be read.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Overwrites bytes in place from offset on.
inline void PatchFileBytes(const std::string& path, size_t offset,
                           const std::vector<uint8_t>& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every file of a folder (not its subfolders) by name with its bytes, to
// compare a folder before and after an operation.
inline std::map<std::string, std::vector<uint8_t>> ReadFolderFiles(const std::string& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    if (entry.is_regular_file())
      files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
  return files;
}

}  // namespace kormel::testing
