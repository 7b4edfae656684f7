/*
 * Turns script commands into single-byte exchanges on a serial port. execute finds the call's row
 * in Rows::kTable and runs the command method, which builds on send, receive and query, or on
 * readChannel and writeChannel for the channel registers. CTConnect has to come first, since it
 * creates the port and sets the register width and echo settings that later exchanges use. A
 * nonzero result ends a sequence at the failing byte and becomes the command's answer.
 */
#include "PlugIns/instruments/CChannelTesterPlugIn.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "PlugIns/framework/ScriptInterrupt.h"

using namespace CommandTable;

namespace {

using CT = CChannelTesterPlugIn;

constexpr std::uint32_t kNoPort = 1;
constexpr std::uint32_t kReceiveTimeoutMs = 2000;
constexpr std::uint32_t kQueueBytes = 1024;
constexpr std::string_view kVersion = "CTv 00.01.00\n";

// Scripts see these numbers, so the values of SerialStatus matter to them. kOk has to be 0,
// because the callers go on only after a 0.
std::uint32_t code(SerialStatus status) { return static_cast<std::uint32_t>(status); }

}  // namespace

// Nested in the plug-in so that the variable rows can name its private members.
struct CChannelTesterPlugIn::Rows {
  static constexpr TypeTableEntry kTypes[] = {{"tRegAddress", kTypeUInt8, kTypeUInt8},
                                              {"tRegValue", kTypeUInt8, kTypeUInt8}};
  static constexpr ConstantTableEntry kConstants[] = {ZKV_CONSTANTS(
      CT_8BIT, CT_16BIT, CT_COM1, CT_COM2, CT_COM3, CT_COM4, CT_BR300, CT_BR9600, CT_BR19200, CT_BR38400, CT_BR57600,
      CTRW_PREAMP_DATA, CTRW_SECTOR_COUNT, CTRW_PREAMP_ADDR, CTRW_RD_BYTE_CNT_LOW, CTRW_RD_BYTE_CNT_HIGH,
      CTRW_SRV_GATE_UP, CTRW_WRT_GATE_DELAY, CTRW_RD_GATE_DELAY, CTRW_CONTROL_REG, CTRW_SRV_GATE_DOWN,
      CTRW_CHANN_DATA_LOW, CTRW_SYNC_ERR_CNT_LIM, CTRW_CHANN_ADDR, CTRW_BYTE_ERR_CNT_LIM_LOW, CTRW_RAM_POINTER_LOW,
      CTRW_RAM_POINTER_HIGH, CTRW_CHANN_DATA_HIGH, CTRW_BYTE_ERR_CNT_LIM_HIGH, CTRW_SYNC_WINDOW, CTRW_WRITE_RAM_LOW,
      CTRW_COMP_RAM_LOW, CTRW_WRT_BYTE_CNT_LOW, CTRW_WRT_BYTE_CNT_HIGH, CTRW_WRITE_RAM_HIGH, CTRW_READ_BACK,
      CTRW_COMP_RAM_HIGH, CTRW_CHANN_COMM_TYPE, CTRO_STATUS, CTRO_SYNC_ERROR_COUNT, CTRO_BYTE_ERROR_COUNT_LOW,
      CTRO_BYTE_ERROR_COUNT_HIGH, CTRO_CHANN_DATA_BACK_LOW, CTRO_PREAMP_DATA_BACK, CTRO_SECTORS_READ,
      CTRO_READ_RAM_LOW, CTRO_MAJOR_REV, CTRO_MINOR_REV, CTRO_LAST_CHANN_ADDR, CTRO_READ_RAM_HIGH,
      CTRO_BYTE_ERR_In_SEC_LOW, CTRO_BYTE_ERR_In_SEC_HIGH, CTRO_CHANN_DATA_BACK_HIGH, CTRO_STATEMACHINE_STATUS,
      CTRO_CTRW_READ_BACK, CTAC_STORE_WRITE_RAM, CTAC_STORE_COMP_RAM, CTAC_WRITE_DISK, CTAC_CLEAR_COUNTERS,
      CTAC_CONTINUE_READ, CTAC_READ_OR_WRITE_PREAMP, CTAC_READ_CHANNEL, CTAC_WRITE_CHANNEL, CTAC_READ_DISK,
      CTAC_READ_AGAIN)};
  // Stops the build when a name is added or dropped without a change here: 2 widths, 4 ports, 5
  // baud rates, 27 write registers, 17 read registers and 10 actions make 65.
  static_assert(std::size(kConstants) == 65);

