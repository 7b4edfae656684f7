// The command table of the SCSI plug-ins, registered after the disk table. Every
// row's second help text is the EHscsi block: the help of a command tells how its
// failures reach the script.
#pragma once

#include <cstdint>

#include "PlugIns/disk/CScsiBasePlugIn.h"
#include "PlugIns/disk/DiskCommandTypes.h"
#include "PlugIns/framework/CommandTable.h"

namespace scsi {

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
consteval Parameter kFalse(const char* name) { return val(kTypeBool, name, "FALSE"); }
consteval Parameter kByte(const char* name, const char* text = "0") { return val(kTypeUInt8, name, text); }
inline constexpr Parameter kReadBuffer = ptr(kTypeVoid, "pBuf", "rbuf");
inline constexpr Parameter kWriteBuffer = ptr(kTypeVoid, "pBuf", "wbuf");
inline constexpr Parameter kBlocks = val(tBlockCount, "blocks", "b");

inline constexpr auto kScsiCommands = table(
    Style{.unknownId = PLUGIN_COMMAND_NOT_FOUND, .helpText2 = kEHscsiHelp, .documentation = ""},
    {
        command<&Plug::send>("send", kTypeUInt8,
                             {ptr(kTypeVoid, "pCDB", "cdb"), val(kTypeSizeT, "cdbSize", "cdbLen"),
                              val(kTypeInt32, "dataMode", "XFER_NO_DATA"), kReadBuffer, kBufSize, kTimeout, kDev})
            .id(16)
            .help("Send a command contained in pCDB, returns SCSI status code"),
        command<&Plug::inqy>("inqy", kTypeUInt8,
                             {kByte("vpdCode"), kFalse("enableVpd"), kReadBuffer, kBufSize, kTimeout, kDev})
            .id(22)
            .help("Issue Inquiry, returns SCSI status code"),
        command<&Plug::rdcap10>("rdcap10", kTypeUInt8,
                                {val(tLBA, "lba", "0"), kFalse("RelAddr"), kFalse("PMI"), kReadBuffer,
                                 val(kTypeSizeT, "bufSize", "8"), kTimeout, kDev})
            .id(46)
            .help("Issue Read Capacity (10), returns SCSI status code"),
        command<&Plug::vtrpout>("vtrpout", kTypeUInt8, {kWriteBuffer, kBufSize, kTimeout, kDev})
            .id(70)
            .help("Send an VTRP packet, returns SCSI status code"),
        command<&Plug::vtrpin>("vtrpin", kTypeUInt8,
                               {kReadBuffer, kBufSize, kTimeout, kDev, kFalse("mode"), kFalse("err")})
            .id(68)
            .help("Retrieve an VTRP Packet, returns SCSI status code"),
        command<&Plug::r6>("r6", kTypeUInt8, {kReadBuffer, kLba, kBlocks, kTimeout, kDev})
            .id(39)
            .help("Issue Read (6), returns SCSI status code"),
        command<&Plug::r10>("r10", kTypeUInt8,
                            {kFalse("fua"), kFalse("relAddr"), kFalse("disablePageOut"), kReadBuffer, kLba, kBlocks,
                             kTimeout, kDev})
            .id(40)
            .help("Issue Read (10), returns SCSI status code"),
        command<&Plug::r12>("r12", kTypeUInt8, {kReadBuffer, kLba, kBlocks, kTimeout, kDev})
            .id(41)
            .help("Issue Read (12), returns SCSI status code"),
        command<&Plug::rb>("rb", kTypeUInt8,
                           {kByte("mode"), kByte("bufId"), val(kTypeSizeT, "offset", "0"), kReadBuffer, kBufSize,
                            kTimeout, kDev})
            .id(45)
            .help("Issue Read Buffer, returns SCSI status code"),
        command<&Plug::rab>("rab", kTypeUInt8, {kLba, kTimeout, kDev})
            .id(54)
            .help("Issue Reassign Blocks on one block, returns SCSI status code"),
        command<&Plug::rabs>("rabs", kTypeUInt8, {kWriteBuffer, kLba, kBlocks, kTimeout, kDev})
            .id(55)
            .help("Issue Reassign Blocks, returns SCSI status code"),
        command<&Plug::tur>("tur", kTypeUInt8, {kTimeout, kDev})
            .id(79)
            .help("Issue Test Unit Ready, returns SCSI status code"),
        command<&Plug::w6>("w6", kTypeUInt8, {kWriteBuffer, kLba, kBlocks, kTimeout, kDev})
            .id(86)
            .help("Issue Write (6), returns SCSI status code"),
        command<&Plug::w10>("w10", kTypeUInt8, {kWriteBuffer, kLba, kBlocks, kTimeout, kDev})
            .id(87)
            .help("Issue Write (10), returns SCSI status code"),
        command<&Plug::w12>("w12", kTypeUInt8, {kWriteBuffer, kLba, kBlocks, kTimeout, kDev})
            .id(88)
            .help("Issue Write (12), returns SCSI status code"),
        command<&Plug::wb>("wb", kTypeUInt8,
                           {kByte("mode"), kByte("bufId"), val(kTypeSizeT, "offset", "0"), kWriteBuffer, kBufSize,
                            kTimeout, kDev})
            .id(96)
            .help("Issue Write Buffer, returns SCSI status code"),
        command<&Plug::logsense>("logsense", kTypeUInt8,
                                 {kFalse("PPC"), kFalse("SP"), kByte("PageControl"), kByte("PageCode"),
                                  val(kTypeUInt16, "ParamPointer", "0"), kReadBuffer, kBufSize, kTimeout, kDev})
            .id(26)
            .help("Issue Log Sense, returns SCSI status code"),
        command<&Plug::logselect>("logselect", kTypeUInt8,
                                  {kFalse("PCR"), kFalse("SP"), kByte("PageControl"), kByte("ParamLength"),
                                   kWriteBuffer, kBufSize, kTimeout, kDev})
            .id(25)
            .help("Issue Log Select, returns SCSI status code"),
        command<&Plug::modesense6>("modesense6", kTypeUInt8,
                                   {kByte("PageCode"), kByte("AllocationLength", "0xFF"), kByte("SubPageCode"),
                                    kByte("DBD"), kByte("PC_PageControl"), kReadBuffer, kBufSize, kTimeout, kDev})
            .id(31)
            .help("Issue Mode Sense 6, returns SCSI status code"),
        command<&Plug::modeselect6>("modeselect6", kTypeUInt8,
                                    {kByte("ParameterListLen"), kByte("PF"), kByte("SP"), kWriteBuffer, kBufSize,
                                     kTimeout, kDev})
            .id(29)
            .help("Issue Mode Select 6, returns SCSI status code"),
        command<&Plug::modesense10>("modesense10", kTypeUInt8,
                                    {kByte("PageCode"), val(kTypeUInt16, "AllocationLength", "0"),
                                     kByte("SubPageCode"), kByte("DBD"), kByte("LLBAA"), kByte("PC_PageControl"),
                                     kReadBuffer, kBufSize, kTimeout, kDev})
            .id(32)
            .help("Issue Mode Sense 10, returns SCSI status code"),
        command<&Plug::modeselect10>("modeselect10", kTypeUInt8,
                                     {val(kTypeUInt16, "ParameterListLen", "0"), kByte("PF"), kByte("SP"),
                                      kWriteBuffer, kBufSize, kTimeout, kDev})
            .id(30)
            .help("Issue Mode Select 10, returns SCSI status code"),
    });

inline constexpr bool hasScsiCommand(std::uint32_t id) { return hasRow<kScsiCommands>(id); }

}  // namespace scsi
