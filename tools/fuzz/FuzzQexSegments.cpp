// Fuzz target for the SPT dump extraction: any bytes are a raw trace segment file.
// The extraction must end, report either success or one failure text, and every
// dump file it writes must have the SPT dump layout around its content.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "instruments/LittleEndian.h"
#include "instruments/QEX.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

class CheckedDumps : public SptDumpSink {
 public:
  Outcome write(const std::string& name, std::span<const std::uint8_t> bytes) override {
    check(name == "QEX_FUZZ.qex" + std::to_string(count));
    check(bytes.size() >= 116);
    const std::uint32_t c = le::get32(bytes.data() + 108);
    check(bytes.size() == std::size_t{c} + 116);
    check(le::get32(bytes.data() + 4) == c + 108 && le::get32(bytes.data() + 20) == c + 88);
    check(le::get32(bytes.data() + 112 + c) == 0x13F03260);
    ++count;
    // Now and then a file that cannot be opened: no more are asked for.
    return count == 7 ? Outcome::kNotOpened : Outcome::kWritten;
  }
  int count = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  CheckedDumps sink;
  const SptExtraction result = QEX::extractPortDumps(file, "QEX_FUZZ.qex", sink);
  std::fclose(file);
  check(result.ok == result.failure.empty());
  check(result.dumpCount == (sink.count < 7 ? sink.count : 6));
  check(sink.count <= 7);
  return 0;
}