  static constexpr Parameter kRegister = val(kTypeUInt8, "Register", "0x00");
  static constexpr Parameter kBuffer = ptr(kTypeVoid, "pBuf", "NULL");

  // The same rows serve registration and dispatch, so each parameter list has to follow its
  // method's signature. CTCUpdate and CTCWrite carry the explicit ids 7 and 6, the reverse of
  // their order in the list; keep them when moving rows.
  static constexpr auto kTable = table<CT>(Style{}, {
      command<&CT::CTConnect>("CTConnect", kTypeUInt32,
                              {val(kTypeUInt32, "RegAddLen", "CT_8BIT"), val(kTypeUInt32, "Port", "CT_COM1"),
                               val(kTypeUInt32, "Timeout", "5"), val(kTypeUInt32, "BaudRate", "CT_BR57600"),
                               val(kTypeBool, "Echo", "TRUE")}),
      command<&CT::CTReceive>("CTReceive", kTypeUInt32, {kBuffer}),
      command<&CT::CTTransmit>("CTTransmit", kTypeUInt32, {val(kTypeUInt8, "Value", "0x00")}),
      command<&CT::CTFRead>("CTFRead", kTypeUInt32, {kRegister, kBuffer}),
      command<&CT::CTFWrite>("CTFWrite", kTypeUInt32, {kRegister, val(kTypeUInt8, "Value", "0x00")}),
      command<&CT::CTCRead>("CTCRead", kTypeUInt32, {kRegister, val(kTypeUInt16, "Mask", "0xFFFF"), kBuffer}),
      command<&CT::CTCUpdate>("CTCUpdate", kTypeUInt32,
                              {kRegister, val(kTypeUInt16, "Value", "0x00"), val(kTypeUInt8, "StartBit", "0x0"),
                               val(kTypeUInt8, "Length", "0x16")})
          .id(7),
      command<&CT::CTCWrite>("CTCWrite", kTypeUInt32, {kRegister, val(kTypeUInt16, "Value", "0x00")}).id(6),
      command<&CT::CTFBack>("CTFBack", kTypeUInt32, {kRegister, kBuffer}),
      command<&CT::CTPattern>("CTPattern", kTypeUInt32,
                              {ptr(kTypeVoid, "pBuf", "wbuf"), val(kTypeSizeT, "SymbolCnt", "0x00"),
                               val(kTypeUInt8, "preLen", "0x1"), val(kTypeUInt8, "syncLen", "0x1"),
                               val(kTypeUInt8, "postLen", "0x1"), ptr(kTypeVoid, "copyBuf", "rbuf"),
                               val(kTypeSizeT, "copyBLen", "bufLen")}),
      command<&CT::VerCT>("VerCT", kTypeUInt32, {kBuffer, val(kTypeSizeT, "length", "0x00")}),
      variable<&CT::commandStatus_>("CTvCommandStatus", kTypeUInt32).id(kVarCommandStatus),
      variable<&CT::sectorCountVar_>("CTvSectorCount", kTypeUInt8).id(kVarSectorCount),
      variable<&CT::sectorLengthVar_>("CTvSectorLength", kTypeUInt16).id(kVarSectorLength),
      variable<&CT::writeDelayVar_>("CTvWriteDelay", kTypeUInt16).id(kVarWriteDelay),
      variable<&CT::sgatePulseVar_>("CTvSgatePul", kTypeUInt8).id(kVarSgatePul),
      variable<&CT::sgatePeriodVar_>("CTvSgatePer", kTypeUInt8).id(kVarSgatePer),
      variable<&CT::syncErrorLimitVar_>("CTvSyncErrorLimit", kTypeUInt8).id(kVarSyncErrorLimit),
      variable<&CT::dataErrorLimitVar_>("CTvDataErrorLimit", kTypeUInt16).id(kVarDataErrorLimit),
      variable<&CT::preambleLengthVar_>("CTvPreambleLen", kTypeUInt8).id(kVarPreambleLen),
      variable<&CT::postambleLengthVar_>("CTvPostambleLen", kTypeUInt8).id(kVarPostambleLen),
      variable<&CT::syncLengthVar_>("CTvSynchLen", kTypeUInt8).id(kVarSynchLen),
      variable<&CT::value_>("CTvValue", kTypeUInt16).id(kVarValue),
  });
};

