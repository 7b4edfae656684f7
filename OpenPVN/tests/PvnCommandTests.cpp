// The command path on a fake tester: where the data go, the request, the result
// word and its analysis, the MT modes, the target controls, and the paths that
// must leave nothing outstanding.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "PvnTesterSupport.h"

namespace pvntest {
namespace {

using namespace QyrDIF;

// Matches a whole piece exactly; text that is just part of a piece is not found.
bool hasPiece(const std::vector<std::string>& pieces, const std::string& text) {
  return std::find(pieces.begin(), pieces.end(), text) != pieces.end();
}

class PvnCommand : public PvnTesterTest {
 protected:
  // Nothing is outstanding and no segment is held.
  void expectDrained() {
    // The three counts can go wrong separately. An error path may end its element and still keep
    // the segment claim, which would block that segment for later use, so each is checked.
    EXPECT_EQ(mt_queued(0xFFFFFFFF), 0);
    EXPECT_EQ(info->mt_table.activeCount(), 0u);
    EXPECT_EQ(segmentsHeld(), 0u);
  }
};

// ---- where the data go -------------------------------------------------------------

TEST_F(PvnCommand, AReadOfEightBlocksFillsTheReadBufferFromItsStart) {
  for (std::size_t i = 0; i < tester->medium.size(); ++i) tester->medium[i] = static_cast<std::uint8_t>(i * 7);
  // Eight blocks of 512 bytes make 4096, exactly the size of the read buffer, so this is the
  // largest transfer that fits.
  EXPECT_EQ(read10(0, 8), 0);
  ASSERT_EQ(tester->sent.size(), 1u);
  EXPECT_EQ(tester->sent[0], (std::vector<std::uint8_t>{0x28, 0, 0, 0, 0, 0, 0, 0, 8, 0}));
  // The tester is given the read buffer itself, so data arrive in place without a second copy.
  EXPECT_EQ(tester->buffers[0].data(), rbuf.data());
  EXPECT_EQ(tester->buffers[0].size(), 4096u);
  EXPECT_EQ(tester->directions[0], SCSI_DIRECTION_IN);
  EXPECT_TRUE(std::equal(rbuf.begin(), rbuf.end(), tester->medium.begin()));
  EXPECT_EQ(get_g_stats("BR"), 4096u);
  EXPECT_EQ(get_f_stats("BR"), 4096u);
  EXPECT_EQ(get_g_stats("OP"), 1u);
  // A finished element keeps its figures until it is taken again, which is why they can be read
  // after the command has returned.
  const MTElement& done = element(0);
  EXPECT_EQ(done.flag, MT_FLAG_DONE);
  EXPECT_EQ(done.xfer_len, 4096u);
  EXPECT_EQ(done.data_ptr, 0u);
  EXPECT_EQ(done.data_xferd_cnt, 4096u);
  EXPECT_EQ(get_g_info("LastCDBLen"), 10u);
  EXPECT_TRUE(std::equal(cdb.begin(), cdb.begin() + 10, tester->sent[0].begin()));
  EXPECT_TRUE(takePieces().empty());
}

TEST_F(PvnCommand, ATransferPastItsSegmentIsReportedAndNeverSent) {
  EXPECT_EQ(dmaset("r", 8), 0);
  takePieces();
  // Pointer 8 plus 4096 bytes ends 8 bytes behind the buffer. The element has already been taken
  // at this point, so the refusal must end it as an error and release it.
  EXPECT_EQ(read10(0, 8), 255);
  EXPECT_TRUE(tester->sent.empty());
  EXPECT_EQ(takePieces(), explicitReport("PVN: Specified data transfer extends beyond end of buffer"));
  EXPECT_EQ(element(0).flag, MT_FLAG_ERROR);
  expectDrained();

  // Segments: the second of two starts half way and ends at the buffer's end.
  EXPECT_EQ(dmarst("r"), 0);
  EXPECT_EQ(buffer_seg(2), 2);
  EXPECT_EQ(buffer_sel(1), 1);
  // Each of the two segments holds 2048 bytes, so four blocks fill segment 1 exactly and the fifth
  // in the next read crosses its end.
  EXPECT_EQ(read10(0, 4), 0);
  EXPECT_EQ(tester->buffers.back().data(), rbuf.data() + 2048);
  EXPECT_EQ(read10(0, 5), 255);
}

TEST_F(PvnCommand, TheOneShotDataLengthMovesRequestSenseIntoTheSenseBuffer) {
  // The CDB asks for 0 bytes, so the 20 must come from this override. The first argument is the
  // direction, 2 for read and 1 for write, and the opcode still sends the data to the sense
  // buffer.
  set_rw_dl(2, 20);
  EXPECT_EQ(io6(0x03, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(tester->buffers[0].data(), sbuf.data());
  EXPECT_EQ(tester->buffers[0].size(), 20u);
  EXPECT_EQ(tester->directions[0], SCSI_DIRECTION_IN);
  // The next command takes its length from the opcode table again: byte 4.
  EXPECT_EQ(io6(0x03, 0, 0, 0, 18, 0), 0);
  EXPECT_EQ(tester->buffers[1].size(), 18u);
  // Write direction, and an invalid direction that fails the one command only.
  set_rw_dl(1, 512);
  EXPECT_EQ(io6(0x00, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(tester->buffers[2].data(), wbuf.data());
  EXPECT_EQ(tester->directions[2], SCSI_DIRECTION_OUT);
  set_rw_dl(3, 1);
  EXPECT_EQ(io6(0x00, 0, 0, 0, 0, 0), 255);
  EXPECT_EQ(takePieces(), explicitReport("set_rw_dl() function set invalid wrt_rd_flag=3"));
  EXPECT_EQ(io6(0x00, 0, 0, 0, 0, 0), 0);
  // Five commands were issued and four arrived, because the one with the invalid direction was
  // stopped before the tester.
  EXPECT_EQ(tester->sent.size(), 4u);
  expectDrained();
}

TEST_F(PvnCommand, TheExpectedStatusDecidesUnderTheMask) {
  const std::vector<std::uint8_t> sense = {0x70, 0, 6, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x29, 0, 0, 0, 0, 0};
  exp_status(2);
  // The fake tester hands out one scripted answer per command, in order.
  tester->script = {Answer{.code = SCSI_ERROR_NOT_GOOD_STATUS, .status = 2, .sense = sense}, Answer{}};
  EXPECT_EQ(io6(0, 0, 0, 0, 0, 0), 0);  // CHECK CONDITION was expected
  EXPECT_TRUE(std::equal(sense.begin(), sense.end(), sbuf.begin()));
  EXPECT_TRUE(takePieces().empty());
  // The expected status stays in force until changed, so a GOOD answer is now the mismatch and
  // gives result 1.
  EXPECT_EQ(io6(0, 0, 0, 0, 0, 0), 1);  // GOOD was not
  EXPECT_EQ(takePieces(),
            concat({report("!-IMPLICIT ERROR-! ", "CDB: 00 00 00 00 00 00"),
                    {"\n", "  Command status 0x0 != expected status 0x2(stat_mask=0xff)",
                     stampAfter(std::string("  Command status 0x0 != expected status 0x2(stat_mask=0xff)").size())}}));
  EXPECT_EQ(get_g_stats("CK"), 1u);
  EXPECT_EQ(get_g_stats("IE"), 1u);
  EXPECT_EQ(get_f_status("TE"), 0u);
  // A mask of 0 removes every bit from the comparison, so status 8 is accepted although 2 is still
  // expected.
  stat_mask(0);
  tester->script = {Answer{.code = SCSI_ERROR_NOT_GOOD_STATUS, .status = 8}};
  EXPECT_EQ(io6(0, 0, 0, 0, 0, 0), 0);
  expectDrained();
}

TEST_F(PvnCommand, ACheckConditionDumpsOnlyTheSenseBytesItBrought) {
  const std::vector<std::uint8_t> sense = {0x70, 0, 3, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0};
  tester->script = {Answer{.code = SCSI_ERROR_NOT_GOOD_STATUS, .status = 2, .sense = sense},
                    Answer{.code = SCSI_ERROR_NOT_GOOD_STATUS, .status = 2}};
  EXPECT_EQ(read10(5, 1), 1);
  const std::vector<std::string> first = takePieces();
  EXPECT_TRUE(hasPiece(first, "SENSE BUFFER"));
  // The sense data have 14 bytes, so the last two columns show underscores and not stale buffer
  // contents. In the text column 0x70 prints as p, the other 13 bytes as dots and the two absent
  // ones as blanks.
  const std::string row = "000000: 70 00 03 00 00 00 00 0A 00 00 00 00 11 00 __ __  p" + std::string(13, '.') + "  ";
  EXPECT_TRUE(hasPiece(first, row));
  EXPECT_EQ(element(0).sense_data[12], 0x11);
  // No sense bytes: the status line, and no dump of what an earlier command left.
  EXPECT_EQ(read10(6, 1), 1);
  const std::vector<std::string> second = takePieces();
  EXPECT_FALSE(hasPiece(second, "SENSE BUFFER"));
  // Sense bytes are set to 0xFF when an element is taken, so data that never arrived cannot be
  // mistaken for an earlier command's.
  EXPECT_EQ(element(1).sense_data[12], 0xFF);  // as taken
}

TEST_F(PvnCommand, EachQueuedCommandKeepsItsOwnSenseBytes) {
  mt_mode();
  exp_status(2);
  std::vector<std::uint8_t> first(18, 0), second(18, 0);
  first[0] = second[0] = 0x70;
  first[2] = 3;
  second[2] = 5;
  tester->script = {Answer{.code = SCSI_ERROR_NOT_GOOD_STATUS, .status = 2, .sense = first, .latencyMs = 1},
                    Answer{.code = SCSI_ERROR_NOT_GOOD_STATUS, .status = 2, .sense = second, .latencyMs = 2}};
  // A queued call returns the element index in the high byte and the result class in the low byte,
  // so 0x0100 below is element 1 without an error.
  EXPECT_EQ(read10(0, 1), 0x0000);
  EXPECT_EQ(read10(1, 1), 0x0100);
  // Latencies run on the fake clock, so neither command is complete before this step; 5 ms covers
  // both.
  clock->advanceMilliseconds(5);
  EXPECT_EQ(mt_term(), 0);
  // sbuf is shared and keeps a single set of sense bytes. The copy in each element is what lets
  // the two failures be told apart afterwards.
  EXPECT_EQ(element(0).sense_data[2], 3);
  EXPECT_EQ(element(1).sense_data[2], 5);
  EXPECT_EQ(sbuf[2], 5);  // the last analysed
  EXPECT_EQ(info->mt_mode, 0);
  expectDrained();
}

TEST_F(PvnCommand, AThirtyTwoByteCdbFailsAsAnInvalidParameterWithoutBeingSent) {
  std::uint8_t b[32];
  // Consecutive values from 0x7F make a lost or swapped argument visible in the printed CDB; the
  // last byte is 0x7F + 31 = 0x9E.
  for (int i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(0x7F + i);
  b[0] = 0x00;  // an opcode the table knows
  EXPECT_EQ(io32(b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                 b[15], b[16], b[17], b[18], b[19], b[20], b[21], b[22], b[23], b[24], b[25], b[26], b[27], b[28],
                 b[29], b[30], b[31]),
            255);
  EXPECT_TRUE(tester->sent.empty());
  const std::vector<std::string> pieces = takePieces();
  EXPECT_TRUE(hasPiece(pieces, "  QYRDIF: Invalid parameter"));
  EXPECT_TRUE(hasPiece(pieces, "CDB: 00 80 81 82 83 84 85 86 87 88 89 8a 8b 8c 8d 8e8f 90 91 92 93 94 95 9697 98 "
                               "99 9a 9b 9c 9d 9e"));
  // The command was refused, yet it still counts as the last CDB, with its full length and bytes.
  EXPECT_EQ(get_g_info("LastCDBLen"), 32u);
  EXPECT_TRUE(std::equal(cdb.begin(), cdb.end(), b));
  expectDrained();
}

TEST_F(PvnCommand, TheCdbLineHasTheLengthsFormat) {
  MTElement e;
  // Each byte equals its position, so the printed text shows directly how many bytes a format
  // covers.
  for (std::uint8_t i = 0; i < 32; ++i) e.cmd[i] = i;
  const struct {
    std::uint8_t length;
    std::string line;
  } cases[] = {
      {6, "CDB: 00 01 02 03 04 05"},
      {10, "CDB: 00 01 02 03 04 05 06 07 08 09"},
      {12, "CDB: 00 01 02 03 04 05 06 07 08 09 0a 0b"},
      {16, "CDB: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"},
      {7, "CDB: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f10 11 12 13 14 15 16 1718 19 1a 1b 1c 1d 1e 1f"},
  };
  // The lengths 6, 10, 12 and 16 have a format of their own. Length 7 stands for the others, which
  // print all 32 bytes whatever the length says.
  for (const auto& c : cases) {
    e.cdb_len = c.length;
    OpenPVN::print_cdb(e, &logn);
    EXPECT_EQ(takePieces(), std::vector<std::string>{c.line}) << int{c.length};
  }
}

// ---- the analysis of every result code ----------------------------------------------

struct CodeCase {
  std::uint32_t code;
  // What the call returns for this code, independent of the value stored in the element's IE.
  std::uint8_t resultClass;
  std::uint8_t ie;  // 0xFF: left as taken
  std::uint8_t flag;
  const char* message;  // null: none
};

TEST_F(PvnCommand, EveryResultCodeHasItsClassImplicitErrorAndMessage) {
  // The codes without a known meaning, 10, 31 and 32, put their number into the message and set IE
  // to 255, so a new code cannot pass as success.
  const CodeCase cases[] = {
      {0, 0, 0, MT_FLAG_DONE, nullptr},
      {1, 255, 0xFF, MT_FLAG_ERROR, "  QYRDIF: Unsupported operation"},
      {2, 255, 0xFF, MT_FLAG_ERROR, "  QYRDIF: Target not open"},
      {3, 255, 0xFF, MT_FLAG_ERROR, "  QYRDIF: Invalid parameter"},
      {4, 255, 0xFF, MT_FLAG_ERROR, "  QYRDIF: Buffer too small"},
      {5, 255, 0xFF, MT_FLAG_ERROR, "  QYRDIF: Sense buffer too small"},
      {6, 255, 0xFF, MT_FLAG_ERROR, "  QYRDIF: memory allocation failure"},
      {7, 255, 0xFF, MT_FLAG_ERROR, "  QYRDIF: Data len exceeds buffer allocation"},
      {8, 255, 0xFF, MT_FLAG_ERROR, "  QYRDIF: Command parameter block incorrect size"},
      {9, 255, 0xFF, MT_FLAG_ERROR, "  QYRDIF: Flag and buffer mismatch"},
      {10, 255, 255, MT_FLAG_ERROR, "  QYRDIF: Undefined error code 10"},
      {11, 255, 0xFF, MT_FLAG_ERROR, "  QYRDIF: Target write protected"},
      {12, 255, 0xFF, MT_FLAG_ERROR, "  QYRDIF: Broken internal state"},
      {13, 255, 0xFF, MT_FLAG_ERROR, "  QYRDIF: Indeterminate status"},
      {14, 255, 0xFF, MT_FLAG_ERROR, "  QYRDIF: Operation failure"},
      {15, 0, 0, MT_FLAG_DONE, nullptr},
      {16, 255, 0xFF, MT_FLAG_ERROR, "  QYRDIF: Not SCSI device"},
      {17, 255, 0xFF, MT_FLAG_ERROR, "  QYRDIF: Driver version"},
      {18, 255, 0xFF, MT_FLAG_ERROR, "  QYRDIF: Invalid name"},
      {19, 255, 0xFF, MT_FLAG_ERROR, "  QYRDIF: Fatal error"},
      {20, 4, 5, MT_FLAG_ERROR, "  QYRDIF: Command time out (ioto=10)"},
      {21, 255, 1, MT_FLAG_ERROR, "  QYRDIF: Command aborted"},
      {22, 4, 6, MT_FLAG_ERROR, "  QYRDIF: Selection time out"},
      {23, 255, 1, MT_FLAG_ERROR, "  QYRDIF: Message Rejected"},
      {24, 8, 9, MT_FLAG_ERROR, "  QYRDIF: Unexpected Bus Reset"},
      {25, 15, 15, MT_FLAG_ERROR, "  QYRDIF: Parity Error"},
      {26, 15, 255, MT_FLAG_ERROR, "  QYRDIF: Request Sense Failed"},
      {27, 32, 12, MT_FLAG_ERROR, "  QYRDIF: Data Overrun"},
      {28, 1, 29, MT_FLAG_ERROR, "  QYRDIF: Unexpected Bus Free"},
      {29, 1, 1, MT_FLAG_ERROR, "  QYRDIF: Phase Sequence Failure"},
      {30, 1, 1, MT_FLAG_ERROR, "  QYRDIF: Generic FC Bus Error"},
      {31, 255, 255, MT_FLAG_ERROR, "  QYRDIF: Undefined error code 31"},
      {32, 255, 255, MT_FLAG_ERROR, "  QYRDIF: Undefined error code 32"},
  };
  // 31 of the 33 codes report an error in this loop, so no failure limit may be in force.
  set_er_limits(0);
  for (const CodeCase& c : cases) {
    tester->script = {Answer{.code = c.code}};
    const std::uint32_t implicitBefore = get_g_stats("IE");
    const std::uint16_t result = io6(0, 0, 0, 0, 0, 0);
    // Elements are taken in order around the table, so the newest one is the number of commands
    // sent minus one, modulo the table size. The first command gives (size + 1 - 1) % size = 0.
    // This works because each of these commands reaches the tester.
    const std::uint32_t index = (info->mt_table.size() + static_cast<std::uint32_t>(tester->sent.size()) - 1) %
                                info->mt_table.size();
    const MTElement& e = element(index);
    EXPECT_EQ(result, c.resultClass) << c.code;
    EXPECT_EQ(e.IE, c.ie) << c.code;
    EXPECT_EQ(e.flag, c.flag) << c.code;
    // The global count rises once for each failed command, also where the element's IE was left at
    // 0xFF.
    EXPECT_EQ(get_g_stats("IE") - implicitBefore, c.flag == MT_FLAG_ERROR ? 1u : 0u) << c.code;
    const std::vector<std::string> pieces = takePieces();
    if (c.message == nullptr) {
      EXPECT_TRUE(pieces.empty()) << c.code;
    } else {
      // Must hold before pieces 1 and 4 are read below.
      ASSERT_EQ(pieces.size(), 6u) << c.code;
      EXPECT_EQ(pieces[1], "CDB: 00 00 00 00 00 00") << c.code;
      EXPECT_EQ(pieces[4], c.message) << c.code;
    }
  }
  expectDrained();
}

TEST_F(PvnCommand, AbortsResetsAndBusErrorsAfterAResetEndDone) {
  mt_mode();
  tester->script = {Answer{.code = SCSI_ERROR_ABORTED, .latencyMs = 1000},
                    Answer{.code = SCSI_ERROR_BUS_RESET, .latencyMs = 1000},
                    Answer{.code = SCSI_ERROR_BUS_ERROR, .latencyMs = 1000}, Answer{.latencyMs = 1000}};
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(read10(i, 1), i << 8);
  // The reset comes while all four commands are out and before their results are analysed. That
  // order is what turns the abort, bus reset and bus error codes into normal ends.
  EXPECT_EQ(reset(), 0);
  EXPECT_EQ(tester->resets, 1u);
  EXPECT_EQ(mt_term(), 0);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(element(i).flag, MT_FLAG_DONE) << i;
  EXPECT_EQ(get_g_stats("IE"), 0u);
  // The CDB line and the message are written all the same.
  const std::vector<std::string> pieces = takePieces();
  // Four commands with six pieces each, so the fourth one reports as well although its scripted
  // answer was good. Index 10 is 6 + 4, the message of the second report.
  EXPECT_EQ(pieces.size(), 24u);
  EXPECT_EQ(pieces[10], "  QYRDIF: Unexpected Bus Reset");
  expectDrained();

  // A target without a tester behind it cannot reset; no element is marked.
  PVNIntern::CQyrDIFTarget none(nullptr);
  register_target(key(), &none);
  EXPECT_EQ(reset(), 0xFFFF);
  EXPECT_EQ(takePieces(), logicReport("PVN: Specified target not initialized by tester"));
  // The local target ends with this test, so the fixture's own target has to be registered again.
  register_target(key(), &target);
  // A result other than 0 from the tester makes the reset fail, with a different report from the
  // one for a missing tester.
  tester->resetAnswer = 19;
  EXPECT_EQ(reset(), 0xFFFF);
  EXPECT_EQ(takePieces(), explicitReport("PVN: Error performing reset"));
}

TEST_F(PvnCommand, ATimeOutIsCountedAlsoWhenImplicitReportsAreOff) {
  iea("CONT");
  tester->script = {Answer{.code = SCSI_TIMEOUT_ERROR}};
  EXPECT_EQ(io6(0, 0, 0, 0, 0, 0), 4);
  EXPECT_EQ(get_f_status("IE"), 5u);
  EXPECT_EQ(get_g_stats("IE"), 1u);
  // The error count follows what is reported, while the IE figures record the time-out in any
  // case.
  EXPECT_EQ(get_error_count(), 0u);
  EXPECT_TRUE(takePieces().empty());
}

// ---- the MT table ---------------------------------------------------------------------

TEST_F(PvnCommand, QueuedCommandsGetTheirCompletionOrderAsTheyFinish) {
  mt_mode();
  // The latencies make the commands finish in the order 1, 2, 0, different from the order they
  // were issued in. One millisecond per step then lets each mt_relieve() find exactly one
  // completion.
  tester->script = {Answer{.latencyMs = 3}, Answer{.latencyMs = 1}, Answer{.latencyMs = 2}};
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(read10(i, 1), i << 8);
  EXPECT_EQ(mt_queued(0xFFFFFFFF), 3);
  // The three reads all hold segment 0, the only one, so no segment is free until the last of them
  // has ended.
  EXPECT_EQ(mt_find_free_seg(0, 0), -1);
  clock->advanceMilliseconds(1);
  EXPECT_EQ(mt_relieve(), 0x0100);
  clock->advanceMilliseconds(1);
  EXPECT_EQ(mt_relieve(), 0x0200);
  clock->advanceMilliseconds(1);
  // Here 0 means that element 0 ended without error. The next call returns the same value with
  // nothing active, so the number alone does not tell the two apart.
  EXPECT_EQ(mt_relieve(), 0x0000);
  EXPECT_EQ(mt_relieve(), 0);  // nothing active
  EXPECT_EQ(element(1).cc_order, 0);
  EXPECT_EQ(element(2).cc_order, 1);
  EXPECT_EQ(element(0).cc_order, 2);
  EXPECT_EQ(mt_find_free_seg(0, 0), 0);
  EXPECT_EQ(mt_term(), 0);
  EXPECT_EQ(info->mt_mode, 0);
  expectDrained();
}

TEST_F(PvnCommand, AFullTableRefusesTheNextCommandWithoutSendingIt) {
  EXPECT_EQ(mt_resize(2), 2);
  mt_mode();
  tester->script = {Answer{.latencyMs = 10}, Answer{.latencyMs = 10}};
  EXPECT_EQ(read10(0, 1), 0x0000);
  EXPECT_EQ(read10(1, 1), 0x0100);
  // Both elements are in use, and 128 marks the refusal; the tester still has two commands.
  EXPECT_EQ(read10(2, 1), 128);
  EXPECT_EQ(tester->sent.size(), 2u);
  // A refused resize returns the size in force, 2 here and 255 for the sizes 0 and 256 below.
  // Outstanding commands still refer to their elements, so the table has to stay.
  EXPECT_EQ(mt_resize(4), 2);
  EXPECT_EQ(takePieces(), logicReport("mt_resize() called with outstanding commands"));
  clock->advanceMilliseconds(10);
  EXPECT_EQ(mt_term(), 0);
  expectDrained();
  EXPECT_EQ(mt_resize(255), 255);
  EXPECT_EQ(mt_resize(0), 255);
  EXPECT_EQ(mt_resize(256), 255);
  EXPECT_EQ(takePieces(), concat({logicReport("mt_resize() called with zero table size"),
                                  logicReport("mt_resize() table size cannot exceed 255")}));
}

TEST_F(PvnCommand, AFlushStopsAtTheFirstRefusalAndEndsTheRestInError) {
  mt_stack();
  tester->script = {Answer{}, Answer{.code = SCSI_ERROR_OPERATION_FAILURE, .atSubmit = true}, Answer{}};
  EXPECT_EQ(read10(0, 1), 0x0000);
  EXPECT_EQ(read10(1, 1), 0x0100);
  EXPECT_EQ(read10(2, 1), 0x0200);
  EXPECT_TRUE(tester->sent.empty());
  // Stacked commands claim their segments when they are stacked, before the tester sees them, so a
  // refused flush has to give those claims back.
  EXPECT_EQ(segmentsHeld(), 3u);
  // Element 1 with class 0xFF, the command refused on submission. The refused request counts among
  // the two sent; the third was never handed over.
  EXPECT_EQ(mt_term(), 0x01FF);
  EXPECT_EQ(tester->sent.size(), 2u);
  const std::vector<std::string> pieces = takePieces();
  EXPECT_TRUE(hasPiece(pieces, "  QYRDIF: Operation failure"));
  const auto unable = std::find(pieces.begin(), pieces.end(), "Unable to send following CDB's");
  ASSERT_NE(unable, pieces.end());
  // The list after the heading holds the third command alone, recognisable by its LBA of 2.
  EXPECT_EQ(std::vector<std::string>(unable + 1, pieces.end()),
            (std::vector<std::string>{"\n", "   ", "CDB: 28 00 00 00 00 02 00 00 01 00"}));
  EXPECT_EQ(element(2).flag, MT_FLAG_ERROR);
  EXPECT_EQ(info->mt_mode, 1);  // the first is still out
  // The first call returned early on the refusal, so a second one is needed to collect the first
  // command and leave MT mode.
  EXPECT_EQ(mt_term(), 0);
  EXPECT_EQ(element(0).flag, MT_FLAG_DONE);
  expectDrained();
}

TEST_F(PvnCommand, AFlushEndedByTheFailureLimitLeavesNothingStacked) {
  set_er_limits(1);
  mt_stack();
  tester->script = {Answer{}, Answer{.code = SCSI_ERROR_OPERATION_FAILURE, .atSubmit = true}, Answer{}};
  for (std::uint32_t i = 0; i < 3; ++i) read10(i, 1);
  // With a limit of 1 the report about the refused command throws in the middle of the flush. The
  // stacked list and elements 1 and 2 must be cleaned up before the exception leaves, or their
  // claims would remain.
  EXPECT_THROW(mt_term(), PVNIntern::terminate_exception);
  EXPECT_TRUE(info->mt_stacked.empty());
  EXPECT_EQ(element(1).flag, MT_FLAG_ERROR);
  EXPECT_EQ(element(2).flag, MT_FLAG_ERROR);
  EXPECT_EQ(tester->sent.size(), 2u);
  // The first command had been sent before the exception and is still collected normally.
  EXPECT_EQ(mt_term(), 0);
  expectDrained();
}

TEST_F(PvnCommand, AReportAtTheLimitBeforeTheHandOverEndsTheElement) {
  set_er_limits(1);
  dmaset("r", 8);
  EXPECT_THROW(read10(0, 8), PVNIntern::terminate_exception);
  EXPECT_EQ(element(0).flag, MT_FLAG_ERROR);
  expectDrained();

  // Queued: the write pattern's report comes before the tester has the request.
  set_error_count(0);
  mt_mode();
  info->wrt_xfermode = 42;
  EXPECT_THROW(write10(0, 1), PVNIntern::terminate_exception);
  EXPECT_EQ(tester->outstanding(), 0u);
  EXPECT_EQ(element(1).flag, MT_FLAG_ERROR);
  // The element must let go of its request as well, since no completion will come for something
  // the tester never received.
  EXPECT_FALSE(element(1).request);
  expectDrained();
}

TEST_F(PvnCommand, AnEarlierFailureFoundWhilePreparingStopsTheNextCommand) {
  mt_mode();
  tester->script = {Answer{.code = SCSI_ERROR_PARITY}};
  EXPECT_EQ(read10(0, 1), 0x0000);
  // The first read completes at once, and its failure is found when the second prepares. The value
  // 15 is element 0 with class 15, so the caller learns of the earlier command and has to issue
  // its own again.
  EXPECT_EQ(read10(1, 1), 15);  // the first one's class; the second is not issued
  EXPECT_EQ(tester->sent.size(), 1u);
  EXPECT_EQ(mt_poll(), 0);
  expectDrained();
}

TEST_F(PvnCommand, ElementsAreCopiedOutAndListed) {
  EXPECT_EQ(read10(0x12, 1), 0);
  // An invalid, non-null start value that is never dereferenced; it shows that the call overwrites
  // the caller's pointer in both cases.
  MTElementPublic* out = reinterpret_cast<MTElementPublic*>(1);
  MTElementPublic* copy = mt_get_thread(0, &out);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(out, copy);
  EXPECT_EQ(copy->cmd[5], 0x12);
  EXPECT_EQ(copy->flag, MT_FLAG_DONE);
  EXPECT_EQ(mt_get_thread(-1, &out), nullptr);
  EXPECT_EQ(out, nullptr);
  // The failed lookup also clears the stored copy, so data from the earlier call do not look
  // current.
  EXPECT_EQ(info->mt_copy.flag, 0);
  EXPECT_EQ(takePieces(), logicReport("mt_get_thread() received out of range ent_num"));
  // Both ends of the range are included. Row 1 was never used and shows the 0xFF fill, and the
  // bytes behind a 10-byte CDB show it too.
  mt_disp(0, 1);
  EXPECT_EQ(takeText(),
            "\n      Status              CDB BYTE                                Cmp"
            "\nindex exp act c0 c1 c2 c3 c4 c5 c6 c7 c8 c9 10 11 12 13 14 15 flg Order"
            "\n   0  00  00  28 00 00 00 00 12 00 00 01 00 ff ff ff ff ff ff  4     0"
            "\n   1  ff  ff  ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff  0  ffff");
}

// ---- the dummy target ----------------------------------------------------------------

TEST_F(PvnCommand, TheDummyTargetFailsEveryCommandAndLeavesNothingOutstanding) {
  PVNIntern::CDummyTarget dummy;
  register_target(key(), &dummy);
  EXPECT_EQ(io6(0, 0, 0, 0, 0, 0), 0xFFFF);
  EXPECT_EQ(takePieces(), explicitReport("Command sent to invalid target"));
  EXPECT_EQ(element(0).flag, MT_FLAG_ERROR);
  mt_mode();
  // A queued command is refused with the element index in the high byte, whereas the direct call
  // above returned 0xFFFF.
  EXPECT_EQ(io6(0, 0, 0, 0, 0, 0), 0x01FF);
  EXPECT_EQ(takePieces(), explicitReport("Command issued to invalid target"));
  expectDrained();
  EXPECT_EQ(reset(), 0xFFFF);
  EXPECT_EQ(takePieces(), explicitReport("Reset for invalid target"));
  EXPECT_EQ(test_adaptor(), 0x9000);
  // dummy is destroyed when the test ends, so the registration must not keep pointing to it.
  register_target(key(), &target);
}

// ---- target controls -------------------------------------------------------------------

TEST_F(PvnCommand, TheTargetControlsReachTheTester) {
  EXPECT_EQ(set_LIP_type(4), 2);
  EXPECT_EQ(tester->loopId, 0xFFu);
  // The return value is the type in force before the call. It is 4 here, set by the first call,
  // which itself returned the earlier 2.
  EXPECT_EQ(set_LIP_type(5), 4);
  EXPECT_EQ(takePieces(), logicReport("set_LIP_type: Caller specified unsupported LIP TYPE=5"));
  EXPECT_EQ(get_sync("W"), 2);
  EXPECT_EQ(get_sync("o"), 127);
  // The selector must be a single known letter in either case; a longer string is refused even if
  // it starts with a valid one.
  EXPECT_EQ(get_sync("wx"), -1);
  EXPECT_EQ(get_sync("q"), -1);
  EXPECT_EQ(takePieces(), concat({logicReport("get_sync: Invalid input string wx"),
                                  logicReport("get_sync: Invalid input string s")}));
  ppr_mode(10, 20, 1, 3);
  EXPECT_EQ(get_sync("p"), 20);
  EXPECT_EQ(get_sync("r"), 3);
  // The low digit follows the kind of tester: 3 for the fake's default, 1 once parallel is set,
  // and 0 for the dummy target above.
  EXPECT_EQ(test_adaptor(), 0x9003);
  tester->parallel = true;
  EXPECT_EQ(test_adaptor(), 0x9001);
}

// ---- waiting while another thread completes ---------------------------------------------

class PvnPolling : public PvnCommand {};

TEST_F(PvnPolling, MtTermWaitsOnTheSignalWhileTheTesterCompletesElsewhere) {
  mt_mode();
  constexpr std::uint32_t kCommands = 16;
  for (std::uint32_t i = 0; i < kCommands; ++i) {
    // The fake clock is never advanced here, so no command ends by its latency; completion has to
    // come from the other thread.
    tester->script.push_back(Answer{.latencyMs = 60000});
    EXPECT_EQ(read10(i, 1), i << 8);
  }
  // Has to be running before mt_term(), which blocks this thread until the commands are done.
  // completeOne() may find nothing to do, so the loop yields and tries again until all 16 are
  // counted.
  std::thread completer([this] {
    std::uint32_t completed = 0;
    while (completed < kCommands) {
      if (tester->completeOne())
        ++completed;
      else
        std::this_thread::yield();
    }
  });
  EXPECT_EQ(mt_term(), 0);
  // Joined before the elements are read, and because a std::thread that is still joinable ends the
  // program when destroyed.
  completer.join();
  std::vector<std::uint16_t> orders;
  for (std::uint32_t i = 0; i < kCommands; ++i) orders.push_back(element(i).cc_order);
  // Which command finishes first is not fixed here. After sorting, the numbers 0 to 15 must each
  // appear once, so no completion was lost or numbered twice.
  std::sort(orders.begin(), orders.end());
  for (std::uint32_t i = 0; i < kCommands; ++i) EXPECT_EQ(orders[i], i);
  expectDrained();
}

}  // namespace
}  // namespace pvntest
