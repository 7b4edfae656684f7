// The maker's VTRP diagnostic bridge packets: a request built in the PVN write
// buffer "W", sent with the vendor CDB E0h, and its reply fetched into "R" with
// E1h. Packet and reply fields are little-endian (the PVN accessors are
// big-endian, so 16-bit values are swapped and 32-bit ones written byte by byte).
//
// Request: bytes 0-1 and 2-3 the port address, 4-7 `fcode_len` (the bytes after
// this 8-byte header), 8-9 the function code, 10-11 the value 1, the payload from
// 12; data a function sends beyond the packet lie behind it at 8 + `fcode_len`.
// The signature bytes 6-7 of both CDBs are the vendor setting `vtrp_signature`:
// without it nothing is sent.
//
// Every function works on the calling session thread's PVN buffers; the header
// BuildCommonDFB built last is kept per thread, and SendVTRP sends by it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "TestBase/source/tbtypes.h"

namespace vtrp {

struct Constant {
  std::string_view name;
  ui32 value = 0;
};

// The protocol constants in the order the script constants are registered.
inline constexpr std::array<Constant, 118> kConstants{{
    {"sizeof_VTRP_DataPacket_Hdr", 0x8},
    {"VTRP_DIAG_REINITIALIZE_QEX_TRACE", 0x8},
    {"VTRP_DIAG_SET_DATA_SCRUBBING", 0x101},
    {"VTRP_DIAG_SET_DLL_RETRY_CONTROL", 0x102},
    {"VTRP_DIAG_SET_ECC_CONTROL", 0x103},
    {"VTRP_DIAG_SET_ERROR_RECOVERY_STEP", 0x104},
    {"VTRP_DIAG_SET_FACTORY_PROCESS", 0x105},
    {"VTRP_DIAG_FORCE_NEXT_RESET_COLD", 0x106},
    {"VTRP_DIAG_SET_FREE_RETRY_CONTROL", 0x107},
    {"VTRP_DIAG_SET_HIDDEN_RETRY_CONTROL", 0x108},
    {"VTRP_DIAG_SET_INTER_COMMAND_ACTIVITY", 0x109},
    {"VTRP_DIAG_SET_MAP_READ_OFFSET_SERVO_FLAWS", 0x10A},
    {"VTRP_DIAG_SET_MAP_WRITE_OFFSET_SERVO_FLAWS", 0x10B},
    {"VTRP_DIAG_SET_POWER_MANAGEMENT_CONTROL", 0x10C},
    {"VTRP_DIAG_SET_POWER_ON_SELF_TEST", 0x10D},
    {"VTRP_DIAG_SET_ENABLE_SPINUP", 0x10E},
    {"VTRP_DIAG_SET_REPORT_HIDDEN_RETRY_CONTROL", 0x10F},
    {"VTRP_DIAG_SET_STIR_CONTROL", 0x110},
    {"VTRP_DIAG_SET_SYSTEM_TABLE_RECOVERY", 0x111},
    {"VTRP_DIAG_SET_TCC_CONTROL", 0x112},
    {"VTRP_DIAG_SET_CLEAR_FMT_CORRUPT", 0x113},
    {"VTRP_DIAG_SET_VOLTAGE_MARGIN", 0x114},
    {"VTRP_DIAG_WAIT_FOR_CRC_ACK", 0x115},
    {"VTRP_DIAG_SET_WRITE_CURRENT_OFFSET", 0x116},
    {"VTRP_DIAG_SET_ZAP_CONTROL", 0x117},
    {"VTRP_DIAG_SET_ONE_CRC_PER_PACKET", 0x118},
    {"VTRP_DIAG_SET_ONE_SECTOR_PER_PACKET", 0x119},
    {"VTRP_DIAG_SET_CONTINUOUS_HEAT_TO_WRITER", 0x11A},
    {"VTRP_DIAG_SET_MR_BIAS_CHOP", 0x11B},
    {"VTRP_DIAG_SET_P_FAST", 0x11C},
    {"VTRP_DIAG_SET_CERT_OF_SYSTEM_DEFECT_TABLE", 0x11D},
    {"VTRP_DIAG_SET_MATE_DETECTION", 0x11E},
    {"VTRP_DIAG_SET_SAS_TIMER_ENABLE_DISABLE", 0x11F},
    {"VTRP_DIAG_SET_DATA_ECC_CORRECTION_OTF", 0x120},
    {"VTRP_DIAG_SET_DATA_INTEGRITY_CHECK", 0x121},
    {"VTRP_DIAG_SET_WRITE_PROTECT", 0x122},
    {"VTRP_DIAG_SET_QEX_CONTROL", 0x123},
    {"VTRP_DIAG_SET_FAST_FORMAT", 0x124},
    {"VTRP_DIAG_TRANSLATE_PCHS_TO_LBA", 0x130},
    {"VTRP_DIAG_TRANSLATE_USER_LBA_TO_PCHS", 0x131},
    {"VTRP_DIAG_TRANSLATE_SYSTEM_LBA_TO_PCHS", 0x132},
    {"VTRP_DIAG_PHYSICAL_SEEK", 0x133},
    {"VTRP_DIAG_LOGICAL_SEEK", 0x134},
    {"VTRP_DIAG_READ_PHYSICAL_SECTOR", 0x135},
    {"VTRP_DIAG_WRITE_PHYSICAL_SECTOR", 0x136},
    {"VTRP_DIAG_READ_LBA", 0x137},
    {"VTRP_DIAG_WRITE_LBA", 0x138},
    {"VTRP_DIAG_READ_LONG_LBA", 0x139},
    {"VTRP_DIAG_WRITE_LONG_LBA", 0x13A},
    {"VTRP_DIAG_READ_TRACK", 0x13B},
    {"VTRP_DIAG_WRITE_TRACK", 0x13C},
    {"VTRP_DIAG_ERASE_TRACK", 0x13F},
    {"VTRP_DIAG_HEAD_SPIKE_SCREEN", 0x140},
    {"VTRP_DIAG_COE_READ_TRACK", 0x141},
    {"VTRP_DIAG_READ_WEDGE_SUPERSECTOR", 0x142},
    {"VTRP_DIAG_WRITE_WEDGE_SUPERSECTOR", 0x143},
    {"VTRP_DIAG_READ_SYSTEM_FILE", 0x144},
    {"VTRP_DIAG_WRITE_SYSTEM_FILE", 0x145},
    {"VTRP_DIAG_FORMAT_SECTOR_GOOD_BAD", 0x146},
    {"VTRP_DIAG_FORMAT_TRACK", 0x147},
    {"VTRP_DIAG_PROCESS_PLIST", 0x148},
    {"VTRP_DIAG_READ_DRIVE_MEMORY", 0x149},
    {"VTRP_DIAG_WRITE_DRIVE_MEMORY", 0x14A},
    {"VTRP_DIAG_READ_DRIVE_TABLES", 0x14B},
    {"VTRP_DIAG_WRITE_DRIVE_TABLES", 0x14C},
    {"VTRP_DIAG_READ_READ_CHANNEL", 0x14D},
    {"VTRP_DIAG_WRITE_READ_CHANNEL", 0x14E},
    {"VTRP_DIAG_SEND_SERVO_COMMAND", 0x14F},
    {"VTRP_DIAG_GET_TEMPERATURE", 0x150},
    {"VTRP_DIAG_BACKPLANE_BYPASS", 0x151},
    {"VTRP_DIAG_SMART_COMMANDS", 0x152},
    {"VTRP_DIAG_ADD_SERVO_DEFECT_TO_PLIST", 0x153},
    {"VTRP_DIAG_TRAINING_READ", 0x154},
    {"VTRP_DIAG_GET_DRIVE_LIMITS", 0x155},
    {"VTRP_DIAG_GET_DRIVE_INFORMATION", 0x156},
    {"VTRP_DIAG_SPINUP_SPINDOWN", 0x157},
    {"VTRP_DIAG_GET_SERVO_ERROR_FIFO", 0x158},
    {"VTRP_DIAG_FORMAT_SYSTEM_AREA", 0x159},
    {"VTRP_DIAG_MODIFY_U320_DESCEW_DATA_VALUE", 0x15A},
    {"VTRP_DIAG_SWEEP_U320_ACK_STROBE_POINT", 0x15B},
    {"VTRP_DIAG_FAST_IO_DATA_COLLECTION", 0x15C},
    {"VTRP_DIAG_FORCE_MEMORY_ECC_ERRORS", 0x15D},
    {"VTRP_DIAG_MODIFY_ACTIVE_SERVO_FAULT_MASK", 0x15E},
    {"VTRP_DIAG_MANUFACTURE_CONTROL", 0x163},
    {"VTRP_DIAG_SET_REMAP_LIP_CONTROL", 0x164},
    {"VTRP_DIAG_LOCK_UNLOCK", 0xFFFF},
    {"VTRP_REINITIALIZE_QEX_TRACE_LEN", 0x8},
    {"VTRP_SET_DATA_SCRUBBING_LEN", 0x8},
    {"VTRP_FORCE_NEXT_RESET_COLD_LEN", 0x8},
    {"VTRP_DIAG_SET_STIR_CONTROL_LEN", 0x8},
    {"VTRP_SET_WAIT_FOR_CRC_ACK_LEN", 0x8},
    {"VTRP_SET_ONE_SECTOR_PER_PACKET_LEN", 0x8},
    {"VTRP_SET_QEX_CONTROL_LEN", 0x8},
    {"VTRP_PHYSICAL_SEEK_LEN", 0xC},
    {"VTRP_READ_LONG_LBA_LEN", 0x18},
    {"VTRP_WRITE_LONG_LBA_LEN", 0x18},
    {"VTRP_SET_CLEAR_FMT_CORRUPT_LEN", 0x8},
    {"VTRP_SET_PROC_P_LIST_LEN", 0x8},
    {"VTRP_READ_SYSTEM_FILE_LEN", 0x10},
    {"VTRP_WRITE_SYSTEM_FILE_LEN", 0x10},
    {"VTRP_READ_DRIVE_MEMORY_LEN", 0x10},
    {"VTRP_WRITE_DRIVE_MEMORY_LEN", 0x10},
    {"VTRP_READ_DRIVE_TABLES_LEN", 0x10},
    {"VTRP_WRITE_DRIVE_TABLES_LEN", 0x10},
    {"VTRP_SEND_SERVO_COMMAND_LEN", 0x18},
    {"VTRP_SMART_COMMANDS_LEN", 0x10},
    {"VTRP_MODIFY_ACTIVE_SERVO_FAULT_MASK_LEN", 0x8},
    {"VTRP_FORCE_MEMORY_ECC_ERRORS", 0xC},
    {"VTRP_DIAG_LOCK_UNLOCK_LEN", 0x8},
    {"VTRP_GET_DRIVE_LIMITS_LEN", 0x8},
    {"VTRP_DIAG_MANUFACTURE_CONTROL_LEN", 0x8},
    {"VTRP_DIAG_SET_FAST_FORMAT_LEN", 0x8},
    {"VTRP_DIAG_SET_REMAP_LIP_CONTROL_LEN", 0x8},
    {"VTRP_SEND_SERVO_RETURN_DATA_LEN", 0x46},
    {"VTRP_READ_PHYSICAL_SECTOR_BUFSTRT", 0x18},
    {"VTRP_READ_LONG_LBA_BUFSTRT", 0x18},
    {"VTRP_DIAGNOSTIC_INTERNAL_CLIENT", 0x1},
    {"VTRP_QEX_INTERNAL_CLIENT", 0x6},
}};

// A constant by name; the name must be in the table.
consteval ui32 constant(std::string_view name) {
  for (const Constant& c : kConstants)
    if (c.name == name) return c.value;
  throw "no such VTRP constant";
}

inline constexpr ui32 kHeaderBytes = constant("sizeof_VTRP_DataPacket_Hdr");
inline constexpr ui16 kDiagnosticPort = static_cast<ui16>(constant("VTRP_DIAGNOSTIC_INTERNAL_CLIENT"));
inline constexpr ui16 kQexPort = static_cast<ui16>(constant("VTRP_QEX_INTERNAL_CLIENT"));

// The header BuildCommonDFB built last on this thread (all zero before).
struct Header {
  ui16 portAddr = 0;
  ui32 fcodeLen = 0;
};
Header currentHeader();

}  // namespace vtrp

// Builds the packet's first 12 bytes in "W" and zeroes its payload; a packet that
// does not fit "W" is refused (explicit error) and nothing is written.
void BuildCommonDFB(ui16 fcode, ui32 fcode_len, ui16 portAddr);
// Sends the packet and `reqLength` bytes behind it: 0, or the io10 result word
// (255 when nothing could be sent).
ui16 SendVTRP(ui32 reqLength = 0);
// Fetches the reply, `reqLength` + `statusLength` + 16 bytes, into "R"; a failure
// reply (sense 6h/29h/0Bh) is decoded into the log.
ui16 RetrieveVTRP(ui32 reqLength, ui32 statusLength = 16, bool reportErrors = true);
// SendVTRP(reqLengthSend), then, when it succeeded, RetrieveVTRP(reqLengthRetrieve).
ui16 SendFactoryCommand(ui32 reqLengthRetrieve, ui32 reqLengthSend = 0);
// The sense of a test-service failure reply in "R", and its first 64 bytes.
void LogRetrievedKCQ();
