/*
 * Runs drive commands for one script session against a device that sessions may share, then
 * publishes counters, status and a printed report. A command passes through begin(), which opens
 * the device and fills the RwCommand, then the device call, then finish(), which sets the script
 * variables and hands failures to reportPath(). The trace buffer links these steps: begin() clears
 * it and gives it to the command, and the report functions decode it afterwards. The device
 * pointer, interface name and device index are shared between instances under one process-wide
 * mutex, which is not recursive, so releaseDevice() and heldDevice() must be called without
 * holding it.
 */
#include "PlugIns/RWInt/CRWIntPlugIn.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "PlugIns/disk/DiskInterface.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "QyrDIF/CAta.h"
#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/CScsi.h"
#include "RWInt/CTesk2.h"
#include "RWInt/CTesk3.h"
#include "RWInt/CYub2.h"

namespace {

// Every instance of every session, in creation order; the instances' device,
// interface name and device index change only under the same mutex, so the sharing
// step sees them whole.
std::mutex& listMutex() {
  static std::mutex m;
  return m;
}
// Holds plain pointers without owning them: the constructor adds an instance and the destructor
// takes it out. Callers must hold listMutex() for as long as they use the list.
std::vector<CRWIntPlugIn*>& instances() {
  static std::vector<CRWIntPlugIn*> list;
  return list;
}

constexpr std::uint32_t kDevCountVariable = 10;
// Exactly 1 MiB; begin() only prints a warning above it and still sends the command.
constexpr std::uint32_t kMaxBufferOnPassThrough = 1048576;
const char* const kSeparator = "======================================================================\n";
const char* const kDumpRule = "----------------------------------------------------------------------\n";

// Cuts the result to 511 characters. snprintf returns the length the full text would have had, so
// a 600-character result gives n = 600 and has to be limited before the string is built; a
// negative return gives an empty string.
std::string format(const char* pattern, auto... values) {
  char text[512];
  const int n = std::snprintf(text, sizeof text, pattern, values...);
  return std::string(text, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1));
}

std::string address(const void* p) { return format("0x%08" PRIXPTR, reinterpret_cast<std::uintptr_t>(p)); }

// The chunks of a trace: {uint32 length, bytes} from byte 1 on, up to the first zero
// length, never past the buffer.
struct Chunk {
  const std::uint8_t* bytes = nullptr;
  std::uint32_t length = 0;
};
// With 06 00 00 00 in bytes 1 to 4, the first chunk is bytes 5 to 10 and the next length is read
// at 11. The chunks point into the trace itself, so they are valid only until it is refilled.
std::vector<Chunk> traceChunks(const std::array<std::uint8_t, CRWIntPlugIn::kTraceBytes>& trace) {
  std::vector<Chunk> chunks;
  std::size_t at = 1;
  while (at + 4 <= trace.size()) {
    // The top byte is widened to unsigned before the shift, because a value of 0x80 or more would
    // otherwise be shifted into the sign bit of an int.
    const std::uint32_t length = trace[at] | trace[at + 1] << 8 | trace[at + 2] << 16 |
                                 static_cast<std::uint32_t>(trace[at + 3]) << 24;
    // The loop condition guarantees at + 4 <= size, so the subtraction cannot wrap. For the first
    // chunk the largest accepted length is 1280 - 1 - 4 = 1275.
    if (length == 0 || length > trace.size() - at - 4) break;
    chunks.push_back(Chunk{trace.data() + at + 4, length});
    at += 4 + std::size_t{length};
  }
  return chunks;
}

// Copies what fits and stores the copied count as the length, so a script never sees a length
// beyond the variable. Bytes after that count keep their earlier content, which makes the length
// the only sign of what is current.
void copyInto(VarBuffer<unsigned char>& target, VarValue<unsigned int>& length, const std::uint8_t* bytes,
              std::uint32_t count) {
  const std::uint32_t n = std::min(count, target.getCount());
  if (n != 0) std::memcpy(target.elementAddress(0), bytes, n);
  length.setRaw(n);
}

}  // namespace

