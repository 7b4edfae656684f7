/*
 * Sends ATA commands and device functions to a drive as I/O blocks handed to the kernel driver's
 * channel transport. execute borrows a block from the transport, fills it from the request,
 * submits it, maps the outcome to an ATA error code and gives the block back. queued instead uses
 * the caller's block and returns once it is submitted; onQueuedComplete finishes the command
 * later. Those two share the tag map, the tag pool and the pool of links, and what one takes the
 * other returns. open has to give link_ a handle first, because a handle of 0 is refused before
 * anything is submitted.
 */
#include "QyrDIF/CAtaNative.h"

#include <algorithm>

#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/COSTransport.h"
#include "QyrDIF/CodeMaps.h"
#include "platform/QyrKernelDriver.h"

namespace QyrDIF {

namespace {

// Marks a link whose tag came out of tags_. The completion puts a tag back only when this is set;
// otherwise a tag the caller named from outside the pool would be added to it.
constexpr std::uint32_t kFlagChosenTag = 1;

// Reads the first four result bytes least significant first, whatever the host's byte order: 34h
// 12h 00h 00h gives 1234h.
std::uint32_t resultWord(const DriverIoBlock& block) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{block.resultData()[i]} << (8 * i);
  return value;
}

// Stores a parameter word least significant byte first, the same order resultWord reads: 0102h at
// offset 4 puts 02h in byte 4, 01h in byte 5 and zeros in bytes 6 and 7.
void putWord(DriverIoBlock& block, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) block.command()[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The block's ATA register form: a 32-bit word over commandLength and the three
// reserved bytes behind it.
void setTfrType(DriverIoBlock& block, std::uint32_t tfrType) {
  // The low byte goes to commandLength and the upper 24 bits, shifted down, to the three bytes
  // behind it, so together they form one little-endian word.
  block.write(io_block::kCommandLength, tfrType & 0xFF);
  block.write(io_block::kReserved45, tfrType >> 8);
}

// Prepares a block for any device function. The function code is the same for all of them; the
// option field tells a task file from a presence, BIST or mode request. clear has to come first,
// and callers add direction, protocol, data and command bytes afterwards, since this sets the
// direction to none.
void fillDeviceRequest(DriverIoBlock& block, std::uint32_t handle, std::uint32_t function, std::uint32_t timeoutMs) {
  block.clear();
  block.setSize(io_block::kBlockBytes);
  block.setVersion(io_block::kBlockVersion);
  block.setRequestKind(io_block::kDeviceRequest);
  block.setDriverHandle(handle);
  block.setFunction(io_block::kFunctionAtaTaskFile);
  block.setOption(function);
  block.setDirection(io_block::kDirectionNone);
  block.setTimeoutMs(timeoutMs);
}

}  // namespace

// Takes a transport code, such as the answer of submit, and not the driver status inside a block;
// that one goes through executeStatusToAtaError or modeStatusToAtaError.
std::uint32_t driverStatusToAtaError(std::uint32_t code) { return kNativeAtaTransportAnswers(code); }

// Maps the driver status of a task-file command. The mode functions have their own mapping because
// the same number can mean another answer there: 32 is a fatal error here but a hardware access
// failure in modeStatusToAtaError. An unlisted status becomes ATA_FATAL_ERROR, so a new one is
// never taken for success.
std::uint32_t CAtaNative::executeStatusToAtaError(std::uint32_t status) {
  switch (status) {
    case 0: return ATA_NO_ERROR;
    case 1: case 7: return ATA_DEVICE_BUSY;
    case 2: return ATA_ERROR_COMMAND_ABORTED;
    case 3: return ATA_ERROR_COMMAND_CANCELED;
    case 4: case 5: return ATA_ERROR_COMMAND_TIMEOUT;
    case 6: return ATA_ERROR_COMMAND_PARAMETER_BLOCK_INCORRECT_SIZE;
    case 8: return ATA_UNEXPECTED_HOT_PLUG;
    case 36: case 37: case 38: case 42: case 43: case 44: case 45: case 46: case 47: case 48:
      return ATA_ERROR_INVALID_MODE_REQUEST;
    case 39: return ATA_ERROR_INVALID_PROTOCOL;
    default: return ATA_FATAL_ERROR;
  }
}

std::uint32_t CAtaNative::modeStatusToAtaError(std::uint32_t status) {
  switch (status) {
    case 0: return ATA_NO_ERROR;
    case 4: return ATA_ERROR_COMMAND_TIMEOUT;
    case 30: return ATA_ERROR_INVALID_TIMEOUT_PARAMETER;
    case 32: case 33: case 34: case 35: return ATA_ERROR_HARDWARE_ACCESS_FAILURE;
    case 43: case 44: case 45: return ATA_ERROR_INVALID_MODE_REQUEST;
    default: return ATA_FATAL_ERROR;
  }
}

CAtaNative::CAtaNative(CDeviceDescriptor& descriptor) : CAta(descriptor) {
  // One tag and one link until the channel tells its depth.
  std::uint32_t tags = 1;
  if (const std::shared_ptr<CNativeChannel> channel = NativeTargetLink::channelOf(*this)) {
    std::int32_t depth = 0;
    // Tags 0 to depth, never more than the 32 a SATA drive has.
    if (channel->getQueueDepth(depth) == BRIDGE_OK && depth >= 0)
      tags = std::min<std::uint32_t>(static_cast<std::uint32_t>(depth) + 1, kMaxTags);
  }
  // Fills both pools to the same size. A reported depth of 7 gives tags 0 to 7 and eight links, a
  // depth of 40 is held to 32. Each queued command needs a link even when the caller names its
  // tag, so the links bound how many are in flight. The links are held by pointer so that their
  // addresses stay valid while the vector grows.
  for (std::uint32_t tag = 0; tag < tags; ++tag) {
    tags_.put(tag);
    links_.push_back(std::make_unique<QueuedLink>());
    links_.back()->target = this;
    freeLinks_.put(links_.back().get());
  }
  tagCount_ = tags;
  setTargetType(TARGET_TYPE_NATIVE);
  addCommandSet(COMMAND_SET_ATA);
  safeToWrite_ = true;
}

CAtaNative::~CAtaNative() {
  // Queued commands still in flight complete first: their completions use the links.
  freeLinks_.waitFull(links_.size());
  // Comes after the wait because closing gives up the handle that commands in flight were sent
  // with. Called from the destructor, close is this class's own version, not an override in a
  // derived class.
  if (link_.handle() != 0) close();
}

std::uint32_t CAtaNative::open(std::uint32_t) {
  const std::uint32_t answer = link_.open(*this);
  // A disk the link reports as in use becomes write-protected, and checkRequest then lets just the
  // allow-listed commands through. A failed open leaves the flag as it was.
  if (answer == DEVICE_OK && link_.handle() != 0) safeToWrite_ = !link_.inUse();
  return answer;
}

std::uint32_t CAtaNative::close() { return link_.close(*this); }

// Common submission for the synchronous calls. The local shared pointer holds the channel while
// submit runs, and a missing transport or handle gives the same answer.
std::uint32_t CAtaNative::submitIoBlock(DriverIoBlock& block) {
  const std::shared_ptr<CNativeChannel> channel = NativeTargetLink::channelOf(*this);
  CTransport* transport = channel ? channel->channelTransport() : nullptr;
  if (transport == nullptr || link_.handle() == 0) return TRANSPORT_NOT_OPEN;
  return transport->submit(block);
}

std::uint32_t CAtaNative::getOutstandingCount() const {
  const std::shared_ptr<CNativeChannel> channel = NativeTargetLink::channelOf(*this);
  CTransport* transport = channel ? channel->channelTransport() : nullptr;
  return transport != nullptr ? transport->outstandingCount() : 0;
}

// Runs one device function with two parameter words at command offsets 0 and 4. TRANSPORT_OK says
// only that the block went through: callers must then check the driver status in the answer.
// Without a block the answer is left untouched.
std::uint32_t CAtaNative::deviceFunction(std::uint32_t function, std::uint32_t timeoutMs, std::uint32_t word0,
                                         std::uint32_t word1, DriverIoBlock& answer) {
  const std::shared_ptr<CNativeChannel> channel = NativeTargetLink::channelOf(*this);
  CTransport* transport = channel ? channel->channelTransport() : nullptr;
  DriverIoBlock* block = transport != nullptr ? transport->acquireBlock() : nullptr;
  if (block == nullptr) return TRANSPORT_NOT_OPEN;
  fillDeviceRequest(*block, link_.handle(), function, timeoutMs);
  putWord(*block, 0, word0);
  putWord(*block, 4, word1);
  const std::uint32_t result = submitIoBlock(*block);
  // The copy must be taken before the release, after which the block belongs to the transport
  // again.
  answer = *block;
  transport->releaseBlock(block);
  return result;
}

bool CAtaNative::isPresent() {
  DriverIoBlock answer;
  if (deviceFunction(qyrkernel::kDevicePresence, 20000, 0, 0, answer) != TRANSPORT_OK) return false;
  // Presence needs both a driver status of 0 and a nonzero first result byte; a transport failure
  // or a time-out therefore reads as absent.
  return answer.getDriverStatus() == 0 && answer.resultData()[0] != 0;
}

std::uint32_t CAtaNative::bistFis(std::uint8_t bistFunction, std::uint8_t pattern) {
  DriverIoBlock answer;
  // The pattern takes the low byte and the function the next one: function 10h with pattern 4Ah
  // gives 104Ah.
  const std::uint32_t word = std::uint32_t{pattern} | std::uint32_t{bistFunction} << 8;
  if (deviceFunction(qyrkernel::kDeviceBist, 1000, word, 0, answer) != TRANSPORT_OK) return ATA_FATAL_ERROR;
  if (answer.getDriverStatus() == 0) return ATA_NO_ERROR;
  return answer.getDriverStatus() == 4 ? ATA_ERROR_COMMAND_TIMEOUT : ATA_FATAL_ERROR;
}

std::uint32_t CAtaNative::setTransferMode(const AtaCommandRecord& record, AtaTransferMode mode) {
  DriverIoBlock answer;
  // The driver is asked first, and the drive gets its own command from the base class only after
  // the driver accepted the mode.
  if (deviceFunction(qyrkernel::kDeviceSetMode, secondsToBlockMilliseconds(timeoutOf(record)), mode.kind, mode.value,
                     answer) != TRANSPORT_OK)
    return ATA_FATAL_ERROR;
  if (answer.getDriverStatus() != 0) return modeStatusToAtaError(answer.getDriverStatus());
  return CAta::setTransferMode(record, mode);
}

std::uint32_t CAtaNative::queryTransferMode(const AtaCommandRecord& record, AtaTransferMode& mode) {
  DriverIoBlock answer;
  // The caller sets the kind to ask about; the value is replaced only on success and keeps its old
  // content on any error.
  if (deviceFunction(qyrkernel::kDeviceQueryMode, secondsToBlockMilliseconds(timeoutOf(record)), mode.kind, mode.value,
                     answer) != TRANSPORT_OK)
    return ATA_FATAL_ERROR;
  if (answer.getDriverStatus() != 0) return modeStatusToAtaError(answer.getDriverStatus());
  mode.value = resultWord(answer);
  return ATA_NO_ERROR;
}

std::uint32_t CAtaNative::execute(AtaRequest& request) {
  AtaCommandRecord& record = request.record;
  if (record.hasSentTaskFile()) std::copy_n(request.registers.begin(), ATA_TASK_FILE_BYTES, record.sentTaskFile.begin());
  if (link_.handle() == 0) return ATA_ERROR_INVALID_HANDLE;
  // Checked before anything is sent: lengths against the buffer, and the
  // allow-list on a disk that may not be written.
  if (const std::uint32_t checked = checkRequest(request); checked != ATA_NO_ERROR) return checked;
  const std::shared_ptr<CNativeChannel> channel = NativeTargetLink::channelOf(*this);
  CTransport* transport = channel ? channel->channelTransport() : nullptr;
  DriverIoBlock* block = transport != nullptr ? transport->acquireBlock() : nullptr;
  if (block == nullptr) return ATA_ERROR_NOT_OPENED;

  fillDeviceRequest(*block, link_.handle(), qyrkernel::kDeviceTaskFile, secondsToBlockMilliseconds(timeoutOf(record)));
  std::copy_n(request.registers.begin(), ATA_TASK_FILE_BYTES, block->command().begin());
  setTfrType(*block, request.tfrType);
  block->setProtocol(request.protocol);
  block->setDirection(request.direction);
  IoDataViews views;
  // The direction decides which length and view are filled, and both sizes are held to the real
  // buffer. For a command without data the block gets neither.
  const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(record.transferLength, record.dataBuffer.size()));
  const auto allocation = static_cast<std::uint32_t>(std::min<std::size_t>(record.bufferSize, record.dataBuffer.size()));
  if (request.direction == ATA_DATAIN) {
    block->setDataInLength(length);
    block->setDataInAllocation(allocation);
    views.dataIn = record.dataBuffer.first(allocation);
  } else if (request.direction == ATA_DATAOUT) {
    block->setDataOutLength(length);
    block->setDataOutAllocation(allocation);
    views.dataOut = record.dataBuffer.first(allocation);
  }
  transport->setDataViews(*block, views);

