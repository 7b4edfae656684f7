/*
 * Simulates a fixture whose bins each appear as a USB device with a control endpoint and two bulk
 * endpoints in front of a simulated ATA drive. Opening a path claims a bin and returns a Handle,
 * which passes requests to Bin::begin; they complete before begin returns. Vendor requests on
 * endpoint 0 switch the bin and report on it, while bulk transfers go through a command wrapper
 * (CBW), an optional data phase and a status wrapper (CSW), with phase_ holding the position. A
 * bin must be switched on before its commands get answers. Each bin guards its state with its own
 * mutex, and the installed fixture has a global one.
 */
#include "sim/SimUsbFixture.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "platform/VendorSettings.h"

namespace sim {

namespace {

namespace hdr = usb_header;
using namespace ata_reg;

constexpr std::uint8_t kIn = 0x81, kOut = 0x02;
constexpr std::uint16_t kPacketBytes = 512;
constexpr std::uint16_t kEnglishUs = 0x0409;
constexpr std::uint32_t kCbwBytes = 31, kCswBytes = 13;
constexpr std::uint8_t kStatusError = 0x01, kStatusDeviceFault = 0x20;
constexpr std::string_view kPathPrefix = "sim:usb_fixture/";

// Reads a little-endian field of up to four bytes. The caller must have checked that the span
// covers it.
std::uint32_t le(std::span<const std::uint8_t> bytes, hdr::Field field) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < field.size; ++i) value |= std::uint32_t{bytes[field.offset + i]} << (8 * i);
  return value;
}

void putLe(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A string descriptor has a two-byte head, then each character as UTF-16LE with a zero high byte,
// so "FIX07" takes 2 + 2 * 5 = 12 bytes. Only ASCII text comes out right this way.
std::vector<std::uint8_t> stringDescriptor(std::string_view text) {
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
  for (char c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
  }
  return bytes;
}

// What a drive in use still takes: commands that only read or tell.
bool onlyReads(const AtaCommand& command) {
  static constexpr std::uint8_t kReading[] = {
      0x20, 0x21, 0x24, 0x25, 0x29, 0x2F, 0x40, 0x41, 0x42, 0x47, 0xC4, 0xC8, 0xC9,  // reads and verifies
      0xEC, 0xA1, 0xE5, 0xF8, 0x27, 0x00, 0xE4,                                      // identity, power, maximum
  };
  const std::uint8_t c = command.registers[kCommand];
  if (c == 0xB0) {  // SMART: its reading sub-commands
    const std::uint8_t feature = command.registers[kFeatures];
    return feature == 0xD0 || feature == 0xD1 || feature == 0xD5 || feature == 0xDA;
  }
  return std::find(std::begin(kReading), std::end(kReading), c) != std::end(kReading);
}

}  // namespace

// ---- one bin's USB device ---------------------------------------------------------------

class SimUsbFixture::Bin {
 public:
  // Picks this bin's faults out of the fixture's list and keeps their order, which fire follows.
  Bin(const LabFixtureBin& lab, const std::vector<LabFixtureFault>& faults)
      : lab_(lab), drive_(std::make_shared<SimAtaDisk>(lab.drive)) {
    for (const LabFixtureFault& fault : faults)
      if (fault.bin == lab.bin) faults_.push_back({fault.kind, fault.count});
  }

  std::uint32_t number() const { return lab_.bin; }
  const std::shared_ptr<SimAtaDisk>& drive() const { return drive_; }
  bool switchedOn() const {
    std::lock_guard lock(mutex_);
    return on_;
  }

  // Hands the interface to one owner at a time. Only a successful claim may be followed by
  // release, which clears the flag without asking who holds it.
  bool claim() {
    std::lock_guard lock(mutex_);
    if (claimed_) return false;
    claimed_ = true;
    return true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    claimed_ = false;
  }

