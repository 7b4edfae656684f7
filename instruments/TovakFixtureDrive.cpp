/*
 * Finds the USB device that serves a chosen bin, powers its drive, reads its identity and passes
 * ATA commands to it. `selectBin` fills the endpoint pointers that the vendor requests and `run`
 * depend on; while they are null, requests fail and commands are refused. `openDrive` chains
 * selection, switch-on, spin-up wait and identity. The ATA entry points build a `Registers` value,
 * which `run` turns into a command block, an optional data phase and a status read, with
 * `readErrorRegisters` following a bad status. ATA commands return true for an error, whereas
 * `selectBin`, `readIdentity` and `openDrive` return true for success.
 */
#include "instruments/TovakFixtureDrive.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/IoClock.h"

namespace {

constexpr std::uint8_t kSwitchRequest = 0xB0, kBinRequest = 0xB1, kStatusRequest = 0xB3, kIdentityRequest = 0xB7;
constexpr std::size_t kBinReplyBytes = 6, kStatusReplyBytes = 4, kIdentityReplyBytes = 68;
constexpr std::uint32_t kBlockBytes = 512;
constexpr std::uint32_t kWaitSliceMs = 100;  // how soon the switch-on wait notices an interrupt

// Milliseconds per block for `blocks` blocks, saturated to what an endpoint holds.
std::uint32_t timeoutFor(std::uint64_t perBlockMs, std::uint64_t blocks) {
  // The product is formed in 64 bits and then capped, because a plain cast would wrap a long
  // transfer to a short time-out. At 120,000 ms per block, 35,791 blocks still fit (4,294,920,000
  // ms), while 35,792 are capped at 4,294,967,295.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(perBlockMs * blocks, std::numeric_limits<std::uint32_t>::max()));
}

// Compares without regard to case for A-Z alone, so the locale plays no part. The size test must
// come first: `std::equal` reads as many characters from `b` as `a` has.
bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// A text field of the identity: its bytes up to the first NUL.
std::string field(std::span<const std::uint8_t> bytes) {
  // A field that fills its whole width has no NUL; `find` then returns the end and all its bytes
  // are kept. Padding spaces are not trimmed.
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return std::string(bytes.begin(), end);
}

}  // namespace

// The endpoint pointers stay null here even though `UsbDevice` opens its first device, so no
// command can run before `selectBin` has chosen one.
TovakFixtureDrive::TovakFixtureDrive() : usb_(std::make_unique<UsbDevice>(kTovakFixtureGuid)) {}

// ---- bins ---------------------------------------------------------------------------

// The bulk endpoints among the interface's after the control endpoint: address
// bit 7 set is IN, else OUT; the last of each wins.
void TovakFixtureDrive::pickBulkEndpoints(const UsbInterface& interface, std::shared_ptr<UsbEndpoint>& in,
                                          std::shared_ptr<UsbEndpoint>& out) {
  in.reset();
  out.reset();
  // Slot 0 is the control endpoint that `UsbConfig::parse` puts first in each interface, hence the
  // start at 1.
  for (std::size_t slot = 1; slot < interface.endpoints.size(); ++slot) {
    const std::shared_ptr<UsbEndpoint>& endpoint = interface.endpoints[slot];
    if (endpoint->kind() == UsbEndpointKind::Bulk) ((endpoint->address & 0x80) != 0 ? in : out) = endpoint;
  }
}

// Endpoints share ownership of the open platform device, so `UsbDevice` closing its own side does
// not release it while these pointers live. They are dropped before another device is opened.
void TovakFixtureDrive::forgetDevice() {
  bulkIn_.reset();
  bulkOut_.reset();
  control_.reset();
  endpointCount = 0;
}

std::uint8_t TovakFixtureDrive::fixtureCount() {
  forgetDevice();  // the endpoints hold the open device: each open below must be the only one
  std::uint8_t found = 0;
  // Copied to a local because `open` resets and rewrites the count held by the `UsbDevice` while
  // the loop runs.
  const std::uint8_t devices = usb_->deviceCount();
  for (std::uint8_t i = 0; i < devices; ++i) {
    if (!usb_->open(i) || !usb_->currentInterface) continue;
    // Locals rather than the members: they go at the end of the pass, so this device is let go
    // before the next `open`.
    std::shared_ptr<UsbEndpoint> in, out;
    pickBulkEndpoints(*usb_->currentInterface, in, out);
    // The same endpoint test as in `selectBin`: bulk OUT is a must, and either a control endpoint
    // or bulk IN has to accompany it. The bin number is not asked for here.
    if (out && (usb_->controlEndpoint || in)) ++found;
  }
  // Counting opened every device in turn: the stored bin's device is selected
  // again, so what follows reaches the drive the script chose.
  selectBin(bin);
  return found;
}

