/*
 * Sends adapter and channel functions to the kernel driver as fixed-size I/O blocks and turns the
 * outcome into bridge codes. A function fills a block, submits it through a transport, looks at
 * the transport's result first and the driver status second, and reads the result words only when
 * both are good. Adapter functions and the common channel functions borrow a block from the
 * adapter's transport; resets and ATA functions build theirs on the stack and pass it to
 * submitBlock, which climbs to the nearest bridge that has a transport. The channel handle
 * obtained by open ties a channel's later requests together, and close gives it up.
 */
#include "QyrDIF/CNativeBridge.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/COSTransport.h"
#include "QyrDIF/CodeMaps.h"
#include "platform/QyrKernelDriver.h"

namespace QyrDIF {

namespace {

// Assembles the word byte by byte, lowest byte first, so host byte order and alignment play no
// part: bytes 34 12 00 00 give 0x1234. The caller must keep offset + 3 inside the result area.
std::uint32_t wordAt(const DriverIoBlock& block, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{block.resultData()[offset + i]} << (8 * i);
  return value;
}

// The inverse of wordAt, on the command area: 2000 (0x7D0) is stored as D0 07 00 00.
void putCommandWord(DriverIoBlock& block, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) block.command()[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A driver's name text: the bytes up to the first NUL, never past the field.
std::string nameText(const DriverIoBlock& block) {
  const auto bytes = block.resultData().first(qyrkernel::kInfoNameBytes);
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return std::string(bytes.begin(), end);
}

// Gives a transport block back on every path.
class HeldBlock {
 public:
  // A null transport gives a null block, so callers need only one test, on get(), for both a
  // missing transport and a block that could not be had.
  explicit HeldBlock(CTransport* transport) : transport_(transport), block_(transport ? transport->acquireBlock() : nullptr) {}
  ~HeldBlock() {
    if (block_ != nullptr) transport_->releaseBlock(block_);
  }
  // Two holders of one block would release it twice, hence no copies.
  HeldBlock(const HeldBlock&) = delete;
  HeldBlock& operator=(const HeldBlock&) = delete;
  DriverIoBlock* get() const { return block_; }

 private:
  CTransport* transport_;
  DriverIoBlock* block_;
};

}  // namespace

std::uint32_t transportToBridgeCode(std::uint32_t transportCode) { return kTransportBridgeCodes(transportCode); }

// The product is formed in 64 bits, because a 32-bit one would wrap to a short time-out. 4294967
// seconds still fit as 4294967000 ms; from 4294968 seconds on the answer is 4294967295.
std::uint32_t secondsToBlockMilliseconds(std::uint32_t seconds) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{seconds} * 1000, std::numeric_limits<std::uint32_t>::max()));
}

// ---- CNativeBridge ---------------------------------------------------------------

CNativeBridge::CNativeBridge(CDeviceDescriptor* descriptor) : CBridgePopulator(descriptor) {}

CNativeBridge::~CNativeBridge() = default;

// The lookup's own code is dropped: an absent parent and one of another kind both come out as an
// empty pointer, which is all the callers test.
std::shared_ptr<CNativeBridge> CNativeBridge::nativeParent() const {
  std::uint32_t code = 0;
  return std::dynamic_pointer_cast<CNativeBridge>(getParentDevice(code));
}

std::uint32_t CNativeBridge::validateBlock(const DriverIoBlock& block) {
  return block.getSize() == io_block::kBlockBytes && block.getVersion() == io_block::kBlockVersion ? BRIDGE_OK
                                                                                                      : BRIDGE_BLOCK_SIZE;
}

std::uint32_t CNativeBridge::submitBlock(DriverIoBlock& block) {
  CTransport* own = transport();
  if (own == nullptr) {
    // The shared pointer keeps the parent alive while it runs the block. The parent applies the
    // same rule in turn, so a block may climb several levels before it meets a transport.
    const std::shared_ptr<CNativeBridge> parent = nativeParent();
    return parent ? parent->submitBlock(block) : BRIDGE_FATAL;
  }
  HeldBlock held(own);
  if (held.get() == nullptr) return BRIDGE_FATAL;
  DriverIoBlock& carrier = *held.get();
  // The whole block is copied onto the transport's one and back again, so the caller may keep its
  // block on the stack and still find the driver status and result data there afterwards.
  carrier = block;
  const std::uint32_t result = own->submit(carrier);
  block = carrier;
  return transportToBridgeCode(result);
}

