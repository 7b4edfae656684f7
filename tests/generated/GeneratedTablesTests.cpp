// Every generated base against its command table: the registered rows as the tables
// give them, and every command run through execute() with the arguments its row
// declares.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/generated/GeneratedStubs.h"
#include "tests/support/PlugInCall.h"
#include "PlugIns/framework/PlugInBase.h"
#include "engine/VarBuffer.h"
#include "engine/VirtualMachineStack.h"

namespace {

// Checks the generated command tables twice: as data, against expected text lines and a fixed row
// shape, and in action, by running the commands on recording stubs. allBases() supplies each test
// with a name, a maker and a row table per base. The fixture pushes arguments computed from a
// parameter's position onto one shared stack, lets execute() pop them, and recomputes the same
// values to compare with what the stub's recorder holds. The stack is reused from command to
// command, so each run has to end with it empty again.
struct BaseCase {
  const char* name;
  // Each call builds a new instance, so a test starts a base with a fresh recorder and shares no
  // plug-in state with the other tests.
  std::function<std::unique_ptr<PlugInBase>()> make;
  // A plain pointer to the stub's static function: the rows can be read without building a
  // plug-in, which the two tests of the table contents rely on.
  std::span<const GeneratedCommandTableEntry> (*rows)();
};

template <class Stub>
BaseCase baseCase(const char* name) {
  // The lambda returns a pointer to the concrete stub, and std::function converts it to the
  // PlugInBase pointer that `make` promises. Nothing is built until `make` is called.
  return {name, [] { return std::make_unique<Stub>(); }, &Stub::commandRows};
}

const std::vector<BaseCase>& allBases() {
  // Built on the first call and kept for the rest of the run. The names do more than label a
  // failure: each must be a key of kTables, and the prefix "TestBase" selects the error code
  // expected for an unknown id.
  static const std::vector<BaseCase> bases = {
      baseCase<stubs::LabJackStub>("LabJack"),
      baseCase<stubs::TestBaseFormatStub>("TestBaseFormat"),
      baseCase<stubs::TestBaseMPStub>("TestBaseMP"),
      baseCase<stubs::TestBaseLabJackStub>("TestBaseLabJack"),
      baseCase<stubs::TestBaseYubUtilStub>("TestBaseYubUtil"),
      baseCase<stubs::TestBaseVTRPUtilStub>("TestBaseVTRPUtil"),
      baseCase<stubs::TestBaseZAPStub>("TestBaseZAP"),
      baseCase<stubs::TestBaseFCmdStub>("TestBaseFCmd"),
      baseCase<stubs::OpenSSLStub>("OpenSSL"),
      baseCase<stubs::SerialStub>("Serial"),
      baseCase<stubs::USBExternalStub>("USBExternal"),
      baseCase<stubs::ctypeStub>("ctype"),
  };
  return bases;
}

// Reaches the recorder through a cross-cast, as PlugInBase itself is not asked for it. The cast is
// to a reference, so a plug-in that is no Recording throws std::bad_cast instead of giving null.
// The result refers into the plug-in and must not outlive it.
stubs::Recorder& recorderOf(PlugInBase& plugIn) { return dynamic_cast<stubs::Recording&>(plugIn).rec; }

// A row in the form "id | name | parameters | result", parameters as
// "type name", "type* name" for a pointer and " = "text"" for a default.
std::string describeRow(const CommandDescriptor& d) {
  std::string params;
  for (std::uint32_t i = 0; i < d.parameterCount; ++i) {
    const ParameterDescriptor& p = d.parameters[i];
    // The separator goes before each parameter but the first, so the list has no trailing comma to
    // strip.
    if (i != 0) params += ", ";
    params += ScriptTypeName(p.type);
    if (p.kind == kKindPointer) params += "*";
    params += " ";
    params += p.name;
    // Null means that the parameter has no default. The expression goes in as it stands, with no
    // escaping: 10000 gives int16 DelayTime = "10000", while the default of EVP_SimpleDigest has
    // quotes of its own and so shows two on each side.
    if (p.defaultExpression != nullptr) params += std::string(" = \"") + p.defaultExpression + "\"";
  }
  // Keeps the third column filled for a command without parameters, as in "2 | drProcPlist |
  // (none) | uint16".
  if (d.parameterCount == 0) params = "(none)";
  return std::to_string(d.id) + " | " + d.name + " | " + params + " | " + ScriptTypeName(d.returnType);
}

// clang-format off
const std::map<std::string, std::vector<std::string>> kTables = {
    {"LabJack",
     {
         "0 | GetFirstResult | int32 Handle, int32* pIOType, int32* pChannel, double* pValue, int32* px1, double* pUserData | int32",
         "1 | GetDriverVersion | (none) | double",
         "2 | ResetLabJack | int32 Handle | int32",
         "3 | eDO | int32 Handle, int32 Channel, int32 State | int32",
         "4 | AddRequestSS | int32 Handle, char* pIOType, char* pChannel, double Value, int32 x1, double UserData | int32",
         "5 | eAddGoGet | int32 Handle, int32 NumRequests, int32* aIOTypes, int32* aChannels, double* aValues, int32* ax1s, int32* aRequestErrors, int32* GoError, int32* aResultErrors | int32",
         "6 | OpenLabJack | int32 DeviceType, int32 ConnectionType, char* pAddress, int32 FirstFound, int32* pHandle | int32",
         "7 | ListAll | int32 DeviceType, int32 ConnectionType, int32* pNumFound, int32* pSerialNumbers, int32* pIDs, double* pAddresses | int32",
         "8 | AddRequestS | int32 Handle, char* pIOType, int32 Channel, double Value, int32 x1, double UserData | int32",
         "9 | ErrorToString | int32 ErrorCode, char* pString | void",
         "10 | GetNextResult | int32 Handle, int32* pIOType, int32* pChannel, double* pValue, int32* px1, double* pUserData | int32",
         "11 | eTCConfig | int32 Handle, int32* aEnableTimers, int32* aEnableCounters, int32 TCPinOffset, int32 TimerClockBaseIndex, int32 TimerClockDivisor, int32* aTimerModes, double* aTimerValues, int32 Reserved1, int32 Reserved2 | int32",
         "12 | GetResultSS | int32 Handle, char* pIOType, char* pChannel, double* pValue | int32",
         "13 | eGetS | int32 Handle, char* pIOType, int32 Channel, double* pValue, int32 x1 | int32",
         "14 | eAIN | int32 Handle, int32 ChannelP, int32 ChannelN, double* Voltage, int32 Range, int32 Resolution, int32 Settling, int32 Binary, int32 Reserved1, int32 Reserved2 | int32",
         "15 | GoOne | int32 Handle | int32",
         "16 | GetResultS | int32 Handle, char* pIOType, int32 Channel, double* pValue | int32",
         "17 | GetResult | int32 Handle, int32 IOType, int32 Channel, double* pValue | int32",
         "18 | ListAllS | char* pDeviceType, char* pConnectionType, int32* pNumFound, int32* pSerialNumbers, int32* pIDs, double* pAddresses | int32",
         "19 | IsLabJackSoftwareInstalled | (none) | uint32",
         "20 | StringToDoubleAddress | char* pString, double* pNumber, int32 HexDot | int32",
         "21 | eDI | int32 Handle, int32 Channel, int32* State | int32",
         "22 | AddRequest | int32 Handle, int32 IOType, int32 Channel, double Value, int32 x1, double UserData | int32",
         "23 | ePutSS | int32 Handle, char* pIOType, char* pChannel, double Value, int32 x1 | int32",
         "24 | StringToConstant | char* pString | int32",
         "25 | eDAC | int32 Handle, int32 Channel, double Voltage, int32 Binary, int32 Reserved1, int32 Reserved2 | int32",
         "26 | eGet | int32 Handle, int32 IOType, int32 Channel, double* pValue, int32 x1 | int32",
         "27 | ePut | int32 Handle, int32 IOType, int32 Channel, double Value, int32 x1 | int32",
         "28 | TCVoltsToTemp | int32 TCType, double TCVolts, double CJTempK, double* pTCTempK | int32",
         "29 | DoubleToStringAddress | double Number, char* pString, int32 HexDot | int32",
         "30 | ePutS | int32 Handle, char* pIOType, int32 Channel, double Value, int32 x1 | int32",
         "31 | OpenLabJackS | char* pDeviceType, char* pConnectionType, char* pAddress, int32 FirstFound, int32* pHandle | int32",
         "32 | Go | (none) | int32",
         "33 | eGetSS | int32 Handle, char* pIOType, char* pChannel, double* pValue, int32 x1 | int32",
         "34 | eTCValues | int32 Handle, int32* aReadTimers, int32* aUpdateResetTimers, int32* aReadCounters, int32* aResetCounters, double* aTimerValues, double* aCounterValues, int32 Reserved1, int32 Reserved2 | int32",
     }},
    {"TestBaseFormat",
     {
         "0 | formatWithOptions | uint32 bool_plist, uint32 bool_cert | uint32",
         "1 | formatDrive | uint32 bool_plist | uint32",
         "2 | setBlockSize | uint32 block_size | uint32",
         "3 | verifyBlockSize | uint32 block_size | uint32",
         "4 | formatWithG | uint32 bool_plist, uint32 bool_cert | uint32",
         "5 | trkSectors | uint32 cyl, uint8 hd | uint32",
     }},
    {"TestBaseMP",
     {
         "0 | mp_mode_page_display | uint8 modepage, uint8 Subpage = \"0\" | uint32",
         "1 | mp_fix19 | (none) | uint32",
         "2 | mp_PageOffsetFirst | char* buffer, uint32 hdr_offset, uint32 bool_ms10 | uint32",
         "3 | mp_set_mode_page_default | uint8 sp = \"1\" | uint32",
         "4 | mp_ByteCount | char* buffer, uint32 hdr_offset, uint32 bool_ms10 | uint32",
         "5 | mp_get_mode_page_byte | uint8 modepage, uint8 bytelocation, uint8 pagecontrol, uint8 Subpage = \"0\" | uint8",
         "6 | mp_set_mode_page_byte | uint8 modepage, uint8 bytelocation, uint8 bytevalue, uint8 Subpage = \"0\" | uint32",
         "7 | mp_PagesSupported | uint8* mode_pages, uint8* mode_page_count, uint8 pc = \"MP_CURRENT\" | uint32",
         "8 | mp_PageOffsetNext | char* buffer, uint32 curr_page_offset | uint32",
         "9 | mp_set_mode_page_bit | uint8 modepage, uint8 bytelocation, uint8 bitlocation, uint32 bool_bitvalue, uint8 Subpage = \"0\" | uint32",
         "10 | mp_PageSearch | char* buffer, uint8 page_code, uint32 hdr_offset, uint32 bool_ms10, uint32* page_offset | uint32",
         "11 | mp_ibm_set_default | uint8 sp = \"1\" | uint32",
         "12 | mp_HeaderCreate | char* buffer, uint32 offset, uint32 bool_ms10 | uint32",
         "13 | mp_PrepareForSelect | char* buffer, uint32 hdr_offset, uint32 bool_ms10 | void",
         "14 | mp_SPF | char* buffer, uint32 page_offset | uint32",
         "15 | mp_get_mode_page_bit | uint8 modepage, uint8 bytelocation, uint8 bitlocation, uint8 pagecontrol, uint8 Subpage = \"0\" | uint8",
         "16 | TurnOffHitachiLA | uint16 Customer | uint32",
         "17 | mp_ClearPSBits | char* buffer, uint32 hdr_offset, uint32 bool_ms10 | void",
         "18 | mp_PageLength | char* buffer, uint32 page_offset | uint32",
     }},
    {"TestBaseLabJack",
     {
         "0 | TLJ_PowerUpCurrent | (none) | uint32",
         "1 | TLJ_GetLEDStateTime | uint32 bool_isActive, uint32 bool_WhichState | uint32",
         "2 | TLJ_GetLEDState | uint32 bool_isActive | int32",
         "3 | TLJ_GetCurrentHBA | (none) | uint16",
         "4 | TLJ_isLabJackPresent | (none) | uint32",
         "5 | TLJ_CyclePower | int16 DelayTime = \"10000\" | uint32",
         "6 | TLJ_SetAddress | uint32 bool_LogicLevel | uint32",
         "7 | TLJ_SetStart2 | uint32 bool_LogicLevel | uint32",
         "8 | TLJ_SetStart1 | uint32 bool_LogicLevel | uint32",
         "9 | TLJ_SetCurrentHBA | uint16 WhichHBA | uint32",
         "10 | TLJ_GetFlashCode | uint8* FlashCode | uint32",
         "11 | TLJ_EnablePower | uint32 bool_Enable | uint32",
         "12 | TLJ_PowerUpAll | (none) | uint32",
     }},
    {"TestBaseYubUtil",
     {
         "0 | DepopHead | uint32 head | uint32",
         "1 | ReceiveDiagnosticResults | uint32 bool_verbose, uint8 headCount | uint32",
         "2 | SendDiagnosticTranslate | (none) | void",
         "3 | GetActiveHeadCount | (none) | uint8",
         "4 | SendDiagnosticRemanufacturing | uint32 bool_start | void",
         "5 | IsDriveFormatCorrupt | (none) | uint32",
         "6 | ActivateAllHeads | (none) | uint32",
         "7 | MonitorReman | uint32 bool_verbose, uint8 delay | void",
         "8 | IsHeadDepopped | uint8 head | uint32",
     }},
    {"TestBaseVTRPUtil",
     {
         "0 | SendVTRP | uint32 reqLength = \"0\" | uint16",
         "1 | SendFactoryCommand | uint32 reqLengthRetrieve, uint32 reqLengthSend = \"0\" | uint16",
         "2 | RetrieveVTRP | uint32 reqLength, uint32 statusLength = \"16\", uint32 reportErrors = \"1\" | uint16",
         "3 | BuildCommonDFB | uint16 fcode, uint32 fcode_len, uint16 portAddr | void",
     }},
    {"TestBaseZAP",
     {
         "0 | ZAP_ZapFromRam | uint32 zap_obj_handle = \"0\" | uint16",
         "1 | ZAP_ZapFromDisc | uint32 zap_obj_handle = \"0\" | uint16",
         "2 | ZAP_DisableErrInj | uint32 zap_obj_handle = \"0\", uint16 servo_wedge = \"0\" | uint16",
         "3 | ZAP_GetWedgeLbaSpan | uint32 zap_obj_handle = \"0\", uint32 last_lba = \"0\", uint32 lba = \"0\", uint32* lba_span = \"Pointer to array with 2 elements\" | uint16",
         "4 | ZAP_EnableErrInj | uint32 zap_obj_handle = \"0\", uint32 lba = \"0\", uint16 rro_value = \"7 * 4096\" | uint16",
         "5 | ZAP_GetZapRRO | uint32 zap_obj_handle = \"0\", uint16 servo_wedge = \"0\" | uint16",
         "6 | ZAP_DisplayZapRRO | uint32 zap_obj_handle = \"0\", uint16 servo_wedge = \"0\" | uint16",
         "7 | ZAP_RestoreZapRRO | uint32 zap_obj_handle = \"0\", uint16 servo_wedge = \"0\" | uint16",
         "8 | ZAP_delete | uint32 zap_obj_handle = \"0\" | void",
         "9 | ZAP_GetServoWedge | uint32 zap_obj_handle = \"0\", uint32 lba = \"0\" | uint16",
         "10 | ZAP_SetZapRRO | uint32 zap_obj_handle = \"0\", uint16 servo_wedge = \"0\", uint16 CorruptZapRROvalue = \"0\" | uint16",
         "11 | ZAP_create | uint8 behavior_code = \"c3_BehaviorCode()\" | int32",
     }},
    {"TestBaseFCmd",
     {
         "0 | drSetDataScrubbing | uint32 bool_setDataScrubbing | uint16",
         "1 | drSetForceNextResetCold | uint32 bool_forceColdReset | uint16",
         "2 | drProcPlist | (none) | uint16",
         "3 | drDiagReadDriveTable | uint8 Value, uint32 Offset, uint16 Length | uint32",
         "4 | drReinitializeQEXTrace | uint8 KeyByte0, uint8 KeyByte1, uint8 KeyByte2, uint8 KeyByte3 | uint16",
         "5 | drReadDriveMemory | uint8* ReturnBytes, uint32 MemoryOffset, uint16 XferLength, uint8 MemoryArea, uint8 Tms = \"0\" | uint16",
         "6 | drResetOutofFlashLED | uint32 bool_setResetOutofFlashLED | uint16",
         "7 | drClearFormatCorrupt | (none) | uint16",
         "8 | drReadETF | uint32 sector, uint32 bool_sa, uint32 bool_r | uint16",
         "9 | drSmartCommand | uint8 smartCommand, uint8 smartCommandArgument1, uint16 smartCommandArgument2, uint32 memoryOffset = \"0\", uint32 allocationLength = \"0\" | uint16",
         "10 | drClearPredictiveFailureCounters | (none) | uint16",
         "11 | drForceMemoryEccErrors | uint32 MemoryOffset, uint8 MemoryArea, uint8 ErrorType | uint16",
         "12 | drSendServoCommand | uint32 bool_d, uint32 bool_t, uint32 bool_f, uint32 bool_C0, uint16 servoCmd, uint16 servoCmdParm1, uint16 servoCmdParm2, uint16 servoCmdParm3, uint16 servoCmdParm4, uint16 servoCmdParm5, uint16 servoCmdParm6, uint16 servoCmdParm7 | uint16",
         "13 | drReadLongLBA | uint32 MSBLBA, uint32 LSBLBA, uint32 transferLength, uint32 bool_correction, uint16 bufIndex | uint16",
         "14 | drSetWaitForCRCACK | uint32 bool_setWaitACK | uint16",
         "15 | drWritePhysicalSector | uint32 cylinder, uint32 transferLength, uint16 sector, uint8 head, uint32 bool_ns, uint32 bool_raw | uint16",
         "16 | drSetStirControl | uint32 bool_setSTIR | uint16",
         "17 | drUnlockDiagnostics | (none) | uint16",
         "18 | drSetFastFormat | uint32 bool_setFastFormat | uint16",
         "19 | drPhysicalSeek | uint32 cylinder, uint8 head, uint32 bool_rd, uint32 bool_st, uint32 bool_cyc, uint32 bool_ds, uint32 bool_anyc, uint16 offset, uint32 bool_mr | uint16",
         "20 | drDiagReadDriveTableSize | uint8 Value | uint32",
         "21 | drWriteDriveMemory | uint8* WriteBytes, uint32 MemoryOffset, uint16 XferLength, uint8 MemoryArea | uint16",
         "22 | drGetDriveLimits | uint32 bool_H, uint32* returned_data_offset = \"NULL\" | uint16",
         "23 | drReadPhysicalSector | uint32 cylinder, uint32 transferLength, uint16 sector, uint8 head, uint32 bool_ns, uint32 bool_raw, uint32 bool_rdgt, uint16 bufIndex | uint16",
         "24 | drWriteETF | uint32 sector, uint32 bool_sa, uint32 bool_r | uint16",
         "25 | drWriteLongLBA | uint32 MSBLBA, uint32 LSBLBA, uint32 transferLength | uint16",
         "26 | drSetAbortLine | (none) | uint16",
         "27 | drSetOneSectorPerPacket | uint32 bool_setSectorPerPacket | uint16",
         "28 | drSetFaultRegister | uint32 bool_isPlatform, uint32 Address, uint16 value, uint32 FR_type | uint32",
         "29 | drLockDiagnostics | (none) | uint16",
         "30 | drReadCAP | uint16 transferLength, uint32 memoryOffset | uint16",
         "31 | drRemapLIP | uint32 bool_setRMLIP | uint16",
         "32 | drGetFaultRegister | uint32 bool_isPlatform, uint32* Address, uint16* value, uint32 FR_type | uint32",
         "33 | drManufactureControl | uint8 Type | uint16",
         "34 | drReadRAP | uint16 transferLength, uint32 memoryOffset | uint16",
     }},
    {"OpenSSL",
     {
         "0 | EVP_des_ede | (none) | size_t",
         "1 | EVP_SimpleDigest | char* type = \"\"sha1\"\", uint8* in, c_int inl, uint8* out | c_int",
         "2 | EVP_EncryptFinal | size_t ctx = \"evpContext\", uint8* out, c_int* outl | c_int",
         "3 | EVP_DecryptInit | size_t ctx = \"evpContext\", size_t type = \"evpCipher\", uint8* key = \"evpKey\", uint8* iv = \"NULL\" | c_int",
         "4 | EVP_EncryptUpdate | size_t ctx = \"evpContext\", uint8* out, c_int* outl, uint8* in, c_int inl | c_int",
         "5 | EVP_sha1 | (none) | size_t",
         "6 | EVP_DigestFinal | size_t ctx = \"evpMDContext\", uint8* out, c_int* outl | void",
         "7 | EVP_DigestInit | size_t ctx = \"evpMDContext\", size_t type = \"EVP_sha1()\" | void",
         "8 | EVP_BlockSize | size_t ctx = \"evpContext\" | c_int",
         "9 | EVP_EncryptInit | size_t ctx = \"evpContext\", size_t type = \"evpCipher\", uint8* key = \"evpKey\", uint8* iv = \"NULL\" | c_int",
         "10 | EVP_DigestUpdate | size_t ctx = \"evpMDContext\", uint8* in, c_int inl | void",
         "11 | EVP_EncryptInPlace | uint8* data, c_int dataLenUnencrypted, uint8* key = \"evpKey\", size_t type = \"evpCipher\" | c_int",
         "12 | EVP_DecryptUpdate | size_t ctx = \"evpContext\", uint8* out, c_int* outl, uint8* in, c_int inl | c_int",
         "13 | EVP_DecryptInPlace | uint8* data, c_int dataLenEncrypted, uint8* key = \"evpKey\", size_t type = \"evpCipher\" | c_int",
         "14 | EVP_KeyLength | size_t ctx = \"evpContext\" | c_int",
         "15 | EVP_DecryptFinal | size_t ctx = \"evpContext\", uint8* out, c_int* outl | c_int",
     }},
    {"Serial",
     {
         "0 | GetDSRHandShake | (none) | int32",
         "1 | GetDSRSense | (none) | int32",
         "2 | SetParity | uint32 SetValue = \"0\" | int32",
         "3 | GetXoffLim | (none) | int32",
         "4 | OpenSerial | uint32 comPort = \"commPort\" | int32",
         "5 | GetDTRControl | (none) | int32",
         "6 | CloseSerial | (none) | int32",
         "7 | SetDSRHandShake | uint32 SetValue = \"0\" | int32",
         "8 | GetByteSize | (none) | int32",
         "9 | GetInXonXoff | (none) | int32",
         "10 | GetParity | (none) | int32",
         "11 | SetDSRSense | uint32 SetValue = \"0\" | int32",
         "12 | GetQSize | (none) | int32",
         "13 | SetInXonXoff | uint32 SetValue = \"0\" | int32",
         "14 | SetCTSFlow | uint32 SetValue = \"0\" | int32",
         "15 | SetXoffLim | uint32 SetValue = \"0\" | int32",
         "16 | SetDTRControl | uint32 SetValue = \"0\" | int32",
         "17 | SetXonLim | uint32 SetValue = \"0\" | int32",
         "18 | GetBaud | (none) | int32",
         "19 | SendData | uint8* pBuf = \"wbuf\", uint32 size = \"0\" | int32",
         "20 | SetBaud | uint32 SetValue = \"0\" | int32",
         "21 | ReceiveData | uint8* pBuf = \"rbuf\", uint32 size = \"0\", uint32 timeout = \"0\" | int32",
         "22 | GetXoffChar | (none) | int32",
         "23 | SetOutXonXoff | uint32 SetValue = \"0\" | int32",
         "24 | GetCTSFlow | (none) | int32",
         "25 | GetXonLim | (none) | int32",
         "26 | SetRTSControl | uint32 SetValue = \"0\" | int32",
         "27 | GetOutXonXoff | (none) | int32",
         "28 | SetXonChar | char char = \"0\" | int32",
         "29 | SetByteSize | uint8 SetValue = \"0\" | int32",
         "30 | GetXonChar | (none) | int32",
         "31 | GetStopBits | (none) | int32",
         "32 | GetRTSControl | (none) | int32",
         "33 | SetStopBits | uint32 SetValue = \"0\" | int32",
         "34 | SetXoffChar | char char = \"0\" | int32",
     }},
    {"USBExternal",
     {
         "0 | CloseUSBDrive | (none) | void",
         "1 | ATADataOutExt | uint8* parmWrtBuf = \"varNameWriteBuffer \", uint8 parmCommand, uint8 parmDeviceHead, uint64 parmLBA, uint16 parmSectorCount, uint8 parmFeatures, uint32 parmTransferLength | bool",
         "2 | OpenUSBDrive | char* USBDriveName = \"NULL\" | bool",
         "3 | ATADataInLBA | uint8* parmRdBuf = \"varNameReadBuffer \", uint8 parmCommand, uint8 parmDeviceHead, uint64 parmLBA, uint8 parmSectorCount, uint8 parmFeatures, uint32 parmTransferLength | bool",
         "4 | DMADataOutLBA | uint8* parmWrtBuf = \"varNameWriteBuffer \", uint8 parmCommand, uint8 parmDeviceHead, uint64 parmLBA, uint8 parmSectorCount, uint8 parmFeatures, uint32 parmTransferLength | bool",
         "5 | IsAbortRunning | (none) | bool",
         "6 | OpenAbortBox | char* BoxText = \"Abort Test\" | bool",
         "7 | ScanUSB | (none) | uint8",
         "8 | GetUSBDeviceCount | (none) | uint8",
         "9 | ATANonDataLBA | uint8 parmCommand, uint8 parmDeviceHead, uint64 parmLBA, uint8 parmSectorCount, uint8 parmFeatures | bool",
         "10 | UseUSBExternal | bool UseUSB = \"true\" | void",
         "11 | ATADataIN | uint8* parmRdBuf = \"varNameReadBuffer \", uint8 parmCommand, uint8 parmDeviceHead, uint8 parmCylinderHi, uint8 parmCylinderLo, uint8 parmSectorNum, uint8 parmSectorCount, uint8 parmFeatures, uint32 parmTransferLength | bool",
         "12 | ATADataOUT | uint8* parmWrtBuf = \"varNameWriteBuffer \", uint8 parmCommand, uint8 parmDeviceHead, uint8 parmCylinderHi, uint8 parmCylinderLo, uint8 parmSectorNum, uint8 parmSectorCount, uint8 parmFeatures, uint32 parmTransferLength | bool",
         "13 | ATANonDataExt | uint8 parmCommand, uint8 parmDeviceHead, uint64 parmLBA, uint16 parmSectorCount, uint8 parmFeatures | bool",
         "14 | ATADataOutLBA | uint8* parmWrtBuf = \"varNameWriteBuffer \", uint8 parmCommand, uint8 parmDeviceHead, uint64 parmLBA, uint8 parmSectorCount, uint8 parmFeatures, uint32 parmTransferLength | bool",
         "15 | DMADataInExt | uint8* parmRdBuf = \"varNameReadBuffer \", uint8 parmCommand, uint8 parmDeviceHead, uint64 parmLBA, uint16 parmSectorCount, uint8 parmFeatures, uint32 parmTransferLength | bool",
         "16 | DMADataInLBA | uint8* parmRdBuf = \"varNameReadBuffer \", uint8 parmCommand, uint8 parmDeviceHead, uint64 parmLBA, uint8 parmSectorCount, uint8 parmFeatures, uint32 parmTransferLength | bool",
         "17 | UseUSBTovak | bool UseTOVAK = \"true\" | void",
         "18 | ATADataInExt | uint8* parmRdBuf = \"varNameReadBuffer \", uint8 parmCommand, uint8 parmDeviceHead, uint64 parmLBA, uint16 parmSectorCount, uint8 parmFeatures, uint32 parmTransferLength | bool",
         "19 | GetUSBDriveInfo | char* parmWhat, char* parmOutput | uint32",
         "20 | SelectUSBDrive | uint8 USBDriveIndex | bool",
         "21 | DMADataOutExt | uint8* parmWrtBuf = \"varNameWriteBuffer \", uint8 parmCommand, uint8 parmDeviceHead, uint64 parmLBA, uint16 parmSectorCount, uint8 parmFeatures, uint32 parmTransferLength | bool",
         "22 | GetErrorLBA | (none) | uint64",
         "23 | ATANonData | uint8 parmCommand, uint8 parmDeviceHead, uint8 parmCylinderHi, uint8 parmCylinderLo, uint8 parmSectorNum, uint8 parmSectorCount, uint8 parmFeatures | bool",
     }},
    {"ctype",
     {
         "0 | isupper | c_int c | c_int",
         "1 | tolower | c_int c | c_int",
         "2 | isalnum | c_int c | c_int",
         "3 | isxdigit | c_int c | c_int",
         "4 | iscntrl | c_int c | c_int",
         "5 | islower | c_int c | c_int",
         "6 | isprint | c_int c | c_int",
         "7 | isgraph | c_int c | c_int",
         "8 | toupper | c_int c | c_int",
         "9 | isdigit | c_int c | c_int",
         "10 | isalpha | c_int c | c_int",
         "11 | ispunct | c_int c | c_int",
         "12 | isspace | c_int c | c_int",
     }},
};
// clang-format on

}  // namespace

