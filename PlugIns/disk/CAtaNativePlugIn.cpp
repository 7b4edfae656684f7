/*
 * Adds resets, BIST and queued reads and writes to the base plug-in's ATA commands, and dispatches
 * them through a compile-time command table. A queued command takes a channel record and then a
 * slot, goes to the device, and hands its tag back without waiting. Its completion turns record
 * and slot into a self-contained report, so both are free again before the worker looks at the
 * result. Three threads of control therefore share the slots, the free queue and the mailbox: the
 * script's call, the I/O completion and the worker. The order of steps in queued, onQueuedComplete
 * and the destructor keeps a slot from being touched after it was given back.
 */
#include "PlugIns/disk/CAtaNativePlugIn.h"

#include <algorithm>

#include "PlugIns/disk/AtaCommandTable.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "QyrDIF/CBridge.h"
#include "QyrDIF/CNativeBridge.h"
#include "QyrDIF/COSTransport.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "engine/VirtualMachine.h"
#include "engine/WorkerService.h"

using namespace QyrDIF;

namespace {

// The first address that no longer fits 48 bits; the highest start LBA accepted is this value
// minus one.
constexpr std::uint64_t kLimit48 = std::uint64_t{1} << 48;
// Handed back instead of a tag when a queued command was refused. It equals the default of the
// script's tag parameter.
constexpr std::int32_t kNoTag = -1;

}  // namespace

// One command in flight: the plug-in's link on the record's completion chain and
// what its completion needs. The pointers stay valid until the completion ran:
// channel, transport and target wait for their commands before they go.
struct CAtaNativePlugIn::Slot {
  CompletionLink link;
  // Set once in the constructor and kept over all uses of the slot; the completion needs it to
  // find the free queue.
  CAtaNativePlugIn* plugIn = nullptr;
  // Weak, so a pending command does not keep the device object alive; whoever needs it locks it
  // and copes with null.
  std::weak_ptr<CAtaNative> target;
  CNativeChannel* channel = nullptr;
  COSTransport* transport = nullptr;
  // Held just while the command is in flight: the completion moves it out, and a refusal resets
  // it.
  std::shared_ptr<Mailbox> mailbox;
  bool write = false;
  // The script's buffer as a reference, not as an address, so that the report can look up its
  // place and size again when it runs.
  Reference buffer;
  std::uint32_t device = 0;
  std::uint32_t timeout = 0;
  std::vector<std::uint8_t> staging;  // where a read's data arrive
};

// What the worker runs for a completed command.
struct CAtaNativePlugIn::Report {
  std::uint32_t code = 0;  // eAtaError; 0 with the registers still to decode
  bool write = false;
  std::array<std::uint8_t, 16> sent{}, returned{};
  // Bytes the record says were moved; this can be less than what was asked for.
  std::uint32_t bytes = 0;
  std::uint64_t elapsedTicks = 0;
  // Stays empty for a write.
  std::vector<std::uint8_t> data;
  Reference buffer;
  std::weak_ptr<CAtaNative> target;
  std::uint32_t device = 0;
  std::uint32_t timeout = 0;
};

// The way from completions to the worker; the plug-in closes it when it goes.
struct CAtaNativePlugIn::Mailbox {
  // Atomic because the destructor clears it while the worker may be loading it. Null means the
  // plug-in is gone and the report is dropped.
  std::atomic<CAtaNativePlugIn*> plugIn{nullptr};
  WorkerService* service = nullptr;
};

