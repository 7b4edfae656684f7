// The "RWInt" plug-in: the RWInt library's drive commands for scripts. Every
// session has its own instance; the instances of all sessions stand in one
// process-wide list, through which a session shares the device another session
// made for the same drive through an interface of the same name.
//
// A drive command opens the device of its `dev` (family Tesk2 unless `Init` chose
// another), fills one RwCommand, calls one CRwDevice operation, publishes the
// counters and the status, offers a failure to the script's EHrwint and prints a
// report at the report level.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/PlugInBase.h"
#include "RWInt/CRwDevice.h"
#include "RWInt/RwOperations.h"
#include "engine/VarBuffer.h"
#include "engine/VarIndirect.h"
#include "engine/VarValue.h"

namespace rwint_detail {
// An operation's argument record and its call on a device.
template <RwOperation Op>
struct Operation;
#define ZKV_RWINT_OPERATION(name, ArgsType)                                                       \
  template <>                                                                                     \
  struct Operation<RwOperation::name> {                                                           \
    using Args = ArgsType;                                                                        \
    static std::uint8_t call(CRwDevice& d, RwCommand& c, const Args& a) { return d.name(c, a); } \
  };
ZKV_RW_OPERATIONS(ZKV_RWINT_OPERATION)
#undef ZKV_RWINT_OPERATION

template <class Member>
struct FieldOf;
template <class C, class M>
struct FieldOf<M C::*> {
  using Type = M;
};
// The type of an argument record's field, as the script parameter of that name travels.
template <auto Field>
using FieldType = typename FieldOf<decltype(Field)>::Type;
}  // namespace rwint_detail

class CRWIntPlugIn : public PlugInBase {
 public:
  enum eFirmware : std::uint32_t { FIRMWARE_YUB2 = 1, FIRMWARE_TESK2 = 2, FIRMWARE_TESK3 = 3 };
  enum eReportLevel : std::uint32_t {
    REPORT_NOTHING,
    REPORT_STATUS,
    REPORT_SENSE,
    REPORT_PROTOCOL,
    REPORT_ALL,
    REPORT_DEBUG
  };
  enum ePlugInCode : std::uint32_t {
    RWINT_PI_NO_ERROR,
    RWINT_PI_TARGET_OR_PARAMETER_ERROR,
    RWINT_PI_ERROR_TARGET_WRITE_PROTECTED,
    RWINT_PI_FATAL_ERROR,
    RWINT_PI_STATUS_NOT_GOOD,
    RWINT_PI_TIMEOUT_ERROR,
    RWINT_PI_VORM_ERROR,
    RWINT_PI_PDIAG_ERROR
  };
  static constexpr std::uint32_t kTraceBytes = 1280;

  // A device as the instances hold it: made for one drive (its target's instance
  // id) through one interface, deleted when its last holder lets go.
  struct SharedDevice {
    std::unique_ptr<CRwDevice> device;
    std::string interfaceName;
    std::string instanceId;
  };

  CRWIntPlugIn();
  ~CRWIntPlugIn() override;

  bool init(const PlugInInitRecord& record) override;
  void initTypes(PlugInMediator* mediator) override;
  void initVariables(bool hasMessageSink) override;
  void initCommands() override;
  std::uint32_t notify(std::uint32_t event) override;
  ePlugInError execute(const PlugInCallRecord& record) override;

  template <class T>
  using Result = CommandTable::Result<T>;
  using Reference = ::Reference;

  // ---- what tests may ask -------------------------------------------------------
  CRwDevice* device() const;
  std::uint32_t deviceIndex() const { return deviceIndex_; }