// Each variable gets the plug-in and its own id, which comes back as the cookie in
// refreshVariable. The id here, the one in the variable's row and the case label there have to
// agree, or a script would read another setting.
CChannelTesterPlugIn::CChannelTesterPlugIn()
    : PlugInBase("ChannelTester", "", 1, 0),
      commandStatus_(std::make_unique<VarValueCallback<unsigned int>>(this, kVarCommandStatus)),
      sectorCountVar_(std::make_unique<VarValueCallback<unsigned char>>(this, kVarSectorCount)),
      sectorLengthVar_(std::make_unique<VarValueCallback<unsigned short>>(this, kVarSectorLength)),
      writeDelayVar_(std::make_unique<VarValueCallback<unsigned short>>(this, kVarWriteDelay)),
      sgatePulseVar_(std::make_unique<VarValueCallback<unsigned char>>(this, kVarSgatePul)),
      sgatePeriodVar_(std::make_unique<VarValueCallback<unsigned char>>(this, kVarSgatePer)),
      syncErrorLimitVar_(std::make_unique<VarValueCallback<unsigned char>>(this, kVarSyncErrorLimit)),
      dataErrorLimitVar_(std::make_unique<VarValueCallback<unsigned short>>(this, kVarDataErrorLimit)),
      preambleLengthVar_(std::make_unique<VarValueCallback<unsigned char>>(this, kVarPreambleLen)),
      postambleLengthVar_(std::make_unique<VarValueCallback<unsigned char>>(this, kVarPostambleLen)),
      syncLengthVar_(std::make_unique<VarValueCallback<unsigned char>>(this, kVarSynchLen)),
      value_(std::make_unique<VarValueCallback<unsigned short>>(this, kVarValue)) {}

CChannelTesterPlugIn::~CChannelTesterPlugIn() {
  // The map refers to the member variables; empty it before they go.
  clearVariables();
}

ePlugInError CChannelTesterPlugIn::execute(const PlugInCallRecord& record) {
  return dispatch<Rows::kTable>(*this, record);
}

void CChannelTesterPlugIn::initTypes(PlugInMediator*) {
  registerTypes(Rows::kTypes, std::size(Rows::kTypes));
  registerConstants(Rows::kConstants, std::size(Rows::kConstants));
}

void CChannelTesterPlugIn::initVariables(bool) { registerVariables<Rows::kTable>(*this); }

void CChannelTesterPlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }

// Copies the current setting into the variable that the cookie names. CTPattern changes three of
// these settings: after a call with preLen 16, CTvPreambleLen shows 16 in place of the initial 32.
void CChannelTesterPlugIn::refreshVariable(std::int32_t cookie) {
  switch (cookie) {
    case kVarSectorCount: sectorCountVar_->setRaw(sectorCount_); break;
    case kVarSectorLength: sectorLengthVar_->setRaw(sectorLength_); break;
    case kVarWriteDelay: writeDelayVar_->setRaw(writeDelay_); break;
    case kVarSgatePul: sgatePulseVar_->setRaw(sgatePulse_); break;
    case kVarSgatePer: sgatePeriodVar_->setRaw(sgatePeriod_); break;
    case kVarSyncErrorLimit: syncErrorLimitVar_->setRaw(syncErrorLimit_); break;
    case kVarDataErrorLimit: dataErrorLimitVar_->setRaw(dataErrorLimit_); break;
    case kVarPreambleLen: preambleLengthVar_->setRaw(preambleLength_); break;
    case kVarPostambleLen: postambleLengthVar_->setRaw(postambleLength_); break;
    case kVarSynchLen: syncLengthVar_->setRaw(syncLength_); break;
    default: break;  // CTvCommandStatus and CTvValue keep what they hold
  }
}

// ---------------------------------------------------------------------------------
// The byte protocol.

std::uint32_t CChannelTesterPlugIn::status(std::uint32_t result) {
  commandStatus_->setRaw(result);
  return result;
}

// Answers 0 only when the write succeeded and, with echo checking on, the same byte came back.
// With checking off the write's status is the answer and nothing is read.
std::uint32_t CChannelTesterPlugIn::send(std::uint8_t value) {
  if (!port_) return kNoPort;
  std::uint32_t written = 0;
  const SerialStatus wrote = port_->write(std::span(&value, 1), written);
  if (wrote != SerialStatus::kOk || !echoCheck_) return code(wrote);
  // A missing echo leaves the byte 0: sending 0 then answers the read's time-out.
  std::uint8_t echo = 0;
  std::uint32_t got = 0;
  // Widened before multiplying: 4294968 seconds make 4294968000 ms, which would wrap to 704 ms in
  // 32 bits. The cap at kSerialNoLimit - 1 keeps a long time-out from becoming the value for no
  // limit.
  const std::uint64_t timeoutMs = std::uint64_t{echoTimeoutSeconds_} * 1000;
  const SerialStatus read =
      port_->read(std::span(&echo, 1), got, static_cast<std::uint32_t>(std::min<std::uint64_t>(timeoutMs, kSerialNoLimit - 1)));
  // A time-out after sending 0x0C leaves echo at 0, so the answer is 1 and not the read's status.
  return echo == value ? code(read) : 1;
}

std::uint32_t CChannelTesterPlugIn::send(std::initializer_list<std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes)
    if (const std::uint32_t result = send(b); result != 0) return result;
  return 0;
}

// The caller's value changes only on success, after a wait of at most kReceiveTimeoutMs for the
// byte.
std::uint32_t CChannelTesterPlugIn::receive(std::uint8_t& value) {
  if (!port_) return kNoPort;
  std::uint8_t got = 0;
  std::uint32_t count = 0;
  const SerialStatus read = port_->read(std::span(&got, 1), count, kReceiveTimeoutMs);
  if (read == SerialStatus::kOk) value = got;
  return code(read);
}

std::uint32_t CChannelTesterPlugIn::query(std::uint8_t code, std::uint8_t& value) {
  if (const std::uint32_t sent = send(code); sent != 0) return sent;
  return receive(value);
}

// Selects the register, starts the read, then fetches one or two bytes. The address goes out
// shifted left by one, so 0x12 is sent as 0x24 and bit 7 is lost. In 8-bit mode high stays 0; on
// failure value is left alone.
std::uint32_t CChannelTesterPlugIn::readChannel(std::uint8_t address, std::uint16_t& value) {
  std::uint8_t low = 0, high = 0;
  std::uint32_t result = send({CTRW_CHANN_ADDR, static_cast<std::uint8_t>(address << 1), CTAC_READ_CHANNEL});
  if (result == 0) result = query(CTRO_CHANN_DATA_BACK_LOW, low);
  if (result == 0 && registerWidth_ == CT_16BIT) result = query(CTRO_CHANN_DATA_BACK_HIGH, high);
  if (result == 0) value = static_cast<std::uint16_t>(low | (high << 8));
  return result;
}

