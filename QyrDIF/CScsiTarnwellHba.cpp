/*
 * Reaches a Tarnwell adapter along two paths. Adapter and channel functions fill a driver block
 * and hand it up the chain of Tarnwell parents, then map the driver status and read a result word.
 * The operating system's adapter class opens the driver itself and talks in small packets:
 * executeScsi checks a request and wraps its CDB, exchange lets one caller through at a time, and
 * runExchange moves the command, status and continuation packets. Open must come first on the
 * packet path, since it supplies both the handle and the named lock.
 */
#include "QyrDIF/CScsiTarnwellHba.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "QyrDIF/COSDiskUtility.h"
#include "QyrDIF/CScsi.h"
#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/CNativeBridge.h"

namespace QyrDIF {

namespace {

// A command packet is a 4-byte header and 28 bytes of command data; a status packet is a 5-byte
// header and 27 bytes of answer. Both fill 32 bytes, so these three constants must change
// together.
constexpr std::size_t kPacket = 32;
constexpr std::size_t kInline = 28;
constexpr std::size_t kStatusData = 27;

// Rounds up to whole packets: 1 and 32 give 32, 33 gives 64, and 0 stays 0.
std::size_t roundUp32(std::size_t n) { return (n + 31) / 32 * 32; }

}  // namespace

// ---- CScsiTarnwellBridge ---------------------------------------------------------

CScsiTarnwellBridge::CScsiTarnwellBridge(CDeviceDescriptor* descriptor) : CBridgePopulator(descriptor) {}

CScsiTarnwellBridge::~CScsiTarnwellBridge() = default;

std::shared_ptr<CScsiTarnwellBridge> CScsiTarnwellBridge::tarnwellParent() const {
  std::uint32_t code = 0;
  return std::dynamic_pointer_cast<CScsiTarnwellBridge>(getParentDevice(code));
}

std::uint32_t CScsiTarnwellBridge::getName(std::string& out) {
  out = "Tarnwell";
  return BRIDGE_OK;
}

// Computed anew for each block, so a changed time-out applies from the next block on.
std::uint32_t CScsiTarnwellBridge::timeoutMs() const { return secondsToBlockMilliseconds(getTimeout()); }

void CScsiTarnwellBridge::buildAdapterBlock(DriverIoBlock& block, std::uint32_t function) {
  block.setSize(io_block::kBlockBytes);
  block.setVersion(io_block::kBlockVersion);
  block.setRequestKind(io_block::kAdapterFunction);
  block.setDriverHandle(0);
  block.setFunction(function);
  block.setTimeoutMs(timeoutMs());
}

// The function number travels in the sub-function field here, with the function field fixed at 0;
// adapter blocks carry it in the function field instead.
void CScsiTarnwellBridge::buildChannelBlock(DriverIoBlock& block, std::uint32_t function) {
  block.setSize(io_block::kBlockBytes);
  block.setVersion(io_block::kBlockVersion);
  block.setRequestKind(io_block::kChannelFunction);
  block.setFunction(0);
  block.setSubFunction(function);
  block.setTimeoutMs(timeoutMs());
}

std::uint32_t CScsiTarnwellBridge::submitBlock(DriverIoBlock& block) {
  // The shared pointer keeps the parent alive for the whole call. Each bridge using this version
  // passes the block one level up, and the chain ends with BRIDGE_FATAL where no Tarnwell bridge
  // is above.
  const std::shared_ptr<CScsiTarnwellBridge> parent = tarnwellParent();
  return parent ? parent->submitBlock(block) : BRIDGE_FATAL;
}

// ---- CScsiTarnwellHba --------------------------------------------------------------

namespace {

// A block function's answer: the submit's code, or the driver status mapped.
std::uint32_t blockAnswer(std::uint32_t submitted, const DriverIoBlock& block, std::uint32_t knownStatus,
                          std::uint32_t knownCode) {
  // The driver status is read only after a successful submit. Each caller names one status that
  // has its own code: closeChannel names 24, so 24 gives BRIDGE_BROKEN_STATE while 23 gives
  // BRIDGE_FATAL.
  if (submitted != BRIDGE_OK) return submitted;
  const std::uint32_t status = block.getDriverStatus();
  if (status == 0) return BRIDGE_OK;
  return status == knownStatus ? knownCode : BRIDGE_FATAL;
}

std::uint32_t resultWord(const DriverIoBlock& block) {
  const auto data = block.resultData();
  // The word is stored low byte first, so 34 12 00 00 in hex reads as 0x1234. Each byte is widened
  // before its shift so that the top one does not run into a sign bit.
  return std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 | std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 24;
}

}  // namespace

CScsiTarnwellHba::CScsiTarnwellHba(CDeviceDescriptor* descriptor) : CScsiTarnwellBridge(descriptor) {
  bridgeApi_ = BRIDGE_API_SCSI_TARNWELL_HBA;
}

CScsiTarnwellHba::~CScsiTarnwellHba() = default;

std::uint32_t CScsiTarnwellHba::getAdapterName(std::string& out) {
  DriverIoBlock block{};
  buildAdapterBlock(block, 0);
  const std::uint32_t answer = submitBlock(block);
  const auto name = block.resultData().first(20);
  // The name ends at the first zero byte or after 20 bytes, so a name that fills the field needs
  // no terminator.
  out.assign(name.begin(), std::find(name.begin(), name.end(), std::uint8_t{0}));
  return answer;
}

std::uint32_t CScsiTarnwellHba::queryAdapter(std::uint32_t& out) {
  DriverIoBlock block{};
  buildAdapterBlock(block, 0);
  // Status 0 has already returned success inside blockAnswer, so the pair 0, 0 names no special
  // status and each nonzero one is fatal.
  const std::uint32_t answer = blockAnswer(submitBlock(block), block, 0, 0);
  if (answer == BRIDGE_OK) out = resultWord(block);
  return answer;
}

std::uint32_t CScsiTarnwellHba::openChannel(std::uint32_t& handle, std::uint32_t channel) {
  DriverIoBlock block{};
  buildAdapterBlock(block, 1);
  block.setSubFunction(channel);
  // The caller's handle is written only on success and otherwise keeps its value.
  const std::uint32_t answer = blockAnswer(submitBlock(block), block, 23, BRIDGE_INVALID_PARAMETER);
  if (answer == BRIDGE_OK) handle = resultWord(block);
  return answer;
}

std::uint32_t CScsiTarnwellHba::closeChannel(std::uint32_t handle) {
  DriverIoBlock block{};
  buildAdapterBlock(block, 2);
  block.setSubFunction(handle);
  return blockAnswer(submitBlock(block), block, 24, BRIDGE_BROKEN_STATE);
}

bool CScsiTarnwellHba::getInfo(std::string& name, std::int32_t& bridgeApi, std::uint32_t& transferKind,
                               ChannelModeRecord& modes) {
  // The base fills the interface kind and the modes; the name and transfer kind are then replaced,
  // even when the base reports failure.
  const bool filled = CBridge::getInfo(name, bridgeApi, transferKind, modes);
  name = "SCSI Tarnwell";
  transferKind = 0;
  return filled;
}

// ---- CScsiTarnwellChannel ----------------------------------------------------------

CScsiTarnwellChannel::CScsiTarnwellChannel(CDeviceDescriptor* descriptor) : CScsiTarnwellBridge(descriptor) {
  bridgeApi_ = BRIDGE_API_SCSI_TARNWELL_CHANNEL;
}

// With no handle held, close returns at once, so destroying an unopened channel sends nothing.
CScsiTarnwellChannel::~CScsiTarnwellChannel() { close(); }

std::uint32_t CScsiTarnwellChannel::queryChannel(std::uint32_t& out) {
  DriverIoBlock block{};
  buildChannelBlock(block, 0);
  const std::uint32_t answer = blockAnswer(submitBlock(block), block, 24, BRIDGE_BROKEN_STATE);
  if (answer == BRIDGE_OK) out = resultWord(block);
  return answer;
}

std::uint32_t CScsiTarnwellChannel::setChannelValue(std::uint32_t& out, std::uint32_t value) {
  DriverIoBlock block{};
  buildChannelBlock(block, 1);
  block.setOption(value);
  const std::uint32_t answer = blockAnswer(submitBlock(block), block, 26, BRIDGE_INVALID_PARAMETER);
  if (answer == BRIDGE_OK) out = resultWord(block);
  return answer;
}

std::uint32_t CScsiTarnwellChannel::channelFunction2(std::uint32_t value) {
  DriverIoBlock block{};
  buildChannelBlock(block, 2);
  block.setOption(value);
  return blockAnswer(submitBlock(block), block, 27, BRIDGE_BROKEN_STATE);
}

std::uint32_t CScsiTarnwellChannel::open(std::uint32_t) {
  if (handle_ != 0) return 3;
  std::uint32_t code = 0;
  const std::shared_ptr<CDevice> parent = getParentDevice(code);
  // The parent must be the adapter class itself; another Tarnwell bridge, such as a channel,
  // answers 5 just as a missing parent does.
  return std::dynamic_pointer_cast<CScsiTarnwellHba>(parent) ? 0 : 5;
}

std::uint32_t CScsiTarnwellChannel::close() {
  if (handle_ == 0) return 4;
  std::uint32_t code = 0;
  const auto adapter = std::dynamic_pointer_cast<CScsiTarnwellHba>(getParentDevice(code));
  // A vanished adapter counts as a failed close. The handle is dropped either way, so the caller
  // gets 10 once and 4 on later calls.
  const std::uint32_t closed = adapter ? adapter->closeChannel(handle_) : BRIDGE_FATAL;
  handle_ = 0;
  return closed == BRIDGE_OK ? 0 : 10;
}

}  // namespace QyrDIF