// Groups the status into the code passed to EHrwint. Values without a case fall to the default: 47
// to 59 become RWINT_PI_STATUS_NOT_GOOD, and the rest, such as 1, 4, 60 or 70, become
// RWINT_PI_FATAL_ERROR.
std::uint32_t rwintPlugInCode(std::uint8_t status) {
  switch (status) {
    case 0:
      return CRWIntPlugIn::RWINT_PI_NO_ERROR;
    case 2: case 3: case 5: case 6: case 8: case 9: case 10: case 44: case 45: case 46:
      return CRWIntPlugIn::RWINT_PI_TARGET_OR_PARAMETER_ERROR;
    case 11:
      return CRWIntPlugIn::RWINT_PI_ERROR_TARGET_WRITE_PROTECTED;
    case 16: case 17: case 18:
      return CRWIntPlugIn::RWINT_PI_STATUS_NOT_GOOD;
    case 24: case 25:
      return CRWIntPlugIn::RWINT_PI_TIMEOUT_ERROR;
    case 62: case 63: case 64: case 65: case 68: case 69:
      return CRWIntPlugIn::RWINT_PI_VORM_ERROR;
    case 66: case 67:
      return CRWIntPlugIn::RWINT_PI_PDIAG_ERROR;
    default:
      return status >= 47 && status <= 59 ? CRWIntPlugIn::RWINT_PI_STATUS_NOT_GOOD : CRWIntPlugIn::RWINT_PI_FATAL_ERROR;
  }
}

// ---------------------------------------------------------------------------------
// Life

CRWIntPlugIn::CRWIntPlugIn() : PlugInBase("RWInt", "", 1, 0) {
  std::lock_guard lock(listMutex());
  instances().push_back(this);
}

CRWIntPlugIn::~CRWIntPlugIn() {
  clearVariables();
  {
    // Leaving the list comes before the release, so another session's open() can no longer find
    // this instance. The inner scope must end first, as releaseDevice() takes the same mutex.
    std::lock_guard lock(listMutex());
    std::erase(instances(), this);
  }
  releaseDevice();
}

bool CRWIntPlugIn::init(const PlugInInitRecord& record) {
  reportLevel_ = 0;
  releaseDevice();
  deviceIndex_ = 0;
  return PlugInBase::init(record);
}

// Dropping the device is enough here: the next drive command finds none held and opens one through
// the interface current at that time.
std::uint32_t CRWIntPlugIn::notify(std::uint32_t event) {
  if (event == kEventInterfaceChanged || event == kEventDeviceChanged || event == kEventDevicesRescanned)
    releaseDevice();
  return 0;
}

// The raw pointer carries no ownership; it stays valid only while this instance or another holder
// keeps the device.
CRwDevice* CRWIntPlugIn::device() const {
  const auto held = heldDevice();
  return held ? held->device.get() : nullptr;
}

// Returns a copy of the pointer, so a running command keeps its device alive even if
// releaseDevice() clears device_ meanwhile.
std::shared_ptr<CRWIntPlugIn::SharedDevice> CRWIntPlugIn::heldDevice() const {
  std::lock_guard lock(listMutex());
  return device_;
}

// ---------------------------------------------------------------------------------
// Open and release

void CRWIntPlugIn::releaseDevice() {
  // The pointer is moved out under the mutex but release() runs after it is unlocked. From the
  // move on, other instances see no device here and cannot pick it up for sharing.
  std::shared_ptr<SharedDevice> held;
  {
    std::lock_guard lock(listMutex());
    held = std::move(device_);
    device_.reset();
  }
  // The holder that sees the count reach 0 was the last; shared ownership deletes
  // the device once, when the last pointer to it goes.
  if (held) held->device->release();
}

// Returns null when the firmware is not supported on the interface or the target is of the wrong
// kind; open() then leaves the instance without a device.
std::unique_ptr<CRwDevice> CRWIntPlugIn::makeDevice(const std::shared_ptr<QyrDIF::CTarget>& target,
                                                    std::uint32_t firmware) const {
  const bool ataInterface = interfaceName_ == "anat" || interfaceName_ == "apti";
  if (ataInterface) {
    if ((firmware != FIRMWARE_TESK2 && firmware != FIRMWARE_TESK3) || !std::dynamic_pointer_cast<QyrDIF::CAta>(target))
      return nullptr;
    // Both accepted firmware values give the same class here, so an implicit open, which asks for
    // FIRMWARE_TESK2, also gets this one.
    return std::make_unique<CTesk3<CRwAta>>(target);
  }
  if (!std::dynamic_pointer_cast<QyrDIF::CScsi>(target)) return nullptr;
  switch (firmware) {
    case FIRMWARE_TESK2:
      return std::make_unique<CTesk2>(target);
    case FIRMWARE_TESK3:
      return std::make_unique<CTesk3<CRwScsi>>(target);
    case FIRMWARE_YUB2:
      return std::make_unique<CYub2>(target);
    default:
      return nullptr;
  }
}