  // Two sources of failure are kept apart: if the transport did not carry the block, its code is
  // translated by way of the bridge codes; otherwise the driver status in the block decides.
  const std::uint32_t bridge = transportToBridgeCode(submitIoBlock(*block));
  const std::uint32_t result =
      bridge == BRIDGE_OK ? executeStatusToAtaError(block->getDriverStatus()) : kNativeAtaBridgeAnswers(bridge);
  // Held to the requested length, so the caller and the read and write counters never see more
  // bytes than were asked for.
  record.bytesTransferred = std::min(block->getBytesTransferred(), length);
  if (request.direction == ATA_DATAIN) countRead(record.bytesTransferred);
  if (request.direction == ATA_DATAOUT) countWritten(record.bytesTransferred);
  record.elapsedTicks = static_cast<std::uint64_t>(block->getCompletionTime() - block->getIssueTime());
  if (record.hasReturnedTaskFile())
    std::copy_n(block->resultData().begin(), ATA_TASK_FILE_BYTES, record.returnedTaskFile.begin());
  // Everything the record needs has been read from the block by now; nothing may use it after
  // this.
  transport->releaseBlock(block);
  return result;
}

std::uint32_t CAtaNative::readFpdmaQueued(AtaQueuedCommand& command, std::int32_t& tag) {
  return queued(command, tag, false);
}