using namespace QyrDIF;

// ---- COSScsiTarnwellHba ------------------------------------------------------------

COSScsiTarnwellHba::COSScsiTarnwellHba(CDeviceDescriptor* descriptor) : CScsiTarnwellHba(descriptor) {}

COSScsiTarnwellHba::~COSScsiTarnwellHba() { close(); }

std::uint32_t COSScsiTarnwellHba::setDevicePath(const std::string& name) {
  if (name.empty()) return BRIDGE_FATAL;
  // The escaped text is the Windows device prefix, so a name of abc becomes \\.\abc.
  devicePath_ = "\\\\.\\" + name;
  return open(0) == 0 ? BRIDGE_OK : BRIDGE_FATAL;
}

std::uint32_t COSScsiTarnwellHba::open(std::uint32_t mode) {
  if (devicePath_.empty() && descriptor() != nullptr) devicePath_ = descriptor()->devicePath;
  if (devicePath_.empty()) return 2;
  // A repeated open keeps the handle and the lock it has and only renews the partition check
  // below.
  if (!handle_) {
    platform::OpenedTarnwell opened = platform::openTarnwellDriver(devicePath_, mode == 1);
    if (!opened.handle) return opened.error == EACCES || opened.error == EPERM ? 7 : 1;
    handle_ = std::move(opened.handle);
    // One lock of this open, taken by every exchange.
    namedLock_ = std::make_unique<platform::NamedLock>(kLockName);
    // Set together with the lock and cleared with it in close, because exchange uses the lock
    // whenever this flag is set.
    serialise_ = true;
  }
  COSDiskUtility utility(*handle_);
  safeToWrite_ = !utility.hasPartitions();
  return 0;
}