// ---- CNativeHba ------------------------------------------------------------------

CNativeHba::CNativeHba(CDeviceDescriptor* descriptor) : CNativeBridge(descriptor) {
  // Without a descriptor the transport is still created, with an empty path, so transport() is set
  // from construction on.
  setTransport(std::make_unique<COSQyrKernelTransport>(descriptor != nullptr ? descriptor->devicePath : std::string()));
}

CNativeHba::~CNativeHba() {
  // The channels (and their targets) go before the transport they use.
  deleteChildren();
}

// The clear comes first, since it would wipe the fields set after it. The driver handle is 0
// because these functions address the adapter itself; a channel number or channel handle travels
// in the sub-function, which runFunction fills in.
void CNativeHba::buildHbaBlock(DriverIoBlock& block, std::uint32_t function) {
  block.clear();
  block.setSize(io_block::kBlockBytes);
  block.setVersion(io_block::kBlockVersion);
  block.setRequestKind(io_block::kAdapterFunction);
  block.setDriverHandle(0);
  block.setFunction(function);
  block.setDirection(io_block::kDirectionNone);
  block.setTimeoutMs(secondsToBlockMilliseconds(getTimeout()));
}

// The meaning of `parameter` depends on the function: the channel number for opening, the channel
// handle for closing, and 0 for the others.
std::uint32_t CNativeHba::runFunction(std::uint32_t function, std::uint32_t parameter, DriverIoBlock& answer) {
  HeldBlock held(transport());
  if (held.get() == nullptr) return TRANSPORT_NOT_OPEN;
  DriverIoBlock& block = *held.get();
  buildHbaBlock(block, function);
  block.setSubFunction(parameter);
  const std::uint32_t result = transport()->submit(block);
  // Copied out before returning, because the held block goes back to the transport when this scope
  // ends. The copy is made after a failed submit too, so the result must be checked before the
  // answer is read.
  answer = block;
  return result;
}

// Two layers can fail separately: the exchange with the driver, and the driver's own verdict in
// the status field. channelCount is written only when both succeeded.
std::uint32_t CNativeHba::queryHba(std::uint32_t& channelCount) {
  DriverIoBlock answer;
  const std::uint32_t code = transportToBridgeCode(runFunction(qyrkernel::kAdapterQuery, 0, answer));
  if (code != BRIDGE_OK) return code;
  if (answer.getDriverStatus() != 0) return BRIDGE_FATAL;
  channelCount = wordAt(answer, 0);
  return BRIDGE_OK;
}

std::uint32_t CNativeHba::openChannel(std::uint32_t& handle, std::uint32_t channelNumber) {
  DriverIoBlock answer;
  const std::uint32_t code = transportToBridgeCode(runFunction(qyrkernel::kAdapterOpenChannel, channelNumber, answer));
  if (code != BRIDGE_OK) return code;
  // A channel number the driver does not know is the caller's mistake and gets a code of its own;
  // any other refusal is fatal.
  if (answer.getDriverStatus() == qyrkernel::kStatusBadChannelNumber) return BRIDGE_INVALID_PARAMETER;
  if (answer.getDriverStatus() != 0) return BRIDGE_FATAL;
  handle = wordAt(answer, 0);
  return BRIDGE_OK;
}

std::uint32_t CNativeHba::closeChannel(std::uint32_t handle) {
  DriverIoBlock answer;
  const std::uint32_t code = transportToBridgeCode(runFunction(qyrkernel::kAdapterCloseChannel, handle, answer));
  if (code != BRIDGE_OK) return code;
  // The driver no longer knows the handle, so the two sides disagree about what is open. This is
  // reported apart from other refusals.
  if (answer.getDriverStatus() == qyrkernel::kStatusBadChannelHandle) return BRIDGE_BROKEN_STATE;
  if (answer.getDriverStatus() != 0) return BRIDGE_FATAL;
  return BRIDGE_OK;
}

std::uint32_t CNativeHba::getHbaName(std::string& out) {
  DriverIoBlock answer;
  const std::uint32_t code = transportToBridgeCode(runFunction(qyrkernel::kAdapterName, 0, answer));
  if (code == BRIDGE_OK && answer.getDriverStatus() == 0) out = nameText(answer);
  return code;
}

