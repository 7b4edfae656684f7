// The polling tests' arithmetic (format and download intervals, self-test
// intervals) and the firmware download's chunks, files and failures on a
// recording target.
#include <gtest/gtest.h>

#include <fstream>

#include "Diag/DriveSelfTest.h"
#include "Diag/FirmwareDownload.h"
#include "Diag/FormatTarget.h"
#include "DiagTestSupport.h"
#include "tests/support/ScratchFolder.h"

using namespace diagtest;

namespace {

// The rows fit one rule: a non-zero interval is only clamped to 5 to 50, otherwise the time per
// percent so far is multiplied by the distance to the next even percentage. At 41% after 410 that
// is 1 × 410 / 41 = 10, while at 40% the distance is 2.
TEST(PollInterval, FormatAndDownloadPollsFollowTheRateSoFar) {
  struct Case {
    // An int, so that a failure message prints a number; a std::uint8_t would be streamed as a
    // character.
    int percent;
    std::uint32_t interval;
    std::uint64_t elapsed;
    std::uint32_t want;
  };
  const Case cases[] = {
      {37, 0, 111, 5},    // (1 × 111) / 37 = 3, raised to 5
      {40, 0, 400, 20},   // (2 × 400) / 40
      {0, 0, 500, 27},    // nothing to go by yet
      {1, 0, 3600, 50},   // at most 50
      {41, 0, 410, 10},
      {10, 1, 0, 5},      // the poll's own choice, clamped
      {10, 90, 0, 50},
      {99, 0, UINT64_MAX, 50},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_Diag::PollingTest::pollInterval(static_cast<std::uint8_t>(c.percent), c.interval, c.elapsed), c.want)
        << c.percent << "% after " << c.elapsed;
}

// The rows fit (10 - percent % 10) × elapsed / percent, held between 15 and max: 10% after 3000
// gives 10 × 3000 / 10 = 3000, cut to 150. At 0% there is nothing to divide by and 82 is expected,
// or the maximum if that is smaller. A non-zero interval replaces the formula but is still raised
// to 15.
TEST(PollInterval, SelfTestPollsAimAtTheNextTenPercent) {
  struct Case {
    int percent;
    std::uint32_t interval, max;
    std::uint64_t elapsed, want;
  };
  const Case cases[] = {
      {50, 0, 150, 300, 60},   // (10 - 0) × 300 / 50
      {0, 0, 150, 30, 82},
      {0, 0, 60, 30, 60},      // never beyond the maximum
      {55, 0, 150, 110, 15},   // 5 × 110 / 55 = 10, raised to 15
      {10, 0, 150, 3000, 150},
      {0, 10, 150, 0, 15},     // the ATA short test's own 10 seconds
      {0, 60, 150, 0, 60},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_Diag::DriveSelfTest::pollInterval(static_cast<std::uint8_t>(c.percent), c.interval, c.elapsed, c.max),
              c.want)
        << c.percent << "% after " << c.elapsed;
}

// The columns are fmtData, cmplst, dcrt and dpry. Below 8 each bit of the type clears one field:
// bit 0 dpry, bit 1 cmplst, bit 2 dcrt. Type 5 (binary 101) therefore leaves fmtData and cmplst,
// and type 8 clears all four.
TEST(FormatFields, TypesZeroToSevenSendTheHeaderOthersNone) {
  const bool want[9][4] = {{1, 1, 1, 1}, {1, 1, 1, 0}, {1, 0, 1, 1}, {1, 0, 1, 0}, {1, 1, 0, 1},
                           {1, 1, 0, 0}, {1, 0, 0, 1}, {1, 0, 0, 0}, {0, 0, 0, 0}};
  for (std::uint32_t type = 0; type < 9; ++type) {
    const _Diag::FormatFields f = _Diag::formatFieldsOf(type);
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ((std::array<bool, 4>{f.fmtData, f.cmplst, f.dcrt, f.dpry}),
              (std::array<bool, 4>{want[type][0], want[type][1], want[type][2], want[type][3]}))
        << type;
  }
}

// ---- the firmware download ----------------------------------------------------------------

struct Download : ::testing::Test {
  FakeCounter clock;
  zkvtest::ScratchFolder folder{"zkv-diag"};
  // Has to stay above target, which is constructed from it: members are initialised in the order
  // of declaration.
  COSDeviceDescriptor descriptor;
  FakeScsi target{descriptor, "DL000001"};
  Recorder recorder;