std::uint32_t COSScsiTarnwellHba::close() {
  if (!handle_) return 4;
  handle_->cancel();
  handle_.reset();
  namedLock_.reset();
  serialise_ = false;
  return 0;
}

// The phase is the first byte of a 4-byte input word: 0 sends the command, 1 reads a status
// packet, 2 sends further command data and 3 reads further answer data. Callers take any nonzero
// return as failure.
std::uint32_t COSScsiTarnwellHba::call(std::uint32_t code, std::uint8_t phase, std::span<std::uint8_t> packet) {
  const std::array<std::uint8_t, 4> phaseWord{phase, 0, 0, 0};
  return handle_->control(code, phaseWord, packet);
}

std::uint32_t COSScsiTarnwellHba::exchange(std::uint32_t length, std::span<const std::uint8_t> commandData,
                                           std::span<std::uint8_t> response, std::uint8_t commandCode,
                                           std::uint32_t& outCount, std::uint8_t flags) {
  // runExchange reads length bytes of commandData without checking again, so a shorter span has to
  // be refused here.
  if (!handle_ || length > kMaxLength || commandData.size() < length) return EXCHANGE_CALL_FAILED;
  // Serialised: this object's threads, then every other holder of the named lock,
  // each wait bounded by the adapter's time-out.
  const std::chrono::milliseconds timeout{std::uint64_t{getTimeout()} * 1000};
  {
    std::unique_lock turn(turnMutex_);
    // Waiting on a flag instead of holding the mutex throughout allows a bounded wait. The two
    // waits add up: with a time-out of 10 seconds a caller may wait nearly 20 before its first
    // packet.
    if (!turnFree_.wait_for(turn, timeout, [this] { return !exchanging_; })) return EXCHANGE_CALL_FAILED;
    exchanging_ = true;
  }
  std::uint32_t result = EXCHANGE_CALL_FAILED;
  if (!serialise_ || (namedLock_ && namedLock_->lock(timeout))) {
    result = runExchange(length, commandData, response, commandCode, outCount, flags);
    if (serialise_) namedLock_->unlock();
  }
  {
    // Reached whether or not the named lock was obtained, so the turn is always given back and
    // runExchange can return early without cleaning up. The flag changes under the mutex so that a
    // waiter cannot miss it, and waking one is enough because only one can proceed.
    std::lock_guard turn(turnMutex_);
    exchanging_ = false;
  }
  turnFree_.notify_one();
  return result;
}