  // Holds mutex_ through the whole request, drive execution and completion included, so requests
  // to one bin run one after another. The private methods below rely on that lock and must not
  // take it again, since std::mutex is not recursive.
  std::uint32_t begin(platform::UsbIoRequest& request) {
    std::lock_guard lock(mutex_);
    const std::span<std::uint8_t> buffer = request.buffer();
    switch (request.code()) {
      case platform::kUsbControlTransfer: return control(request);
      case platform::kUsbDataTransfer: return data(request);
      case platform::kUsbResetPipe:
        if (buffer.empty()) return done(request, EINVAL, 0);
        resetPipe(buffer[0]);
        return done(request, 0, 0);
      case platform::kUsbAbortPipe: return done(request, buffer.empty() ? EINVAL : 0, 0);  // nothing is ever under way
      case platform::kUsbAlternateSetting: return answer(request, {0});
      // The address is the bin number plus one, so bin 0 reports 1.
      case platform::kUsbDeviceAddress: return answer(request, {static_cast<std::uint8_t>(lab_.bin + 1)});
      case platform::kUsbDriverVersion:
      case platform::kUsbStackVersion: return answer(request, {0, 0, 1, 0});
      case platform::kUsbDevicePath: return name(request, "usb_fixture/" + std::to_string(lab_.bin));
      case platform::kUsbProductName: return name(request, "SIM FIXTURE BIN " + std::to_string(lab_.bin));
      default: return done(request, EINVAL, 0);
    }
  }

 private:
  // Where the exchange of the current command stands.
  enum class Phase { Idle, DataIn, DataOut, Status, Silent };
  struct Fault {
    FixtureFaultKind kind;
    std::optional<std::uint64_t> left;  // none: unlimited
  };

  static std::uint32_t done(platform::UsbIoRequest& request, std::uint32_t error, std::uint32_t bytes) {
    request.complete(error, bytes);
    return error;
  }
  // The reply goes out whole or not at all: a buffer that is too small gets EINVAL and zero bytes.
  static std::uint32_t answer(platform::UsbIoRequest& request, std::vector<std::uint8_t> bytes) {
    const std::span<std::uint8_t> buffer = request.buffer();
    if (buffer.size() < bytes.size()) return done(request, EINVAL, 0);
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    return done(request, 0, static_cast<std::uint32_t>(bytes.size()));
  }
  // Names fill a fixed kUsbNameBytes field padded with zeros, so the request needs a buffer of
  // that size even for a short name.
  static std::uint32_t name(platform::UsbIoRequest& request, const std::string& text) {
    std::vector<std::uint8_t> bytes(platform::kUsbNameBytes, 0);
    std::copy(text.begin(), text.end(), bytes.begin());
    return answer(request, std::move(bytes));
  }
  // A transfer's outcome in its header and the request.
  static std::uint32_t transferDone(platform::UsbIoRequest& request, std::uint32_t error, std::uint32_t usbStatus,
                                    std::uint32_t bytes) {
    // Writes into the header at the front of the buffer, so callers first check that hdr::kBytes
    // fit. Malformed requests end through done instead and leave the header untouched.
    const std::span<std::uint8_t> buffer = request.buffer();
    putLe(buffer, hdr::kDriverStatus.offset, error, 4);
    putLe(buffer, hdr::kUsbStatus.offset, usbStatus, 4);
    return done(request, error, bytes);
  }

  // Tells whether a fault of this kind strikes now, and uses up one of its count. An entry with
  // count 2 strikes twice; after that the next entry of the same kind takes over, if there is one.
  // Call it only where the fault would take effect, as asking spends it.
  bool fire(FixtureFaultKind kind) {
    for (Fault& fault : faults_) {
      if (fault.kind != kind || (fault.left && *fault.left == 0)) continue;
      if (fault.left) --*fault.left;
      return true;
    }
    return false;
  }

  // ---- endpoint 0 ----

