// The VTRP packet functions against the lab's platform drive: the packet and the
// two CDBs byte by byte, the decoding of every failure reply the engine can give,
// and the refusals that send nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestBase/source/VTRPutil.h"
#include "TestBase/source/tests/FactoryLabFixture.h"

namespace {

using tbtest::FactoryLabTest;

// Copies `count` bytes from index `from` on; nothing checks the range, so from + count must not
// exceed the buffer's size.
std::vector<std::uint8_t> bytesOf(const std::vector<std::uint8_t>& buffer, std::size_t from, std::size_t count) {
  return {buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The lines from the first that starts with `first` on.
std::vector<std::string> from(const std::vector<std::string>& lines, const std::string& first) {
  // When no line matches, `at` is end() and the result is empty, so a missing decoding shows up as
  // a failed comparison.
  const auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(first); });
  return {at, lines.end()};
}

class VtrpPackets : public FactoryLabTest {};

TEST_F(VtrpPackets, TheHeaderThePayloadAndBothCdbs) {
  attach(kPlatform);
  // The fill makes unwritten bytes visible: the build must clear bytes 12 to 15 and leave byte 16
  // at EEh.
  wbuf.assign(wbuf.size(), 0xEE);
  BuildCommonDFB(0x101, 8, 1);
  // Little-endian fields: two ports of 1, the length 8, function 0101h and the third argument 1.
  // The length counts what follows the first 8 bytes, so 8 + 8 = 16 bytes make up the packet and
  // the last 4 of them are payload.
  EXPECT_EQ(bytesOf(wbuf, 0, 17), (std::vector<std::uint8_t>{0x01, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x01,
                                                              0x01, 0x00, 0, 0, 0, 0, 0xEE}));
  EXPECT_EQ(vtrp::currentHeader().fcodeLen, 8u);
  put_byte("W", 12, 1);
  ASSERT_EQ(SendVTRP(0), 0);
  ASSERT_EQ(RetrieveVTRP(0, 16, true), 0);
  ASSERT_EQ(RetrieveVTRP(0, 16, false), 0);  // nothing pending: not_ready, with GOOD

  const auto log = disk()->log();
  ASSERT_EQ(log.size(), 3u);
  // CDB byte 4 is the transfer length, 10h = 8 + 8.
  EXPECT_EQ(log[0].cdbText(), "E0 00 00 00 10 00 5A C3 00 00");
  ASSERT_TRUE(log[0].vtrp);
  EXPECT_EQ(log[0].vtrp->function, 0x101);
  EXPECT_EQ(log[0].vtrp->fields, "value=1");
  EXPECT_EQ(log[0].vtrp->reply, "r");
  // Length 20h is the 16 asked for plus 16 more; byte 5 is 02h for a third argument of true and
  // 00h for false.
  EXPECT_EQ(log[1].cdbText(), "E1 00 00 00 20 02 5A C3 00 00");
  EXPECT_EQ(log[2].cdbText(), "E1 00 00 00 20 00 5A C3 00 00");
  EXPECT_EQ(log[2].vtrp->reply, "not_ready");
  // The success reply: the request's ports, size - 8, 'r' and the function.
  EXPECT_EQ(rbuf[1], 0x80);  // the last one, not_ready, is a protocol failure
  EXPECT_EQ(takeLog().find("VTRP"), std::string::npos);  // GOOD without byte 5 bit 1: nothing decoded
}

TEST_F(VtrpPackets, EveryFailureReplyWritesItsLines) {
  // `reply` is spliced as it stands into the JSON fault list, so each string carries its own
  // quotes; `lines` is the exact output from the control code on, without the closing empty line.
  struct Case {
    const char* reply;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {R"("unsupported_ctrl")",
       {"  Control Code    = 0x0000 --> VTRP_UNSUPPORTED_CTRL_MSG",
        "  Additional Info = 0x8000 --> VTR_PORT_NOT_READY_FOR_NEW_DATA"}},
      {R"("not_ready")",
       {"  Control Code    = 0x0001 --> VTRP_SERVICE_DATA_NOT_READY",
        "    Addressed port is not currently accepting data; packet needs to be sent again at a later time"}},
      {R"("invalid_service")",
       {"  Control Code    = 0x0002 --> VTRP_SERVICE_STATUS", "  Additional Info = 0x4000 --> VTR_INVALID_SERVICE",
        "    The addressed port is not supported"}},
      {R"("incomplete_packet")",
       {"  Control Code    = 0x0002 --> VTRP_SERVICE_STATUS", "  Additional Info = 0x8000 --> VTR_INCOMPLETE_PACKET",
        "    The data transfer terminated before the entire packet was delivered"}},
      {R"("baud_accepted")",
       {"  Control Code    = 0x0003 --> VTRP_SERVICE_PORT_REQUEST_STATUS",
        "  Additional Info = 0x2000 --> VTR_BAUD_REQ_ACCEPTED",
        "    The serial port was able to make the requested baud rate change"}},
      {R"("baud_rejected")",
       {"  Control Code    = 0x0003 --> VTRP_SERVICE_PORT_REQUEST_STATUS",
        "  Additional Info = 0x4000 --> VTR_BAUD_REQ_REJECTED",
        "    The serial port was NOT able to make the requested baud rate change"}},
      {R"("no_baud_change")",
       {"  Control Code    = 0x0003 --> VTRP_SERVICE_PORT_REQUEST_STATUS",
        "  Additional Info = 0x8000 --> VTR_NO_BAUD_CHANGE",
        "    There has been no change in the serial port baud rate"}},
  };
  std::string faults;
  // Case i owns function 0101h + i, here 0101h to 0107h, and the loop further down sends the same
  // numbers to meet its fault.
  for (std::size_t i = 0; i < cases.size(); ++i)
    faults += std::string(i == 0 ? "" : ", ") + R"({"fcode": )" + std::to_string(0x101 + i) + R"(, "reply": )" +
              cases[i].reply + "}";
  faults += R"(, {"fcode": 288, "reply": {"sense_key": 4, "asc": "0x44", "ascq": 1, "fru": "0x1E"}})";
  attach(kPlatform, tbtest::factoryLab(R"({"vtrp_faults": [)" + faults + "]}"));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    BuildCommonDFB(static_cast<ui16>(0x101 + i), 8, 1);
    EXPECT_NE(SendFactoryCommand(0), 0) << cases[i].reply;
    const std::vector<std::string> lines = from(takeLines(), "  Control Code");
    std::vector<std::string> expected = cases[i].lines;
    expected.push_back("");  // each decoding ends with a line break of its own
    EXPECT_EQ(lines, expected) << cases[i].reply;
  }