// Row i is compared with line i, so a row that has moved fails just as one with a changed name,
// type or default does. A deliberate change to a table needs the same change in kTables, at the
// same position.
TEST(GeneratedTables, RowsAreTheCommandTables) {
  for (const BaseCase& base : allBases()) {
    SCOPED_TRACE(base.name);
    // at() throws for a base that has no entry in kTables, so a base added to allBases() without
    // its expected lines fails the test instead of passing with nothing compared.
    const std::vector<std::string>& expected = kTables.at(base.name);
    const auto rows = base.rows();
    // Has to stop the test on a mismatch, because the loop below uses the row index on both lists
    // and would read past the end of a shorter `expected`.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(describeRow(rows[i].descriptor), expected[i]);
  }
}

// Covers the descriptor fields that describeRow() leaves out of its text, such as the help texts,
// the return kind and the owner. The other tests build on some of these rules, so a failure here
// can explain failures further down.
TEST(GeneratedTables, EveryRowHasTheGeneratedShape) {
  for (const BaseCase& base : allBases()) {
    SCOPED_TRACE(base.name);
    const auto rows = base.rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const GeneratedCommandTableEntry& row = rows[i];
      const CommandDescriptor& d = row.descriptor;
      SCOPED_TRACE(d.name);
      // The lookup key and the descriptor's name are separate fields. They must agree, since the
      // registration test looks a command up by key while the stubs' records are compared with the
      // name.
      EXPECT_STREQ(row.key, d.name);
      // Ids run from 0 without gaps in table order. That makes the row count the first id past the
      // table, which the test of unknown ids uses.
      EXPECT_EQ(d.id, i);
      // The absent texts are not all alike: the first help text and the documentation are empty
      // strings, but the second help text is a null pointer. Code that reads these rows has to
      // allow for both forms.
      EXPECT_STREQ(d.helpText1, "");
      EXPECT_EQ(d.helpText2, nullptr);
      EXPECT_STREQ(d.documentation, "");
      // With no command returning a pointer, a result is one scalar cell. The execution test
      // counts on this when it expects two cells after a command that returns a value: the
      // sentinel and the result.
      EXPECT_EQ(d.returnKind, kKindScalar);
      EXPECT_EQ(d.returnPointerDepth, 0);
      EXPECT_EQ(d.requiredArguments, -1);
      // The static row belongs to no instance. The owner appears only in the descriptor found
      // after init(), as the registration test checks.
      EXPECT_EQ(d.owner, nullptr);
      // Ties the two fields together in both directions: a command without parameters has a null
      // array, and one with parameters has a real one. The loop below may therefore index the
      // array whenever the count is not zero.
      EXPECT_EQ(d.parameters == nullptr, d.parameterCount == 0);
      for (std::uint32_t k = 0; k < d.parameterCount; ++k) {
        const ParameterDescriptor& p = d.parameters[k];
        EXPECT_TRUE(p.kind == kKindScalar || p.kind == kKindPointer) << p.name;
        // One level of indirection at most: 1 for a pointer parameter, 0 for a scalar. The
        // fixture's variable entries are set up with the same depth of 1.
        EXPECT_EQ(p.pointerDepth, p.kind == kKindPointer ? 1 : 0) << p.name;
      }
    }
  }
}