  std::uint32_t control(platform::UsbIoRequest& request) {
    const std::span<std::uint8_t> buffer = request.buffer();
    if (buffer.size() < hdr::kBytes) return done(request, EINVAL, 0);
    const std::uint32_t length = le(buffer, hdr::kLength);
    // Subtracting on the buffer side cannot wrap after the check above, whereas adding the header
    // size to a large length could.
    if (length > buffer.size() - hdr::kBytes) return done(request, EINVAL, 0);
    const auto type = static_cast<std::uint8_t>(le(buffer, hdr::kRequestType));
    const auto code = static_cast<std::uint8_t>(le(buffer, hdr::kRequest));
    const auto value = static_cast<std::uint16_t>(le(buffer, hdr::kValue));
    const auto index = static_cast<std::uint16_t>(le(buffer, hdr::kIndex));
    std::optional<std::vector<std::uint8_t>> reply;
    // A standard descriptor request carries the type in the high byte of value and the index in
    // the low byte: 0x0302 asks for string 2.
    if (type == 0x80 && code == 6) reply = descriptor(static_cast<std::uint8_t>(value >> 8), value & 0xFF, index);
    if (type == 0xC0) reply = vendor(code, value, index);
    // Anything unsupported ends as a stall, which is how a USB device rejects a control request.
    // It does not enter halted_, so the next control request is served as usual.
    if (!reply) return transferDone(request, EPIPE, hdr::kUsbStatusStall, hdr::kBytes);
    // The host may ask for less than the whole reply, as when it reads only the start of a
    // descriptor to learn the total length.
    const std::uint32_t n = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(reply->size()));
    std::copy_n(reply->begin(), n, buffer.begin() + hdr::kBytes);
    return transferDone(request, 0, 0, hdr::kBytes + n);
  }

  std::optional<std::vector<std::uint8_t>> descriptor(std::uint8_t type, unsigned index, std::uint16_t language) const {
    if (type == 1 && index == 0) {
      // The ids come from the settings on each call. With none configured a default UsbDeviceId is
      // used; with several, the first.
      const std::vector<platform::UsbDeviceId> ids = platform::vendorSettings().usbFixtureIds;
      const platform::UsbDeviceId id = ids.empty() ? platform::UsbDeviceId{} : ids.front();
      return std::vector<std::uint8_t>{18, 1, 0x00, 0x02, 0xFF, 0, 0, 64,
                                       static_cast<std::uint8_t>(id.vendor), static_cast<std::uint8_t>(id.vendor >> 8),
                                       static_cast<std::uint8_t>(id.product), static_cast<std::uint8_t>(id.product >> 8),
                                       0x00, 0x01, 1, 2, 3, 1};
    }
    if (type == 2 && index == 0) {
      // The total length of 32 in the first row is 9 + 9 + 7 + 7 and must follow any change to the
      // rows. The packet size is little-endian, 512 giving 00 02.
      return std::vector<std::uint8_t>{
          9, 2, 32, 0, 1, 1, 0, 0x80, 50,                  // one configuration of one interface
          9, 4, 0, 0, 2, 0xFF, 0, 0, 0,                    // interface 0, vendor class, two endpoints
          7, 5, kIn, 2, kPacketBytes & 0xFF, kPacketBytes >> 8, 0,   // bulk IN
          7, 5, kOut, 2, kPacketBytes & 0xFF, kPacketBytes >> 8, 0,  // bulk OUT
      };
    }
    // String 0 is the language table and is answered for any language; the other strings need the
    // language it lists.
    if (type == 3 && index == 0) return std::vector<std::uint8_t>{4, 3, kEnglishUs & 0xFF, kEnglishUs >> 8};
    if (type == 3 && language == kEnglishUs) {
      char serial[8];
      std::snprintf(serial, sizeof serial, "FIX%02u", lab_.bin);
      if (index == 1) return stringDescriptor("ZKVSIM");
      if (index == 2) return stringDescriptor("SIM FIXTURE BIN " + std::to_string(lab_.bin));
      if (index == 3) return stringDescriptor(serial);
    }
    return std::nullopt;
  }

  std::optional<std::vector<std::uint8_t>> vendor(std::uint8_t code, std::uint16_t value, std::uint16_t index) {
    if (index != 0) return std::nullopt;
    switch (code) {
      case 0xB0:
        // Only the change from off to on power-cycles the drive; switching on twice leaves it
        // running. A value other than 1 switches the bin off.
        if (value == 1 && !on_) drive_->powerCycle();
        on_ = value == 1;
        // Switching off drops the command under way, so neither its data nor its status can be
        // read after switching on again.
        if (!on_) phase_ = Phase::Idle;
        return std::vector<std::uint8_t>{0};
      case 0xB1: return std::vector<std::uint8_t>{0, 0, 0, static_cast<std::uint8_t>(lab_.bin), 0, 0};
      case 0xB3: {
        const bool notReady = fire(FixtureFaultKind::NotReady);
        // 0 means ready. The fault is asked before on_ is looked at, so a query to a bin that is
        // off uses up a count too.
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(on_ && !notReady ? 0 : 1), 0, 0, 0};
      }
      case 0xB7: {
        // The layout is model at 0, serial at 40, firmware at 56 and the block count at 64-67,
        // most significant byte first. Unused bytes stay zero.
        std::vector<std::uint8_t> reply(68, 0);
        std::copy(lab_.model.begin(), lab_.model.end(), reply.begin());
        std::copy(lab_.serial.begin(), lab_.serial.end(), reply.begin() + 40);
        std::copy(lab_.firmware.begin(), lab_.firmware.end(), reply.begin() + 56);
        const std::uint64_t blocks = std::min<std::uint64_t>(lab_.drive.blocks, 0xFFFFFFFF);
        for (int i = 0; i < 4; ++i) reply[64 + i] = static_cast<std::uint8_t>(blocks >> (24 - 8 * i));
        // Garbling overwrites the third character with the first, so a model "ABCD" reads as
        // "ABAD" while the length and the other fields stay valid.
        if (fire(FixtureFaultKind::IdentityGarbled)) reply[2] = reply[0];
        return reply;
      }
      default: return std::nullopt;
    }
  }

  // ---- the bulk endpoints ----

  std::uint32_t data(platform::UsbIoRequest& request) {
    const std::span<std::uint8_t> buffer = request.buffer();
    if (buffer.size() < hdr::kBytes) return done(request, EINVAL, 0);
    const auto endpoint = static_cast<std::uint8_t>(le(buffer, hdr::kEndpoint));
    // Widened to 64 bits so that offset + length cannot wrap in the range check below.
    const std::uint64_t offset = le(buffer, hdr::kDataOffset), length = le(buffer, hdr::kDataLength);
    if ((endpoint != kIn && endpoint != kOut) || offset < hdr::kBytes || offset + length > buffer.size())
      return done(request, EINVAL, 0);
    const auto at = static_cast<std::uint32_t>(offset);
    // An endpoint already halted stalls before fire is asked, so retries without a pipe reset do
    // not use up the Stall fault's count.
    if (halted_.contains(endpoint)) return transferDone(request, EPIPE, hdr::kUsbStatusStall, at);
    if (fire(FixtureFaultKind::Stall)) {
      halted_.insert(endpoint);
      return transferDone(request, EPIPE, hdr::kUsbStatusStall, at);
    }
    const std::span<std::uint8_t> bytes = buffer.subspan(at, static_cast<std::size_t>(length));
    if (endpoint == kOut) {
      // In this phase OUT bytes are data whatever they look like; a CBW is expected in the other
      // phases and replaces the command then under way.
      if (phase_ == Phase::DataOut) {
        // Bytes beyond the length the CBW announced are dropped and not counted. With 1024
        // expected and 768 held, a 512-byte transfer takes 256.
        const std::size_t take = std::min<std::size_t>(bytes.size(), outExpected_ - out_.size());
        out_.insert(out_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        if (out_.size() == outExpected_) runDataOut();
        return transferDone(request, 0, 0, at + static_cast<std::uint32_t>(take));
      }
      // The size is tested first, so comparing the four signature bytes cannot run past a short
      // transfer.
      if (bytes.size() != kCbwBytes || !std::equal(bytes.begin(), bytes.begin() + 4, "USBC")) {
        halted_.insert(kOut);  // not a CBW
        return transferDone(request, EPIPE, hdr::kUsbStatusStall, at);
      }
      commandWrapper(bytes.first<kCbwBytes>());
      return transferDone(request, 0, 0, at + kCbwBytes);
    }
    // IN: a slow drive's answer comes only to a transfer that waits long enough.
    const std::uint64_t waitsMs = std::uint64_t{le(buffer, hdr::kTimeout)} * 1000;
    // Nothing can be read when no command is waiting, while data is still due from the host, or
    // when the drive needs longer than this transfer waits.
    if (phase_ == Phase::Silent || phase_ == Phase::Idle || phase_ == Phase::DataOut || lateMs_ > waitsMs) {
      // The time waited counts towards the answer. With 7000 ms left and a 5 s timeout, the first
      // IN times out and leaves 2000 ms, and a second one succeeds.
      if (phase_ != Phase::Silent && lateMs_ > waitsMs) lateMs_ -= waitsMs;
      return transferDone(request, ETIMEDOUT, hdr::kUsbStatusTimeout, at);
    }
    lateMs_ = 0;
    std::size_t n = 0;
    if (phase_ == Phase::DataIn) {
      // The data may be fetched in several transfers; inAt_ remembers how far the host has come.
      n = std::min(bytes.size(), in_.size() - inAt_);
      std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(inAt_), n, bytes.begin());
      inAt_ += n;
      // With no data at all, one IN transfer returns zero bytes and the next gets the CSW.
      if (inAt_ == in_.size() || n < bytes.size()) phase_ = Phase::Status;  // a short packet ends the data
    } else {
      std::array<std::uint8_t, kCswBytes> csw{'U', 'S', 'B', 'S'};
      // The tag is returned as it came in the CBW, so the host can match the status to its
      // command.
      putLe(csw, 4, tag_, 4);
      putLe(csw, 8, residue_, 4);
      csw[12] = status_;
      // The short form lacks the last byte, the status itself. The phase still goes to Idle, so
      // the CSW cannot be read a second time.
      const std::size_t size = fire(FixtureFaultKind::ShortCsw) ? kCswBytes - 1 : kCswBytes;
      n = std::min(bytes.size(), size);
      std::copy_n(csw.begin(), n, bytes.begin());
      phase_ = Phase::Idle;
    }
    return transferDone(request, 0, 0, at + static_cast<std::uint32_t>(n));
  }

  void resetPipe(std::uint8_t endpoint) {
    // Clearing the halt does not restart the command. After a stall in the status phase, the next
    // IN reads the CSW.
    halted_.erase(endpoint);
    // The host gave up on the data: the command ends as failed.
    if (endpoint == kIn && phase_ == Phase::DataIn) {
      // What the host has not fetched becomes the residue: 512 of 1024 bytes read leaves 512.
      residue_ = static_cast<std::uint32_t>(in_.size() - inAt_);
      status_ = 1;
      phase_ = Phase::Status;
    }
  }

  // ---- the commands ----

  void commandWrapper(std::span<const std::uint8_t, kCbwBytes> cbw) {
    // Offsets follow the CBW layout: tag at 4, transfer length at 8, direction flag at 12, command
    // block from 15.
    tag_ = le(cbw, {4, 4});
    const std::uint32_t length = le(cbw, {8, 4});
    const bool in = (cbw[12] & 0x80) != 0;
    const std::span<const std::uint8_t> block = cbw.subspan(15, 16);
    in_.clear();
    inAt_ = 0;
    out_.clear();
    lateMs_ = 0;
    status_ = 0;
    // Starts as if nothing moved; the paths that transfer data lower it later.
    residue_ = length;
    if (!on_) {
      phase_ = Phase::Silent;  // the drive answers nothing until switched on
      return;
    }
    if (block[0] == 0xF1 && block[1] == 0x41) {
      // Returns the registers of the last failed command, cut to the length asked for. Succeeding
      // commands do not clear them, and they are zero until a first failure.
      in_.assign(errorRegisters_.begin(), errorRegisters_.begin() + std::min<std::size_t>(length, errorRegisters_.size()));
      residue_ = length - static_cast<std::uint32_t>(in_.size());
      phase_ = in && length > 0 ? Phase::DataIn : Phase::Status;
      return;
    }
    const std::optional<AtaCommand> command = ataCommand(block, length, in);
    if (!command) {  // not a command of the fixture's: failed, its data phase stalled
      status_ = 1;
      if (length > 0 && in) halted_.insert(kIn);
      // Data the host still sends for a rejected command must be swallowed, or it would be taken
      // for a CBW. The empty outCommand_ makes runDataOut go on to the status without touching the
      // drive, and status_ stays 1.
      phase_ = length > 0 && !in ? Phase::DataOut : Phase::Status;
      outExpected_ = length;
      outCommand_.reset();
      return;
    }
    if (length > 0 && !in) {
      // A command with data from the host waits here; the drive runs it only once the last
      // expected byte has arrived.
      phase_ = Phase::DataOut;
      outExpected_ = length;
      outCommand_ = command;
      return;
    }
    // Sized before the drive runs, as run.data refers to this buffer; finish afterwards shortens
    // it to what was moved.
    in_.resize(length);
    AtaCommand run = *command;
    run.data = in_;
    // Set before finish, which may change it to Silent when the drive times out. In the opposite
    // order that outcome would be lost.
    phase_ = length > 0 ? Phase::DataIn : Phase::Status;  // a data phase even of nothing (a short packet)
    finish(run, length);
  }

  // The task file of an F0 41 command block; none for another block or a
  // transfer mode that does not fit the wrapper's direction.
  static std::optional<AtaCommand> ataCommand(std::span<const std::uint8_t> block, std::uint32_t length, bool in) {
    if (block[0] != 0xF0 || block[1] != 0x41) return std::nullopt;
    AtaCommand command;
    AtaRegisterBlock& r = command.registers;
    r[kCommand] = block[2];
    r[kDevice] = block[3];
    r[kLbaHigh] = block[7];
    r[kLbaMid] = block[8];
    r[kLbaLow] = block[9];
    r[kCount] = block[11];
    r[kFeatures] = block[12];
    // The flag in byte 14 decides whether the extended bytes 6 and 10 count; without it they are
    // ignored.
    command.extend = (block[14] & 0x80) != 0;
    if (command.extend) {
      r[kLbaLowExt] = block[6];  // bits 32-47 are not carried
      r[kCountExt] = block[10];
    }
    switch (block[13]) {
      case 0: command.protocol = AtaProtocol::NonData; break;
      case 1: command.protocol = AtaProtocol::PioIn; break;
      case 2: command.protocol = AtaProtocol::PioOut; break;
      case 9: command.protocol = AtaProtocol::Dma; command.dmaIn = true; break;
      case 10: command.protocol = AtaProtocol::Dma; command.dmaIn = false; break;
      default: return std::nullopt;
    }
    const bool movesIn =
        command.protocol == AtaProtocol::PioIn || (command.protocol == AtaProtocol::Dma && command.dmaIn);
    const bool movesOut =
        command.protocol == AtaProtocol::PioOut || (command.protocol == AtaProtocol::Dma && !command.dmaIn);
    // A zero length fits only a non-data command, and a nonzero one must go the same way as the
    // mode. A 512-byte OUT wrapper with mode 1 (PIO in) is rejected.
    if (length == 0 ? command.protocol != AtaProtocol::NonData : (in ? !movesIn : !movesOut)) return std::nullopt;
    return command;
  }

  void runDataOut() {
    if (outCommand_) {
      AtaCommand run = *outCommand_;
      run.data = out_;
      finish(run, outExpected_);
    }
    // Phase is tested because finish may have made it Silent, and a command that timed out must
    // not get a status.
    if (phase_ == Phase::DataOut) phase_ = Phase::Status;
    outCommand_.reset();
  }

  // Runs the command on the drive and keeps its status, and its registers when
  // it failed.
  void finish(const AtaCommand& command, std::uint32_t length) {
    // A drive in use fails anything not known to be reading, without executing it. In a data-in
    // phase the emptied in_ gives the host a zero-length packet, then a CSW with status 1 and the
    // full residue.
    if (lab_.drive.inUse && !onlyReads(command)) {
      status_ = 1;
      residue_ = length;
      in_.clear();
      return;
    }
    const AtaAnswer answer = drive_->execute(command);
    if (answer.delivery == AtaAnswer::Delivery::TimedOut) {
      phase_ = Phase::Silent;  // no answer comes
      return;
    }
    const bool answered = answer.delivery == AtaAnswer::Delivery::Answered;
    const std::uint8_t status = answer.registers[kStatus];
    const bool failed = !answered || (status & (kStatusError | kStatusDeviceFault)) != 0;
    status_ = failed ? 1 : 0;
    // A command that was not answered moved nothing. For an answered one the min keeps the residue
    // from wrapping.
    const std::uint32_t moved = answered ? std::min(answer.transferred, length) : 0;
    residue_ = length - moved;
    // Cuts off the part the drive did not fill, so 512 bytes moved of 1024 reach the host as a
    // short transfer with a residue of 512.
    if (in_.size() > moved) in_.resize(moved);
    // The drive's duration is not waited out here; the IN transfers in data() count it down
    // against their timeouts.
    lateMs_ = answer.durationMs;
    // Refusals and data phase errors leave the stored registers alone, since only an answered
    // command has registers of its own to keep.
    if (answered && failed) {
      const AtaRegisterBlock& r = answer.registers;
      std::uint64_t lba = std::uint64_t{r[kLbaHigh]} << 16 | std::uint64_t{r[kLbaMid]} << 8 | r[kLbaLow];
      lba |= command.extend ? (std::uint64_t{r[kLbaHighExt]} << 40 | std::uint64_t{r[kLbaMidExt]} << 32 |
                               std::uint64_t{r[kLbaLowExt]} << 24)
                            : std::uint64_t{r[kDevice] & 0x0Fu} << 24;
      errorRegisters_ = {r[kError], r[kDevice]};
      // The address is stored most significant byte first in bytes 2-7: LBA 0x01020304 gives 00 00
      // 01 02 03 04. Bytes 9 and 10 stay zero.
      for (int i = 0; i < 6; ++i) errorRegisters_[2 + i] = static_cast<std::uint8_t>(lba >> (40 - 8 * i));
      errorRegisters_[8] = status;
    }
  }

  const LabFixtureBin lab_;
  const std::shared_ptr<SimAtaDisk> drive_;
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  bool claimed_ = false;
  bool on_ = false;
  // Endpoints that stall until kUsbResetPipe names them. Neither a new claim nor switching the bin
  // off clears this set.
  std::set<std::uint8_t> halted_;
  Phase phase_ = Phase::Idle;
  std::uint32_t tag_ = 0, residue_ = 0;
  std::uint8_t status_ = 0;
  std::uint64_t lateMs_ = 0;  // what the drive still needs before its answer
  std::vector<std::uint8_t> in_;  // the data phase to the host
  std::size_t inAt_ = 0;
  std::vector<std::uint8_t> out_;  // the data phase from the host
  std::uint32_t outExpected_ = 0;
  std::optional<AtaCommand> outCommand_;
  std::array<std::uint8_t, 11> errorRegisters_{};
};

