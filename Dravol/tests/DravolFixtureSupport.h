// Reading the generated Dravol fixtures (tools/fixtures/make_dravol.py).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::filesystem::path dravolFixtureDir() {
  return std::filesystem::path(ZKV_SOURCE_DIR) / "Dravol" / "tests" / "fixtures";
}

inline std::filesystem::path dravolFixturePath(const std::string& name) { return dravolFixtureDir() / name; }

// Reads the file as raw bytes; binary mode keeps line-break bytes unchanged on platforms that
// would translate them. A file that cannot be opened gives an empty vector, not an error.
inline std::vector<std::uint8_t> readDravolFixture(const std::string& name) {
  std::ifstream in(dravolFixturePath(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