  // ---- the commands ---------------------------------------------------------------
  // Drive commands with the status tail {pBuf, bufSize, pStatus, tTimeout, dev} or
  // the sense tail {pBuf, bufSize, pSense, senseLen, tTimeout, dev}; the own
  // arguments go to the named fields of the operation's record.
  template <RwOperation Op, auto... Fields>
  Result<std::uint8_t> statusCommand(rwint_detail::FieldType<Fields>... own, const Reference& pBuf,
                                     std::uint32_t bufSize, const Reference& pStatus, std::uint32_t timeout,
                                     std::uint32_t dev);
  template <RwOperation Op, auto... Fields>
  Result<std::uint8_t> senseCommand(rwint_detail::FieldType<Fields>... own, const Reference& pBuf,
                                    std::uint32_t bufSize, const Reference& pSense, std::uint32_t senseLen,
                                    std::uint32_t timeout, std::uint32_t dev);
  template <std::uint8_t Start>
  Result<std::uint8_t> startStopUnit(std::uint8_t immediate, const Reference& pBuf, std::uint32_t bufSize,
                                     const Reference& pSense, std::uint32_t senseLen, std::uint32_t timeout,
                                     std::uint32_t dev);
  Result<std::uint8_t> unlockUnit(std::uint32_t key, std::uint8_t lun, const Reference& pBuf, std::uint32_t bufSize,
                                  const Reference& pStatus, std::uint32_t timeout, std::uint32_t dev);
  Result<std::uint8_t> writeWedgeSuperSector(std::uint32_t Cylinder, std::uint8_t Head, std::uint8_t Options,
                                             std::uint16_t ServoWedge, std::uint32_t WedgeTransferSize,
                                             std::uint16_t NumberOfWedgesToTransfer, std::uint8_t TransferWedgeType,
                                             std::uint8_t WedgesToSkip, std::uint16_t FaultMask,
                                             const Reference& WritePatternBuf, std::uint32_t WritePatternSize,
                                             const Reference& pBuf, std::uint32_t bufSize, const Reference& pStatus,
                                             std::uint32_t timeout, std::uint32_t dev);
  Result<std::uint8_t> fastIODataCollection(
      std::uint32_t Cyl, std::uint8_t Head, std::uint8_t Random, std::uint8_t Unformatted, std::uint8_t DisableSeek,
      std::uint8_t LimitWedgeTransferSize, std::uint8_t LimitNumberOfTransferWedges,
      std::uint16_t WriteStartingWedgeIndex, std::uint32_t WedgeTransferSize,
      std::uint16_t NumberOfWedgesToTransferOnWrite, std::uint16_t NumberOfRevolutionsToTakeData,
      std::uint32_t WriteDataRepeatLength, std::uint16_t ReadStartingWedgeIndex,
      std::uint16_t NumberOfWedgesToTransferOnRead, std::uint16_t FaultMask, std::uint8_t ReturnReadChanneldata,
      std::uint8_t ReturnServodata, std::uint8_t RetrieveDataWhileWriting, std::uint8_t RetrieveDataWhileReading,
      std::uint32_t ServoIndexsParm1, std::uint32_t ServoIndexsParm2, std::uint32_t ServoIndexsParm3,
      std::uint16_t ReadChannelRegisterAdd1, std::uint16_t ReadChannelRegisterBank1,
      std::uint16_t ReadChannelRegisterAdd2, std::uint16_t ReadChannelRegisterBank2,
      std::uint16_t ReadChannelRegisterAdd3, std::uint16_t ReadChannelRegisterBank3,
      const Reference& DataBufferToRepeat, const Reference& pBuf, std::uint32_t bufSize, const Reference& pStatus,
      std::uint32_t timeout, std::uint32_t dev);
  Result<std::uint8_t> downloadFirmware(const Reference& pFileName, const Reference& pBuf, std::uint32_t bufSize,
                                        const Reference& pStatus, std::uint32_t timeout, std::uint32_t dev);

