/*
 * Runs savebuf, loadbuf, savebinbuf and loadbinbuf against real files and checks the returned
 * counts, the buffer bytes, the file contents and the exact report texts. The fixture gives each
 * test a scratch folder and a read buffer whose bytes show their own position. Reports pile up
 * until they are taken, so each expected failure is followed by one reportText call, and tests
 * without failures end by checking that nothing was written. Seeks go through a wrapper that a
 * process-wide flag can make fail.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "OpenPVN/tests/PvnTestSupport.h"
#include "tests/support/ScratchFolder.h"

// The test binary is linked with --wrap=fseek: every seek of the library comes here
// and fails while a test asks for it.
namespace {
std::atomic<bool> g_failSeeks{false};
}
// With --wrap the linker sends calls of fseek to __wrap_fseek and resolves __real_fseek to the C
// library's own function.
extern "C" int __real_fseek(std::FILE* stream, long offset, int whence);
extern "C" int __wrap_fseek(std::FILE* stream, long offset, int whence) {
  if (g_failSeeks.load()) {
    errno = EINVAL;
    return -1;
  }
  return __real_fseek(stream, offset, whence);
}

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

std::string fixture(const char* name) { return std::string(ZKV_PVN_FIXTURES) + "/" + name; }

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class PvnBufferFiles : public pvntest::PvnTest {
 protected:
  PvnBufferFiles() {
    set_er_limits(0);
    // Byte i holds i modulo 256, so data taken from a wrong offset show up as wrong values.
    for (std::size_t i = 0; i < kBufferSize; ++i) rbuf[i] = static_cast<std::uint8_t>(i);
  }
  // The flag outlives the fixture; clearing it here keeps a test that failed early from breaking
  // the seeks of the next.
  ~PvnBufferFiles() override { g_failSeeks = false; }

  std::string path(const char* name) const { return (folder / name).string(); }

  // The text of the single report written since the last call.
  std::string reportText() {
    const std::vector<std::string> written = takePieces();
    // A report arrives as three pieces with its text in the middle. Any other number gives a text
    // such as "(0 pieces)", which matches no expected report and shows in the failure how many
    // came.
    return written.size() == 3 ? written[1] : "(" + std::to_string(written.size()) + " pieces)";
  }

  zkvtest::ScratchFolder folder{"zkv-pvn"};
};

TEST_F(PvnBufferFiles, SavebufWritesTheDumpAndLoadbufRestoresIt) {
  const std::string name = path("saved.txt");
  EXPECT_EQ(savebuf(name.c_str(), 0x10, 20), 20u);
  EXPECT_EQ(contents(name), contents(fixture("dump20.txt")));

  // Zeroed so that the check can tell restored bytes from untouched ones: 20 bytes from 0x10 end
  // before 0x24, and all others must still be 0.
  std::fill(rbuf.begin(), rbuf.end(), 0);
  EXPECT_EQ(loadbuf(name.c_str(), 0x10, 20), 20u);
  for (std::uint32_t i = 0; i < kBufferSize; ++i) {
    ASSERT_EQ(rbuf[i], i >= 0x10 && i < 0x24 ? i : 0) << i;
  }
  EXPECT_THAT(takePieces(), IsEmpty());

  // The whole fill buffer by default, and the same text loaded elsewhere.
  setfill_buf("W");
  // The dump holds the values 0x10 to 0x23. They land at 0x300 to 0x313 because the address
  // argument, not the place they were saved from, decides where they go.
  EXPECT_EQ(loadbuf(fixture("dump20.txt").c_str(), 0x300, 20), 20u);
  EXPECT_EQ(wbuf[0x300], 0x10);
  EXPECT_EQ(wbuf[0x313], 0x23);
  EXPECT_EQ(savebuf(name.c_str(), 0, 0), kBufferSize);
  const std::string whole = contents(name);
  // One line for each 16 bytes and no further lines, such as a heading.
  EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), kBufferSize / 16);
}

TEST_F(PvnBufferFiles, LoadbufAcceptsTheFreerForms) {
  EXPECT_EQ(loadbuf(fixture("free_form.txt").c_str(), 0, 20), 20u);
  for (std::uint32_t i = 0; i < 20; ++i) EXPECT_EQ(rbuf[i], 0x10 + i) << i;
  // Byte 20 still has the value the fixture gave it, so the load stopped at the requested length.
  EXPECT_EQ(rbuf[20], 20);
  EXPECT_EQ(loadbuf(fixture("single_digits.txt").c_str(), 0, 16), 16u);
  EXPECT_EQ(rbuf[0], 1);
  EXPECT_EQ(rbuf[15], 0x10);
  // The counterpart of line1000.txt, which the next test expects to be refused for its line
  // length.
  EXPECT_EQ(loadbuf(fixture("line999.txt").c_str(), 0, 16), 16u);
  EXPECT_THAT(takePieces(), IsEmpty());
}

TEST_F(PvnBufferFiles, LoadbufReportsEachFaultAndKeepsWhatItStored) {
  struct Case {
    const char* file;
    std::uint32_t length;
    // The bytes loaded before the fault, which is both the expected return value and the first
    // index that must stay untouched.
    std::uint32_t stored;
    const char* report;
  };
  const Case cases[] = {
      {"line1000.txt", 16, 0, "loadbuf: Line to long in file \"%s\""},
      {"bad_label.txt", 16, 0, "loadbuf: Unexpected character in file \"%s\""},
      {"empty_label.txt", 16, 0, "loadbuf: Unexpected character in file \"%s\""},
      {"bad_byte.txt", 16, 2, "loadbuf: Unexpected character in file \"%s\""},
      {"short_row.txt", 32, 15, "loadbuf: Not enough hex bytes on line in file \"%s\""},
      {"long_row.txt", 32, 16, "loadbuf: Too many hex bytes on line in file \"%s\""},
      {"sixteen.txt", 20, 16, "loadbuf: File \"%s\" contains too few bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The filler marks bytes that were not loaded. For short_row.txt, with 15 stored, rbuf[15]
    // must still be 0xEE and rbuf[14] must not, which fixes the count from both sides.
    std::fill(rbuf.begin(), rbuf.end(), 0xEE);
    const std::string name = fixture(c.file);
    EXPECT_EQ(loadbuf(name.c_str(), 0, c.length), c.stored);
    char expected[512];
    std::snprintf(expected, sizeof expected, c.report, name.c_str());
    EXPECT_EQ(reportText(), expected);
    EXPECT_EQ(rbuf[c.stored], 0xEE);
    // With nothing stored there is no last byte to look at, and the index would wrap below 0.
    if (c.stored > 0) {
      EXPECT_NE(rbuf[c.stored - 1], 0xEE);
    }
  }
}

TEST_F(PvnBufferFiles, NamesAndRangesAreChecked) {
  EXPECT_EQ(savebuf(nullptr, 0, 1), 0u);
  EXPECT_EQ(reportText(), "savebuf: received NULL filename pointer");
  // A start at the buffer's end is refused even with length 0, and the range report comes instead
  // of one about opening "x".
  EXPECT_EQ(loadbuf("x", kBufferSize, 0), 0u);
  EXPECT_EQ(reportText(), "loadbuf() Transfer length too large");
  EXPECT_EQ(savebinbuf(nullptr, 0, 1, 0), 0);
  EXPECT_EQ(reportText(), "savebinbuf() received NULL filename ptr");
  EXPECT_EQ(loadbinbuf(nullptr, 0, 1, 0), 0);
  EXPECT_EQ(reportText(), "loadbinbuf() received NULL filename ptr");
  const std::string name = path("never.bin");
  EXPECT_EQ(savebinbuf(name.c_str(), kBufferSize + 1, 1, 0), 0);
  EXPECT_EQ(reportText(), "savebinbuf() Buffer address too large");
  // The address is refused before the file is created.
  EXPECT_FALSE(fs::exists(name));
  EXPECT_EQ(loadbinbuf(path("missing.bin").c_str(), 0, 1, 0), 0);
  EXPECT_EQ(reportText(), "loadbinbuf(): Unable to open \"" + path("missing.bin") + "\"");
}

TEST_F(PvnBufferFiles, BinaryFilesAreWrittenInPlaceAndReadFromAnOffset) {
  const std::string name = path("data.bin");
  fs::copy_file(fixture("data.bin"), name);
  std::string expected = contents(name);
  // The arguments are the buffer address, the length and the file offset: bytes 0x40 to 0x4F go to
  // file position 0x100.
  EXPECT_EQ(savebinbuf(name.c_str(), 0x40, 16, 0x100), 16);
  for (int i = 0; i < 16; ++i) expected[0x100 + i] = static_cast<char>(0x40 + i);
  EXPECT_EQ(contents(name), expected);  // the other bytes are kept

  EXPECT_EQ(loadbinbuf(name.c_str(), 0, 0x20, 0x20), 0x20);
  // Byte n of the fixture is (7n + 3) modulo 256, so the first one read, at 0x20, is 227.
  for (int i = 0; i < 0x20; ++i) EXPECT_EQ(rbuf[i], (7 * (0x20 + i) + 3) % 256) << i;
  // The file has 512 bytes: from offset 500 only 12 of the 64 can be read, and the short count is
  // no failure.
  EXPECT_EQ(loadbinbuf(name.c_str(), 0x200, 64, 500), 12);  // up to the end of the file

  const std::string fresh = path("fresh.bin");
  // Set again because the load to address 0 above overwrote these two bytes.
  rbuf[1] = 1;
  rbuf[2] = 2;
  EXPECT_EQ(savebinbuf(fresh.c_str(), 1, 2, 0x10), 2);
  // Writing at offset 0x10 of a new file leaves a gap before the data, which reads back as 16 zero
  // bytes.
  EXPECT_EQ(contents(fresh), std::string(16, '\0') + "\x01\x02");
  EXPECT_THAT(takePieces(), IsEmpty());
}

TEST_F(PvnBufferFiles, AFailedSeekCreatesAndChangesNothing) {
  // Stays on to the end of the test, so the last save, at offset 0, succeeds only if it makes no
  // seek.
  g_failSeeks = true;
  const std::string fresh = path("fresh.bin");
  EXPECT_EQ(savebinbuf(fresh.c_str(), 0, 16, 0x10), 0);
  EXPECT_EQ(reportText(), fresh + ": Error setting file position to 0x10");
  EXPECT_FALSE(fs::exists(fresh));

  const std::string existing = path("data.bin");
  fs::copy_file(fixture("data.bin"), existing);
  EXPECT_EQ(savebinbuf(existing.c_str(), 0, 16, 0x20), 0);
  EXPECT_EQ(reportText(), existing + ": Error setting file position to 0x20");
  EXPECT_EQ(contents(existing), contents(fixture("data.bin")));
  EXPECT_EQ(loadbinbuf(existing.c_str(), 0, 16, 0x20), 0);
  EXPECT_EQ(reportText(), existing + ": Error setting file position to 0x20");

  // Offset 0 needs no seek.
  EXPECT_EQ(savebinbuf(fresh.c_str(), 0, 4, 0), 4);
}

TEST_F(PvnBufferFiles, DeviceNodesFifosAndFoldersGetTheOpenFailure) {
  const fs::path fifo = folder / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // An ordinary open of a FIFO without a peer would block: returning shows it does not.
  for (const std::string& name : {fifo.string(), folder.path().string(), std::string("/dev/null")}) {
    SCOPED_TRACE(name);
    // An ordinary open of /dev/null would succeed, so these failures show that the kind of file is
    // tested and not only whether it opens.
    EXPECT_EQ(savebuf(name.c_str(), 0, 16), 0u);
    EXPECT_EQ(reportText(), "savebuf: unabled to open file \"" + name + "\"");
    EXPECT_EQ(loadbuf(name.c_str(), 0, 16), 0u);
    EXPECT_EQ(reportText(), "loadbuf: unabled to open file \"" + name + "\"");
    EXPECT_EQ(savebinbuf(name.c_str(), 0, 16, 0), 0);
    EXPECT_EQ(reportText(), "savebinbuf(): Unable to open \"" + name + "\"");
    EXPECT_EQ(loadbinbuf(name.c_str(), 0, 16, 0), 0);
    EXPECT_EQ(reportText(), "loadbinbuf(): Unable to open \"" + name + "\"");
  }
  // The saves must not have replaced the FIFO with a regular file.
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(PvnBufferFiles, AWriteThatCannotReachTheFileIsReported) {
  // A file size limit makes the writes fail (EFBIG) once the stream flushes.
  struct rlimit previous {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  // By default this signal ends the process when a write passes the limit; ignored, the write
  // returns an error instead.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = previous;
  // Only the soft limit is lowered, so the test can raise it again without privileges. 1000 bytes
  // are less than the text of the whole buffer.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string name = path("big.txt");
  // The results are kept in variables until the limit is back, because it holds for the whole
  // process, including files the test runner may write when a check fails.
  const std::uint32_t written = savebuf(name.c_str(), 0, 0);
  const std::string report = reportText();
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_LT(written, kBufferSize);
  EXPECT_EQ(report, "savebuf: Error writing file \"" + name + "\"");
}

}  // namespace