namespace anat {

using Plug = CAtaNativePlugIn;
using namespace CommandTable;
using ata::kDev;
using ata::kTimeout;

// Gives the microsecond parameters the type of the time-out parameter, each with its own name and
// default text.
consteval Parameter kMicroSec(const char* name, const char* text) { return val(ata::tTimeout, name, text); }

// The reset and BIST commands refresh the device index only, the queued ones the
// counters and the rate (the rows' tags).
inline constexpr auto kNativeCommands = table<Plug>(
    Style{.unknownId = PLUGIN_COMMAND_NOT_FOUND, .helpText1 = "", .helpText2 = nullptr, .documentation = ""},
    {
        command<&Plug::srst>("srst", kTypeVoid,
                             {kMicroSec("AssertMicroSec", "5"), kMicroSec("PollDelayMicroSec", "2000"),
                              kMicroSec("PollIntervalMicroSec", "100"), kTimeout, kDev})
            .id(83)
            .help("Channel Soft Reset"),
        command<&Plug::hrst>("hrst", kTypeVoid,
                             {kMicroSec("AssertMicroSec", "25"), kMicroSec("PollDelayMicroSec", "2000"),
                              kMicroSec("PollIntervalMicroSec", "100"), kTimeout, kDev})
            .id(84)
            .help("Channel Hard Reset"),
        command<&Plug::bist>("bist", kTypeVoid,
                             {val(kTypeUInt8, "pattern", nullptr), val(kTypeUInt8, "bistFunction", nullptr), kDev})
            .id(85)
            .help("Channel BIST FIS"),
        command<&Plug::rfpdma>("rfpdma", kTypeInt32,
                               {ata::kLba, ata::kBlocks, ata::kBlockSize, val(kTypeInt32, "tag", "-1"),
                                val(kTypeBool, "fua", "false"), ata::kReadBuffer, kTimeout, kDev})
            .id(86)
            .help("READ FPDMA QUEUED (always 48 bit LBA)")
            .required(0)
            .tag(Plug::kCountersAndRate),
        command<&Plug::wfpdma>("wfpdma", kTypeInt32,
                               {ata::kLba, ata::kBlocks, ata::kBlockSize, val(kTypeInt32, "tag", "-1"),
                                val(kTypeBool, "fua", "false"), ata::kWriteBuffer, kTimeout, kDev})
            .id(87)
            .help("WRITE FPDMA QUEUED (always 48 bit LBA)")
            .required(0)
            .tag(Plug::kCountersAndRate),
    });

}  // namespace anat

// Static, so the rows can be read without creating a plug-in.
std::span<const GeneratedCommandTableEntry> CAtaNativePlugIn::nativeCommandRows() {
  return CommandTable::kCommandRows<anat::kNativeCommands>;
}

// The mailbox is shared because posted reports hold it too and may run after the plug-in is gone.
CAtaNativePlugIn::CAtaNativePlugIn()
    : CAtaBasePlugIn("anat", "", 1, 1, 0x2002), mailbox_(std::make_shared<Mailbox>()) {
  service_ = &RefCountPtr<Threadleton>()->workerService();
  mailbox_->plugIn.store(this, std::memory_order_release);
  mailbox_->service = service_;
  // The vector owns the slots and the free queue holds plain pointers to them. Each slot is
  // allocated by itself, so its address stays the same while the vector grows.
  for (std::size_t i = 0; i < kSlots; ++i) {
    queueSlots_.push_back(std::make_unique<Slot>());
    queueSlots_.back()->plugIn = this;
    freeSlots_.put(queueSlots_.back().get());
  }
}

// The wait ends when all 31 slots are back. A completion returns its slot as its last step, so by
// then no completion still uses this object.
CAtaNativePlugIn::~CAtaNativePlugIn() {
  // Commands in flight complete first; their reports then find no plug-in.
  freeSlots_.waitFull(kSlots);
  // Must follow the wait: cleared earlier, the reports of commands still completing would be
  // dropped as well.
  mailbox_->plugIn.store(nullptr, std::memory_order_release);
}

// The native commands are registered after the base accepted the record, so a failed start leaves
// none of them behind. Without a message sink the first discovery is left out.
bool CAtaNativePlugIn::init(const PlugInInitRecord& record) {
  if (!CAtaBasePlugIn::init(record)) return false;
  CommandTable::registerCommands<anat::kNativeCommands>(*this);
  if (getMessageSink() != nullptr) firstDiscovery();
  return true;
}

std::uint32_t CAtaNativePlugIn::rescanDevices(bool initIdentifiers, bool forceScan, const ApiFilter& bridgeApis) {
  return populateAndCollect(initIdentifiers, forceScan, bridgeApis);
}

