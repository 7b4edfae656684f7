// The "ChannelTester" plug-in: a read-channel tester on a COM port. Scripts connect
// to it, write and read its registers, read and change read-channel registers
// through its channel-register window, load a symbol pattern into its RAM and read
// its version. Every exchange is single bytes: each byte sent must come back as its
// echo (while echo checking is on), and a read-only register answers one byte.
//
// Commands answer 0, the failing step's port status (1 system failure, 4 cannot
// open, 5 write failed, 6 read failed, 7 read timed out) or 1 (no port, a wrong or
// missing echo, a request out of range); all but CTPattern and VerCT also leave
// it in CTvCommandStatus. A buffer too small for what a read delivers stops the
// script with 12.
#pragma once

#include <cstdint>
#include <memory>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/VarCallback.h"
#include "instruments/Serial.h"

class CChannelTesterPlugIn : public PlugInBase {
 public:
  enum eRegisterWidth : std::uint32_t { CT_8BIT = 0, CT_16BIT = 1 };
  enum ePort : std::uint32_t { CT_COM1 = 1, CT_COM2 = 2, CT_COM3 = 3, CT_COM4 = 4 };
  enum eBaudRate : std::uint32_t {
    CT_BR300 = 300,
    CT_BR9600 = 9600,
    CT_BR19200 = 19200,
    CT_BR38400 = 38400,
    CT_BR57600 = 57600,
  };
  // Write registers: the code, then the value.
  enum eWriteRegister : std::uint8_t {
    CTRW_PREAMP_DATA = 0x00,
    CTRW_SECTOR_COUNT = 0x01,
    CTRW_PREAMP_ADDR = 0x02,
    CTRW_RD_BYTE_CNT_LOW = 0x03,
    CTRW_RD_BYTE_CNT_HIGH = 0x04,
    CTRW_SRV_GATE_UP = 0x05,
    CTRW_WRT_GATE_DELAY = 0x06,
    CTRW_RD_GATE_DELAY = 0x07,
    CTRW_CONTROL_REG = 0x08,
    CTRW_SRV_GATE_DOWN = 0x09,
    CTRW_CHANN_DATA_LOW = 0x0A,
    CTRW_SYNC_ERR_CNT_LIM = 0x0B,
    CTRW_CHANN_ADDR = 0x0C,
    CTRW_BYTE_ERR_CNT_LIM_LOW = 0x0D,
    CTRW_RAM_POINTER_LOW = 0x0E,
    CTRW_RAM_POINTER_HIGH = 0x0F,
    CTRW_CHANN_DATA_HIGH = 0x10,
    CTRW_BYTE_ERR_CNT_LIM_HIGH = 0x11,
    CTRW_SYNC_WINDOW = 0x12,
    CTRW_WRITE_RAM_LOW = 0x13,
    CTRW_COMP_RAM_LOW = 0x14,
    CTRW_WRT_BYTE_CNT_LOW = 0x15,
    CTRW_WRT_BYTE_CNT_HIGH = 0x16,
    CTRW_WRITE_RAM_HIGH = 0x17,
    CTRW_READ_BACK = 0x18,
    CTRW_COMP_RAM_HIGH = 0x19,
    CTRW_CHANN_COMM_TYPE = 0x20,
  };
  // Read-only registers: the code, then the tester's byte.
  enum eReadRegister : std::uint8_t {
    CTRO_STATUS = 0x40,
    CTRO_SYNC_ERROR_COUNT = 0x41,
    CTRO_BYTE_ERROR_COUNT_LOW = 0x42,
    CTRO_BYTE_ERROR_COUNT_HIGH = 0x43,
    CTRO_CHANN_DATA_BACK_LOW = 0x44,
    CTRO_PREAMP_DATA_BACK = 0x45,
    CTRO_SECTORS_READ = 0x46,
    CTRO_READ_RAM_LOW = 0x47,
    CTRO_MAJOR_REV = 0x48,
    CTRO_MINOR_REV = 0x49,
    CTRO_LAST_CHANN_ADDR = 0x4A,
    CTRO_READ_RAM_HIGH = 0x4B,
    CTRO_BYTE_ERR_In_SEC_LOW = 0x4C,
    CTRO_BYTE_ERR_In_SEC_HIGH = 0x4D,
    CTRO_CHANN_DATA_BACK_HIGH = 0x4E,
    CTRO_STATEMACHINE_STATUS = 0x4F,
    CTRO_CTRW_READ_BACK = 0x50,
  };
  enum eAction : std::uint8_t {
    CTAC_STORE_WRITE_RAM = 0x13,
    CTAC_STORE_COMP_RAM = 0x14,
    CTAC_WRITE_DISK = 0x81,
    CTAC_CLEAR_COUNTERS = 0x82,
    CTAC_CONTINUE_READ = 0x83,
    CTAC_READ_OR_WRITE_PREAMP = 0x84,
    CTAC_READ_CHANNEL = 0x85,
    CTAC_WRITE_CHANNEL = 0x86,
    CTAC_READ_DISK = 0x87,
    CTAC_READ_AGAIN = 0x88,
  };