namespace {

// Pushes every argument a row declares onto a stack that holds a sentinel cell, runs
// the command and checks what the operation received and what was left behind.
class EveryCommand : public ::testing::Test {
 protected:
  // Lies below the arguments of a command. Popping one cell too many would take it, and popping
  // one too few would leave something above it, so a size of 1 with this value on top shows that
  // exactly the declared cells went.
  static constexpr std::uint64_t kSentinel = 0x5A5A5A5A5A5A5A5Aull;
  // Length of each buffer in elements. The indices used run from 1 to 5, so a view into a buffer
  // has between 15 and 11 elements left and is never empty.
  static constexpr std::uint32_t kElements = 16;

  // What a pointer argument of one script type should lead to: the buffer behind the variable, and
  // the width of its elements for turning an index into a byte count.
  struct Target {
    VarVariant* variable;
    std::uint32_t elementSize;
  };

  // Registers a buffer for each element type that a pointer parameter in the tables uses.
  // kTypeInt32 and kTypeCInt share `ints`, as both have 4-byte elements, but they need an entry
  // each because the lookup goes by script type. A table that brings in a pointer to another type
  // needs a buffer and an add() here, or pushArguments() stops at its check.
  EveryCommand() {
    add(kTypeChar, chars, 1);
    add(kTypeUInt8, bytes, 1);
    add(kTypeUInt16, words, 2);
    add(kTypeUInt32, dwords, 4);
    add(kTypeInt32, ints, 4);
    add(kTypeCInt, ints, 4);
    add(kTypeDouble, doubles, 8);
  }