// The action code goes last, once address and data are in place. In 16-bit mode address 0x12 and
// value 0x1234 send 0C 24 0A 34, then 10 12, then 86. In 8-bit mode 10 12 is left out and the
// value's upper half is dropped.
std::uint32_t CChannelTesterPlugIn::writeChannel(std::uint8_t address, std::uint16_t value) {
  std::uint32_t result = send({CTRW_CHANN_ADDR, static_cast<std::uint8_t>(address << 1), CTRW_CHANN_DATA_LOW,
                               static_cast<std::uint8_t>(value)});
  if (result == 0 && registerWidth_ == CT_16BIT)
    result = send({CTRW_CHANN_DATA_HIGH, static_cast<std::uint8_t>(value >> 8)});
  if (result == 0) result = send(CTAC_WRITE_CHANNEL);
  return result;
}

// Commands call this before their first byte goes out, so a buffer that is too small stops the
// script without disturbing the tester. A null buffer passes, because deliver then uses CTvValue.
void CChannelTesterPlugIn::checkTarget(const Reference& buffer, std::uint32_t bytes) {
  const ReferencedBytes b = buffer.bytes();
  if (b.data != nullptr && b.size < bytes) throw PLUGIN_RUNTIME_BOUNDARY;
}

void CChannelTesterPlugIn::deliver(const Reference& buffer, std::uint32_t bytes, std::uint16_t value) {
  const ReferencedBytes b = buffer.bytes();
  if (b.data == nullptr) {
    value_->setRaw(value);
    return;
  }
  // Built byte by byte, so the order does not depend on the host: 0x1234 is stored as 34 12. The
  // array limits bytes to 2.
  const std::uint8_t le[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  std::memcpy(b.data, le, bytes);
}

// ---------------------------------------------------------------------------------
// Commands.

std::uint32_t CChannelTesterPlugIn::CTConnect(std::uint32_t RegAddLen, std::uint32_t Port, std::uint32_t Timeout,
                                              std::uint32_t BaudRate, bool Echo) {
  // These settings are stored before the port is opened and stay changed when connecting fails.
  // Any width other than CT_16BIT acts as 8-bit.
  echoCheck_ = Echo;
  echoTimeoutSeconds_ = Timeout;
  registerWidth_ = RegAddLen;
  // Lets go of the old port first, so that reconnecting to the same COM port does not find it
  // still in use.
  port_.reset();
  port_ = NewOSSerial([] { return scriptInterrupted(); });
  if (!port_) return status(kNoPort);
  if (const SerialStatus opened = port_->open(Port); opened != SerialStatus::kOk) return status(code(opened));
  port_->setBaud(BaudRate);
  port_->setParity(kNoParity);
  port_->setByteSize(8);
  port_->setStopBits(kOneStopBit);
  port_->setQueueSizes(kQueueBytes, kQueueBytes);
  // No total time-out of the port's own: a read waits for its byte until the
  // echo or receive time-out.
  port_->setTimeouts(0, 0, 0, 0, 0);

  std::uint8_t major = 0, minor = 0;
  // Reading the two revision bytes also shows that the tester answers. A failure here is the
  // result of CTConnect, but the port object and its settings stay in place.
  std::uint32_t result = query(CTRO_MAJOR_REV, major);
  if (result == 0) result = query(CTRO_MINOR_REV, minor);
  if (result != 0) return status(result);
  char line[40];
  std::snprintf(line, sizeof line, "Channel Tester ID = %02X:%02X\n", major, minor);
  printSessionMessage(line, 1);
  return status(0);
}

std::uint32_t CChannelTesterPlugIn::CTReceive(Reference pBuf) {
  checkTarget(pBuf, 1);
  std::uint8_t value = 0;
  const std::uint32_t result = receive(value);
  if (result == 0) deliver(pBuf, 1, value);
  return status(result);
}

std::uint32_t CChannelTesterPlugIn::CTTransmit(std::uint8_t Value) { return status(send(Value)); }

// Reads back a write register in two steps: its code goes out as the value of CTRW_READ_BACK, then
// CTRO_CTRW_READ_BACK fetches the byte. CTFBack instead sends Register itself as the code to
// query.
std::uint32_t CChannelTesterPlugIn::CTFRead(std::uint8_t Register, Reference pBuf) {
  checkTarget(pBuf, 1);
  std::uint8_t value = 0;
  std::uint32_t result = send({CTRW_READ_BACK, Register});
  if (result == 0) result = query(CTRO_CTRW_READ_BACK, value);
  if (result == 0) deliver(pBuf, 1, value);
  return status(result);
}

std::uint32_t CChannelTesterPlugIn::CTFWrite(std::uint8_t Register, std::uint8_t Value) {
  return status(send({Register, Value}));
}

std::uint32_t CChannelTesterPlugIn::CTCRead(std::uint8_t Register, std::uint16_t Mask, Reference pBuf) {
  checkTarget(pBuf, 2);
  std::uint16_t value = 0;
  const std::uint32_t result = readChannel(Register, value);
  if (result != 0) return status(result);
  // The field the mask names, moved down to bit 0.
  while (Mask != 0 && (Mask & 1) == 0) {
    // Value and mask move together: value 0x1254 with Mask 0x0070 becomes 0x0125 with 0x0007 after
    // four shifts, and 5 is delivered. The zero test in the loop condition keeps an empty mask
    // from looping forever; such a mask delivers 0.
    value >>= 1;
    Mask >>= 1;
  }
  deliver(pBuf, 2, static_cast<std::uint16_t>(value & Mask));
  return status(0);
}

std::uint32_t CChannelTesterPlugIn::CTCWrite(std::uint8_t Register, std::uint16_t Value) {
  return status(writeChannel(Register, Value));
}

std::uint32_t CChannelTesterPlugIn::CTCUpdate(std::uint8_t Register, std::uint16_t Value, std::uint8_t StartBit,
                                              std::uint8_t Length) {
  // The sum is computed as int and cannot wrap at 8 bits. A field reaching past bit 15 is refused
  // before any byte is sent: StartBit 12 fits with Length 4 but not with 5.
  if (StartBit + Length > 16) return status(1);
  const auto mask = static_cast<std::uint16_t>(((1u << Length) - 1) << StartBit);
  std::uint16_t old = 0;
  if (const std::uint32_t result = readChannel(Register, old); result != 0) return status(result);
  // Bits outside the field keep their old value, and bits of Value too high for the field are cut
  // off. StartBit 4 and Length 3 give mask 0x0070; with old 0x1234 and Value 5 the result is
  // 0x0050 | 0x1204 = 0x1254.
  const auto updated = static_cast<std::uint16_t>((mask & (Value << StartBit)) | (old & ~mask));
  return status(writeChannel(Register, updated));
}

// Delivers two bytes although the tester answers with one, so the second byte in the buffer
// becomes 0.
std::uint32_t CChannelTesterPlugIn::CTFBack(std::uint8_t Register, Reference pBuf) {
  checkTarget(pBuf, 2);
  std::uint8_t value = 0;
  const std::uint32_t result = query(Register, value);
  if (result == 0) deliver(pBuf, 2, value);
  return status(result);
}

std::uint32_t CChannelTesterPlugIn::CTPattern(Reference pBuf, std::uint32_t SymbolCnt, std::uint8_t preLen,
                                              std::uint8_t syncLen, std::uint8_t postLen, Reference copyBuf,
                                              std::uint32_t copyBLen) {
  // Stored before the checks, so the setting variables show the last lengths asked for even when
  // nothing is sent.
  preambleLength_ = preLen;
  syncLength_ = syncLen;
  postambleLength_ = postLen;
  const ReferencedBytes pattern = pBuf.bytes();
  if (pattern.data == nullptr || SymbolCnt == 0 || !port_) return 0;

  // Counted in 64 bits, so a huge SymbolCnt cannot wrap to a small total and pass the limit below.
  const std::uint64_t positions = std::uint64_t{preLen} + syncLen + SymbolCnt + postLen;
  const ReferencedBytes copy = copyBuf.bytes();
  const bool copying = copy.data != nullptr && copyBLen != 0;
  if (positions > kRamPositions || pattern.size < std::uint64_t{SymbolCnt} * 2 || (copying && copyBLen > copy.size))
    return 1;

  // The RAM word of a position: high part (2 bits) and low byte.
  struct Symbol {
    std::uint8_t high = 0, low = 0;
  };
  auto symbolAt = [&](std::uint32_t k) {
    return Symbol{static_cast<std::uint8_t>(pattern.data[2 * k] & 3), pattern.data[2 * k + 1]};
  };
  std::uint32_t result = 0;
  auto load = [&](std::uint32_t i, std::uint8_t highCode, std::uint8_t lowCode, Symbol s) {
    result = send({CTRW_RAM_POINTER_HIGH, static_cast<std::uint8_t>(i >> 8), CTRW_RAM_POINTER_LOW,
                   static_cast<std::uint8_t>(i), highCode, s.high, lowCode, s.low});
    return result == 0;
  };
  // With preLen 2, syncLen 1, three symbols and postLen 1 there are 7 positions: 0 and 1 stay
  // zero, 2 gets the sync word 3 FF, 3 to 5 hold the data and 6 stays zero.
  const std::uint32_t dataStart = std::uint32_t{preLen} + syncLen;
  for (std::uint32_t i = 0; i < positions; ++i) {
    Symbol s;
    if (i >= preLen && i < dataStart) s = {3, 0xFF};
    else if (i >= dataStart && i < dataStart + SymbolCnt) s = symbolAt(i - dataStart);
    if (copying) {
      // Each half is tested by itself, so an odd copyBLen works: with 5, position 2 writes index 4
      // and leaves index 5 alone. A short copy gets the pattern's start while the RAM is still
      // loaded in full.
      if (2 * std::uint64_t{i} < copyBLen) copy.data[2 * i] = s.high;
      if (2 * std::uint64_t{i} + 1 < copyBLen) copy.data[2 * i + 1] = s.low;
    }
    if (!load(i, CTRW_WRITE_RAM_HIGH, CTRW_WRITE_RAM_LOW, s)) return result;
  }
  // This RAM gets the data symbols only, from position 0 on, whereas in the write RAM they begin
  // at dataStart.
  for (std::uint32_t k = 0; k < SymbolCnt; ++k)
    if (!load(k, CTRW_COMP_RAM_HIGH, CTRW_COMP_RAM_LOW, symbolAt(k))) return result;
  return result;
}

std::uint32_t CChannelTesterPlugIn::VerCT(Reference pBuf, std::uint32_t length) {
  const ReferencedBytes b = pBuf.bytes();
  if (!b.named) return 255;
  if (b.data == nullptr || length == 0) {
    printSessionMessage(std::string(kVersion), 1);
    return 0;
  }
  if (length > b.size) throw PLUGIN_RUNTIME_BOUNDARY;
  // As strncpy: at most `length` bytes, zero-filled behind a shorter text.
  const std::size_t n = std::min<std::size_t>(kVersion.size(), length);
  // The text has 13 characters, so a length of 20 adds 7 zeros. With 13 or less no terminator is
  // written; a script that wants one has to pass at least 14.
  std::memcpy(b.data, kVersion.data(), n);
  std::memset(b.data + n, 0, length - n);
  return 0;
}