std::uint32_t CNativeHba::getName(std::string& out) { return getHbaName(out); }

// Any failure, in the transport or in the driver, answers 1 instead of an error.
std::int32_t CNativeHba::getBridgeApi() {
  DriverIoBlock answer;
  if (runFunction(qyrkernel::kAdapterBridgeApi, 0, answer) != TRANSPORT_OK || answer.getDriverStatus() != 0) return 1;
  return static_cast<std::int32_t>(wordAt(answer, 0));
}

// A failed query leaves driverPriority_ alone, so the caller gets the last value known.
std::uint32_t CNativeHba::getDriverPriority() {
  DriverIoBlock answer;
  if (runFunction(qyrkernel::kAdapterPriority, 0, answer) == TRANSPORT_OK && answer.getDriverStatus() == 0)
    driverPriority_ = wordAt(answer, 0);
  return driverPriority_;
}

// Reads everything from one exchange, with the name at the start of the result area and the
// numbers at fixed offsets. The four modes are consecutive words, 4 bytes apart. The outputs are
// touched only after success, so a false answer leaves them as they were.
bool CNativeHba::getInfo(std::string& name, std::int32_t& bridgeApi, std::uint32_t& transferKind,
                         ChannelModeRecord& modes) {
  DriverIoBlock block;
  buildHbaBlock(block, qyrkernel::kAdapterInfo);
  if (submitBlock(block) != BRIDGE_OK || block.getDriverStatus() != 0) return false;
  name = nameText(block);
  bridgeApi = static_cast<std::int32_t>(wordAt(block, qyrkernel::kInfoBridgeApiOffset));
  transferKind = wordAt(block, qyrkernel::kInfoTransferKindOffset);
  modes.pioMode = wordAt(block, qyrkernel::kInfoModesOffset);
  modes.mwdmaMode = wordAt(block, qyrkernel::kInfoModesOffset + 4);
  modes.udmaMode = wordAt(block, qyrkernel::kInfoModesOffset + 8);
  modes.sataSpeed = wordAt(block, qyrkernel::kInfoModesOffset + 12);
  return true;
}

// ---- CNativeChannel --------------------------------------------------------------

CNativeChannel::CNativeChannel(CDeviceDescriptor* descriptor) : CNativeBridge(descriptor) {
  std::uint32_t code = 0;
  std::shared_ptr<CDevice> parent = getParentDevice(code);
  // Leaving here gives a channel with no adapter and no records: channelTransport answers null,
  // runFunction answers TRANSPORT_NOT_OPEN, and the destructor has zero records to wait for.
  if (!parent || parent->transport() == nullptr) return;
  adapter_ = parent;
  // The channel's command records: one per queued command it can hold.
  const std::int32_t depth = descriptor != nullptr && descriptor->queueDepth > 0 ? descriptor->queueDepth : 1;
  // A descriptor queue depth of 32 asks for 32 records; a missing descriptor, zero or a negative
  // depth asks for one.
  std::vector<DriverIoBlock*> blocks;
  parent->transport()->addContexts(blocks, static_cast<std::uint32_t>(depth));
  for (DriverIoBlock* block : blocks) records_.put(block);
  // Counted from the blocks received, not from the depth asked for. The destructor waits for
  // exactly this many, and a higher number would never be reached.
  recordCount_ = blocks.size();
}

CNativeChannel::~CNativeChannel() {
  // Queued commands still hold records: their completions run first.
  records_.waitFull(recordCount_);
  // Inside a destructor this call reaches CNativeChannel's own close, even for a SCSI or ATA
  // channel, as the derived part is already gone.
  if (channelHandle_ != 0) close();
  records_.clear();
}

// The lock on the adapter ends with this call, so the pointer is good only as long as something
// else keeps the adapter alive.
CTransport* CNativeChannel::channelTransport() const {
  const std::shared_ptr<CDevice> adapter = adapter_.lock();
  return adapter ? adapter->transport() : nullptr;
}

