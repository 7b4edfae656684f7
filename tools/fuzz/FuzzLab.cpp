// Fuzz target for the lab file reader: any bytes are read as a lab file whose folder
// holds a 64-block backing file "boot.img". A file is read or refused, never both;
// a refusal names a place and a problem and stays one line; a file read twice reads
// the same; a file that reads has no key left that is not built.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "sim/LabReader.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The lab's folder, removed when the process exits normally.
class LabFolder {
 public:
  LabFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zkv-fuzz-lab-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr);
    path_ = pattern;
    std::ofstream(path_ / "boot.img", std::ios::binary) << std::string(512 * 64, '\0');
  }
  ~LabFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

const LabFolder& folder() {
  static const LabFolder instance;
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const sim::LabReadResult first = sim::readLabText(text, "lab.json", folder().path());
  if (first.lab) {
    check(first.unsupported.empty());
  } else {
    check(!first.error.where.empty() && !first.error.problem.empty());
    const std::string line = sim::labRefusalMessage("lab.json", first.error);
    check(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos);
    check(first.unsupported.empty() ||
          (first.error.problem == "not supported yet" && first.error.where == first.unsupported.front()));
  }
  const sim::LabReadResult again = sim::readLabText(text, "lab.json", folder().path());
  check(again.lab.has_value() == first.lab.has_value());
  check(again.error.where == first.error.where && again.error.problem == first.error.problem);
  check(again.unsupported == first.unsupported);
  return 0;
}