  // A protocol failure shows the reply's first 12 bytes (byte 1 80h its mark).
  BuildCommonDFB(0x101, 8, 1);
  SendFactoryCommand(0);
  const std::vector<std::string> lines = takeLines();
  EXPECT_TRUE(contains(lines, "------------------------")) << ::testing::PrintToString(lines);
  // This is the unsupported_ctrl reply of 0101h: length 10h in byte 4, control code 0000h in bytes
  // 8 and 9, additional info 8000h in bytes 10 and 11, low byte first.
  EXPECT_TRUE(contains(lines, "  VTRP Packet: 01 80 01 00 10 00 00 00 00 00 00 80 "));

  // A test-service failure: its sense and the first 64 bytes of "R".
  BuildCommonDFB(0x120, 8, 1);
  EXPECT_NE(SendFactoryCommand(0), 0);
  const std::vector<std::string> service = from(takeLines(), "Sense Key:");
  ASSERT_GE(service.size(), 3u);
  EXPECT_EQ(service[0], "Sense Key: 04, Code: 44, Qual: 01, FRU: 1E");
  EXPECT_EQ(service[2], "The above KCQ was retrieved from read buffer as follows:");
}

TEST_F(VtrpPackets, OtherSenseWritesOnlyTheDeliveryLineAndAFailedSendRetrievesNothing) {
  // 224 is E0h and 225 is E1h. Each fault strikes once: the first send fails, the second send
  // succeeds, and the E1h fault is still waiting for the retrieve after it, because the failed
  // send issued none.
  attach(kPlatform, tbtest::factoryLab("{}", "{}", R"(, "faults": [
      {"kind": "check_condition", "opcodes": [224], "sense_key": 4, "asc": "0x44", "ascq": 0, "count": 1},
      {"kind": "check_condition", "opcodes": [225], "sense_key": 4, "asc": "0x44", "ascq": 0, "count": 1}])"));
  // The first E0h fails: nothing is retrieved.
  BuildCommonDFB(0x101, 8, 1);
  EXPECT_EQ(SendFactoryCommand(0), 1);
  std::vector<std::string> lines = takeLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("0xE0 command packet delivery failed. io10 result=0x0001") != std::string::npos;
  }));
  auto log = disk()->log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& e) { return e.cdb[0] == 0xE1; }), 0);

  // The retrieve fails with other sense: the delivery line alone, nothing decoded.
  ASSERT_EQ(SendVTRP(0), 0);
  EXPECT_EQ(RetrieveVTRP(0, 16, true), 1);
  lines = takeLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("0xE1 VTRP packet delivery failed. io10 result = 0x0001") != std::string::npos;
  }));
  // Neither a failure heading nor a sense line may appear, since either would mean that the reply
  // had been decoded.
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("Failure Encountered"), std::string::npos) << line;
    EXPECT_EQ(line.find("Sense Key:"), std::string::npos) << line;
  }
}