// Every step that reads or changes what other instances see runs under the list's
// mutex; the disk plug-in's calls run outside it (they may call back into notify).
void CRWIntPlugIn::open(std::uint32_t firmware, std::uint32_t dev, bool implicit) {
  if (heldDevice()) {
    // Keeps the device, and with it the family chosen by Init, while commands stay on the same
    // dev. An explicit Init goes on and reopens even for the same dev.
    if (implicit && dev == deviceIndex_) return;
    releaseDevice();
  }
  PlugInMediator* mediator = getMediator();
  const std::string name = mediator != nullptr ? mediator->getCurrentPlugInName() : std::string();
  {
    std::lock_guard lock(listMutex());
    interfaceName_ = name;
  }
  // Stays 0 without a mediator or an interface plug-in, which is also what makes the mediator
  // calls under count != 0 below valid.
  std::uint32_t count = 0;
  PlugInBase* owner = mediator != nullptr && !name.empty() ? mediator->findPlugIn(name, 0) : nullptr;
  if (owner != nullptr) {
    try {
      _tDataPtr view;
      mediator->getVariableBuffer(owner, kDevCountVariable, view);
      if (view.byteSize == 4 && view.data != nullptr) std::memcpy(&count, view.data, 4);
    } catch (ePlugInError) {
      // A failed read counts as no devices, so the open ends with none held instead of passing the
      // error on.
      count = 0;
    }
  }
  std::shared_ptr<QyrDIF::CTarget> target;
  if (count != 0) {
    InterfaceBase* current = mediator->validatePlugIn(mediator->getCurrentPlugIn());
    auto* targets = current != nullptr ? dynamic_cast<DiskInterface::Targets*>(current->queryInterface(1, 3)) : nullptr;
    // Making the target current sends event 1 to this instance too: it holds no
    // device here, and makes its new one only after the call.
    if (targets != nullptr) target = targets->getTarget(static_cast<std::int32_t>(dev), true);
  }
  // Held to the end, so two sessions opening the same drive at once cannot both miss the other's
  // device. It must not be taken before getTarget(), whose event reaches notify() and
  // releaseDevice(), which would lock the same mutex again.
  std::lock_guard lock(listMutex());
  deviceIndex_ = dev;
  if (target) {
    const std::string instanceId = target->descriptor() != nullptr ? target->descriptor()->instanceId : std::string();
    for (CRWIntPlugIn* other : instances()) {
      // The firmware is not compared, so a shared device keeps the family it was first made with.
      if (other == this || other->deviceIndex_ != dev || other->interfaceName_ != interfaceName_ || !other->device_)
        continue;
      const SharedDevice& shared = *other->device_;
      // The same drive, still there, and a user less than the maximum.
      if (shared.instanceId != instanceId || !shared.device->targetPresent()) continue;
      if (shared.device->acquire() == 0) continue;
      device_ = other->device_;
      break;
    }
    if (!device_) {
      if (auto made = makeDevice(target, firmware))
        device_ = std::make_shared<SharedDevice>(SharedDevice{std::move(made), interfaceName_, instanceId});
    }
  }
  // Runs after an actual open, even one that found no device. The early return above skips it, so
  // the accumulated counters keep growing over commands on the same open device.
  for (VarValue<unsigned int>* counter :
       {&cmdTransIn_, &cmdTransOut_, &acumTransIn_, &acumTransOut_, &dataCountIn_, &dataCountOut_, &commandStatus_})
    counter->setRaw(0);
}

void CRWIntPlugIn::initCommand(std::uint32_t firmware, std::uint32_t dev) { open(firmware, dev, false); }

// ---------------------------------------------------------------------------------
// The runner

