// What the rows of the SCSI plug-ins are made of: the EHscsi help block, which is
// every command's second help text (the help of a command tells how its failures
// reach the script), and the parameters most commands end with.
#pragma once

#include <cstdint>

#include "PlugIns/disk/CScsiBasePlugIn.h"
#include "PlugIns/disk/DiskCommandTypes.h"
#include "PlugIns/framework/CommandTable.h"

namespace scsi {

// One string made of adjacent literals, so each line needs its own \n or it runs into the next.
// The handler signature and error names in it are what script authors rely on; change them
// together with the handler.
inline constexpr const char* kEHscsiHelp =
    "Default Error Handler Info\n"
    "  On error it will call the user defined EHscsi error handler\n"
    "  if one exists.  If one does not exist, it will abort the current script.\n"
    "Error Handler Format\n"
    "  ehCode EHscsi(eScsiError errorCode, uint8 status, uint8* cdb, size_t cdbLen, uint8* sense, size_t senseLen);\n"
    "Parameters\n"
    "  errorcode\n"
    "     Error code passed into the error handler.\n"
    "     SCSI_NO_ERROR\n"
    "        Shouldn't occur!\n"
    "     SCSI_ERROR_NOT_GOOD_STATUS\n"
    "        Transport success, status != STATUS GOOD.\n"
    "     SCSI_TIMEOUT_ERROR\n"
    "        Device timed out.\n"
    "     SCSI_ERROR_TARGET_WRITE_PROTECTED\n"
    "        Need to explicitly override the write protect if you wish to proceed\n"
    "     SCSI_ERROR_COMMAND_PARAMETER_BLOCK_INCORRECT_SIZE\n"
    "     SCSI_ERROR_DRIVER_VERSION\n"
    "        Driver version mismatch.\n"
    "     SCSI_ERROR_DATA_BUFFER_TOO_SMALL\n"
    "        Data buffer isn't big enough.\n"
    "     SCSI_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH\n"
    "        Data direction flag doesn't match buffer.  Either a buffer with\n"
    "        NO_DATA, or DATA_IN/OUT with a NULL/zero-length buffer.\n"
    "     SCSI_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION\n"
    "        Buffer allocation length is smaller than the requested data length.\n"
    "        This would have caused a buffer overrun.\n"
    "     SCSI_ERROR_SENSE_BUFFER_TOO_SMALL\n"
    "        sense buffer length is less than the minimum sense length needed.\n"
    "     SCSI_ERROR_DEVICE_NOT_PRESENT\n"
    "        The controller reports no device for this target.\n";

using Plug = CScsiBasePlugIn;
using namespace CommandTable;

using disk::tLBA, disk::tBlockCount, disk::tTimeout, disk::tDevIndex;

// The parameters most rows end with.
inline constexpr Parameter kBufSize = val(kTypeSizeT, "bufSize", "bufLen");
using disk::kTimeout, disk::kDev, disk::kLba;
// consteval makes the rows usable only in constant expressions, so a mistake in one shows up when
// building. The third argument is text and not a C++ bool.
consteval Parameter kFalse(const char* name) { return val(kTypeBool, name, "FALSE"); }
// The text defaults to "0"; a row can pass another literal or a name, as kBufSize does with
// "bufLen".
consteval Parameter kByte(const char* name, const char* text = "0") { return val(kTypeUInt8, name, text); }
// Differs from kWriteBuffer only in its text, rbuf against wbuf. Type and name are equal, so using
// the wrong one in a row would still compile.
inline constexpr Parameter kReadBuffer = ptr(kTypeVoid, "pBuf", "rbuf");
inline constexpr Parameter kWriteBuffer = ptr(kTypeVoid, "pBuf", "wbuf");
inline constexpr Parameter kBlocks = val(tBlockCount, "blocks", "b");

// Pairs the plug-in's own type code with the 32-bit signed type that carries it. The raw CDB
// plug-in's error type is unsigned instead.
inline constexpr ScriptType tScsiError{Plug::kTypeScsiError, kTypeInt32};

}  // namespace scsi
