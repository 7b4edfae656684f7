/*
 * Builds request packets in the write buffer, passes them to the drive with one vendor CDB and
 * collects the reply with a second, turning failures into log text. The order is build, fill in
 * the payload, send, retrieve: building zeroes the payload area, and SendVTRP takes the packet
 * length from the thread's stored header, not from the buffer. Both transfers first need the
 * signature setting and a length that fits, and return 255 without issuing a CDB when either is
 * lacking.
 */
#include "TestBase/source/VTRPutil.h"

#include <cstdint>
#include <optional>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/info.h"
#include "TestBase/source/vermin.h"
#include "platform/VendorSettings.h"

ZKV_VERMIN_RECORD();

namespace vtrp {

namespace {

// These checks pin the table at its count, its two ends and one inner entry. A row lost without
// lowering the array size would leave an empty last element, which the check on the last name
// catches.
static_assert(kConstants.size() == 118);
static_assert(kConstants.front().name == "sizeof_VTRP_DataPacket_Hdr");
static_assert(kConstants[85].name == "VTRP_DIAG_LOCK_UNLOCK" && kConstants[85].value == 0xFFFF);
static_assert(kConstants.back().name == "VTRP_QEX_INTERNAL_CLIENT");

constexpr std::uint8_t kSendOpcode = 0xE0, kRetrieveOpcode = 0xE1;

// The current header of each session thread.
thread_local Header t_header;

// One line set of a failure reply: the control code, the additional info (none:
// any other), the lines written.
struct FailureLines {
  ui16 control = 0;
  std::optional<ui16> info;
  const char* lines[2] = {nullptr, nullptr};
};

constexpr const char* kUnrecognizedInfo = "  Unrecognized Additional Info\n";

// The first matching row wins, so the row without an info value must come after the specific rows
// of the same control code. Control 2 with info 0x1234 passes both specific rows and ends at the
// unrecognized line.
constexpr FailureLines kFailureLines[] = {
    {0, 0x8000, {"  Additional Info = 0x8000 --> VTR_PORT_NOT_READY_FOR_NEW_DATA\n"}},
    {0, std::nullopt, {kUnrecognizedInfo}},
    {1, std::nullopt,
     {"    Addressed port is not currently accepting data; packet needs to be sent again at a later time\n"}},
    {2, 0x4000, {"  Additional Info = 0x4000 --> VTR_INVALID_SERVICE", "    The addressed port is not supported\n"}},
    {2, 0x8000,
     {"  Additional Info = 0x8000 --> VTR_INCOMPLETE_PACKET",
      "    The data transfer terminated before the entire packet was delivered\n"}},
    {2, std::nullopt, {kUnrecognizedInfo}},
    {3, 0x2000,
     {"  Additional Info = 0x2000 --> VTR_BAUD_REQ_ACCEPTED",
      "    The serial port was able to make the requested baud rate change\n"}},
    {3, 0x4000,
     {"  Additional Info = 0x4000 --> VTR_BAUD_REQ_REJECTED",
      "    The serial port was NOT able to make the requested baud rate change\n"}},
    {3, 0x8000,
     {"  Additional Info = 0x8000 --> VTR_NO_BAUD_CHANGE",
      "    There has been no change in the serial port baud rate\n"}},
    {3, std::nullopt, {kUnrecognizedInfo}},
};

// Indexed directly by control code, so the position of a line is its code.
constexpr const char* kControlLines[] = {
    "  Control Code    = 0x0000 --> VTRP_UNSUPPORTED_CTRL_MSG",
    "  Control Code    = 0x0001 --> VTRP_SERVICE_DATA_NOT_READY",
    "  Control Code    = 0x0002 --> VTRP_SERVICE_STATUS",
    "  Control Code    = 0x0003 --> VTRP_SERVICE_PORT_REQUEST_STATUS",
};

ui16 readLe16(const char* buffer, ui32 at) {
  return static_cast<ui16>(get_byte(buffer, at) | get_byte(buffer, at + 1) << 8);
}

// The protocol failure reply in "R": its first 12 bytes, then the lines of its
// control code and additional info.
void logProtocolFailure() {
  fail("\n\nVTRP Failure Encountered");
  logp_notime("------------------------");
  logp_notime("  VTRP Packet: ");
  for (ui32 i = 0; i < 12; ++i) logn("%02x ", get_byte("R", i));
  logp_notime("\n");
  const ui16 control = readLe16("R", 8);
  const ui16 info = readLe16("R", 10);
  // This bound protects the array index below; a control code of 4 or more ends the report here.
  if (control >= std::size(kControlLines)) {
    logp_notime("  Unrecognized Control Code\n");
    return;
  }
  logp_notime("%s", kControlLines[control]);
  for (const FailureLines& row : kFailureLines) {
    if (row.control != control || (row.info && *row.info != info)) continue;
    for (const char* line : row.lines)
      if (line != nullptr) logp_notime("%s", line);
    return;
  }
}

// The signature bytes of both CDBs, or none after the explicit error.
std::optional<std::array<std::uint8_t, 2>> signature(std::uint8_t opcode) {
  const auto pair = platform::vendorSettings().vtrpSignature;
  if (!pair) fail("0x%02X VTRP packet not sent: the vendor setting vtrp_signature is not set", opcode);
  return pair;
}

// A transfer length that the CDB and the buffer can carry, or none after the
// explicit error.
std::optional<ui32> transferLength(std::uint8_t opcode, std::uint64_t length) {
  // Callers add their lengths in 64 bits, so an oversized sum arrives here unwrapped and is
  // refused. The 32-bit limit comes from the four length bytes of the CDB.
  const std::uint64_t buffer = get_g_info("bufsz");
  if (length > UINT32_MAX || length > buffer) {
    fail("0x%02X VTRP packet not sent: its length 0x%llX exceeds the buffer of 0x%llX bytes", opcode,
         static_cast<unsigned long long>(length), static_cast<unsigned long long>(buffer));
    return std::nullopt;
  }
  return static_cast<ui32>(length);
}

std::uint8_t byteOf(std::uint64_t value, unsigned shift) { return static_cast<std::uint8_t>(value >> shift); }

}  // namespace

Header currentHeader() { return t_header; }

}  // namespace vtrp