std::shared_ptr<CRWIntPlugIn::SharedDevice> CRWIntPlugIn::begin(const Tail& tail, RwCommand& command) {
  // Must come before the command: traceChunks() stops at the first zero length, so leftover bytes
  // of an earlier command would be read as chunks of this one.
  trace_.fill(0);
  open(FIRMWARE_TESK2, tail.dev, true);
  command.timeout = tail.timeout;
  const ReferencedBytes status = tail.status.bytes();
  if (status.data != nullptr) {
    command.statusBuffer = status.data;
    command.statusBufferSize = command.statusBufferCapacity = status.size;
    // The sense form's length replaces the variable's size here, while the capacity keeps the real
    // size; finish() cuts the length to the bytes claimedStatus() gives.
    command.statusLength = tail.senseLength.value_or(status.size);
  }
  command.transferLength = command.dataBufferSize = tail.bufferSize;
  // Needs the interface name that open() has just set, so it cannot move above that call.
  if (tail.bufferSize > kMaxBufferOnPassThrough && (interfaceName_ == "spti" || interfaceName_ == "apti"))
    say("RWINT: Command may fail due to buffer length\n");
  const ReferencedBytes data = tail.buffer.bytes();
  // The buffer is attached only if the variable covers the whole bufSize. Otherwise the transfer
  // length is set without this address.
  if (data.data != nullptr && data.size >= tail.bufferSize) {
    command.dataBuffer = data.data;
    command.dataBufferCapacity = data.size;
  }
  command.setTrace(trace_);
  return heldDevice();
}

void CRWIntPlugIn::bindStatusView(const Reference& buffer, const RwCommand& command) {
  // Unbinding first means that each early return below leaves an empty view, not one onto the
  // previous command's buffer.
  rwsbuf_.bind(nullptr, 0);
  if (command.dataBuffer == nullptr || command.transferLength < 8 || buffer.variable() == nullptr) return;
  if (rwsbuf_.bind(buffer.entry, buffer.index + 8) != VARIANT_NO_ERROR) return;
  // The view starts 8 bytes into the buffer and ends with the transfer: a transfer length of 512
  // shows at most 504 bytes, fewer if the variable ends sooner.
  const std::uint32_t viewable = std::min(rwsbuf_.bytesFromIndex(0), command.transferLength - 8);
  rwsbuf_.attach(static_cast<unsigned char*>(rwsbuf_.elementAddress(0)), viewable);
}

// Also runs when no device was held: status is then 0 and the plug-in answer is PLUGIN_ERROR,
// which is how the script can tell this from success.
CommandTable::Result<std::uint8_t> CRWIntPlugIn::finish(RwOperation op, RwCommand& command,
                                                        const std::shared_ptr<SharedDevice>& held,
                                                        std::uint8_t status, const Reference& buffer) {
  commandStatus_.setRaw(status);
  cmdTransIn_.setRaw(command.bytesIn);
  acumTransIn_.setRaw(acumTransIn_.getRaw() + command.bytesIn);
  cmdTransOut_.setRaw(command.bytesOut);
  acumTransOut_.setRaw(acumTransOut_.getRaw() + command.bytesOut);
  // Counts payload without protocol overhead. With 520 bytes in and an overhead of 8 this gives
  // 512; with 4 bytes in it gives 0, where a plain unsigned subtraction would wrap.
  dataCountIn_.setRaw(command.bytesIn > command.responseOverhead ? command.bytesIn - command.responseOverhead : 0);
  dataCountOut_.setRaw(command.bytesOut > command.requestOverhead ? command.bytesOut - command.requestOverhead : 0);
  bindStatusView(buffer, command);

  // Copying the command copies its buffer addresses, not the data behind them. The report only
  // prints those addresses, while the status bytes it dumps are copied separately below.
  LastCommand last{std::string(rwOperationName(op)), command, {}, held && held->device->IsScsiDevice() == 0};
  const std::span<std::uint8_t> statusBytes = command.claimedStatus();
  last.status.assign(statusBytes.begin(), statusBytes.begin() + std::min<std::size_t>(command.statusLength,
                                                                                      statusBytes.size()));
  ePlugInError answer = held ? PLUGIN_NO_ERROR : PLUGIN_ERROR;
  // A successful command takes the report path only at exactly REPORT_DEBUG. The answer can turn
  // into PLUGIN_SCRIPT_ABORTED if the handler asks for it.
  if (held && (status != 0 || reportLevel_ == REPORT_DEBUG)) answer = reportPath(last, status, reportLevel_, true);
  // A device whose drive went with a rescan or its session is let go: the next
  // command opens the drive anew.
  if (held && status == RW_STATUS_DEVICE_NO_PRESENT && !held->device->targetPresent()) releaseDevice();
  last_ = std::move(last);
  return Result<std::uint8_t>(status, answer);
}

// ---------------------------------------------------------------------------------
// Reports