  // Variable ids, also the cookies of their callbacks.
  enum VariableId : std::int32_t {
    kVarCommandStatus = 0,
    kVarSectorCount,
    kVarSectorLength,
    kVarWriteDelay,
    kVarSgatePul,
    kVarSgatePer,
    kVarSyncErrorLimit,
    kVarDataErrorLimit,
    kVarPreambleLen,
    kVarPostambleLen,
    kVarSynchLen,
    kVarValue,
  };

  // RAM positions the tester's 16-bit pointer reaches.
  static constexpr std::uint32_t kRamPositions = 0x10000;

  CChannelTesterPlugIn();
  ~CChannelTesterPlugIn() override;

  ePlugInError execute(const PlugInCallRecord& record) override;
  void initTypes(PlugInMediator* mediator) override;
  void initVariables(bool hasMessageSink) override;
  void initCommands() override;
  // The ten setting variables read the plug-in's state.
  void refreshVariable(std::int32_t cookie) override;

  // --- Command operations. ---
  std::uint32_t CTConnect(std::uint32_t RegAddLen, std::uint32_t Port, std::uint32_t Timeout, std::uint32_t BaudRate,
                          bool Echo);
  std::uint32_t CTReceive(Reference pBuf);
  std::uint32_t CTTransmit(std::uint8_t Value);
  std::uint32_t CTFRead(std::uint8_t Register, Reference pBuf);
  std::uint32_t CTFWrite(std::uint8_t Register, std::uint8_t Value);
  std::uint32_t CTCRead(std::uint8_t Register, std::uint16_t Mask, Reference pBuf);
  std::uint32_t CTCWrite(std::uint8_t Register, std::uint16_t Value);
  std::uint32_t CTCUpdate(std::uint8_t Register, std::uint16_t Value, std::uint8_t StartBit, std::uint8_t Length);
  std::uint32_t CTFBack(std::uint8_t Register, Reference pBuf);
  // Sends nothing and answers 1 when the pattern buffer holds fewer than 2 x
  // SymbolCnt bytes, copyBLen exceeds the copy buffer or the pattern takes more
  // than kRamPositions positions.
  std::uint32_t CTPattern(Reference pBuf, std::uint32_t SymbolCnt, std::uint8_t preLen, std::uint8_t syncLen,
                          std::uint8_t postLen, Reference copyBuf, std::uint32_t copyBLen);
  // 255 for a buffer that names no variable; a length beyond the buffer stops the
  // script with 12.
  std::uint32_t VerCT(Reference pBuf, std::uint32_t length);

 private:
  struct Rows;
  template <class T>
  using Callback = std::unique_ptr<VarValueCallback<T>>;

  // One byte out, and its echo back when echo checking is on.
  std::uint32_t send(std::uint8_t value);
  // The bytes one after the other, up to the first that fails.
  std::uint32_t send(std::initializer_list<std::uint8_t> bytes);
  std::uint32_t receive(std::uint8_t& value);
  std::uint32_t readChannel(std::uint8_t address, std::uint16_t& value);
  std::uint32_t writeChannel(std::uint8_t address, std::uint16_t value);
  // Sends a code and receives the tester's byte.
  std::uint32_t query(std::uint8_t code, std::uint8_t& value);
  // Delivers a read's value: into the buffer (`bytes` of it, little-endian) or,
  // when the buffer is the null pointer, into CTvValue.
  void deliver(const Reference& buffer, std::uint32_t bytes, std::uint16_t value);
  // Stops the script with 12 unless the buffer is null or holds `bytes`.
  static void checkTarget(const Reference& buffer, std::uint32_t bytes);
  std::uint32_t status(std::uint32_t result);

  SerialPtr port_;
  std::uint32_t registerWidth_ = CT_8BIT;
  bool echoCheck_ = true;
  std::uint32_t echoTimeoutSeconds_ = 5;
  std::uint8_t sectorCount_ = 100;
  std::uint16_t sectorLength_ = 512;
  std::uint16_t writeDelay_ = 577;
  std::uint8_t sgatePulse_ = 10;
  std::uint8_t sgatePeriod_ = 50;
  std::uint8_t syncErrorLimit_ = 10;
  std::uint16_t dataErrorLimit_ = 100;
  std::uint8_t preambleLength_ = 32;
  std::uint8_t postambleLength_ = 32;
  std::uint8_t syncLength_ = 1;

  Callback<unsigned int> commandStatus_;
  Callback<unsigned char> sectorCountVar_;
  Callback<unsigned short> sectorLengthVar_;
  Callback<unsigned short> writeDelayVar_;
  Callback<unsigned char> sgatePulseVar_;
  Callback<unsigned char> sgatePeriodVar_;
  Callback<unsigned char> syncErrorLimitVar_;
  Callback<unsigned short> dataErrorLimitVar_;
  Callback<unsigned char> preambleLengthVar_;
  Callback<unsigned char> postambleLengthVar_;
  Callback<unsigned char> syncLengthVar_;
  Callback<unsigned short> value_;
};