  // Files the buffer twice under the same type: as the variable entry whose address goes onto the
  // stack, and as the target that the received view is checked against.
  void add(ScriptTypeCode type, VarVariant& variable, std::uint32_t elementSize) {
    // A reference into a std::map stays valid when more types are added, so the address pushed
    // later by pushArguments() is that of this same entry.
    VariableEntry& e = entries[type];
    e.name = "buffer";
    e.type = type;
    e.kind = kKindPointer;
    e.pointerDepth = 1;
    e.variable = &variable;
    targets[type] = {&variable, elementSize};
  }

  // Fills all eight bytes with different values, so a command that takes the wrong width or the
  // wrong bytes shows. The position is added to tell neighbours apart: position 2 gives
  // 0x8877665544332213, which a uint16 parameter must receive as 0x2213 and a uint8 as 0x13.
  static std::uint64_t valueCell(std::uint32_t i) { return 0x8877665544332211ull + i; }
  // 0.5, 1.5, 2.5 and so on are exact in binary, so the test can compare bit patterns without a
  // tolerance. The fraction also exposes a value that went through an integer on its way.
  static double doubleArgument(std::uint32_t i) { return 0.5 + i; }
  // Cycles through 1 to 5: positions 0, 4 and 5 give 1, 5 and 1. It is never 0, so a command that
  // ignored the index and used the start of the buffer would be caught.
  static std::uint32_t elementIndex(std::uint32_t i) { return 1 + i % 5; }
  // Ones in the low `bytes` bytes: 1 gives 0xFF and 4 gives 0xFFFFFFFF. Eight needs the separate
  // branch, because shifting a 64-bit value by 64 is undefined in C++.
  static std::uint64_t mask(std::uint32_t bytes) {
    return bytes >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * bytes)) - 1;
  }

  // Pushes the declared cells; bool cells alternate between a low byte that is set
  // and one that is clear under set higher bytes.
  void pushArguments(const CommandDescriptor& d) {
    // Pushes in declaration order, so the last parameter ends up on top and a command has to take
    // its arguments off in reverse. The recorder is nevertheless expected to hold them in
    // declaration order.
    for (std::uint32_t i = 0; i < d.parameterCount; ++i) {
      const ParameterDescriptor& p = d.parameters[i];
      if (p.kind == kKindPointer) {
        // Must come before the lookup below: operator[] on the map would quietly create an empty
        // entry for an unregistered type, and the command would then get a variable without a
        // buffer.
        ASSERT_TRUE(entries.contains(p.type)) << p.name;
        // A pointer argument is pushed in two parts, the variable entry first and the 32-bit
        // element index above it, so the index comes off first.
        stack.pushPointer(&entries[p.type]);
        stack.push32(elementIndex(i));
      } else if (p.type == kTypeDouble) {
        stack.pushDouble(doubleArgument(i));
      } else if (p.type == kTypeBool) {
        // The position decides the value: an even one gets 0xFF01 and is expected as 1, an odd one
        // 0xFF00 and is expected as 0. Only the low byte may count, as a test of the whole cell
        // would take both for true.
        stack.push64(i % 2 == 0 ? 0xFF01 : 0xFF00);
      } else {
        // Narrow integers get a full 64-bit cell too, with set bits above their own width. The
        // command has to cut these off, and checkArguments() applies mask() to get the same value.
        stack.push64(valueCell(i));
      }
    }
  }

  // Recomputes the expected values from the positions with the same helpers that pushArguments()
  // used, so nothing has to be handed from one to the other. The two must be changed together.
  void checkArguments(const CommandDescriptor& d, const stubs::Recorder& rec) {
    // Stops on a wrong count, since the loop takes received[i] for each declared parameter. The
    // count is that of one command, so the recorder must not carry arguments over from the call
    // before.
    ASSERT_EQ(rec.received.size(), d.parameterCount);
    for (std::uint32_t i = 0; i < d.parameterCount; ++i) {
      const ParameterDescriptor& p = d.parameters[i];
      const stubs::Argument& a = rec.received[i];
      SCOPED_TRACE(p.name);
      if (p.kind == kKindPointer) {
        const Target& t = targets.at(p.type);
        const std::uint32_t index = elementIndex(i);
        ASSERT_TRUE(a.isView);
        EXPECT_EQ(a.size, t.elementSize);
        // Compares addresses and not contents: the operation must get a view into the script
        // variable's own memory, starting at the pushed index, and not a copy of it.
        EXPECT_EQ(a.data, t.variable->elementAddressConst(index));
        // The view reaches from the indexed element to the end of the buffer. For a uint32 pointer
        // at position 2 the index is 3, which leaves (16 - 3) * 4 = 52 bytes.
        EXPECT_EQ(a.byteSize, (kElements - index) * t.elementSize);
        EXPECT_EQ(a.byteCapacity, a.byteSize);
        continue;
      }
      ASSERT_FALSE(a.isView);
      // Checks the width of the C++ argument itself, apart from its value. A uint8 widened to an
      // int on the way would still carry the right bits but fail here.
      EXPECT_EQ(a.size, ScriptTypeSize(p.type));
      // The recorder keeps scalars as raw bits, so a double is compared by its bit pattern, a bool
      // as 0 or 1, and any other type as the pushed cell cut to its width.
      if (p.type == kTypeDouble)
        EXPECT_EQ(a.bits, std::bit_cast<std::uint64_t>(doubleArgument(i)));
      else if (p.type == kTypeBool)
        EXPECT_EQ(a.bits, i % 2 == 0 ? 1u : 0u);
      else
        EXPECT_EQ(a.bits, valueCell(i) & mask(ScriptTypeSize(p.type)));
    }
  }

  // Gives the whole 64-bit cell that a command should leave, not just the part its type covers, so
  // stray bits above the result's width fail the comparison.
  static std::uint64_t expectedResultCell(ScriptTypeCode type, const stubs::Recorder& rec) {
    if (type == kTypeDouble) return std::bit_cast<std::uint64_t>(rec.resultDouble);
    // A bool result must be the number 1, not just some nonzero pattern, so the recorder's bits
    // are not consulted here.
    if (type == kTypeBool) return 1;
    // The upper part of the cell must be zero for signed types as well: an int32 result keeps its
    // low 32 bits and is not sign-extended.
    return rec.resultBits & mask(ScriptTypeSize(type));
  }

  // Goes through the public execute() with a call record made from the descriptor, so the choice
  // of the command by id is tested along with its handling of the stack.
  static ePlugInError run(PlugInBase& plugIn, const CommandDescriptor& d) {
    return plugIn.execute(compiledCallRecord(d));
  }

  VarBuffer<char> chars{kElements};
  VarBuffer<unsigned char> bytes{kElements};
  VarBuffer<unsigned short> words{kElements};
  VarBuffer<unsigned int> dwords{kElements};
  VarBuffer<int> ints{kElements};
  VarBuffer<double> doubles{kElements};
  // The entries hold plain pointers to the buffers above. Being declared after them, the maps are
  // destroyed first, and no entry outlives its buffer.
  std::map<ScriptTypeCode, VariableEntry> entries;
  std::map<ScriptTypeCode, Target> targets;
  // Shared by all the plug-ins of a test, one after another. A cell left behind by one command
  // would upset the size checks of the next.
  VirtualMachineStack stack;
};

}  // namespace