  // Byte i of the file holds i % 251. Since 251 does not divide 65536, a chunk's first byte shows
  // where in the file it came from: the second chunk starts with 65536 % 251 = 25, not 0.
  std::string image(const std::string& name, std::size_t bytes) {
    const std::string path = (folder / name).string();
    std::vector<char> bytesOut(bytes);
    for (std::size_t i = 0; i < bytes; ++i) bytesOut[i] = static_cast<char>(i % 251);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(path, std::ios::binary).write(bytesOut.data(), static_cast<std::streamsize>(bytes));
    return path;
  }
  // (mode, offset, length) of each WRITE BUFFER sent.
  std::vector<std::array<std::uint32_t, 3>> chunks() const {
    std::vector<std::array<std::uint32_t, 3>> out;
    // Opcode 0x3B carries the mode in the low five bits of byte 1, the offset in bytes 3 to 5 and
    // the length in bytes 6 to 8, both big-endian.
    for (const auto& s : target.sent)
      if (s.cdb[0] == 0x3B)
        out.push_back({s.cdb[1] & 0x1Fu, std::uint32_t{s.cdb[3]} << 16 | s.cdb[4] << 8 | s.cdb[5],
                       std::uint32_t{s.cdb[6]} << 16 | s.cdb[7] << 8 | s.cdb[8]});
    return out;
  }
  // Each call builds a new test object, but target.sent and the recorder keep what earlier calls
  // left, so a test that runs twice must clear them itself. A timeout of 0 gives 120 per command
  // and the restart wait; any other value used here goes into the command.
  std::int32_t run(std::uint32_t mode, const std::string& path, std::uint32_t timeout = 0) {
    _Diag::ScsiFirmwareDownload test(&target, mode, path, timeout, recorder.list());
    return test.Run();
  }
};

TEST_F(Download, ModeZeroSendsChunksAtTheirOffsetsThenWaitsForTheRestart) {
  EXPECT_EQ(run(0, image("fw.bin", 150000)), 0);
  using Chunk = std::array<std::uint32_t, 3>;
  // Mode 0 goes out as buffer mode 7. The 150000 bytes split into two full chunks of 65536 and a
  // rest of 150000 - 131072 = 18928.
  EXPECT_EQ(chunks(), (std::vector<Chunk>{{7, 0, 65536}, {7, 65536, 65536}, {7, 131072, 18928}}));
  EXPECT_EQ(target.sent[2].dataOut.size(), 18928u);
  EXPECT_EQ(target.sent[1].dataOut[0], 65536 % 251);
  EXPECT_EQ(target.sent[0].timeout, 120u);
  // The restart wait: ten steps of ten percent, polls at least five seconds apart.
  EXPECT_EQ(recorder.progressSeen, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  EXPECT_GE(FakeCounter::sleptMilliseconds(), 45000u);
}

TEST_F(Download, ModeOneSendsOneCommandAndAHeaderIsSkipped) {
  EXPECT_EQ(run(1, image("FIRMWARE.QYR", 80 + 1000), 30), 0);
  using Chunk = std::array<std::uint32_t, 3>;
  // The 80 header bytes count neither in the length nor in the offset: the command says 0 and
  // 1000, yet its data starts with byte 80 of the file.
  EXPECT_EQ(chunks(), (std::vector<Chunk>{{5, 0, 1000}}));
  EXPECT_EQ(target.sent[0].dataOut[0], 80 % 251);
  EXPECT_EQ(target.sent[0].timeout, 30u);
  // With a time-out the test ends after the transfer.
  EXPECT_EQ(recorder.progressSeen, std::vector<int>{0});
  // The extension alone is not enough; something must stand before it, and its case does not
  // matter.
  EXPECT_FALSE(_Diag::FirmwareDownload::hasHeader(".qyr"));
  EXPECT_TRUE(_Diag::FirmwareDownload::hasHeader("a.qYr"));
}

TEST_F(Download, WhatCannotBeSentWholeIsNotSentAtAll) {
  struct Case {
    const char* what;
    std::uint32_t mode;
    std::string path;
    std::int32_t want;
    std::string said;
  };
  const std::string missing = (folder / "missing.bin").string();
  // Building the table writes all the image files before the first case runs. An empty `said`
  // means that the message is not checked.
  const std::vector<Case> cases = {
      {"too large for one command", 1, image("big.bin", 700001), 3, ""},
      {"past the 24-bit offset", 0, image("huge.bin", 0x1000000), 3, ""},
      {"an unknown mode", 2, image("small.bin", 10), 11, ""},
      {"empty", 0, image("empty.bin", 0), 7, "Download image file:" + (folder / "empty.bin").string() + " is empty."},
      {"only a header", 0, image("short.qyr", 80), 7, ""},
      {"missing", 0, missing, 7, "Cannot open download image: " + missing + "!"},
      {"a folder", 0, folder.path().string(), 7, "Cannot open download image: " + folder.path().string() + "!"},
      {"a device", 0, "/dev/null", 7, "Cannot open download image: /dev/null!"},
  };
  for (const Case& c : cases) {
    // Without this, a message from an earlier case could satisfy the check below.
    recorder.messages.clear();
    EXPECT_EQ(run(c.mode, c.path), c.want) << c.what;
    if (!c.said.empty()) {
      EXPECT_TRUE(recorder.said(c.said)) << c.what;
    }
  }
  EXPECT_TRUE(target.sent.empty());
  // The full 24-bit span still goes.
  EXPECT_EQ(run(0, image("whole.bin", 0xFFFFFF), 1), 0);
  // The last chunk's offset and length add up to the image's size, 0xFFFFFF; one byte more is the
  // refused "huge.bin" above.
  EXPECT_EQ(chunks().back()[1] + chunks().back()[2], 0xFFFFFFu);
}

TEST_F(Download, AFailedChunkEndsTheDownloadOnlyTheLastMayFailQuietly) {
  const std::string path = image("fw.bin", 150000);
  // Bytes 3 and 4 of 01 00 pick out offset 0x010000 = 65536, the second chunk. The third must then
  // never be sent, hence the count of 2.
  target.drive = [&](const FakeScsi::Sent& sent) {
    return sent.cdb[0] == 0x3B && sent.cdb[4] == 0x00 && sent.cdb[3] == 0x01 ? checkCondition(5, 0x26, 0) : Answer{};
  };
  EXPECT_EQ(run(0, path), 5);
  EXPECT_EQ(chunks().size(), 2u);
  EXPECT_TRUE(recorder.said("Download failed when issued to Drive (timeout may have been too short on purpose) "
                            "'DL000001'"));
  EXPECT_TRUE(recorder.said("Current SCSI Sense is evil and is: 05/2600 FRU 00  "));

  // The last chunk timing out (the drive restarting) is no failure of the test.
  target.sent.clear();
  // The first run left the same failure text here, which would make the last check pass by itself.
  recorder.messages.clear();
  // Byte 3 of 02 matches offset 0x020000 = 131072, the third and last chunk. The run returns 0 but
  // still reports the failure.
  target.drive = [&](const FakeScsi::Sent& sent) {
    return sent.cdb[0] == 0x3B && sent.cdb[3] == 0x02 ? Answer{QyrDIF::SCSI_TIMEOUT_ERROR, 0xFF, {}, {}} : Answer{};
  };
  EXPECT_EQ(run(0, path, 20), 0);
  EXPECT_EQ(chunks().size(), 3u);
  EXPECT_TRUE(recorder.said("Download failed when issued to Drive (timeout may have been too short on purpose) "
                            "'DL000001'"));
}

}  // namespace