// Tries the devices in driver order and stops at the first whose bin query answers with `wanted`,
// leaving that one open and its endpoints in the members. The argument is not stored in `bin`,
// which `openDrive`, `fixtureCount` and `getInfo` read, so a caller sets that field itself.
bool TovakFixtureDrive::selectBin(std::uint8_t wanted) {
  forgetDevice();
  const std::uint8_t devices = usb_->deviceCount();
  for (std::uint8_t i = 0; i < devices; ++i) {
    // `open` can succeed on a device whose configuration could not be read; the null interface
    // pointer tells that case, and it must be ruled out before the dereference below.
    if (!usb_->open(i) || !usb_->currentInterface) continue;
    control_ = usb_->controlEndpoint;
    pickBulkEndpoints(*usb_->currentInterface, bulkIn_, bulkOut_);
    endpointCount = static_cast<std::uint32_t>(usb_->currentInterface->endpoints.size());
    if (!bulkOut_ || (!control_ && !bulkIn_)) continue;
    std::array<std::uint8_t, kBinReplyBytes> reply{};
    // `controlRequest` accepts a complete reply alone. Without that, a query that failed and left
    // zeros in the reply would pass for bin 0.
    if (controlRequest(kBinRequest, 0, reply) && reply[3] == wanted) return true;
  }
  // The endpoints go first, so that the `close` after them drops the last references this object
  // and its `UsbDevice` have to the device.
  forgetDevice();
  usb_->close();
  return false;
}

// ---- vendor requests ----------------------------------------------------------------------

bool TovakFixtureDrive::controlRequest(std::uint8_t request, std::uint16_t value, std::span<std::uint8_t> reply) {
  // Sends one vendor request and reads its reply; true means the request succeeded and filled
  // `reply` completely. A partial reply returns false but leaves the bytes that came, with zeros
  // after them, which `readIdentity` makes use of.
  if (!control_) return false;
  control_->recipient = kUsbToDeviceRecipient;
  control_->type = kUsbVendorRequest;
  control_->direction = kUsbFromDevice;
  control_->request = request;
  control_->value = value;
  control_->index = 0;
  std::fill(reply.begin(), reply.end(), std::uint8_t{0});
  const UsbTransfer transfer = control_->beginTransfer(reply, static_cast<std::uint32_t>(reply.size()));
  // The request goes on to its finish whatever the wait's outcome.
  const bool waited = control_->waitForTransfer(transfer, kControlWaitMs);
  // Goes in as the room available and comes back as the bytes received, which the return line
  // compares with the full size.
  std::uint32_t length = static_cast<std::uint32_t>(reply.size());
  const bool finished = control_->finishTransfer(reply, length, transfer);
  return waited && finished && length == reply.size();
}

bool TovakFixtureDrive::switchDrive(bool on) {
  std::array<std::uint8_t, 1> reply{};
  const bool answered = controlRequest(kSwitchRequest, on ? 1 : 0, reply);
  // Switching off reports true whatever the fixture answers, so the result is no proof that power
  // was removed. Switching on needs both a complete reply and the value 0 in it.
  return !on || (answered && reply[0] == 0);
}