TEST_F(EveryCommand, PopsItsDeclaredCellsAndPushesItsResultAtItsWidth) {
  for (const BaseCase& base : allBases()) {
    SCOPED_TRACE(base.name);
    const std::unique_ptr<PlugInBase> plugIn = base.make();
    // execute() takes its arguments from this stack, so it has to be set before the first run. The
    // fixture's tests do not call init(): running a command by id is expected to work without
    // registration.
    plugIn->setVMStack(&stack);
    stubs::Recorder& rec = recorderOf(*plugIn);
    for (const GeneratedCommandTableEntry& row : base.rows()) {
      const CommandDescriptor& d = row.descriptor;
      SCOPED_TRACE(d.name);
      stack.push64(kSentinel);
      pushArguments(d);
      // The list of names grows over all commands of the plug-in, so the check is relative:
      // exactly one operation must have run since this point, and the last name must be the one
      // asked for.
      const std::size_t calls = rec.names.size();
      ASSERT_EQ(run(*plugIn, d), PLUGIN_NO_ERROR);
      ASSERT_EQ(rec.names.size(), calls + 1);
      EXPECT_EQ(rec.names.back(), d.name);
      checkArguments(d, rec);
      if (d.returnType != kTypeVoid) {
        // Sentinel plus result. The size is checked first because popping is only meaningful with
        // the result on top; afterwards a command with a result and a void one are in the same
        // state.
        ASSERT_EQ(stack.size(), 2u);
        EXPECT_EQ(stack.pop64(), expectedResultCell(d.returnType, rec));
      }
      ASSERT_EQ(stack.size(), 1u);
      // Confirms that the sentinel is untouched and at the same time removes it, leaving an empty
      // stack for the next command.
      EXPECT_EQ(stack.pop64(), kSentinel);
    }
  }
}