// Narrows the collection to native targets with the ATA command set that are reached through the
// native ATA adapter interface.
std::uint32_t CAtaNativePlugIn::collectTargets() {
  return collectTargetsOf(TARGET_TYPE_NATIVE, COMMAND_SET_ATA, BRIDGE_API_ATA_NATIVE_HBA);
}

// Ids with a row in the native table (83 to 87) are dispatched here, all others go to the base.
// The row's tag then tells the refresh how much to update, which is why rfpdma and wfpdma carry
// one.
ePlugInError CAtaNativePlugIn::execute(const PlugInCallRecord& record) {
  using namespace CommandTable;
  if (!hasRow<anat::kNativeCommands>(record.commandId)) return CAtaBasePlugIn::execute(record);
  return refreshAfterCommand(dispatch<anat::kNativeCommands>(*this, record),
                             tagOf<anat::kNativeCommands>(record.commandId));
}

// ---- resets and BIST ------------------------------------------------------------------

ePlugInError CAtaNativePlugIn::reset(bool hard, const ResetTimes& times, std::uint32_t timeout, std::uint32_t dev) {
  const std::shared_ptr<CAta> target = deviceFor(dev);
  if (!target) return PLUGIN_ILLEGAL_PARAMETER;
  std::uint32_t parentCode = 0;
  const std::shared_ptr<CDevice> parent = target->getParentDevice(parentCode);
  // A cast of a null parent gives null, so a missing parent and a parent of another kind take the
  // same failure path below.
  auto* channel = dynamic_cast<CAtaNativeChannel*>(parent.get());
  // Starts as a failure, so that skipping the reset cannot look like success.
  std::uint32_t code = BRIDGE_FATAL;
  if (channel != nullptr) {
    AtaCommandRecord record = newRecord(timeout);
    hard ? channel->hardReset(code, times, record) : channel->softReset(code, times, record);
  }
  if (code == BRIDGE_OK) return PLUGIN_NO_ERROR;
  // Without a native ATA channel the code stays 19 and its text is printed.
  const std::string text = channel != nullptr ? channel->errorText(code) : bridgeErrorText(code);
  sessionText(std::string(hard ? "PlugIn=" : "On Soft Reset PlugIn=") + getShortName() + " " + text + "\n", false);
  return hard ? PLUGIN_ERROR : PLUGIN_SCRIPT_ABORTED;
}

ePlugInError CAtaNativePlugIn::srst(std::uint32_t assertMicroSec, std::uint32_t pollDelayMicroSec,
                                    std::uint32_t pollIntervalMicroSec, std::uint32_t timeout, std::uint32_t dev) {
  // Differs from hrst in the default assert time as well: 5 microseconds here, 25 there.
  return reset(false, ResetTimes{assertMicroSec, pollDelayMicroSec, pollIntervalMicroSec}, timeout, dev);
}

ePlugInError CAtaNativePlugIn::hrst(std::uint32_t assertMicroSec, std::uint32_t pollDelayMicroSec,
                                    std::uint32_t pollIntervalMicroSec, std::uint32_t timeout, std::uint32_t dev) {
  return reset(true, ResetTimes{assertMicroSec, pollDelayMicroSec, pollIntervalMicroSec}, timeout, dev);
}

// An unknown device is the one case that returns an error; a failed BIST is reported and still
// returns success.
ePlugInError CAtaNativePlugIn::bist(std::uint8_t pattern, std::uint8_t bistFunction, std::uint32_t dev) {
  const std::shared_ptr<CAta> target = deviceFor(dev);
  if (!target) return PLUGIN_ILLEGAL_PARAMETER;
  auto* native = dynamic_cast<CAtaNative*>(target.get());
  // The script gives the pattern first, bistFis takes the function first. Both are bytes, so the
  // compiler would not notice if they were swapped.
  const std::uint32_t code = native != nullptr ? native->bistFis(bistFunction, pattern) : ATA_ERROR_NOT_SUPPORTED;
  // Reported, and the script goes on whatever the verdict.
  if (code != ATA_NO_ERROR) reportAtaError(code, AtaCommandRecord{}, NONTFR);
  return PLUGIN_NO_ERROR;
}