std::uint32_t COSScsiTarnwellHba::runExchange(std::uint32_t length, std::span<const std::uint8_t> commandData,
                                              std::span<std::uint8_t> response, std::uint8_t commandCode,
                                              std::uint32_t& outCount, std::uint8_t flags) {
  // Phase 0: the command packet.
  std::array<std::uint8_t, kPacket> packet{};
  packet[0] = commandCode;
  packet[1] = static_cast<std::uint8_t>(flags | 0x02);
  // The length goes high byte first: 300 is sent as 0x01, 0x2C. It is the full length, even when
  // only the first 28 bytes fit in this packet.
  packet[2] = static_cast<std::uint8_t>(length >> 8);
  packet[3] = static_cast<std::uint8_t>(length);
  std::copy_n(commandData.begin(), std::min<std::size_t>(length, kInline), packet.begin() + 4);
  if (call(platform::kTarnwellWritePacket, 0, packet) != 0) return EXCHANGE_CALL_FAILED;

  // Phase 1: the first status packet.
  std::array<std::uint8_t, kPacket> status{};
  if (call(platform::kTarnwellReadPacket, 1, status) != 0) return EXCHANGE_CALL_FAILED;
  // Byte 4 counts the whole first part of the answer and may exceed what the packet holds: 40
  // means 27 bytes here and 13 more to fetch in phase 3.
  const std::size_t first = status[4];
  outCount = static_cast<std::uint32_t>(first);
  // The copy is held to the smallest of the count, the packet's room and the caller's buffer.
  std::copy_n(status.begin() + 5, std::min({first, kStatusData, response.size()}), response.begin());
  const bool complete = (status[0] & 0x80) != 0;
  const std::uint8_t next = status[1];
  std::uint32_t result = EXCHANGE_OK;
  if (complete && first == 0 && (next & 0x80) != 0) result = EXCHANGE_NO_DATA;
  // This test must precede the return below: 0xA1 and 0xA2 have the complete bit set, so a refusal
  // would otherwise pass as a successful empty answer.
  if ((status[0] == 0xA1 || status[0] == 0xA2) && (next == 1 || next == 2) && first == 0) return EXCHANGE_REFUSED;
  if (result != EXCHANGE_OK || complete) return result;

  // Continuation phases until a status packet is complete.
  for (std::uint32_t phases = 1; (status[0] & 0x80) == 0; ++phases) {
    // Bounds the loop, so a driver that never sets the complete bit ends in a failed call.
    if (phases > kMaxPhases) return EXCHANGE_CALL_FAILED;
    // Byte 1 says what the driver wants next: 1 for more command data, 2 to have answer data
    // fetched. With another value the loop only reads the status again.
    const std::uint8_t wanted = status[1];
    if (wanted == 1) {
      // The driver wants the command data past the packet's 28 bytes.
      if (length <= kInline) return EXCHANGE_CALL_FAILED;
      // The rest is sent in whole packets padded with zeros: a length of 60 leaves 32 bytes and
      // sends 32, while 61 leaves 33 and sends 64.
      std::vector<std::uint8_t> more(roundUp32(length - kInline), 0);
      std::copy(commandData.begin() + kInline, commandData.begin() + length, more.begin());
      // A failure is only noted here; the status is still read, and the noted result is returned
      // once the driver reports completion.
      if (call(platform::kTarnwellWritePacket, 2, more) != 0) result = EXCHANGE_CALL_FAILED;
    } else if (wanted == 2) {
      // The driver has the answer's bytes past the first packet's 27.
      if (first <= kStatusData || first > response.size()) return EXCHANGE_CALL_FAILED;
      std::vector<std::uint8_t> area(roundUp32(first - kStatusData), 0x42);
      if (call(platform::kTarnwellReadPacket, 3, area) != 0) result = EXCHANGE_CALL_FAILED;
      // Only the bytes that were announced are kept: for a count of 40 the area is 32 bytes, of
      // which 13 go to offset 27 of the response.
      std::copy_n(area.begin(), first - kStatusData, response.begin() + kStatusData);
    }
    if (call(platform::kTarnwellReadPacket, 1, status) != 0) {
      outCount = static_cast<std::uint32_t>(first);
      return EXCHANGE_CALL_FAILED;
    }
    const std::size_t count = status[4];
    if (count > kStatusData) return EXCHANGE_CALL_FAILED;  // more than a packet holds
    // This packet's data follow the first part: with 40 bytes before and 5 now, they land at
    // offset 40 and outCount becomes 45. They are copied only if they fit entirely.
    if (result == EXCHANGE_OK && first + count <= response.size())
      std::copy_n(status.begin() + 5, count, response.begin() + static_cast<std::ptrdiff_t>(first));
    outCount = static_cast<std::uint32_t>(first + count);
  }
  return result;
}