TEST_F(EveryCommand, FailuresReturnTheirCodeWithNothingPushed) {
  // One way to fail: the kind of failure the stub is told to produce, the code it is given for
  // that, and the code execute() must return to the caller.
  struct Row {
    stubs::Failure failure;
    ePlugInError thrown;
    ePlugInError result;
  };
  // A plug-in error keeps its own code, and two different codes show that it is passed on and not
  // fixed. A variant error comes back as the general PLUGIN_ERROR, whatever the code column in its
  // row says.
  const Row rows[] = {
      {stubs::Failure::kPlugInError, PLUGIN_ILLEGAL_PARAMETER, PLUGIN_ILLEGAL_PARAMETER},
      {stubs::Failure::kPlugInError, PLUGIN_RUNTIME_BOUNDARY, PLUGIN_RUNTIME_BOUNDARY},
      {stubs::Failure::kVariantError, PLUGIN_NO_ERROR, PLUGIN_ERROR},
  };
  for (const BaseCase& base : allBases()) {
    SCOPED_TRACE(base.name);
    const std::unique_ptr<PlugInBase> plugIn = base.make();
    plugIn->setVMStack(&stack);
    stubs::Recorder& rec = recorderOf(*plugIn);
    for (const Row& r : rows) {
      // Set once per row and left in place, so it has to go on applying to each command of the
      // table in turn. The recorder belongs to this plug-in, so the next base starts without it.
      rec.failure = r.failure;
      rec.plugInError = r.thrown;
      for (const GeneratedCommandTableEntry& row : base.rows()) {
        SCOPED_TRACE(row.descriptor.name);
        stack.push64(kSentinel);
        pushArguments(row.descriptor);
        EXPECT_EQ(run(*plugIn, row.descriptor), r.result);
        // The arguments must be gone although the operation failed, and no result may take their
        // place. Only the sentinel is left, for void commands and for those with a result alike.
        ASSERT_EQ(stack.size(), 1u);
        EXPECT_EQ(stack.pop64(), kSentinel);
      }
    }
  }
}