// Null stands for both a passed deadline and a stop request; the caller cannot tell them apart
// from the answer.
DriverIoBlock* CNativeChannel::takeRecord(std::uint64_t deadline, const WaitQueueStop& stop) {
  const std::optional<DriverIoBlock*> record = records_.take(deadline, stop);
  return record ? *record : nullptr;
}

// Null is ignored, so the result of takeRecord can be handed back without a test.
void CNativeChannel::giveRecord(DriverIoBlock* record) {
  if (record != nullptr) records_.put(record);
}

// Leaves function, sub-function and option to the caller, who must set them after this call
// because it clears the block first.
void CNativeChannel::buildOwnBlock(DriverIoBlock& block, std::uint32_t timeoutMs) const {
  block.clear();
  block.setSize(io_block::kBlockBytes);
  block.setVersion(io_block::kBlockVersion);
  block.setRequestKind(io_block::kChannelFunction);
  block.setDriverHandle(channelHandle_);
  block.setTimeoutMs(timeoutMs);
}

// The function number goes into the sub-function, under the common group. `option` names the
// object, either the channel handle or, for closeDevice, a device handle; `commandWord` carries
// the address for openDevice and is 0 otherwise.
std::uint32_t CNativeChannel::runFunction(std::uint32_t function, std::uint32_t option, std::uint32_t commandWord,
                                          DriverIoBlock& answer) {
  // The adapter is kept for the call.
  const std::shared_ptr<CDevice> adapter = adapter_.lock();
  CTransport* transport = adapter ? adapter->transport() : nullptr;
  // Declared after the adapter pointer and therefore destroyed before it: the block is given back
  // while the adapter, and with it the transport, is still held.
  HeldBlock held(transport);
  if (held.get() == nullptr) return TRANSPORT_NOT_OPEN;
  DriverIoBlock& block = *held.get();
  block.clear();
  block.setSize(io_block::kBlockBytes);
  block.setVersion(io_block::kBlockVersion);
  block.setRequestKind(io_block::kChannelFunction);
  block.setDriverHandle(channelHandle_);
  block.setFunction(qyrkernel::kChannelGroupCommon);
  block.setSubFunction(function);
  block.setOption(option);
  putCommandWord(block, 0, commandWord);
  block.setDirection(io_block::kDirectionNone);
  block.setTimeoutMs(secondsToBlockMilliseconds(getTimeout()));
  const std::uint32_t result = transport->submit(block);
  answer = block;
  return result;
}

// Answers 3 when already open, 5 without a parent and 1 when the adapter refuses. The mode is
// ignored.
std::uint32_t CNativeChannel::open(std::uint32_t) {
  if (channelHandle_ != 0) return 3;
  std::uint32_t code = 0;
  const std::shared_ptr<CDevice> parent = getParentDevice(code);
  if (!parent) return 5;
  auto* hba = dynamic_cast<CNativeHba*>(parent.get());
  // Under a parent that is not a native adapter there is no handle to ask for. Opening succeeds,
  // but the handle stays 0, so a later close answers 4.
  if (hba == nullptr) return 0;
  std::uint32_t handle = 0;
  if (hba->openChannel(handle, pathId()) != BRIDGE_OK) {
    channelHandle_ = 0;
    return 1;
  }
  channelHandle_ = handle;
  return 0;
}

std::uint32_t CNativeChannel::close() {
  if (channelHandle_ == 0) return 4;
  std::uint32_t code = 0;
  const std::shared_ptr<CDevice> parent = getParentDevice(code);
  auto* hba = dynamic_cast<CNativeHba*>(parent.get());
  // The handle is forgotten before the driver is asked. A close that fails with 10 is thus not
  // repeated: the next one answers 4, and the destructor skips it.
  const std::uint32_t handle = std::exchange(channelHandle_, 0);
  if (hba != nullptr) return hba->closeChannel(handle) == BRIDGE_OK ? 0 : 10;
  // Reached without a native adapter: nothing to tell the driver when the parent is of another
  // kind, 5 when it is gone.
  return parent ? 0 : 5;
}