ePlugInError CRWIntPlugIn::reportPath(const LastCommand& last, std::uint8_t status, std::uint32_t level,
                                      bool offerHandler) {
  const std::uint8_t protocol = trace_[0];
  ehStatus_.setRaw(status);
  ehProtocol_.setRaw(protocol);
  copyInto(ehSbuf_, ehSbufLen_, last.status.data(), static_cast<std::uint32_t>(last.status.size()));
  const std::vector<Chunk> chunks = traceChunks(trace_);
  // Both arrays follow the chunk order of a packet trace, and the labels in report() use the same
  // order; change them together.
  VarBuffer<unsigned char>* packetVars[] = {&ehSdfb_, &ehSpkt_, &ehRpkt_, &ehVtrp_};
  VarValue<unsigned int>* packetLengths[] = {&ehSdfbLen_, &ehSpktLen_, &ehRpktLen_, &ehVtrpLen_};
  if (protocol == RW_TRACE_ATA_TASK_FILE || protocol == RW_TRACE_SCSI_CDB) {
    if (chunks.empty())
      ehCdbLen_.setRaw(0);
    else
      copyInto(ehCdb_, ehCdbLen_, chunks[0].bytes, chunks[0].length);
    for (auto* length : packetLengths) length->setRaw(0);
  } else if (protocol == RW_TRACE_PACKET_OVER_ATA || protocol == RW_TRACE_PACKET_OVER_SCSI) {
    ehCdbLen_.setRaw(0);
    // A trace with two chunks fills ehSdfb_ and ehSpkt_ and sets the other two lengths to 0, so
    // packets from an earlier command do not look current.
    for (std::size_t i = 0; i < 4; ++i) {
      if (i < chunks.size())
        copyInto(*packetVars[i], *packetLengths[i], chunks[i].bytes, chunks[i].length);
      else
        packetLengths[i]->setRaw(0);
    }
  } else {
    ehCdbLen_.setRaw(0);
    for (auto* length : packetLengths) length->setRaw(0);
    // Overrides the sense length copied above, as an unrecognised or empty trace is published
    // without status bytes.
    ehSbufLen_.setRaw(0);
  }

  // A handler's own drive commands, and re-reports, print as without a handler.
  if (offerHandler && !inHandler_) {
    // The handler's argument is the grouped code; the exact status is in ehStatus_, which is why
    // the variables are filled before the call.
    std::deque<ScriptArgument> arguments{ScriptArgument::fromInteger(kTypeUInt32, rwintPlugInCode(status))};
    std::uint32_t ehCode = DEFAULT_ACTION;
    // A drive command inside EHrwint comes back through finish() to this function. The flag keeps
    // a failure there from calling the handler again without end.
    inHandler_ = true;
    const std::uint32_t called = callScriptFunction("EHrwint", arguments, ehCode);
    inHandler_ = false;
    if (called == PLUGIN_NO_ERROR) {
      // Both codes suppress the report and answer without a plug-in error. Another code, or a
      // handler call that did not succeed, falls through to the printed report.
      if (ehCode == IGNORE_ERROR || ehCode == ABORT_OPERATION) return PLUGIN_NO_ERROR;
      if (ehCode == ABORT_SCRIPT) return PLUGIN_SCRIPT_ABORTED;
    }
  }
  report(last, status, level);
  return PLUGIN_NO_ERROR;
}

