// Fuzz target for the drive dump quick parser: any bytes are a dump file. The parse
// must end with 0 or 1, and a quiet parse must print nothing and give the same
// result and status text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "instruments/QuickDumpParser.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

QuickDumpParser::Result parse(const std::uint8_t* data, std::size_t size, bool quiet, std::string& printed) {
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  check(file != nullptr);
  QuickDumpParser::Result result =
      QuickDumpParser::parse(file, "fuzz.bin", quiet, [&](const std::string& text) { printed += text; });
  std::fclose(file);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string loud, quiet;
  const QuickDumpParser::Result a = parse(data, size, false, loud);
  const QuickDumpParser::Result b = parse(data, size, true, quiet);
  check(a.result == 0 || a.result == 1);
  check(a.result == b.result && a.status == b.status);
  check(quiet.empty());
  check((a.result == 1 || loud.ends_with("\n** Mission Accomplished ** \n")));
  return 0;
}