// Every transport failure becomes BRIDGE_FATAL here, as in getQueueDepth and openDevice, while
// closeDevice keeps the translated transport code.
std::uint32_t CNativeChannel::queryChannel(std::uint32_t& targetCount) {
  DriverIoBlock answer;
  if (runFunction(qyrkernel::kChannelQuery, channelHandle_, 0, answer) != TRANSPORT_OK) return BRIDGE_FATAL;
  if (answer.getDriverStatus() == qyrkernel::kStatusBadChannelHandle) return BRIDGE_BROKEN_STATE;
  if (answer.getDriverStatus() != 0) return BRIDGE_FATAL;
  targetCount = wordAt(answer, 0);
  return BRIDGE_OK;
}

std::uint32_t CNativeChannel::getQueueDepth(std::int32_t& depth) {
  DriverIoBlock answer;
  if (runFunction(qyrkernel::kChannelQueueDepth, channelHandle_, 0, answer) != TRANSPORT_OK) return BRIDGE_FATAL;
  if (answer.getDriverStatus() == qyrkernel::kStatusBadChannelHandle) return BRIDGE_BROKEN_STATE;
  if (answer.getDriverStatus() != 0) return BRIDGE_FATAL;
  depth = static_cast<std::int32_t>(wordAt(answer, 0));
  return BRIDGE_OK;
}

std::uint32_t CNativeChannel::openDevice(std::uint32_t& handle, std::uint32_t address, std::uint32_t* flags) {
  DriverIoBlock answer;
  if (runFunction(qyrkernel::kChannelOpenDevice, channelHandle_, address, answer) != TRANSPORT_OK) return BRIDGE_FATAL;
  if (answer.getDriverStatus() == qyrkernel::kStatusNoDevice) return BRIDGE_INVALID_PARAMETER;
  if (answer.getDriverStatus() != 0) return BRIDGE_FATAL;
  handle = wordAt(answer, 0);
  // The driver answers with two words, the device handle at 0 and the flags at 4. Callers with no
  // interest in the flags pass null.
  if (flags != nullptr) *flags = wordAt(answer, 4);
  return BRIDGE_OK;
}

std::uint32_t CNativeChannel::closeDevice(std::uint32_t handle) {
  DriverIoBlock answer;
  const std::uint32_t code = transportToBridgeCode(runFunction(qyrkernel::kChannelCloseDevice, handle, 0, answer));
  if (code != BRIDGE_OK) return code;
  if (answer.getDriverStatus() == qyrkernel::kStatusBadDeviceHandle) return BRIDGE_BROKEN_STATE;
  if (answer.getDriverStatus() != 0) return BRIDGE_FATAL;
  return BRIDGE_OK;
}

// ---- CScsiNativeChannel ----------------------------------------------------------

CScsiNativeChannel::CScsiNativeChannel(CDeviceDescriptor* descriptor) : CNativeChannel(descriptor) {
  bridgeApi_ = BRIDGE_API_SCSI_NATIVE_CHANNEL;
}

CScsiNativeChannel::~CScsiNativeChannel() = default;

// Reports twice: `code` gets the bridge code, and the return value is the raw driver status once
// the submit has worked. A time-out in the record wins over the channel's own, so 30 there gives
// 30000 ms.
std::uint32_t CScsiNativeChannel::reset(std::uint32_t& code, std::uint32_t kind, const ScsiCommandRecord& record) {
  DriverIoBlock block;
  buildOwnBlock(block, secondsToBlockMilliseconds(record.timeoutSeconds != 0 ? record.timeoutSeconds : getTimeout()));
  // Overrides the channel handle that buildOwnBlock stored. This group takes the handle in the
  // sub-function and the reset kind, 0 for soft and 1 for hard, in the option.
  block.setDriverHandle(0);
  block.setFunction(qyrkernel::kChannelGroupScsiReset);
  block.setSubFunction(channelHandle_);
  block.setOption(kind);
  code = submitBlock(block);
  if (code != BRIDGE_OK) return code;
  const std::uint32_t status = block.getDriverStatus();
  if (status != 0) code = status == qyrkernel::kStatusBadChannelHandle ? BRIDGE_BROKEN_STATE : BRIDGE_FATAL;
  return status;
}

// The reset times are not passed on: the SCSI reset block carries only the kind and the time-out.
std::uint32_t CScsiNativeChannel::softReset(std::uint32_t& code, const ResetTimes&, const ScsiCommandRecord& record) {
  return reset(code, 0, record);
}

std::uint32_t CScsiNativeChannel::hardReset(std::uint32_t& code, const ResetTimes&, const ScsiCommandRecord& record) {
  return reset(code, 1, record);
}