// Sets the PIO mode first, then one DMA mode at most. Each failure prints its message and returns
// before any mode was changed.
void CAtaNativePlugIn::bestmode(unsigned int dev, unsigned int timeout) {
  // The list holds weak pointers, so an index within range can still give null when the device is
  // gone.
  const std::shared_ptr<CAta> target = dev < ataTargetList.size() ? ataTargetList[dev].lock() : nullptr;
  if (!target) {
    printGlobalMessage("Invalid device requested!\n");
    return;
  }
  std::uint32_t code = 0;
  const std::shared_ptr<CDevice> channel = target->getParentDevice(code);
  if (!channel) {
    printGlobalMessage("Unable to get channel device!\n");
    return;
  }
  ChannelModeRecord modes;
  if (channel->getChannelTransferModes(modes, timeout) != 0) {
    printGlobalMessage("Unable to read channel capabilities!\n");
    return;
  }
  // Compares as signed numbers, so 0xFFFFFFFF counts as -1 and wins over any real mode: with 6 and
  // 5 the result is 5, with 0xFFFFFFFF and 5 it is 0xFFFFFFFF.
  const auto smaller = [](std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint32_t>(std::min(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b)));
  };
  setmode(ATA_MODE_PIO, static_cast<std::uint8_t>(smaller(target->getMaxPioMode(), modes.pioMode)), timeout, dev);
  // A 7 from either side rules UDMA out, and a 3 does the same for MWDMA. Drive 6 with channel 5
  // sets UDMA 5 and never looks at MWDMA; drive 7 goes on to the MWDMA test; if that fails too,
  // PIO alone is set.
  if (target->getMaxUdmaMode() != 7 && modes.udmaMode != 7)
    setmode(ATA_MODE_UDMA, static_cast<std::uint8_t>(smaller(target->getMaxUdmaMode(), modes.udmaMode)), timeout, dev);
  else if (target->getMaxMwdmaMode() != 3 && modes.mwdmaMode != 3)
    setmode(ATA_MODE_MWDMA, static_cast<std::uint8_t>(smaller(target->getMaxMwdmaMode(), modes.mwdmaMode)), timeout,
            dev);
}

// ---- queued commands ------------------------------------------------------------------

CAtaNativePlugIn::Value CAtaNativePlugIn::rfpdma(std::uint64_t lba, std::uint32_t blocks, std::uint32_t blockSize,
                                                 std::int32_t tag, bool fua, Ref pBuf, std::uint32_t timeout,
                                                 std::uint32_t dev) {
  return queued(false, lba, blocks, blockSize, tag, fua, pBuf, timeout, dev);
}

CAtaNativePlugIn::Value CAtaNativePlugIn::wfpdma(std::uint64_t lba, std::uint32_t blocks, std::uint32_t blockSize,
                                                 std::int32_t tag, bool fua, Ref pBuf, std::uint32_t timeout,
                                                 std::uint32_t dev) {
  return queued(true, lba, blocks, blockSize, tag, fua, pBuf, timeout, dev);
}