void CRWIntPlugIn::report(const LastCommand& last, std::uint8_t status, std::uint32_t level) {
  if (level == REPORT_NOTHING) return;
  // An out-of-range level such as 9 prints the short status report, not the fullest one.
  if (level > REPORT_DEBUG) level = REPORT_STATUS;
  const std::uint8_t protocol = trace_[0];
  std::uint32_t row = status;
  // Tested before the protocol because these statuses use their own lookup whichever way the
  // command travelled. For lower values the trace protocol selects the lookup, and without a trace
  // the device kind saved in last.ata does.
  if (status >= 62)
    row = lookupVormNative(status);
  else if (protocol == RW_TRACE_ATA_TASK_FILE || protocol == RW_TRACE_PACKET_OVER_ATA)
    row = lookupAtaNative(status);
  else if (protocol == RW_TRACE_SCSI_CDB || protocol == RW_TRACE_PACKET_OVER_SCSI)
    row = lookupScsiNative(status);
  else if (protocol == RW_TRACE_NONE)
    row = last.ata ? lookupAtaNative(status) : lookupScsiNative(status);
  // Keeps the index inside the table; a row beyond the end shows the last entry.
  row = std::min<std::uint32_t>(row, RwStatusTable.size() - 1);
  const RwStatusEntry& entry = RwStatusTable[row];
  say(kSeparator);
  say(format("\nCommand:    %s\nStatus:     Device: %s (0x%.2X)\n            Native: %s\n", last.name.c_str(),
             entry.statusName, static_cast<unsigned>(status), entry.nativeName));
  const RwCommand& c = last.command;
  if (level >= REPORT_ALL)
    say("Data Buf:   " + address(c.dataBuffer) + format("    Length: 0x%X\n", c.transferLength) +
        "Status Buf: " + address(c.statusBuffer) + format("    Length: 0x%X\n", c.statusLength));
  if (level >= REPORT_PROTOCOL) {
    const std::vector<Chunk> chunks = traceChunks(trace_);
    if (protocol == RW_TRACE_SCSI_CDB) {
      for (const Chunk& chunk : chunks) hexDump("CDB ", chunk.bytes, chunk.length);
    } else if (protocol == RW_TRACE_PACKET_OVER_ATA || protocol == RW_TRACE_PACKET_OVER_SCSI) {
      const char* labels[] = {"SDFB", "SPKT", "RPKT", "VTRP"};
      for (std::size_t i = 0; i < 4 && i < chunks.size(); ++i) hexDump(labels[i], chunks[i].bytes, chunks[i].length);
    }
  }
  if (level >= REPORT_SENSE && protocol != RW_TRACE_NONE)
    hexDump("STTS", last.status.data(), static_cast<std::uint32_t>(last.status.size()));
  say(kSeparator);
}

// Prints 16 bytes per row and sends the whole dump as one message. With a count of 0 only the
// heading and rules appear and bytes is not read.
void CRWIntPlugIn::hexDump(const char* label, const std::uint8_t* bytes, std::uint32_t count) {
  std::string text = kDumpRule;
  if (label != nullptr) {
    std::string l(label);
    l.resize(4, ' ');
    text += l;
  } else {
    text += "     ";
  }
  text += " 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  0123456789ABCDEF\n";
  text += "---- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --  ----------------\n";
  for (std::uint32_t at = 0; at < count; at += 16) {
    std::string hex, chars;
    const std::uint32_t n = std::min<std::uint32_t>(16, count - at);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t b = bytes[at + i];
      hex += format("%02X ", static_cast<unsigned>(b));
      // The range starts at 0x21, so a space is shown as a dot too.
      chars += b >= 0x21 && b <= 0x7E ? static_cast<char>(b) : '.';
    }
    // Pads a short last row so the text column lines up: for 20 bytes the second row has n = 4 and
    // gets 3 * 12 = 36 spaces.
    text += "     " + hex + std::string(3 * (16 - n), ' ') + " " + chars + "\n";
  }
  text += kDumpRule;
  say(text);
}

void CRWIntPlugIn::reportLevel(std::uint32_t level) {
  // finish() reads this member; the script variable is only a copy set alongside it.
  reportLevel_ = level;
  reportLevelVar_.setRaw(level);
}

// Reprints the last command when no buffer is usable or bufSize is 0, and otherwise zeroes the
// first bufSize bytes. The size checks come first, so a variable that is too small is refused
// before it is written.
ePlugInError CRWIntPlugIn::getLastRWIntCommand(std::uint32_t level, const Reference& pBuf, std::uint32_t bufSize) {
  const ReferencedBytes buffer = pBuf.bytes();
  if (bufSize != 0) {
    if (!buffer.named) return PLUGIN_INVALID_VARIABLE_LIST;
    if (buffer.data != nullptr && buffer.size < bufSize) return PLUGIN_RUNTIME_BOUNDARY;
  }
  if (buffer.data == nullptr || bufSize == 0) {
    if (last_) {
      const LastCommand last = *last_;
      // Uses the caller's level instead of the session's, and passes false so that a reprint does
      // not call EHrwint.
      reportPath(last, static_cast<std::uint8_t>(commandStatus_.getRaw()), level, false);
    } else {
      say("No RWInt command available");
      say("\n");
    }
  } else if (last_) {
    std::memset(buffer.data, 0, bufSize);
  }
  return PLUGIN_NO_ERROR;
}