using vtrp::t_header;

void BuildCommonDFB(ui16 fcode, ui32 fcode_len, ui16 portAddr) {
  // Stored before the size check, so after a refused build SendVTRP computes a length that is also
  // too big for the same buffer and refuses as well, instead of sending with an older packet's
  // length.
  t_header = {portAddr, fcode_len};
  // Widened before adding: a length of 0xFFFFFFFF gives 0x100000007, where 32-bit arithmetic would
  // wrap to 7 and pass the check.
  const std::uint64_t bytes = std::uint64_t{vtrp::kHeaderBytes} + fcode_len;
  if (bytes > get_g_info("bufsz")) {
    fail("VTRP packet 0x%04X of 0x%llX bytes does not fit the write buffer, not built", fcode,
         static_cast<unsigned long long>(bytes));
    return;
  }
  dmarst("w");
  setfill_buf("W");
  fillbyte(0, 0, static_cast<ui32>(bytes));
  // Port 6 with a length of 0x10 gives the bytes 06 00 06 00 10 00 00 00.
  const std::uint8_t header[8] = {
      vtrp::byteOf(portAddr, 0),  vtrp::byteOf(portAddr, 8),  vtrp::byteOf(portAddr, 0),  vtrp::byteOf(portAddr, 8),
      vtrp::byteOf(fcode_len, 0), vtrp::byteOf(fcode_len, 8), vtrp::byteOf(fcode_len, 16), vtrp::byteOf(fcode_len, 24)};
  put_obb_block(0, sizeof header, header);
  // Function code 0x0149 is swapped to 0x4901, which the big-endian write stores as 49 01.
  put_int("W", 8, static_cast<ui16>(fcode << 8 | fcode >> 8));
  put_int("W", 10, 0x0100);
}