// Common path of rfpdma and wfpdma. Bad arguments are refused with an error code before anything
// is taken. Later failures print an ATA error line and return tag -1 with no error code passed. On
// success the result is the tag the target used, and the data and any error follow through
// runReport.
CAtaNativePlugIn::Value CAtaNativePlugIn::queued(bool write, std::uint64_t lba, std::uint32_t blocks,
                                                 std::uint32_t blockSize, std::int32_t tag, bool fua, const Ref& pBuf,
                                                 std::uint32_t timeout, std::uint32_t dev) {
  const std::shared_ptr<CAta> base = deviceFor(dev);
  if (!base) return Value(kNoTag, PLUGIN_ILLEGAL_PARAMETER);
  // May be null for a device of another kind. That is tested further down, once the registers are
  // filled in, so that the error line can show them.
  const std::shared_ptr<CAtaNative> target = std::dynamic_pointer_cast<CAtaNative>(base);
  // The ATA base's checks, before anything is taken or sent.
  const std::uint32_t count = blocks == 0 ? 65536 : blocks;
  if (count > 65536) return Value(kNoTag, refuse("Block count exceeds 48 bit limit!\n"));
  if (lba >= kLimit48) return Value(kNoTag, refuse("LBA exceeds 48 bit limit!\n"));
  const ReferencedBytes bytes = pBuf.bytes();
  if (!bytes.named) return Value(kNoTag, refuse("Invalid buffer pointer!\n"));
  // A named reference without memory counts as zero bytes, so it fails the size check for any
  // transfer that needs data.
  const std::uint32_t available = bytes.data != nullptr ? bytes.size : 0;
  // Computed in 64 bits: 65536 blocks of 65536 bytes make 2^32, which would wrap to 0 in 32 bits
  // and pass the check. Once checked against a 32-bit size, the value can be narrowed without
  // loss.
  const std::uint64_t needed = std::uint64_t{count} * blockSize;
  if (needed > available)
    return Value(kNoTag, refuse("Insufficient buffer size for command requested!\n", PLUGIN_INSUFFICIENT_BUFFER));

  AtaCommandRecord record = newRecord(timeout);
  // What the command sends, for its error line.
  std::array<std::uint8_t, 16> sent{};
  sent[ATA_REG_COMMAND] = write ? 0x61 : 0x60;
  // Queued commands carry the block count in the features registers. 0x0102 blocks give 0x02 here
  // and 0x01 in the extended one; 65536 does not fit 16 bits and gives 0 in both, which is how the
  // full count is encoded.
  sent[ATA_REG_FEATURES] = static_cast<std::uint8_t>(count);
  sent[ATA_REG_FEATURES_EXT] = static_cast<std::uint8_t>(count >> 8);
  for (std::size_t i = 0; i < 6; ++i) {
    static constexpr std::size_t kRegisters[] = {ATA_REG_LBA_LOW,     ATA_REG_LBA_MID,     ATA_REG_LBA_HIGH,
                                                 ATA_REG_LBA_LOW_EXT, ATA_REG_LBA_MID_EXT, ATA_REG_LBA_HIGH_EXT};
    // Lowest byte first: LBA 0x010203040506 puts 06, 05, 04 in low, mid and high, and 03, 02, 01
    // in their extended counterparts.
    sent[kRegisters[i]] = static_cast<std::uint8_t>(lba >> (8 * i));
  }
  // 0x40 selects LBA addressing; FUA adds the top bit, giving 0xC0.
  sent[ATA_REG_DEVICE] = fua ? 0xC0 : 0x40;
  if (record.hasSentTaskFile()) std::ranges::copy(sent, record.sentTaskFile.begin());
  // Nothing came back from a command refused here.
  if (record.hasReturnedTaskFile()) std::ranges::fill(record.returnedTaskFile.first(16), std::uint8_t{0});
  // Uses the record by reference, so the registers filled in above appear in the line it prints.
  const auto atOnce = [&](std::uint32_t code) {
    printAtaErrorLine(code, record, TFR48);
    return Value(kNoTag);
  };

  std::uint32_t code = 0;
  const std::shared_ptr<CNativeChannel> channel = NativeTargetLink::channelOf(*base);
  auto* transport = dynamic_cast<COSTransport*>(channel ? channel->channelTransport() : nullptr);
  if (!target || !channel || transport == nullptr) return atOnce(ATA_ERROR_NOT_SUPPORTED);

  // Waits for a record or a slot end after the time-out plus five seconds, or on abort.
  const std::uint32_t seconds = timeout != 0 ? timeout : target->getTimeout();
  // One deadline for both waits, so together they cannot exceed it. With 10 seconds it lies 10 *
  // 1000 + 5000 = 15000 milliseconds ahead.
  const std::uint64_t deadline =
      platform::ioNow() + platform::millisecondsToTicks(std::uint64_t{seconds} * 1000 + 5000);
  VirtualMachine* vm = RefCountPtr<Threadleton>()->virtualMachine();
  // Without a virtual machine there is no abort to watch, and the deadline alone ends the wait.
  const WaitQueueStop stop = [vm] { return vm != nullptr && (vm->abortFlag() || vm->isAborting()); };
  // Null after the deadline or an abort; both are reported as a command time-out.
  DriverIoBlock* block = channel->takeRecord(deadline, stop);
  if (block == nullptr) return atOnce(ATA_ERROR_COMMAND_TIMEOUT);
  // Taken after the record, so failing here means there is one thing to give back.
  const std::optional<Slot*> taken = freeSlots_.take(deadline, stop);
  if (!taken) {
    channel->giveRecord(block);
    return atOnce(ATA_ERROR_COMMAND_TIMEOUT);
  }
  Slot& slot = **taken;
  // All fields must be set before the command is issued, because the completion can run on another
  // thread before the issuing call has returned.
  slot.target = target;
  slot.channel = channel.get();
  slot.transport = transport;
  slot.mailbox = mailbox_;
  slot.write = write;
  slot.buffer = pBuf;
  slot.device = dev;
  slot.timeout = timeout;
  // Clears what the slot's previous command left in the link.
  slot.link = CompletionLink{};
  slot.link.callback = &CAtaNativePlugIn::onQueuedComplete;
  slot.link.owner = &slot;
  transport->pushCompletionLink(*block, slot.link);

  AtaQueuedCommand command;
  command.block = block;
  command.lba = lba;
  command.blockCount = count;
  command.tag = tag;
  command.fua = fua;
  command.transferLength = static_cast<std::uint32_t>(needed);
  command.timeoutSeconds = timeout;
  command.stop = stop;
  if (write) {
    // The pattern is stamped into the script's own buffer, since a write is sent from there
    // without a copy.
    if (lbaPatternOn()) stampLbaPattern(std::span(bytes.data, available), count, blockSize, lba);
    command.buffer = std::span(bytes.data, static_cast<std::size_t>(needed));
  } else {
    // The data arrive in the slot's own buffer; the worker moves them to the script's.
    slot.staging.resize(static_cast<std::size_t>(needed));
    command.buffer = slot.staging;
  }
  std::int32_t used = kNoTag;
  code = write ? target->writeFpdmaQueued(command, used) : target->readFpdmaQueued(command, used);
  if (code != ATA_NO_ERROR) {
    // Refused at once: slot and record go back now.
    transport->popCompletionLink(*block);
    channel->giveRecord(block);
    slot.mailbox.reset();
    freeSlots_.put(&slot);
    return atOnce(code);
  }
  // The slot and the record must not be used from here on: the completion may have run already and
  // passed them to another command.
  setQueueFigures(target->getOutstandingCount(), target->getActiveTagMap());
  return Value(used);
}