bool TovakFixtureDrive::readIdentity() {
  // The retries are for an implausible identity alone: a failed or not-ready status returns at
  // once. The fields are emptied at the start of each pass, so text from an earlier drive does not
  // survive a failed status read.
  for (int attempt = 0; attempt < 4; ++attempt) {
    statusFlags = {};
    model.clear();
    serialNumber.clear();
    firmware.clear();
    std::array<std::uint8_t, kStatusReplyBytes> status{};
    // Not ready, or no answer to say it is: the reading ends.
    if (!controlRequest(kStatusRequest, 0, status) || status[0] != 0) return false;
    // The four bytes are tested in different ways: byte 1 must equal 1, byte 2 may be anything but
    // 0, and byte 3 gives two flags from its bits 0 and 1. A status of 00 01 00 03 yields true,
    // false, true, true.
    statusFlags = {status[1] == 1, status[2] != 0, (status[3] & 1) != 0, (status[3] & 2) != 0};
    std::array<std::uint8_t, kIdentityReplyBytes> identity{};
    controlRequest(kIdentityRequest, 0, identity);  // bytes not received stay 0
    const std::span<const std::uint8_t> bytes = identity;
    model = field(bytes.subspan(0, kModelLength));
    serialNumber = field(bytes.subspan(40, kSerialLength));
    firmware = field(bytes.subspan(56, kFirmwareLength));
    // Most significant byte first: 00 01 00 00 gives 65,536.
    capacity = std::uint64_t{identity[64]} << 24 | std::uint64_t{identity[65]} << 16 | std::uint64_t{identity[66]} << 8 |
               identity[67];
    // Rejects an identity whose bytes repeat in pairs, as well as one that never arrived and is
    // all zeros. A model starting "ABCD" passes, while "ABAB" and "AACD" lead to another attempt
    // or, after the fourth, to false.
    if (identity[0] != identity[2] && identity[1] != identity[3]) return true;
  }
  return false;
}