ui16 SendVTRP(ui32 reqLength) {
  dmarst("a");
  setfill_buf("W");
  const auto sig = vtrp::signature(vtrp::kSendOpcode);
  if (!sig) return 255;
  // A stored length of 0x10 with 0x200 bytes behind the packet gives 0x218, carried in the CDB as
  // 00 00 02 18.
  const auto length = vtrp::transferLength(
      vtrp::kSendOpcode, std::uint64_t{t_header.fcodeLen} + reqLength + vtrp::kHeaderBytes);
  if (!length) return 255;
  using vtrp::byteOf;
  const ui16 result = io10(vtrp::kSendOpcode, byteOf(*length, 24), byteOf(*length, 16), byteOf(*length, 8),
                           byteOf(*length, 0), 0, (*sig)[0], (*sig)[1], 0, 0);
  if (result != 0) {
    fail("0x%02X command packet delivery failed. io10 result=0x%04X", vtrp::kSendOpcode, result);
    return result;
  }
  return 0;
}

ui16 RetrieveVTRP(ui32 reqLength, ui32 statusLength, bool reportErrors) {
  const auto sig = vtrp::signature(vtrp::kRetrieveOpcode);
  if (!sig) return 255;
  const auto length =
      vtrp::transferLength(vtrp::kRetrieveOpcode, std::uint64_t{reqLength} + statusLength + 16);
  if (!length) return 255;
  setfill_buf("S");
  // Bytes that no reply overwrites read as FF, so an untouched "R" does not show the 0x80 in byte
  // 1 that selects the protocol failure report below.
  fillbyte(0xFF, 0, 32);
  dmarst("r");
  setfill_buf("R");
  fillbyte(0xFF, 0, 32);
  using vtrp::byteOf;
  // The error flag changes just this CDB byte; local logging of a failure happens either way.
  const ui16 result = io10(vtrp::kRetrieveOpcode, byteOf(*length, 24), byteOf(*length, 16), byteOf(*length, 8),
                           byteOf(*length, 0), reportErrors ? 2 : 0, (*sig)[0], (*sig)[1], 0, 0);
  if (result == 0) return 0;
  // "R" is decoded only under this sense; with another one its content is not taken as a failure
  // reply. Whichever branch logs, the io10 result is still returned.
  if (!matchKCQ(6, 0x29, 0x0B)) {
    fail("0x%02X VTRP packet delivery failed. io10 result = 0x%04X", vtrp::kRetrieveOpcode, result);
  } else if (get_byte("R", 1) == 0x80) {
    vtrp::logProtocolFailure();
  } else {
    fail("\nTest Service Failure Encountered");
    LogRetrievedKCQ();
  }
  return result;
}

// The retrieve length comes first although the send runs first. A failed send returns at once and
// leaves "R" unfetched. With the fixed status length, retrieving 0x200 bytes transfers 0x220.
ui16 SendFactoryCommand(ui32 reqLengthRetrieve, ui32 reqLengthSend) {
  if (const ui16 sent = SendVTRP(reqLengthSend); sent != 0) return sent;
  return RetrieveVTRP(reqLengthRetrieve, 16, true);
}

// Reads what "R" holds now, so it has to run before another retrieve refills the buffer. The mask
// keeps the low four bits of byte 9 as the sense key.
void LogRetrievedKCQ() {
  logp_notime("Sense Key: %02X, Code: %02X, Qual: %02X, FRU: %02X", get_byte("R", 9) & 0x0F, get_byte("R", 10),
              get_byte("R", 11), get_byte("R", 19));
  logp_notime("\nThe above KCQ was retrieved from read buffer as follows:");
  rptbuf("R", 0, 64);
}