// An id past the table answers 4, as PlugInBase does, except on the TestBase bases,
// which answer 10 as every TestBase plug-in.
TEST_F(EveryCommand, AnIdPastTheTableIsNotFoundAndLeavesTheStackAlone) {
  for (const BaseCase& base : allBases()) {
    SCOPED_TRACE(base.name);
    const ePlugInError unknown = std::string_view(base.name).starts_with("TestBase") ? PLUGIN_COMMAND_NOT_EXECUTED
                                                                                      : PLUGIN_COMMAND_NOT_FOUND;
    const std::unique_ptr<PlugInBase> plugIn = base.make();
    plugIn->setVMStack(&stack);
    // Two cells that no command asked for. The value 7 on top makes a pop, a push or an overwrite
    // visible in the checks below.
    stack.push64(kSentinel);
    stack.push32(7);
    // Tries both ends of the unknown range: the row count, which is the first id past the table
    // (13 for ctype, whose ids run from 0 to 12), and the largest 32-bit id, which would look like
    // -1 to a signed comparison.
    for (const std::uint32_t id : {static_cast<std::uint32_t>(base.rows().size()), 0xFFFFFFFFu}) {
      PlugInCallRecord record;
      record.commandId = id;
      EXPECT_EQ(plugIn->execute(record), unknown);
      EXPECT_EQ(stack.size(), 2u);
      EXPECT_EQ(stack.peek(0), 7u);
    }
    // The plug-in is new and has been given only unknown ids, so an empty list shows that neither
    // of them reached an operation.
    EXPECT_TRUE(recorderOf(*plugIn).names.empty());
    // Takes off the 7 and then the sentinel, as the next base uses the same stack and expects to
    // find two cells after its own pushes.
    stack.pop64();
    stack.pop64();
  }
}