TEST_F(VtrpPackets, TheEngineRepliesToBrokenRequestsAndAWrongSignature) {
  attach(kPlatform);
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas may capture nothing; they edit the finished packet
    // in "W" between build and send.
    void (*breakIt)();
    const char* line;
  };
  // Byte 2 starts the second port, so 6 no longer equals the first port's 1. Byte 4 is the length:
  // 20h announces 8 + 32 = 40 bytes, more than are transferred.
  const Case cases[] = {
      {"unequal ports", [] { put_byte("W", 2, 6); }, "  Additional Info = 0x4000 --> VTR_INVALID_SERVICE"},
      {"a short transfer", [] { put_byte("W", 4, 0x20); }, "  Additional Info = 0x8000 --> VTR_INCOMPLETE_PACKET"},
  };
  for (const Case& c : cases) {
    BuildCommonDFB(0x101, 8, 1);
    c.breakIt();
    EXPECT_NE(SendFactoryCommand(0), 0) << c.what;
    EXPECT_TRUE(contains(takeLines(), c.line)) << c.what;
  }
  // A retrieve with nothing pending.
  EXPECT_NE(RetrieveVTRP(0), 0);
  EXPECT_TRUE(contains(takeLines(), "  Control Code    = 0x0001 --> VTRP_SERVICE_DATA_NOT_READY"));

  // A signature other than the setting's: 5h/24h/00h and nothing taken.
  disk()->clearLog();
  EXPECT_NE(io10(0xE0, 0, 0, 0, 0x10, 0, 0x5A, 0xC4, 0, 0), 0);
  // Fixed-format sense: the key is the low four bits of byte 2, the additional sense code is byte
  // 12.
  EXPECT_EQ(sbuf[2] & 0x0F, 5);
  EXPECT_EQ(sbuf[12], 0x24);
  const auto log = disk()->log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0].vtrp);
}

TEST_F(VtrpPackets, NothingIsSentWithoutTheSignatureOrBeyondTheBuffers) {
  attach(kPlatform);
  disk()->clearLog();
  platform::VendorSettings settings = tbtest::factorySettings();
  settings.vtrpSignature.reset();
  platform::setVendorSettings(settings);
  BuildCommonDFB(0x101, 8, 1);
  EXPECT_EQ(SendVTRP(0), 255);
  EXPECT_EQ(RetrieveVTRP(0), 255);
  EXPECT_TRUE(disk()->log().empty());
  EXPECT_NE(takeLog().find("vtrp_signature is not set"), std::string::npos);

  // Put back first, otherwise the 255s below could come from the missing signature instead of the
  // lengths.
  platform::setVendorSettings(tbtest::factorySettings());
  // Lengths are summed in 64 bits and held against the buffers.
  wbuf[0] = 0xEE;
  // FFFFFFF8h + 8 is 100000000h, which would wrap to 0 in 32 bits and pass a size check.
  BuildCommonDFB(0x101, 0xFFFFFFF8, 1);
  EXPECT_EQ(wbuf[0], 0xEE);  // nothing written
  EXPECT_EQ(SendVTRP(0), 255);
  BuildCommonDFB(0x101, 8, 1);
  EXPECT_EQ(SendVTRP(0xFFFFFFF8), 255);
  // The argument adds to the 16-byte packet, so this is kBufferSize + 1, the smallest excess.
  EXPECT_EQ(SendVTRP(kBufferSize - 15), 255);
  // FFFFFFF0h + 16 + 16 would wrap to 10h; the next line's sum is kBufferSize + 1, again one byte
  // over.
  EXPECT_EQ(RetrieveVTRP(0xFFFFFFF0, 16), 255);
  EXPECT_EQ(RetrieveVTRP(kBufferSize - 31, 16), 255);
  EXPECT_TRUE(disk()->log().empty());
}

TEST(VtrpConstants, TheTableHoldsEveryConstantOnceInItsOrder) {
  // The names are copied out and sorted there, which puts duplicates side by side for
  // adjacent_find and leaves the table's order intact for the index checks.
  std::vector<std::string_view> names;
  for (const vtrp::Constant& c : vtrp::kConstants) names.push_back(c.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  // Samples of the order: an entry inserted or removed ahead of one of these indexes shifts it and
  // fails the check.
  EXPECT_EQ(vtrp::kConstants[1].name, "VTRP_DIAG_REINITIALIZE_QEX_TRACE");
  EXPECT_EQ(vtrp::kConstants[86].name, "VTRP_REINITIALIZE_QEX_TRACE_LEN");
  EXPECT_EQ(vtrp::kConstants[107].name, "VTRP_FORCE_MEMORY_ECC_ERRORS");
  EXPECT_EQ(vtrp::kConstants[107].value, 0xCu);
  EXPECT_EQ(vtrp::kConstants[113].name, "VTRP_SEND_SERVO_RETURN_DATA_LEN");
}

}  // namespace