// Runs on an I/O thread, so it leaves the script's buffer and variables alone and just gathers
// what runReport needs.
void CAtaNativePlugIn::onQueuedComplete(DriverIoBlock& block, std::uint32_t code, void* owner) {
  Slot& slot = *static_cast<Slot*>(owner);
  auto report = std::make_shared<Report>();
  // A transport failure goes before the driver's status. If both are good the code stays 0, and
  // runReport decodes the returned registers.
  if (code != TRANSPORT_OK)
    report->code = driverStatusToAtaError(code);
  else if (block.getDriverStatus() != 0)
    report->code = CAtaNative::executeStatusToAtaError(block.getDriverStatus());
  report->write = slot.write;
  // Everything taken from the record has to be copied before giveRecord, after which another
  // command may overwrite it.
  std::copy_n(block.command().begin(), 16, report->sent.begin());
  std::copy_n(block.resultData().begin(), 16, report->returned.begin());
  report->bytes = block.getBytesTransferred();
  report->elapsedTicks = static_cast<std::uint64_t>(block.getCompletionTime() - block.getIssueTime());
  // Cuts the copy to what arrived: 512 bytes transferred of 4096 requested give 512 bytes of data.
  if (!slot.write)
    report->data.assign(slot.staging.begin(),
                        slot.staging.begin() + std::min<std::size_t>(report->bytes, slot.staging.size()));
  report->buffer = slot.buffer;
  report->target = slot.target;
  report->device = slot.device;
  report->timeout = slot.timeout;
  // Moved to a local, so the idle slot keeps no share and the mailbox outlives the slot's return.
  std::shared_ptr<Mailbox> mailbox = std::move(slot.mailbox);
  // Record and slot go back at once; the worker gets the report.
  slot.transport->popCompletionLink(block);
  slot.channel->giveRecord(&block);
  if (mailbox && mailbox->service != nullptr)
    mailbox->service->post([mailbox, report] {
      // The task holds the mailbox and the report, not the slot, so it can run after the plug-in
      // is gone and then does nothing.
      if (CAtaNativePlugIn* plugIn = mailbox->plugIn.load(std::memory_order_acquire)) plugIn->runReport(*report);
    });
  // Read before the slot is returned. The put may let the waiting destructor go on, so nothing of
  // the slot or the plug-in may be used after it.
  CAtaNativePlugIn* plugIn = slot.plugIn;
  plugIn->freeSlots_.put(&slot);
}