namespace {

// An open device: the bin's interface claimed while it lives.
class Handle final : public platform::UsbFixtureDevice {
 public:
  // The bin must already be claimed when a Handle is made, because the destructor releases it
  // unconditionally. Sharing ownership keeps the bin alive for an open device even after its
  // fixture is replaced.
  explicit Handle(std::shared_ptr<SimUsbFixture::Bin> bin) : bin_(std::move(bin)) {}
  ~Handle() override { bin_->release(); }
  std::uint32_t begin(const std::shared_ptr<platform::UsbIoRequest>& request) override { return bin_->begin(*request); }

 private:
  const std::shared_ptr<SimUsbFixture::Bin> bin_;
};

std::mutex fixtureMutex;
std::shared_ptr<SimUsbFixture> installedFixture;

}  // namespace

// ---- the fixture ------------------------------------------------------------------------------

SimUsbFixture::SimUsbFixture(const LabUsbFixture& fixture) {
  for (const LabFixtureBin& bin : fixture.bins) bins_.push_back(std::make_shared<Bin>(bin, fixture.faults));
  // Sorted by number so that devicePaths lists the bins in ascending order, whatever their order
  // in the lab description.
  std::sort(bins_.begin(), bins_.end(), [](const auto& a, const auto& b) { return a->number() < b->number(); });
}

