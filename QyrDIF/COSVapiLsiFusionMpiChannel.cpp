/*
 * Builds Fusion-MPT requests in a single message buffer, sends them to the adapter's miniport
 * driver and turns the answers into channel error codes. Blocks enter through submitChannelBlock,
 * which sends function 0 to channelFunction and functions 1 and 2 to scsiIo. A listing must come
 * first: it fills the target table with disk handles, and scsiIo later takes the disk number and
 * bus back out of such a handle. Listing and I/O both rebuild message_, so a request's answer has
 * to be read before the next request is prepared.
 */
#include "QyrDIF/COSVapiLsiFusionMpiChannel.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <random>

#include "QyrDIF/CDeviceDescriptor.h"

using namespace QyrDIF;

namespace {

// Message buffer offsets: the SRB header's data, then the MPI request at +36.
constexpr std::size_t kDirectionWord = 28;
constexpr std::size_t kKindWord = 30;  // 8 configuration, 12 I/O
constexpr std::size_t kDataSize = 32;
constexpr std::size_t kRequest = CLsiFusionMpiMessage::kMessageOffset;
constexpr std::size_t kData = CLsiFusionMpiMessage::kDataOffset;
constexpr std::size_t kContext = kRequest + 8;
// CONFIG request fields.
constexpr std::size_t kConfigAction = kRequest + 0, kConfigFunction = kRequest + 3, kConfigHeader = kRequest + 0x14,
                      kConfigPageAddress = kRequest + 0x18;
// RAID SCSI I/O pass-through request fields.
constexpr std::size_t kIoPhysDisk = kRequest + 0, kIoFunction = kRequest + 3, kIoCdbLength = kRequest + 4,
                      kIoSenseLength = kRequest + 5, kIoLun = kRequest + 0x0C, kIoControl = kRequest + 0x14,
                      kIoCdb = kRequest + 0x18, kIoDataLength = kRequest + 0x28, kIoSenseAddress = kRequest + 0x2C;
// The reply frame the driver writes from +28 on an error.
constexpr std::size_t kReply = 28;
// Absolute offsets: the SCSI status is at 40, the IOC status at 42 and the transfer count at 48.
// The context word at 44 lies between them, so a reply frame overwrites it.
constexpr std::size_t kReplyScsiStatus = kReply + 0x0C, kReplyScsiState = kReply + 0x0D, kReplyIocStatus = kReply + 0x0E,
                      kReplyTransferCount = kReply + 0x14;

constexpr std::uint8_t kFunctionConfig = 0x04;
constexpr std::uint8_t kFunctionRaidPassThrough = 0x16;
constexpr std::uint32_t kSenseBytes = 252;

// Reads little-endian: bytes 01 02 00 00 give 0x201. There is no range check, so the caller must
// have four bytes from the offset on.
std::uint32_t wordOf(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 | std::uint32_t{bytes[offset + 2]} << 16 |
         std::uint32_t{bytes[offset + 3]} << 24;
}

void putWord(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

COSVapiLsiFusionMpiChannel::COSVapiLsiFusionMpiChannel(CDeviceDescriptor* descriptor) : CChannel(descriptor) {
  bridgeApi_ = BRIDGE_API_SCSI_VENDOR_LSI_FUSION_MPI;
}

COSVapiLsiFusionMpiChannel::~COSVapiLsiFusionMpiChannel() { close(); }

// Bus 1 and number 5 give 0xC4150100 plus the random low byte. A number of 255 reaches only up to
// bit 25, so it cannot spill into the fixed bit 26.
std::uint32_t COSVapiLsiFusionMpiChannel::diskHandle(std::uint8_t bus, std::uint8_t number) {
  // One generator per thread, so concurrent callers need no lock.
  thread_local std::mt19937 random{std::random_device{}()};
  const auto low = static_cast<std::uint32_t>(random() & 0xFF);
  return 0x80000000u | 0x40000000u | 0x04000000u | std::uint32_t{number} << 18 | 0x00010000u | std::uint32_t{bus} << 8 | low;
}

// A null descriptor also fails the cast and ends at ownTable_. Callers get a reference, so what
// they change is seen by the next block.
std::vector<std::uint32_t>& COSVapiLsiFusionMpiChannel::targetTable() {
  if (auto* channel = dynamic_cast<CChannelDeviceDescriptor*>(descriptor())) return channel->targetTable;
  return ownTable_;
}

std::uint32_t COSVapiLsiFusionMpiChannel::open(std::uint32_t mode) {
  if (path_.empty() && descriptor() != nullptr) path_ = descriptor()->devicePath;
  if (path_.empty()) return 2;
  if (handle_) return 0;
  platform::OpenedLsiMiniport opened = platform::openLsiMiniport(path_, mode == 1);
  // Only the two permission errors are told apart; the other failures all become 1.
  if (!opened.handle) return opened.error == EACCES || opened.error == EPERM ? 7 : 1;
  handle_ = std::move(opened.handle);
  return 0;
}

// Drops only the handle. The path and the target table stay, so a later open can reuse them.
std::uint32_t COSVapiLsiFusionMpiChannel::close() {
  if (!handle_) return 4;
  handle_.reset();
  return 0;
}

std::uint32_t COSVapiLsiFusionMpiChannel::setPathAndOpen(const std::string& path) {
  if (!path.empty()) {
    path_ = path;
    open(0);
  }
  // The result of open is dropped; isOpen tells whether there is a handle. A channel that was
  // already open keeps its old handle, because open returns early.
  return 18;
}

// With empty views scsiIo refuses data in and data out, so only commands without a data phase get
// through here.
std::uint32_t COSVapiLsiFusionMpiChannel::submitChannelBlock(DriverIoBlock& block) { return submitChannelBlock(block, {}); }

std::uint32_t COSVapiLsiFusionMpiChannel::submitChannelBlock(DriverIoBlock& block, IoDataViews views) {
  if (!handle_) return 2;
  if (validateBlock(block) != 0) return 18;
  switch (block.getFunction()) {
    case 0: return channelFunction(block);
    case 1:  // a target's device request: a SCSI CDB
    case 2:
      // A channel without disks has no one to run the command.
      return targetTable().empty() ? 18 : scsiIo(block, views);
    default: return 18;
  }
}

// Every request puts kTag in its context word. If the word is unchanged after send, no reply frame
// was written over it and the request succeeded.
bool COSVapiLsiFusionMpiChannel::tagInPlace() const { return message_.word(kContext) == kTag; }

// Action 0 fetches a page header and action 1 the page itself. When a header is given, its four
// bytes are sent back as they came, and number and length are not used.
bool COSVapiLsiFusionMpiChannel::readIocPage(std::uint8_t action, std::uint8_t number, std::uint8_t length,
                                             const std::uint8_t* header) {
  message_.clear();
  message_.setHalf(kDirectionWord, 0);
  message_.setHalf(kKindWord, 8);
  message_.setWord(kDataSize, kMaxData);
  const std::span<std::uint8_t> buffer = message_.getBuffer();
  buffer[kConfigAction] = action;
  buffer[kConfigFunction] = kFunctionConfig;
  message_.setWord(kContext, kTag);
  if (header != nullptr) {
    std::copy_n(header, 4, buffer.begin() + kConfigHeader);
  } else {
    buffer[kConfigHeader] = 4;  // version
    // Counted in 4-byte words, as is the length byte that comes back.
    buffer[kConfigHeader + 1] = length;
    buffer[kConfigHeader + 2] = number;
    buffer[kConfigHeader + 3] = 1;  // IOC page
  }
  message_.setWord(kConfigPageAddress, 0);
  if (!message_.send(*handle_)) return false;
  if (tagInPlace()) return true;
  message_.setError(18);  // the firmware answered with a reply: no page
  return false;
}

std::uint32_t COSVapiLsiFusionMpiChannel::listDisks(DriverIoBlock& block) {
  std::vector<std::uint32_t>& table = targetTable();
  // Cleared before anything can fail, so a failed listing leaves no old handles. Indexes from an
  // earlier listing no longer hold after this.
  table.clear();
  driverInfo_.setError(0);
  message_.setError(0);
  driverInfo_.setWord(CLsiFusionMpi::kHeaderBytes, 1);
  if (!driverInfo_.send(*handle_)) return driverInfo_.getError();

  // IOC page 2: its header, then the page, read within the length it comes back with.
  if (!readIocPage(0, 2, 5, nullptr)) return message_.getError();
  // Copied out because the next readIocPage rebuilds the buffer the header lies in.
  std::array<std::uint8_t, 4> header{};
  std::copy_n(message_.getBuffer().begin() + kConfigHeader, 4, header.begin());
  if (!readIocPage(1, 2, 0, header.data())) return message_.getError();
  // A view of the message's data area, not a copy: after each later readIocPage the same span
  // shows the page just read.
  const std::span<const std::uint8_t> data = message_.inlineData().first(kMaxData);
  const std::size_t page2Length = std::size_t{data[1]} * 4;
  page2_ = IocPage2{};
  if (page2Length >= 12) {
    page2_.capabilities = wordOf(data, 4);
    page2_.activeVolumes = data[8];
    page2_.maxVolumes = data[9];
    page2_.activePhysDisks = data[10];
    page2_.maxPhysDisks = data[11];
    // Trusts neither count alone. A page of 7 words is 28 bytes and has room for (28 - 12) / 8 = 2
    // entries, even if activeVolumes says 3.
    const std::size_t entries = std::min<std::size_t>(page2_.activeVolumes, (page2Length - 12) / 8);
    for (std::size_t v = 0; v < entries; ++v) {
      const std::size_t at = 12 + 8 * v;
      page2_.volumes.push_back({data[at], data[at + 1], data[at + 2], data[at + 3], data[at + 4], data[at + 5]});
    }
  }

  // IOC page 3 for each active volume; a disk listed again is not added twice.
  for (std::size_t v = 0; v < page2_.volumes.size(); ++v) {
    // Two words of fixed part and one word for each disk, capped because the length field is a
    // single byte: 255 disks would need 257.
    const auto length = static_cast<std::uint8_t>(std::min<std::uint32_t>(page2_.maxPhysDisks + 2u, 0xFF));
    // A failed page is skipped, so disks already found are kept.
    if (!readIocPage(1, 3, length, nullptr)) continue;
    const std::size_t page3Length = std::size_t{data[1]} * 4;
    if (page3Length < 8) continue;
    // The fixed part takes 8 bytes and each disk 4, so a page of 6 words holds at most (24 - 8) /
    // 4 = 4 disks.
    const std::size_t disks = std::min<std::size_t>(data[4], (page3Length - 8) / 4);
    for (std::size_t d = 0; d < disks; ++d) {
      const std::uint8_t bus = data[8 + 4 * d + 1];
      const std::uint8_t number = data[8 + 4 * d + 3];
      const std::uint32_t handle = diskHandle(bus, number);
      // The low byte is random, so it is masked off: 0xC4150137 and 0xC41501A0 name the same disk.
      const bool known = std::any_of(table.begin(), table.end(),
                                     [handle](std::uint32_t h) { return (h & 0xFFFFFF00u) == (handle & 0xFFFFFF00u); });
      if (!known) table.push_back(handle);
    }
  }
  putWord(block.resultData(), 0, static_cast<std::uint32_t>(table.size()));
  // An empty list answers with the message's error, such as the 18 readIocPage sets when the last
  // page request drew a reply.
  return table.empty() ? message_.getError() : 0;
}

std::uint32_t COSVapiLsiFusionMpiChannel::channelFunction(DriverIoBlock& block) {
  std::vector<std::uint32_t>& table = targetTable();
  // Read before the sub-function is known, so `command` must hold four bytes for each of them.
  const std::uint32_t index = wordOf(block.command(), 0);
  switch (block.getSubFunction()) {
    case 0: return listDisks(block);
    case 1:
      if (index >= table.size() || table[index] == 0) return 18;
      putWord(block.resultData(), 0, table[index]);
      return 0;
    case 2: {
      // channelFunction2 hands the index over in `option`.
      const std::uint32_t closing = block.getOption();
      if (closing >= table.size()) return 18;
      // Zeroed, not erased, so the indexes of the other targets stay valid. Sub-function 1 refuses
      // a zero entry with 18.
      table[closing] = 0;
      return 0;
    }
    default: return 1;
  }
}

// Checks the sizes, builds the pass-through request, sends it, then copies data back or translates
// the reply. Errors found before sending are 1 for an unknown direction, 3 for a missing buffer
// and 7 for a length that does not fit.
std::uint32_t COSVapiLsiFusionMpiChannel::scsiIo(DriverIoBlock& block, IoDataViews views) {
  message_.setError(0);
  message_.clear();
  const std::span<std::uint8_t> buffer = message_.getBuffer();
  const std::span<std::uint8_t> inline_ = message_.inlineData();
  std::uint32_t error = 0;
  std::uint32_t length = 0;
  std::uint32_t control = 0;
  switch (block.getDirection()) {
    case io_block::kDirectionNone:
      length = block.getDataInLength();
      if (length > kMaxData) error = 7;
      message_.setHalf(kDirectionWord, 0);
      break;
    case io_block::kDirectionIn:
      message_.setHalf(kDirectionWord, 0x4000);
      control = 0x02000000;
      length = block.getDataInLength();
      // A view shorter than the length is accepted here, since copyIn trims the copy to it.
      if (length > kMaxData) error = 7;
      else if (views.dataIn.empty()) error = 3;
      break;
    case io_block::kDirectionOut:
      message_.setHalf(kDirectionWord, 0x4001);
      control = 0x01000000;
      length = block.getDataOutLength();
      // What goes out is at most what the caller holds.
      if (length > kMaxData || length > block.getDataOutAllocation() || length > views.dataOut.size()) error = 7;
      else if (views.dataOut.empty()) error = 3;
      else std::copy_n(views.dataOut.begin(), length, inline_.begin());
      break;
    default: error = 1; break;
  }
  if (error != 0) {
    message_.setError(error);
    return error;
  }
  message_.setWord(kDataSize, length);
  message_.setHalf(kKindWord, 12);
  const std::uint32_t handle = wordOf(block.resultData(), 0);
  // Bit 31 is set in every handle diskHandle makes. Without it the request goes out with disk 0
  // and bus 0xFF.
  const bool withHandle = (handle & 0x80000000u) != 0;
  // Undoes diskHandle: 0xC4150100 gives number 5 here and bus 1 below.
  buffer[kIoPhysDisk] = withHandle ? static_cast<std::uint8_t>((handle >> 18) & 0xFF) : 0;
  buffer[kIoFunction] = kFunctionRaidPassThrough;
  // The CDB field runs from +0x18 to the data length at +0x28, so more than 16 bytes would
  // overwrite the fields behind it.
  const std::uint8_t cdbLength = static_cast<std::uint8_t>(std::min<std::uint32_t>(block.getCommandLength(), 16));
  buffer[kIoCdbLength] = cdbLength;
  buffer[kIoSenseLength] = static_cast<std::uint8_t>(kSenseBytes);
  buffer[kIoLun + 1] = withHandle ? static_cast<std::uint8_t>((handle >> 8) & 0xFF) : 0xFF;
  message_.setWord(kContext, kTag);
  // The 0x500 bits are added only when bytes move: a 512-byte read sends 0x02000500, a zero-length
  // read 0x02000000.
  message_.setWord(kIoControl, length != 0 && control != 0 ? control | 0x500 : control);
  std::copy_n(block.command().begin(), cdbLength, buffer.begin() + kIoCdb);
  message_.setWord(kIoDataLength, length);
  // The sense area starts right behind the data, so its offset moves with the length: 512 bytes of
  // data put it at kData + 512.
  message_.setWord(kIoSenseAddress, static_cast<std::uint32_t>(kData + length));
  if (!message_.send(*handle_)) {
    message_.setError(18);
    return 18;
  }

  const bool in = block.getDirection() == io_block::kDirectionIn;
  // Data in goes back at most as far as the caller asked and holds.
  auto copyIn = [&](std::uint32_t bytes) {
    // The smallest of the four limits wins: 4096 bytes asked for with an allocation of 2048 copies
    // 2048.
    const std::size_t n = std::min<std::size_t>({bytes, length, block.getDataInAllocation(), views.dataIn.size()});
    std::copy_n(inline_.begin(), n, views.dataIn.begin());
    return static_cast<std::uint32_t>(n);
  };
  // No reply means the full length was transferred, so there is no count to read.
  if (tagInPlace()) {
    if (in) block.setDataInLength(copyIn(length));
    if (block.getDirection() == io_block::kDirectionOut) block.setDataOutLength(length);
    return 0;
  }
  const std::uint16_t iocStatus = message_.half(kReplyIocStatus);
  const std::uint8_t scsiStatus = buffer[kReplyScsiStatus];
  const std::uint8_t scsiState = buffer[kReplyScsiState];
  switch (iocStatus) {
    case 0x00:
    case 0x40:  // success, with recovery
      if (scsiStatus == 0) error = 0;
      else if (scsiStatus == 2) error = scsiState == 1 ? 3 : 13;
      else error = 18;
      break;
    case 0x41: case 0x42: case 0x43: error = 18; break;  // bad bus, bad target, no device
    case 0x44: error = 7; break;                           // overrun
    case 0x45: case 0x49:                                  // underrun, residual mismatch
      if (in) {
        // A short read is a success with fewer bytes: 4096 asked for and a transfer count of 512
        // sets the length to 512, and error stays 0.
        const std::uint32_t n = copyIn(message_.word(kReplyTransferCount));
        block.setDataInLength(n);
        countRead(n);
      } else {
        error = 7;
      }
      break;
    default: error = 18; break;  // task terminated (48h) and every other status fail
  }
  message_.setError(error);
  return message_.getError();
}