std::uint32_t CAtaNative::writeFpdmaQueued(AtaQueuedCommand& command, std::int32_t& tag) {
  return queued(command, tag, true);
}

// Starts a queued read or write and returns without waiting for it to finish. On ATA_NO_ERROR the
// caller's block and buffer stay in use until the completion runs. On an error, whatever was taken
// here has been given back.
std::uint32_t CAtaNative::queued(AtaQueuedCommand& command, std::int32_t& tag, bool write) {
  const std::shared_ptr<CNativeChannel> channel = NativeTargetLink::channelOf(*this);
  // Completion links need a COSTransport; another kind of transport is answered like one that is
  // not open.
  auto* transport = dynamic_cast<COSTransport*>(channel ? channel->channelTransport() : nullptr);
  if (transport == nullptr || link_.handle() == 0) return driverStatusToAtaError(TRANSPORT_NOT_OPEN);
  if (command.block == nullptr) return ATA_ERROR_INVALID_PARAMETER;
  // A tag of the command's own: one of the 32 and not in flight.
  if (command.tag != -1 && (command.tag < 0 || command.tag >= static_cast<std::int32_t>(kMaxTags) ||
                            (getActiveTagMap() & (1u << command.tag)) != 0))
    return ATA_ERROR_INVALID_PARAMETER;
  // A count of 0 stands for 65536 blocks, whose low 16 bits are again 0 in the two feature
  // registers. The range must end within 48 bits: from LBA 2^48 - 8, 8 blocks pass and 9 are
  // refused.
  const std::uint32_t count = command.blockCount == 0 ? 65536 : command.blockCount;
  if (count > 65536 || command.lba >= (std::uint64_t{1} << 48) || (std::uint64_t{1} << 48) - command.lba < count)
    return ATA_ERROR_INVALID_PARAMETER;

  // This request is not passed to execute. It lets checkRequest apply the same length and
  // write-protection checks, and its registers are later copied into the block.
  AtaRequest request;
  request.size = kAtaRequestSize;
  request.direction = write ? ATA_DATAOUT : ATA_DATAIN;
  request.protocol = qyrkernel::kProtocolFpdmaQueued;
  request.tfrType = TFR48;
  request.record.dataBuffer = command.buffer;
  request.record.transferLength = command.transferLength;
  request.record.bufferSize = static_cast<std::uint32_t>(command.buffer.size());
  request.record.timeoutSeconds = command.timeoutSeconds;
  AtaRegisters& r = request.registers;
  // In the queued commands the block count sits in the feature registers, because the count
  // register carries the tag, which is not known until one has been taken below.
  r[ATA_REG_COMMAND] = write ? 0x61 : 0x60;
  r[ATA_REG_FEATURES] = static_cast<std::uint8_t>(count);
  r[ATA_REG_FEATURES_EXT] = static_cast<std::uint8_t>(count >> 8);
  // The address goes out byte by byte, lowest first: LBA 010203040506h puts 06h, 05h, 04h in low,
  // mid, high and 03h, 02h, 01h in their extended registers.
  for (std::size_t i = 0; i < 6; ++i) {
    static constexpr std::size_t kLbaRegisters[] = {ATA_REG_LBA_LOW,     ATA_REG_LBA_MID,     ATA_REG_LBA_HIGH,
                                                    ATA_REG_LBA_LOW_EXT, ATA_REG_LBA_MID_EXT, ATA_REG_LBA_HIGH_EXT};
    r[kLbaRegisters[i]] = static_cast<std::uint8_t>(command.lba >> (8 * i));
  }
  // Bit 6 selects LBA addressing and bit 7 is the forced unit access bit of the queued commands.
  r[ATA_REG_DEVICE] = command.fua ? 0xC0 : 0x40;
  if (const std::uint32_t checked = checkRequest(request); checked != ATA_NO_ERROR) return checked;

  // Waits end after the command's time-out plus five seconds.
  const std::uint32_t timeoutMs = secondsToBlockMilliseconds(timeoutOf(request.record));
  // One deadline covers both waits, so waiting for a link shortens the time left for a tag. A
  // time-out of 30000 ms gives 35 seconds in all.
  const std::uint64_t deadline = platform::ioNow() + platform::millisecondsToTicks(std::uint64_t{timeoutMs} + 5000);
  const std::optional<QueuedLink*> link = freeLinks_.take(deadline, command.stop);
  if (!link) return ATA_ERROR_COMMAND_TIMEOUT;
  std::uint32_t chosen = 0;
  bool chosenHere = false;
  if (command.tag == -1) {
    const std::optional<std::uint32_t> free = tags_.take(deadline, command.stop);
    if (!free) {
      // The link was taken first and would be lost to the pool if it were not returned here.
      freeLinks_.put(*link);
      return ATA_ERROR_COMMAND_TIMEOUT;
    }
    chosen = *free;
    chosenHere = true;
  } else {
    chosen = static_cast<std::uint32_t>(command.tag);
    // A tag the pool holds is out of it while in flight.
    chosenHere = tags_.takeEntry(chosen);
  }
  const std::uint32_t bit = 1u << (chosen % 32);
  // Test and set in one atomic step: of two callers naming the same tag, just one finds the bit
  // clear. The check at the top can be out of date by now, as the waits lie between.
  if ((tagMap_.fetch_or(bit, std::memory_order_acq_rel) & bit) != 0) {
    // In flight already (a race with a tag the caller named).
    if (chosenHere) tags_.put(chosen);
    freeLinks_.put(*link);
    return ATA_ERROR_INVALID_PARAMETER;
  }
  // Written before the submit, because the completion may run before submit returns and the caller
  // may need the tag there.
  tag = static_cast<std::int32_t>(chosen);
  // The tag occupies bits 7 to 3 of the count register: tag 5 gives 28h and tag 31 gives F8h.
  r[ATA_REG_COUNT] = static_cast<std::uint8_t>(chosen << 3);

  DriverIoBlock& block = *command.block;
  fillDeviceRequest(block, link_.handle(), qyrkernel::kDeviceTaskFile, timeoutMs);
  // onQueuedComplete reads the tag back from this field to free it.
  block.setSubFunction(chosen);
  std::copy_n(r.begin(), ATA_TASK_FILE_BYTES, block.command().begin());
  setTfrType(block, TFR48);
  block.setProtocol(qyrkernel::kProtocolFpdmaQueued);
  block.setDirection(write ? io_block::kDirectionOut : io_block::kDirectionIn);
  IoDataViews views;
  if (write) {
    block.setDataOutLength(command.transferLength);
    block.setDataOutAllocation(static_cast<std::uint32_t>(command.buffer.size()));
    views.dataOut = command.buffer;
  } else {
    block.setDataInLength(command.transferLength);
    block.setDataInAllocation(static_cast<std::uint32_t>(command.buffer.size()));
    views.dataIn = command.buffer;
  }
  transport->setDataViews(block, views);

  QueuedLink& own = **link;
  own.callback = &CAtaNative::onQueuedComplete;
  // The link passes itself as owner, so the static callback can find the target, the transport and
  // the flag again.
  own.owner = &own;
  own.transport = transport;
  own.flag = chosenHere ? kFlagChosenTag : 0;
  transport->pushCompletionLink(block, own);

  // After a successful submit neither the block nor the link may be touched here, since the
  // completion may already have returned the link for another command.
  const std::uint32_t submitted = transport->submit(block);
  if (submitted != TRANSPORT_OK) {
    // Refused at once: link, tag and bit go back now; the caller's records are its own.
    transport->popCompletionLink(block);
    // The bit is cleared before the tag goes back to the pool, in the same order as in the
    // completion.
    tagMap_.fetch_and(~bit, std::memory_order_acq_rel);
    if (chosenHere) tags_.put(chosen);
    freeLinks_.put(&own);
    return driverStatusToAtaError(submitted);
  }
  return ATA_NO_ERROR;
}

// Undoes what queued took, then passes the block and the result code on unchanged; a failed
// command is cleaned up in the same way as a good one.
void CAtaNative::onQueuedComplete(DriverIoBlock& block, std::uint32_t code, void* owner) {
  auto& own = *static_cast<QueuedLink*>(owner);
  CAtaNative& self = *own.target;
  // Read before the caller's callback runs, which gets the block and may use it again.
  const std::uint32_t tag = block.getSubFunction();
  // Must precede the return of the tag: a thread waiting in queued could otherwise take the tag,
  // find its bit still set and refuse a valid command.
  self.tagMap_.fetch_and(~(1u << (tag % 32)), std::memory_order_acq_rel);
  own.transport->popCompletionLink(block);
  if ((own.flag & kFlagChosenTag) != 0) self.tags_.put(tag);
  // The caller's own completion (the plug-in's) runs next, with the block and the result.
  if (CompletionLink* next = own.next; next != nullptr && next->callback != nullptr)
    next->callback(block, code, next->owner);
  // Last: the target may go once every link is back.
  self.freeLinks_.put(&own);
}

}  // namespace QyrDIF