std::uint32_t CScsiNativeChannel::softResetDefault(std::uint32_t& code, const ScsiCommandRecord& record) {
  return softReset(code, kDefaultSoftResetTimes, record);
}

std::uint32_t CScsiNativeChannel::hardResetDefault(std::uint32_t& code, const ScsiCommandRecord& record) {
  return hardReset(code, kDefaultHardResetTimes, record);
}

// ---- CAtaNativeChannel -----------------------------------------------------------

CAtaNativeChannel::CAtaNativeChannel(CDeviceDescriptor* descriptor) : CNativeChannel(descriptor) {
  bridgeApi_ = BRIDGE_API_ATA_NATIVE_CHANNEL;
}

CAtaNativeChannel::~CAtaNativeChannel() = default;

// Whenever the driver status is not 0, `code` is not BRIDGE_OK either, so callers may test `code`
// alone before reading the result words.
std::uint32_t CAtaNativeChannel::runAtaFunction(std::uint32_t function, std::uint32_t option, std::uint32_t timeoutMs,
                                                DriverIoBlock& block, std::uint32_t& code) {
  buildOwnBlock(block, timeoutMs);
  block.setFunction(qyrkernel::kChannelGroupAta);
  block.setSubFunction(function);
  block.setOption(option);
  code = submitBlock(block);
  if (code != BRIDGE_OK) return code;
  const std::uint32_t status = block.getDriverStatus();
  if (status != 0) code = status == qyrkernel::kStatusBadChannelHandle ? BRIDGE_BROKEN_STATE : BRIDGE_FATAL;
  return status;
}

// Builds its block itself instead of using runAtaFunction, because the two polling times must be
// in the command area before the submit. With the default hard reset times the option is 25, word
// 0 is 2000 and word 4 is 1.
std::uint32_t CAtaNativeChannel::reset(std::uint32_t& code, std::uint32_t function, const ResetTimes& times,
                                       AtaCommandRecord& record) {
  DriverIoBlock block;
  buildOwnBlock(block, secondsToBlockMilliseconds(record.timeoutSeconds != 0 ? record.timeoutSeconds : getTimeout()));
  block.setFunction(qyrkernel::kChannelGroupAta);
  block.setSubFunction(function);
  block.setOption(times.assertTime);
  putCommandWord(block, 0, times.pollDelay);
  putCommandWord(block, 4, times.pollInterval);
  code = submitBlock(block);
  if (code != BRIDGE_OK) return code;
  const std::uint32_t status = block.getDriverStatus();
  if (status != 0) {
    code = status == qyrkernel::kStatusBadChannelHandle ? BRIDGE_BROKEN_STATE : BRIDGE_FATAL;
    return status;
  }
  // Copied only after a reset the driver accepted, and only when the record has room for the
  // registers; after a failure the record keeps its old ones.
  if (record.hasReturnedTaskFile())
    std::copy_n(block.resultData().begin(), ATA_TASK_FILE_BYTES, record.returnedTaskFile.begin());
  return 0;
}

std::uint32_t CAtaNativeChannel::softReset(std::uint32_t& code, const ResetTimes& times, AtaCommandRecord& record) {
  return reset(code, qyrkernel::kAtaChannelSoftReset, times, record);
}

std::uint32_t CAtaNativeChannel::hardReset(std::uint32_t& code, const ResetTimes& times, AtaCommandRecord& record) {
  return reset(code, qyrkernel::kAtaChannelHardReset, times, record);
}

std::uint32_t CAtaNativeChannel::softResetDefault(std::uint32_t& code, AtaCommandRecord& record) {
  return softReset(code, kDefaultSoftResetTimes, record);
}

std::uint32_t CAtaNativeChannel::hardResetDefault(std::uint32_t& code, AtaCommandRecord& record) {
  return hardReset(code, kDefaultHardResetTimes, record);
}

std::uint32_t CAtaNativeChannel::getUdmaSetting(std::uint32_t& code) {
  DriverIoBlock block;
  runAtaFunction(qyrkernel::kAtaChannelUdmaSetting, qyrkernel::kModeUdma, secondsToBlockMilliseconds(getTimeout()),
                 block, code);
  if (code != BRIDGE_OK) return 8;
  return wordAt(block, 0);
}

