// Lab files a hostile user would write: each is refused with its one line, at once
// and at small cost. Run under a memory limit (sim/CMakeLists.txt): a regression
// that reads a device or keeps a text per nesting level aborts instead of swapping.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "sim/Lab.h"
#include "sim/LabReader.h"
#include "tests/support/ScratchFolder.h"

namespace {

using sim::kMaxLabDepth;
using sim::kMaxLabFileBytes;

// Writes malformed or oversized lab files to a scratch folder, starts a lab from them and expects
// one exact refusal line. A table holds the text with the location and problem expected, and the
// same file is rewritten for each entry. A second test covers paths that are not regular files,
// and the size limit from both sides. The expected line is built by the same message function the
// program offers, so the tests fix the location and problem but not the wording around them.
struct Hostile {
  const char* name;
  std::string text;
  std::string where;
  const char* problem;
};

// The full size is reserved first, so 100000 repeats do not reallocate the string as it grows.
std::string repeat(const std::string& part, std::size_t times) {
  std::string out;
  out.reserve(part.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

TEST(LabHostileFiles, EachIsRefusedWithItsLine) {
  zkvtest::ScratchFolder folder("zkv-lab-hostile");
  // The image exists under the name in front of the NUL in the backing case. A reader that cut the
  // name there would find a file and accept it.
  std::ofstream(folder / "disk.img", std::ios::binary) << std::string(512, '\0');
  // The expected location stops at the depth limit, so it has 64 steps although the text nests
  // 100000 deep.
  const std::string deepArrays = repeat("/0", kMaxLabDepth);
  const std::string deepObjects = repeat("/a", kMaxLabDepth);
  // NUL bytes are added as single characters, because a literal converted to a string would end at
  // them. Columns count from 1: the document {"zkv_lab": 1} has 14 characters, so a NUL right
  // after it is at column 15. In the duplicate key case the stray bracket is character 30, and the
  // syntax error is reported in place of the duplicate.
  const Hostile cases[] = {
      {"a number a double cannot hold", R"({"zkv_lab": 1, "clock": 1e400})", "/clock", "number too large"},
      {"four hundred nines", R"({"zkv_lab": 1, "adapters": [)" + std::string(400, '9') + "]}", "/adapters/0",
       "number too large"},
      {"a negative one", R"({"zkv_lab": 1, "x": [0, -1e400]})", "/x/1", "number too large"},
      {"100000 nested arrays", repeat("[", 100000) + repeat("]", 100000), deepArrays,
       "nested deeper than 64 levels"},
      {"100000 nested objects", repeat(R"({"a": )", 100000) + "1" + repeat("}", 100000), deepObjects,
       "nested deeper than 64 levels"},
      {"nesting never closed", repeat("[", 100000), deepArrays, "nested deeper than 64 levels"},
      {"a NUL byte after the document", std::string(R"({"zkv_lab": 1})") + '\0' + R"({"adapters": 5})",
       "line 1, column 15", "holds a NUL byte"},
      {"a NUL byte in a string", std::string("{\"zkv_lab\": 1, \"a\": \"x") + '\0' + "\"}", "line 1, column 23",
       "holds a NUL byte"},
      {"a NUL character in a backing name",
       R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "drives": [{"type": "scsi", "backing": "disk.img\u0000other"}]}]})",
       "/adapters/0/drives/0/backing", "must not hold a NUL character"},
      {"a NUL character in a key", R"({"zkv_lab": 1, "a\u0000b": 1})", "/a\\x00b", "must not hold a NUL character"},
      {"a line feed in a key stays on the line", R"({"zkv_lab": 1, "a\nb": 1})", "/a\\x0ab", "unknown key"},
      {"a line feed in a quoted value stays on the line",
       R"({"zkv_lab": 1, "instruments": {"serial_ports": {"COM2": "a\nb"}}})", "/instruments/serial_ports",
       "the value of \"COM2\" is not an absolute path: \"a\\nb\""},
      {"a syntax error after a duplicate key", R"({"zkv_lab": 1, "zkv_lab": 1, ])", "line 1, column 30",
       "not valid JSON"},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = (folder / "lab.json").string();
    // The stream is a temporary, so the file is flushed and closed before startLab opens it.
    // Binary mode keeps the bytes as given.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    const auto line = sim::startLab(file.c_str());
    // startLab returns a line when it refuses a file. The check must stop the test here, as the
    // lines below dereference the result.
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, sim::labRefusalMessage(file, {c.where, c.problem}));
    // A line feed inside a key or value must come out escaped, or the message would break in two.
    EXPECT_EQ(line->find('\n'), std::string::npos);
  }
}

TEST(LabHostileFiles, OnlyARegularFileOfAFewMebibytesIsRead) {
  zkvtest::ScratchFolder folder("zkv-lab-hostile");
  const std::string fifo = (folder / "fifo.json").string();
  // Mode 0600 lets the owner read the pipe, so it is refused for its kind and not for its
  // permissions.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = (folder / "big.json").string();
  // The text is valid JSON followed by spaces, 14 bytes over the limit, so its size is the sole
  // reason to refuse it.
  std::ofstream(big, std::ios::binary) << R"({"zkv_lab": 1})" << std::string(kMaxLabFileBytes, ' ');
  const std::string folderName = folder.path().string();
  struct Case {
    std::string file;
    const char* problem;
  };
  const Case cases[] = {
      {fifo, "cannot be read"},  // no writer: reading it would block for ever
      {"/dev/zero", "cannot be read"},
      {"/dev/null", "cannot be read"},
      {folderName, "cannot be read"},
      {(folder / "none.json").string(), "cannot be read"},
      {big, "too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto line = sim::startLab(c.file.c_str());
    ASSERT_TRUE(line.has_value());
    // These refusals concern the file as a whole, so the location is the root.
    EXPECT_EQ(*line, sim::labRefusalMessage(c.file, {"/", c.problem}));
  }

  // At the limit the file is read.
  std::ofstream(big, std::ios::binary | std::ios::trunc)
      << R"({"zkv_lab": 1})" << std::string(kMaxLabFileBytes - 14, ' ');
  // 14 bytes of JSON and the spaces add up to exactly kMaxLabFileBytes, so the limit itself is
  // still allowed.
  const sim::LabReadResult atLimit = sim::readLabFile(big);
  EXPECT_TRUE(atLimit.lab) << atLimit.error.where << ": " << atLimit.error.problem;
}

}  // namespace