// The worker's half of a queued command. Data and counters come first and the error report last,
// so they are up to date when an error is reported.
void CAtaNativePlugIn::runReport(Report& report) {
  // Null when the device has gone meanwhile. Counters and queue figures are then skipped, while
  // the data and an error are still delivered.
  const std::shared_ptr<CAtaNative> target = report.target.lock();
  if (!report.write) {
    // The script's buffer as it is now: never more than it holds.
    const ReferencedBytes bytes = report.buffer.bytes();
    // The buffer may have changed since the command was queued: 4096 bytes that arrived for a
    // buffer now holding 1024 are cut to 1024. Data of a failed read are copied too, as far as
    // they arrived.
    if (bytes.named && bytes.data != nullptr)
      std::copy_n(report.data.begin(), std::min<std::size_t>(report.data.size(), bytes.size), bytes.data);
  }
  if (target) target->countQueuedTransfer(report.write, report.bytes);
  // The device variables show the counts as they are now.
  try {
    // Refreshes the device selected now, which need not be the one this command went to. A refusal
    // is swallowed, so that the error report below still takes place.
    selectDevice(currentDevice(), false, kCountersAndRate);
  } catch (ePlugInError) {
  }
  // The record built when the command was queued is gone, so a new one is filled from the report.
  AtaCommandRecord record = newRecord(report.timeout);
  if (record.hasSentTaskFile()) std::ranges::copy(report.sent, record.sentTaskFile.begin());
  if (record.hasReturnedTaskFile()) std::ranges::copy(report.returned, record.returnedTaskFile.begin());
  record.bytesTransferred = report.bytes;
  record.elapsedTicks = report.elapsedTicks;
  std::uint32_t code = report.code;
  // The registers are decoded just when neither transport nor driver failed; otherwise that
  // earlier error stands.
  if (code == ATA_NO_ERROR)
    code = CAta::decodeStatus(0, report.returned, 0xFE, report.write ? ATA_DATAOUT : ATA_DATAIN);
  if (target) setQueueFigures(target->getOutstandingCount(), target->getActiveTagMap());
  if (code == ATA_NO_ERROR) return;
  // The script may have addressed another device since, so the command's own device is set before
  // its error is reported.
  setAddressedDevice(report.device);
  const std::uint32_t verdict = reportAtaError(code, record, TFR48);
  // A verdict that stops the script stops it between its instructions.
  if (verdict == PLUGIN_SCRIPT_ABORTED)
    if (VirtualMachine* vm = RefCountPtr<Threadleton>()->virtualMachine(); vm != nullptr && vm->isRunning())
      vm->setAbortFlag(true);
  // Read again, so the figures show the queue as it is after the error report.
  if (target) setQueueFigures(target->getOutstandingCount(), target->getActiveTagMap());
}