// A time-out of 0 means 15 seconds, and it applies to each of the three queries separately, not to
// their sum.
std::uint32_t CAtaNativeChannel::getChannelTransferModes(ChannelModeRecord& modes, std::uint32_t timeout) {
  modes = ChannelModeRecord{0, 3, 7, 0};
  const std::uint32_t timeoutMs = secondsToBlockMilliseconds(timeout != 0 ? timeout : 15);
  std::uint32_t bridge = BRIDGE_OK;
  // Ordered like the mode kinds and indexed by kind - 1, so the kinds must stay consecutive from
  // 1, with PIO first.
  std::uint32_t* words[] = {&modes.pioMode, &modes.mwdmaMode, &modes.udmaMode};
  for (std::uint32_t kind = qyrkernel::kModePio; kind <= qyrkernel::kModeUdma; ++kind) {
    DriverIoBlock block;
    runAtaFunction(qyrkernel::kAtaChannelHighestMode, kind, timeoutMs, block, bridge);
    // Modes already read stay. If the multiword DMA query fails, the PIO mode is the driver's
    // answer while the other two keep their starting values 3 and 7.
    if (bridge != BRIDGE_OK) break;
    *words[kind - 1] = wordAt(block, 0);
  }
  return kChannelModeAnswers(bridge);
}

// ---- CChannel --------------------------------------------------------------------

CChannel::CChannel(CDeviceDescriptor* descriptor) : CBridgePopulator(descriptor) {}

CChannel::~CChannel() { deleteChildren(); }

// Does not clear the block and does not store the channel handle; each caller clears beforehand
// and sets the option itself.
void CChannel::buildChannelBlock(DriverIoBlock& block, std::uint32_t function) {
  block.setSize(io_block::kBlockBytes);
  block.setVersion(io_block::kBlockVersion);
  block.setRequestKind(io_block::kChannelFunction);
  block.setFunction(0);
  block.setSubFunction(function);
  block.setTimeoutMs(secondsToBlockMilliseconds(getTimeout()));
}

std::uint32_t CChannel::getChannelHandle() { return channelHandle_; }

std::uint32_t CChannel::validateBlock(const DriverIoBlock& block) {
  return block.getSize() == io_block::kBlockBytes && block.getVersion() == io_block::kBlockVersion ? 0 : 1;
}

std::uint32_t CChannel::submitChannelBlock(DriverIoBlock& block) { return validateBlock(block); }

// A non-zero submit result is passed on as it is. After that driver status 24 becomes 11 and any
// other becomes 18, and targetCount is written only on success.
std::uint32_t CChannel::queryChannel(std::uint32_t& targetCount) {
  DriverIoBlock block;
  block.clear();
  buildChannelBlock(block, 0);
  block.setOption(channelHandle_);
  if (const std::uint32_t result = submitChannelBlock(block); result != 0) return result;
  if (block.getDriverStatus() == 24) return 11;
  if (block.getDriverStatus() != 0) return 18;
  targetCount = wordAt(block, 0);
  return 0;
}

// The value goes out in command word 0 and the driver's answer comes back in result word 0. Driver
// status 26 becomes 3, any other non-zero status 18.
std::uint32_t CChannel::setChannelValue(std::uint32_t& out, std::uint32_t value) {
  DriverIoBlock block;
  block.clear();
  buildChannelBlock(block, 1);
  putCommandWord(block, 0, value);
  block.setOption(channelHandle_);
  if (const std::uint32_t result = submitChannelBlock(block); result != 0) return result;
  if (block.getDriverStatus() == 26) return 3;
  if (block.getDriverStatus() != 0) return 18;
  out = wordAt(block, 0);
  return 0;
}

std::uint32_t CChannel::channelFunction2(std::uint32_t value) {
  DriverIoBlock block;
  block.clear();
  buildChannelBlock(block, 2);
  // Here the option carries the caller's value, where the two functions above put the channel
  // handle.
  block.setOption(value);
  if (const std::uint32_t result = submitChannelBlock(block); result != 0) return result;
  if (block.getDriverStatus() == 27) return 11;
  if (block.getDriverStatus() != 0) return 18;
  return 0;
}

}  // namespace QyrDIF
