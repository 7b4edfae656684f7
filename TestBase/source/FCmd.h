// The maker's factory commands. Each reads VPD page C3h anew (INQUIRY, with the
// expected status left at 0) to learn the drive's firmware generation: on a
// platform drive the command is a VTRP packet exchange (VTRPutil.h), on any other
// the legacy vendor CDB, or nothing where there is none. kFactoryCommands says,
// per command, its function code and length, how the packet is exchanged and what
// the legacy form is.
//
// Results are 0 for success, else the failing io6/io10 result word, or 255 for a
// command refused unsent: a value its CDB field cannot carry, a packet or reply
// larger than the PVN buffers, a missing vendor key, an array shorter than the
// length asked. The unlock and lock keys come from the vendor settings
// (`diag_unlock`, `diag_lock`, `legacy_factory_unlock`); they reach the write
// buffer in one block copy, and the legacy unlock CDB's key bytes are redacted
// from every trace, log line and CDB copy.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "TestBase/source/tbtypes.h"

namespace fcmd {

// How the packet is exchanged.
enum class Exchange : std::uint8_t {
  Combined,  // SendFactoryCommand(reply, send)
  Separate,  // SendVTRP, then RetrieveVTRP(reply), each failure with its message
  SendOnly,  // SendVTRP alone
  Own,       // the command's own sequence
};

// The legacy form.
enum class Legacy : std::uint8_t {
  Cdb,     // a vendor or long CDB
  None0,   // none: result 0, nothing sent
  None255, // none: result 255, nothing sent
  Packet,  // the packet form for every drive
  Refused, // none: an explicit error, result 0
};

struct FactoryCommand {
  std::string_view name;
  ui16 fcode = 0;
  ui32 fcodeLen = 0;  // 0: the drive's block size
  ui16 port = 1;      // VTRP_DIAGNOSTIC_INTERNAL_CLIENT
  Exchange exchange = Exchange::Combined;
  Legacy legacy = Legacy::Cdb;
  const char* sendFailure = nullptr;      // the separate exchange's messages
  const char* retrieveFailure = nullptr;
};

enum class Fc : std::uint8_t {
  SetDataScrubbing, SetForceNextResetCold, ProcPlist, DiagReadDriveTable, ReinitializeQEXTrace, ReadDriveMemory,
  ResetOutofFlashLED, ClearFormatCorrupt, ReadETF, SmartCommand, ClearPredictiveFailureCounters,
  ForceMemoryEccErrors, SendServoCommand, ReadLongLBA, SetWaitForCRCACK, WritePhysicalSector, SetStirControl,
  UnlockDiagnostics, SetFastFormat, PhysicalSeek, DiagReadDriveTableSize, WriteDriveMemory, GetDriveLimits,
  ReadPhysicalSector, WriteETF, WriteLongLBA, SetAbortLine, SetOneSectorPerPacket, SetFaultRegister,
  LockDiagnostics, ReadCAP, RemapLIP, GetFaultRegister, ManufactureControl, ReadRAP, Count
};

inline constexpr std::size_t kFactoryCommandCount = static_cast<std::size_t>(Fc::Count);
extern const std::array<FactoryCommand, kFactoryCommandCount> kFactoryCommands;
const FactoryCommand& factoryCommand(Fc fc);

}  // namespace fcmd

// The fault-register types.
inline constexpr ui32 FR_faultMask = 0;
inline constexpr ui32 FR_faultStatus = 1;

ui16 drSetDataScrubbing(ui32 bool_setDataScrubbing);
ui16 drSetForceNextResetCold(ui32 bool_forceColdReset);
ui16 drProcPlist();
ui32 drDiagReadDriveTable(ui8 Value, ui32 Offset, ui16 Length);
ui16 drReinitializeQEXTrace(ui8 KeyByte0, ui8 KeyByte1, ui8 KeyByte2, ui8 KeyByte3);
ui16 drReadDriveMemory(std::span<ui8> ReturnBytes, ui32 MemoryOffset, ui16 XferLength, ui8 MemoryArea, ui8 Tms = 0);
ui16 drResetOutofFlashLED(ui32 bool_setResetOutofFlashLED);
ui16 drClearFormatCorrupt();
ui16 drReadETF(ui32 sector, ui32 bool_sa, ui32 bool_r);
ui16 drSmartCommand(ui8 smartCommand, ui8 smartCommandArgument1, ui16 smartCommandArgument2, ui32 memoryOffset = 0,
                    ui32 allocationLength = 0);
ui16 drClearPredictiveFailureCounters();
ui16 drForceMemoryEccErrors(ui32 MemoryOffset, ui8 MemoryArea, ui8 ErrorType);
ui16 drSendServoCommand(ui32 bool_d, ui32 bool_t, ui32 bool_f, ui32 bool_C0, ui16 servoCmd, ui16 servoCmdParm1,
                        ui16 servoCmdParm2, ui16 servoCmdParm3, ui16 servoCmdParm4, ui16 servoCmdParm5,
                        ui16 servoCmdParm6, ui16 servoCmdParm7);
ui16 drReadLongLBA(ui32 MSBLBA, ui32 LSBLBA, ui32 transferLength, ui32 bool_correction, ui16 bufIndex);
ui16 drSetWaitForCRCACK(ui32 bool_setWaitACK);
ui16 drWritePhysicalSector(ui32 cylinder, ui32 transferLength, ui16 sector, ui8 head, ui32 bool_ns, ui32 bool_raw);
ui16 drSetStirControl(ui32 bool_setSTIR);
ui16 drUnlockDiagnostics();
ui16 drSetFastFormat(ui32 bool_setFastFormat);
ui16 drPhysicalSeek(ui32 cylinder, ui8 head, ui32 bool_rd, ui32 bool_st, ui32 bool_cyc, ui32 bool_ds, ui32 bool_anyc,
                    ui16 offset, ui32 bool_mr);
ui32 drDiagReadDriveTableSize(ui8 Value);
ui16 drWriteDriveMemory(std::span<const ui8> WriteBytes, ui32 MemoryOffset, ui16 XferLength, ui8 MemoryArea);
ui16 drGetDriveLimits(ui32 bool_H, ui32* returned_data_offset = nullptr);
ui16 drReadPhysicalSector(ui32 cylinder, ui32 transferLength, ui16 sector, ui8 head, ui32 bool_ns, ui32 bool_raw,
                          ui32 bool_rdgt, ui16 bufIndex);
ui16 drWriteETF(ui32 sector, ui32 bool_sa, ui32 bool_r);
ui16 drWriteLongLBA(ui32 MSBLBA, ui32 LSBLBA, ui32 transferLength);
ui16 drSetAbortLine();
ui16 drSetOneSectorPerPacket(ui32 bool_setSectorPerPacket);
ui32 drSetFaultRegister(ui32 bool_isPlatform, ui32 Address, ui16 value, ui32 FR_type);
ui16 drLockDiagnostics();
ui16 drReadCAP(ui16 transferLength, ui32 memoryOffset);
ui16 drRemapLIP(ui32 bool_setRMLIP);
ui32 drGetFaultRegister(ui32 bool_isPlatform, ui32& Address, ui16& value, ui32 FR_type);
ui16 drManufactureControl(ui8 Type);
ui16 drReadRAP(ui16 transferLength, ui32 memoryOffset);
