// The Diag tests' data files (SMART log pulls, download images), opened through
// platform::openDataFile: regular files only, so a name that turns out to be a
// device, a FIFO or a folder is refused and no pull is ever written over a disk.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/RegularFile.h"

namespace _Diag {

struct FileClose {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using DataFile = std::unique_ptr<std::FILE, FileClose>;

// `write`: created or truncated for writing; else opened for reading.
inline DataFile openDataFile(const std::string& path, bool write) {
  return DataFile(platform::openDataFile(path, write ? "wb" : "rb"));
}

}  // namespace _Diag