SimUsbFixture::~SimUsbFixture() = default;

std::vector<std::string> SimUsbFixture::devicePaths() {
  std::vector<std::string> paths;
  for (const auto& bin : bins_) paths.push_back(std::string(kPathPrefix) + std::to_string(bin->number()));
  return paths;
}

platform::OpenedUsbFixtureDevice SimUsbFixture::open(const std::string& path) {
  for (const auto& bin : bins_) {
    if (path != std::string(kPathPrefix) + std::to_string(bin->number())) continue;
    // EBUSY tells a bin that exists but is open elsewhere from an unknown path, which ends as
    // ENOENT below.
    if (!bin->claim()) return {nullptr, EBUSY};
    return {std::make_shared<Handle>(bin), 0};
  }
  return {nullptr, ENOENT};
}

// Null for a number no bin has; drive() passes that on as null and switchedOn() as false.
std::shared_ptr<SimUsbFixture::Bin> SimUsbFixture::find(std::uint32_t bin) const {
  for (const auto& b : bins_)
    if (b->number() == bin) return b;
  return nullptr;
}

std::shared_ptr<SimAtaDisk> SimUsbFixture::drive(std::uint32_t bin) const {
  const auto b = find(bin);
  return b ? b->drive() : nullptr;
}

bool SimUsbFixture::switchedOn(std::uint32_t bin) const {
  const auto b = find(bin);
  return b && b->switchedOn();
}

std::shared_ptr<SimUsbFixture> labUsbFixture() {
  // The pointer is copied under the lock, so a caller keeps its fixture even if another is
  // installed meanwhile.
  std::lock_guard lock(fixtureMutex);
  return installedFixture;
}

void installLabUsbFixture(std::shared_ptr<SimUsbFixture> fixture) {
  // It has to be declared before the lock: locals are destroyed in reverse order, so the mutex is
  // free by the time the old fixture may be destroyed.
  std::shared_ptr<SimUsbFixture> previous;  // released outside the lock
  std::lock_guard lock(fixtureMutex);
  previous = std::exchange(installedFixture, std::move(fixture));
}

}  // namespace sim