TEST(GeneratedRegistration, InitRegistersEveryRowWithThePlugInAsOwner) {
  for (const BaseCase& base : allBases()) {
    SCOPED_TRACE(base.name);
    const std::unique_ptr<PlugInBase> plugIn = base.make();
    // Registration happens here, so the command interface is only questioned afterwards. A plug-in
    // that fails to initialise ends the test at once.
    ASSERT_TRUE(plugIn->init(PlugInInitRecord{}));
    const CommandMap& commands = plugIn->getCommandsInterface().getCommands();
    // The loop below would not notice a command registered on top of those in the table; the equal
    // count rules that out.
    ASSERT_EQ(commands.size(), base.rows().size());
    for (const GeneratedCommandTableEntry& row : base.rows()) {
      CommandDescriptor found;
      // A return value of 0 means found, with `found` then holding the registered descriptor. The
      // fields below are only worth comparing in that case, hence the assertion.
      ASSERT_EQ(plugIn->getCommandsInterface().findCommand(row.key, found, true), 0u) << row.key;
      EXPECT_EQ(found.id, row.descriptor.id);
      // Compares the array's address, so the registered descriptor must point to the parameters of
      // the static table itself and not to a copy of them.
      EXPECT_EQ(found.parameters, row.descriptor.parameters);
      // This is the field that differs from the static row, where it is null: each instance
      // registers the commands under its own address.
      EXPECT_EQ(found.owner, plugIn.get());
    }
  }
}