// Waits in slices of at most 100 ms, so an interrupt is noticed within about one slice instead of
// after the full 7 seconds. The check is asked before the deadline is tested, so an interrupt
// raised during the last slice still wins. An empty function object is skipped, and a failed sleep
// counts as an interruption.
bool TovakFixtureDrive::waitAfterSwitchOn(const FixtureInterruptCheck& interrupted) {
  const std::uint64_t deadline = platform::ioNow() + platform::millisecondsToTicks(kSwitchOnWaitMs);
  for (;;) {
    if (interrupted && interrupted()) return false;
    const std::uint64_t now = platform::ioNow();
    if (now >= deadline) return true;
    // Rounded up to whole milliseconds: a remainder of a single tick sleeps 1 ms, where rounding
    // down would give 0 and make the loop spin until the deadline.
    const std::uint64_t left = (deadline - now + 999'999) / 1'000'000;
    if (!platform::ioSleepMilliseconds(std::min<std::uint64_t>(left, kWaitSliceMs))) return false;
  }
}

bool TovakFixtureDrive::openDrive(const FixtureInterruptCheck& interrupted) {
  if (!selectBin(bin)) return false;
  // The order matters, and the first step that fails stops the chain: the identity is read only
  // after the full spin-up wait. The switch-off below also runs when the switch-on itself was not
  // confirmed, since a lost reply does not prove that the drive stayed off.
  if (switchDrive(true) && waitAfterSwitchOn(interrupted) && readIdentity()) return true;
  switchDrive(false);
  return false;
}

// The device stays selected and open, so a later switch-on needs no new search.
void TovakFixtureDrive::closeDrive() { switchDrive(false); }

// The item picks the text and the return value is the capacity whichever item is asked for, an
// unknown one included.
std::uint32_t TovakFixtureDrive::getInfo(std::string_view item, std::string& output) const {
  if (sameText(item, "Name")) {
    output = "Bin " + std::to_string(bin);
  } else if (sameText(item, "Interface")) {
    output = "TovaK";
  } else if (sameText(item, "BridgeType")) {
    output = "TOVAK";
  } else if (sameText(item, "Model")) {
    output = model;
  } else if (sameText(item, "SerialNumber")) {
    output = serialNumber;
  } else if (sameText(item, "FirmwareRev")) {
    output = firmware;
  }
  return static_cast<std::uint32_t>(capacity);
}

bool TovakFixtureDrive::toggleAbort(std::string_view text, std::uint8_t labelBin) {
  // Each call flips the flag, so two calls cancel each other. Text and label are replaced when the
  // flag goes on and left as they are when it goes off.
  abortFlag = !abortFlag;
  if (abortFlag) {
    abortText = std::string(text.substr(0, kAbortTextLength));
    abortLabel = ("TOVAK Bin " + std::to_string(labelBin)).substr(0, kAbortLabelLength);
  }
  return abortFlag;
}

// ---- ATA commands -------------------------------------------------------------------------

TovakFixtureDrive::Registers TovakFixtureDrive::chs(std::uint8_t command, std::uint8_t deviceHead,
                                                    std::uint8_t cylinderHigh, std::uint8_t cylinderLow,
                                                    std::uint8_t sectorNumber, std::uint8_t sectorCount,
                                                    std::uint8_t features) {
  Registers r;
  r.command = command;
  r.device = deviceHead;
  r.lbaHigh = cylinderHigh;
  r.lbaMid = cylinderLow;
  r.lbaLow = sectorNumber;
  r.count = sectorCount;
  r.features = features;
  return r;
}

TovakFixtureDrive::Registers TovakFixtureDrive::lba28(std::uint8_t command, std::uint8_t deviceHead, std::uint64_t lba,
                                                      std::uint8_t sectorCount, std::uint8_t features) {
  // The top four LBA bits share the device register with the caller's high nibble. Device E0h with
  // LBA 0ABCDEF1h gives device EAh, then BCh, DEh and F1h from high to low.
  Registers r = chs(command, static_cast<std::uint8_t>((deviceHead & 0xF0) | ((lba >> 24) & 0x0F)),
                    static_cast<std::uint8_t>(lba >> 16), static_cast<std::uint8_t>(lba >> 8),
                    static_cast<std::uint8_t>(lba), sectorCount, features);
  // The bytes above have already lost bits 28 and up, so the flag is what keeps `run` from
  // addressing the wrong sector: LBA 10000000h would otherwise go out as sector 0.
  r.outOfRange = (lba >> 28) != 0;
  return r;
}

TovakFixtureDrive::Registers TovakFixtureDrive::lba48Form(std::uint8_t command, std::uint8_t deviceHead,
                                                          std::uint64_t lba, std::uint16_t sectorCount,
                                                          std::uint8_t features) {
  // Here the device byte goes through unchanged, as LBA bits 24-31 have a place of their own:
  // 12345678h splits into 12h, 34h, 56h and 78h. The count is passed as 0 because `chs` takes 8
  // bits, and the 16-bit value is set afterwards.
  Registers r = chs(command, deviceHead, static_cast<std::uint8_t>(lba >> 16), static_cast<std::uint8_t>(lba >> 8),
                    static_cast<std::uint8_t>(lba), 0, features);
  r.lbaTop = static_cast<std::uint8_t>(lba >> 24);  // bits 32-47 are not carried
  r.count = sectorCount;
  r.extended = true;
  r.outOfRange = (lba >> 32) != 0;
  return r;
}

bool TovakFixtureDrive::sendCbw(std::span<const std::uint8_t, 16> commandBlock, std::uint32_t length, bool in) {
  std::array<std::uint8_t, kCbwBytes> cbw{'U', 'S', 'B', 'C'};  // tag 0, LUN 0
  // The wrapper holds the data length least significant byte first: 4,096 (1000h) is stored as 00
  // 10 00 00 in bytes 8-11.
  for (int i = 0; i < 4; ++i) cbw[8 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  cbw[12] = in ? 0x80 : 0x00;
  // The length of the command block, whose 16 bytes fill positions 15-30 and so end the 31-byte
  // wrapper.
  cbw[14] = 16;
  std::copy(commandBlock.begin(), commandBlock.end(), cbw.begin() + 15);
  cbwLength = kCbwBytes;
  std::uint32_t sent = cbwLength;
  return bulkOut_->transfer(cbw, sent);
}

bool TovakFixtureDrive::readCsw(std::array<std::uint8_t, kCswBytes>& csw) {
  // Cleared first so that a short read cannot leave an older status behind. Byte 12 then reads 0,
  // the same as success, which is why `run` also checks `cswLength`.
  csw = {};
  std::uint32_t received = kCswBytes;
  const bool read = bulkIn_->transfer(csw, received);
  cswLength = received;
  return read;
}

bool TovakFixtureDrive::run(Registers r, Direction direction, std::span<std::uint8_t> data, std::uint32_t transferLength) {
  lba48 = r.extended;
  cbwLength = kCbwBytes;
  cswLength = kCswBytes;
  // Refused with the error result before anything is sent; `errorLba` keeps its earlier value, so
  // it says nothing about a refused command. Non-data commands pass an empty buffer with length 0
  // and get through the size test.
  if (!bulkIn_ || !bulkOut_ || transferLength > data.size() || r.outOfRange) return true;  // nothing can be sent

  std::array<std::uint8_t, 16> block{};
  block[0] = 0xF0;
  block[1] = 0x41;
  block[2] = r.command;
  block[3] = r.device;
  block[6] = r.extended ? r.lbaTop : 0;
  block[7] = r.lbaHigh;
  block[8] = r.lbaMid;
  block[9] = r.lbaLow;
  block[10] = r.extended ? static_cast<std::uint8_t>(r.count >> 8) : 0;
  block[11] = static_cast<std::uint8_t>(r.count);
  block[12] = r.features;
  // The direction, set by which method was called, decides the phases run below; the mode byte is
  // merely passed on to the fixture. A caller therefore has to give a mode that agrees with the
  // method.
  block[13] = direction == Direction::None ? kTovakNoData : r.mode;
  block[14] = r.extended ? 0x80 : 0;

  const std::uint32_t length = direction == Direction::None ? 0 : transferLength;
  // Whole blocks; a transfer under a block counts as one (none would mean no time at all).
  const std::uint64_t blocks = std::max<std::uint64_t>(1, length / kBlockBytes);
  if (direction == Direction::None) {
    bulkOut_->timeoutMs = kCbwTimeoutPerBlockMs;
    // No data moves, but the command may work through `count` sectors before its status comes, so
    // the status wait grows with the count: 8 sectors allow 960,000 ms. A count of 0 still gets
    // 10,000 ms.
    bulkIn_->timeoutMs = std::max(kCbwTimeoutPerBlockMs, timeoutFor(kDataTimeoutPerBlockMs, r.count));
  } else {
    bulkOut_->timeoutMs = timeoutFor(kCbwTimeoutPerBlockMs, blocks);
    if (direction == Direction::In) bulkIn_->timeoutMs = timeoutFor(kDataTimeoutPerBlockMs, blocks);
  }

  // The outcome of sending and of the data phase is not returned directly; the status wrapper read
  // at the end decides the result.
  sendCbw(block, length, direction == Direction::In);
  if (direction == Direction::In) {
    std::uint32_t moved = length;
    // After a failed data phase the pipe is reset, because the status wrapper still has to arrive
    // on this same endpoint.
    if (!bulkIn_->transfer(data.first(length), moved)) bulkIn_->reset();
  } else if (direction == Direction::Out) {
    // Wrapper and data share the OUT endpoint, so its time-out is raised from the wrapper's to the
    // data's only once the wrapper has gone.
    bulkOut_->timeoutMs = timeoutFor(kDataTimeoutPerBlockMs, blocks);
    std::uint32_t moved = length;
    bulkOut_->transfer(data.first(length), moved);
  }
  std::array<std::uint8_t, kCswBytes> csw{};
  // One second try after a pipe reset, as Bulk-Only Transport provides for when the status read
  // stalls.
  if (!readCsw(csw)) {
    bulkIn_->reset();
    cswLength = kCswBytes;
    readCsw(csw);
  }
  if (csw[12] == 0 && cswLength == kCswBytes) return false;
  readErrorRegisters();
  return true;
}

// Runs a complete exchange of its own: wrapper, 11 bytes of registers, status. It goes through
// `sendCbw` and `readCsw`, so `cswLength` afterwards describes this exchange and not the failed
// command. If no registers arrive, `errorLba` becomes 0.
void TovakFixtureDrive::readErrorRegisters() {
  bulkOut_->reset();
  std::array<std::uint8_t, 16> block{0xF1, 0x41};
  sendCbw(block, kErrorRegisterBytes, true);
  std::array<std::uint8_t, kErrorRegisterBytes> reply{};  // bytes not received stay 0
  std::uint32_t received = kErrorRegisterBytes;
  bulkIn_->transfer(reply, received);
  bulkIn_->reset();
  std::array<std::uint8_t, kCswBytes> csw{};
  // Read to finish the exchange, so that this status is not left for the next command to pick up;
  // its content is not examined.
  readCsw(csw);
  // `run` set this flag from the failed command, and it selects the layout. The 48-bit form takes
  // bytes 2-7, highest first: 00 00 12 34 56 78 gives 12345678h. The 28-bit form takes the low
  // nibble of byte 1 and then bytes 5-7: EAh with BC DE F1 gives 0ABCDEF1h.
  if (lba48) {
    errorLba = 0;
    for (int i = 2; i <= 7; ++i) errorLba = errorLba << 8 | reply[i];
  } else {
    errorLba = std::uint64_t{reply[1] & 0x0Fu} << 24 | std::uint64_t{reply[5]} << 16 | std::uint64_t{reply[6]} << 8 |
               reply[7];
  }
}

bool TovakFixtureDrive::ataNonData(std::uint8_t command, std::uint8_t deviceHead, std::uint8_t cylinderHigh,
                                   std::uint8_t cylinderLow, std::uint8_t sectorNumber, std::uint8_t sectorCount,
                                   std::uint8_t features) {
  return run(chs(command, deviceHead, cylinderHigh, cylinderLow, sectorNumber, sectorCount, features), Direction::None,
             {}, 0);
}

bool TovakFixtureDrive::ataNonDataLba(std::uint8_t command, std::uint8_t deviceHead, std::uint64_t lba,
                                      std::uint8_t sectorCount, std::uint8_t features) {
  return run(lba28(command, deviceHead, lba, sectorCount, features), Direction::None, {}, 0);
}

bool TovakFixtureDrive::ataNonDataExt(std::uint8_t command, std::uint8_t deviceHead, std::uint64_t lba,
                                      std::uint16_t sectorCount, std::uint8_t features) {
  return run(lba48Form(command, deviceHead, lba, sectorCount, features), Direction::None, {}, 0);
}

namespace {
// A template because `Registers` is a private type that a free function cannot name, though it can
// deduce it. It changes and returns its own copy.
template <class R>
R withMode(R registers, std::uint8_t mode) {
  registers.mode = mode;
  return registers;
}
}  // namespace

bool TovakFixtureDrive::ataDataIn(std::span<std::uint8_t> buffer, std::uint8_t mode, std::uint8_t command,
                                  std::uint8_t deviceHead, std::uint8_t cylinderHigh, std::uint8_t cylinderLow,
                                  std::uint8_t sectorNumber, std::uint8_t sectorCount, std::uint8_t features,
                                  std::uint32_t transferLength) {
  // `transferLength` sizes the data phase and `sectorCount` goes into the registers; the two are
  // not compared, so the caller keeps them in step, for example 8 sectors with 4,096 bytes of
  // 512-byte sectors.
  return run(withMode(chs(command, deviceHead, cylinderHigh, cylinderLow, sectorNumber, sectorCount, features), mode),
             Direction::In, buffer, transferLength);
}

bool TovakFixtureDrive::ataDataInLba(std::span<std::uint8_t> buffer, std::uint8_t mode, std::uint8_t command,
                                     std::uint8_t deviceHead, std::uint64_t lba, std::uint8_t sectorCount,
                                     std::uint8_t features, std::uint32_t transferLength) {
  return run(withMode(lba28(command, deviceHead, lba, sectorCount, features), mode), Direction::In, buffer,
             transferLength);
}

bool TovakFixtureDrive::ataDataInExt(std::span<std::uint8_t> buffer, std::uint8_t mode, std::uint8_t command,
                                     std::uint8_t deviceHead, std::uint64_t lba, std::uint16_t sectorCount,
                                     std::uint8_t features, std::uint32_t transferLength) {
  return run(withMode(lba48Form(command, deviceHead, lba, sectorCount, features), mode), Direction::In, buffer,
             transferLength);
}

bool TovakFixtureDrive::ataDataOut(std::span<std::uint8_t> buffer, std::uint8_t mode, std::uint8_t command,
                                   std::uint8_t deviceHead, std::uint8_t cylinderHigh, std::uint8_t cylinderLow,
                                   std::uint8_t sectorNumber, std::uint8_t sectorCount, std::uint8_t features,
                                   std::uint32_t transferLength) {
  return run(withMode(chs(command, deviceHead, cylinderHigh, cylinderLow, sectorNumber, sectorCount, features), mode),
             Direction::Out, buffer, transferLength);
}

bool TovakFixtureDrive::ataDataOutLba(std::span<std::uint8_t> buffer, std::uint8_t mode, std::uint8_t command,
                                      std::uint8_t deviceHead, std::uint64_t lba, std::uint8_t sectorCount,
                                      std::uint8_t features, std::uint32_t transferLength) {
  return run(withMode(lba28(command, deviceHead, lba, sectorCount, features), mode), Direction::Out, buffer,
             transferLength);
}

bool TovakFixtureDrive::ataDataOutExt(std::span<std::uint8_t> buffer, std::uint8_t mode, std::uint8_t command,
                                      std::uint8_t deviceHead, std::uint64_t lba, std::uint16_t sectorCount,
                                      std::uint8_t features, std::uint32_t transferLength) {
  return run(withMode(lba48Form(command, deviceHead, lba, sectorCount, features), mode), Direction::Out, buffer,
             transferLength);
}