std::uint32_t COSScsiTarnwellHba::executeScsi(ScsiRequest& request) {
  if (!handle_) return BRIDGE_NEVER_OPENED;
  ScsiCommandRecord& record = request.record;
  if (request.size != kScsiRequestSize) return BRIDGE_BLOCK_SIZE;
  // Lengths must nest, transfer within allocation within buffer, for data and for sense alike;
  // this keeps later use of them inside the caller's memory.
  if (record.transferLength > record.dataAllocation || record.dataAllocation > record.dataBuffer.size() ||
      record.senseLength > record.senseAllocation || record.senseAllocation > record.senseBuffer.size())
    return BRIDGE_DATA_LENGTH;
  // A buffer flag and its allocation must agree: data present with an allocation of 0, or the
  // reverse, is refused.
  if (record.hasData() != (record.dataAllocation != 0) || record.hasSense() != (record.senseAllocation != 0) ||
      request.cdbLength < 6 || request.cdbLength > 16)
    return BRIDGE_INVALID_PARAMETER;
  const bool moves = request.direction == SCSI_DIRECTION_IN || request.direction == SCSI_DIRECTION_OUT;
  // A request that moves data needs a buffer, and one without a direction must not bring one.
  if ((moves && !record.hasData()) || (request.direction == SCSI_DIRECTION_NONE && record.hasData()))
    return BRIDGE_DATA_FLAG;
  // A disk in use gets only what cannot change it.
  if (!safeToWrite_ && !CScsi::allowedWhileProtected(request)) return BRIDGE_INVALID_PARAMETER;
  if (record.cdbCopyOut.data() != nullptr && record.cdbCopyOutAllocation != 0) {
    const std::size_t n = std::min<std::size_t>({record.cdbCopyOutAllocation, request.cdbLength, record.cdbCopyOut.size()});
    std::copy_n(request.cdb, n, record.cdbCopyOut.begin());
    record.cdbBytesCopied = request.cdbLength;
  }

  std::array<std::uint8_t, kInline> block{0x02, 0x02, 0x57, 0x00, 0x01};
  // CDB bytes 0 to 9 go to offsets 5 to 14 and bytes 10 and 11 to offsets 17 and 18; offsets 15
  // and 16 stay zero.
  std::copy_n(request.cdb, 10, block.begin() + 5);
  block[17] = request.cdb[10];
  block[18] = request.cdb[11];
  std::array<std::uint8_t, kResponseBytes> response{};
  std::uint32_t count = 0;
  const auto start = std::chrono::steady_clock::now();
  // The command is exactly the 28 bytes that fit in the first packet, so no continuation write is
  // due. The measured time includes any wait for a turn inside exchange.
  const std::uint32_t exchanged = exchange(kInline, block, response, 0x22, count, 0x01);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  request.elapsedMicroseconds = std::chrono::duration<double, std::micro>(elapsed).count();
  switch (exchanged) {
    // A completed exchange is not yet success: byte 4 of the answer must also be zero.
    case EXCHANGE_OK: return response[4] != 0 ? BRIDGE_INVALID_NAME : BRIDGE_OK;
    case EXCHANGE_NO_DATA: return BRIDGE_TIMEOUT;
    case EXCHANGE_REFUSED: return BRIDGE_UNSUPPORTED_COMMAND;
    default: return BRIDGE_FATAL;
  }
}
