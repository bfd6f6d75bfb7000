// Writing whole files for the tests, and reproducible random contents
// (reading: read_file in test_host.h).
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace quillark::testing {

inline std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace quillark::testing