  void initCommand(std::uint32_t firmware, std::uint32_t dev);
  void reportLevel(std::uint32_t level);
  Result<std::int64_t> bufferXor(const Reference& pBufA, const Reference& pBufB, const Reference& pBufR,
                                 std::uint32_t bufSize, std::uint8_t reportCount);
  Result<std::int64_t> symbolXor(const Reference& pBufA, const Reference& pBufB, const Reference& pBufR,
                                 std::uint16_t sectorCount, std::uint16_t bytesPerSector,
                                 std::uint16_t symbolsPerSector);
  ePlugInError verRWInt(const Reference& pBuf, std::uint32_t bufSize);
  ePlugInError getRWIntStatusString(std::uint32_t status, const Reference& pBuf, std::uint32_t bufSize);
  ePlugInError getLastRWIntCommand(std::uint32_t level, const Reference& pBuf, std::uint32_t bufSize);

 private:
  struct Rows;
  // The common tail of a drive command.
  struct Tail {
    const Reference& buffer;
    std::uint32_t bufferSize;
    const Reference& status;
    std::optional<std::uint32_t> senseLength;  // the sense form's
    std::uint32_t timeout;
    std::uint32_t dev;
  };
  // What a re-report of the last command needs, copied when it ran.
  struct LastCommand {
    std::string name;
    RwCommand command;
    std::vector<std::uint8_t> status;
    bool ata = false;
  };

  // The implicit open and Init's (may throw 14 from the disk plug-in).
  void open(std::uint32_t firmware, std::uint32_t dev, bool implicit);
  void releaseDevice();
  std::shared_ptr<SharedDevice> heldDevice() const;
  std::unique_ptr<CRwDevice> makeDevice(const std::shared_ptr<QyrDIF::CTarget>& target, std::uint32_t firmware) const;

  // Steps of a drive command: the open and the common arguments; then the call and
  // what follows it.
  std::shared_ptr<SharedDevice> begin(const Tail& tail, RwCommand& command);
  template <RwOperation Op>
  Result<std::uint8_t> run(const typename rwint_detail::Operation<Op>::Args& args, const Tail& tail) {
    RwCommand command{};
    const std::shared_ptr<SharedDevice> held = begin(tail, command);
    const std::uint8_t status = held ? rwint_detail::Operation<Op>::call(*held->device, command, args) : 0;
    return finish(Op, command, held, status, tail.buffer);
  }
  Result<std::uint8_t> finish(RwOperation op, RwCommand& command, const std::shared_ptr<SharedDevice>& held,
                              std::uint8_t status, const Reference& buffer);
  void bindStatusView(const Reference& buffer, const RwCommand& command);

  // The report path: the RWEH variables, EHrwint, the report. Its plug-in answer.
  ePlugInError reportPath(const LastCommand& last, std::uint8_t status, std::uint32_t level, bool offerHandler);
  void report(const LastCommand& last, std::uint8_t status, std::uint32_t level);
  void hexDump(const char* label, const std::uint8_t* bytes, std::uint32_t count);
  void say(const std::string& text) { printSessionMessage(text, 1); }

  std::string interfaceName_;
  std::shared_ptr<SharedDevice> device_;
  std::uint32_t deviceIndex_ = 0;
  std::uint32_t reportLevel_ = 0;
  std::array<std::uint8_t, kTraceBytes> trace_{};
  std::optional<LastCommand> last_;
  bool inHandler_ = false;

  VarValue<unsigned int> cmdTransIn_, cmdTransOut_, acumTransIn_, acumTransOut_, dataCountIn_, dataCountOut_,
      commandStatus_, reportLevelVar_;
  VarIndirect<unsigned char> rwsbuf_{kTypeUInt8};
  VarBuffer<unsigned char> ehCdb_{32}, ehSbuf_{100}, ehSdfb_{64}, ehSpkt_{64}, ehRpkt_{64}, ehVtrp_{64};
  VarValue<unsigned int> ehCdbLen_, ehSbufLen_, ehSdfbLen_, ehSpktLen_, ehRpktLen_, ehVtrpLen_;
  VarValue<unsigned char> ehStatus_, ehProtocol_;
};

// The RWINT_PI code of an RW status.
std::uint32_t rwintPlugInCode(std::uint8_t status);
