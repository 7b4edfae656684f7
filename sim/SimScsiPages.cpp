// The simulated SCSI disk's mode and log pages and its informational exceptions:
// the built pages and the lab's (which replace built ones of their code), MODE
// SENSE and SELECT with subpages and the four page controls, LOG SENSE and SELECT
// with hidden pages, and the failure prediction the page 1Ch reporting method
// (MRIE) reports.
#include <algorithm>
#include <cstring>

#include "platform/IoClock.h"
#include "platform/VendorSettings.h"
#include "sim/BigEndian.h"
#include "sim/ScsiCodes.h"
#include "sim/SimScsiDisk.h"

namespace sim {

using namespace scsi;

namespace {

constexpr std::uint8_t kIePage = 0x1C;
constexpr std::uint8_t kBackgroundControlSubpage = 0x01;
constexpr std::uint8_t kIrawPage = 0x3A;
constexpr std::uint8_t kBackgroundScanPage = 0x15;
// The block lengths a scsi drive takes.
constexpr std::uint32_t kBlockLengths[] = {512, 520, 528, 4096, 4160};

// The built log pages, ascending; a lab page of the same code replaces one.
constexpr std::uint8_t kBuiltLogPages[] = {0x00, 0x02, 0x03, 0x05, 0x0D, 0x10, 0x3E};

// Page 00h last, the others ascending by page and subpage.
bool modeOrder(std::uint8_t pageA, std::uint8_t subA, std::uint8_t pageB, std::uint8_t subB) {
  // Page 00h is ranked as 100h, above what an 8-bit code can hold, so 1Ch sorts before it.
  // Subpages decide only between equal pages.
  const int a = pageA == 0 ? 0x100 : pageA, b = pageB == 0 ? 0x100 : pageB;
  return a != b ? a < b : subA < subB;
}

}  // namespace

// ---- building and resetting -----------------------------------------------------------

void SimScsiDisk::buildPages() {
  // Adds a page of the 2-byte-header form, its subpage left at 0. The code is read from the first
  // byte before `defaults` is moved away, and current, saved and default values start out equal.
  auto page = [this](std::vector<std::uint8_t> defaults, std::vector<std::uint8_t> changeable) {
    ModePage mode;
    mode.code = defaults[0];
    mode.current = mode.saved = mode.defaults = std::move(defaults);
    mode.changeable = std::move(changeable);
    modePages_.push_back(std::move(mode));
  };
  // Read-write error recovery: AWRE, ARRE; retry counts; recovery time limit.
  page({0x01, 0x0A, 0xC0, 0x0B, 0, 0, 0, 0, 0x0B, 0, 0x00, 0x00},
       {0x01, 0x0A, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0xFF});
  // Caching: write cache enabled.
  page({0x08, 0x12, 0x04, 0x00, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x20, 0, 0, 0, 0, 0, 0},
       {0x08, 0x12, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // Control: D_SENSE and GLTSD changeable, unrestricted queue algorithm.
  page({0x0A, 0x0A, 0x00, 0x10, 0x00, 0x00, 0, 0, 0xFF, 0xFF, 0x00, 0x00},
       {0x0A, 0x0A, 0x06, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0});
  // Informational exceptions control: MRIE 6; PERF, DEXCPT, TEST, LOGERR, MRIE,
  // the interval timer and the report count changeable.
  page({kIePage, 0x0A, 0x00, 0x06, 0, 0, 0, 0, 0, 0, 0, 0},
       {kIePage, 0x0A, 0x8D, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  if (drive_.bms) {
    // Background control: EN_BMS, EN_PS and the interval time changeable, all zero.
    ModePage control;
    control.code = kIePage;
    control.subpage = kBackgroundControlSubpage;
    // The subpage form has a 4-byte header: 40h marks it, then the subpage, then a 2-byte length.
    // 000Ch is the 12 bytes that follow, 16 in all.
    control.current = {0x40 | kIePage, kBackgroundControlSubpage, 0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    control.saved = control.defaults = control.current;
    control.changeable = control.current;
    // The mask starts as a copy of the page, so its header is right and its body zero, which means
    // nothing may change. Only bytes 4 to 7 are then opened.
    std::copy_n(std::begin({0x01, 0x01, 0xFF, 0xFF}), 4, control.changeable.begin() + 4);
    modePages_.push_back(std::move(control));
  }
  // IRAW: enabled, 50 percent retention, 100 ms delay, queue depth 4.
  if (drive_.iraw) page({kIrawPage, 0x06, 0x00, 0x00, 0x01, 0x32, 0x64, 0x04}, {kIrawPage, 0x06, 0, 0, 0x03, 0xFF, 0xFF, 0xFF});
  // The lab's pages come after the built ones so that one with the same code and subpage can take
  // the built page's place.
  for (const LabModePage& listed : drive_.modePages) {
    ModePage mode;
    mode.code = listed.page;
    mode.subpage = listed.subpage;
    mode.savable = listed.savable;
    std::vector<std::uint8_t> header;
    if (listed.subpage != 0) {
      header = {static_cast<std::uint8_t>(0x40 | listed.page), listed.subpage};
      putBe(header, listed.current.size(), 2);
    } else {
      header = {listed.page, static_cast<std::uint8_t>(listed.current.size())};
    }
    // The lab lists page bodies without headers. All four values get the same header, so that a
    // byte has the same index in each; MODE SELECT compares current values and mask index by index
    // and needs the bodies to be equally long.
    const auto whole = [&header](const std::vector<std::uint8_t>& body) {
      std::vector<std::uint8_t> out = header;
      out.insert(out.end(), body.begin(), body.end());
      return out;
    };
    mode.current = whole(listed.current);
    mode.changeable = whole(listed.changeable);
    mode.defaults = whole(listed.defaults);
    mode.saved = whole(listed.saved);
    const auto same = std::find_if(modePages_.begin(), modePages_.end(), [&](const ModePage& p) {
      return p.code == mode.code && p.subpage == mode.subpage;
    });
    if (same != modePages_.end()) *same = std::move(mode);
    else modePages_.push_back(std::move(mode));
  }
  // MODE SENSE walks this vector as it stands, so the order set here is the order in which the
  // host receives the pages.
  std::sort(modePages_.begin(), modePages_.end(),
            [](const ModePage& a, const ModePage& b) { return modeOrder(a.code, a.subpage, b.code, b.subpage); });

  for (const LabLogPage& listed : drive_.logPages) {
    LogPage log;
    log.code = listed.page;
    log.hidden = listed.hidden;
    // Value and threshold are each stored twice, as the working copy and as the saved one, so a
    // reset before any LOG SELECT gives back the lab's figures.
    for (const LabLogParameter& p : listed.parameters)
      log.parameters.push_back({p, p.value, p.threshold, p.value, p.threshold});
    // LOG SENSE sends the parameters in stored order, and sorting them here makes the codes
    // ascend.
    std::sort(log.parameters.begin(), log.parameters.end(),
              [](const LogParameter& a, const LogParameter& b) { return a.lab.code < b.lab.code; });
    logPages_.push_back(std::move(log));
  }
}

// Whatever a MODE SELECT or LOG SELECT changed without saving is lost here. The background control
// is noted last because it reads the current values just restored; a scan that was enabled and is
// still enabled by the saved page keeps its old starting time.
void SimScsiDisk::resetPages() {
  for (ModePage& page : modePages_) page.current = page.saved;
  for (LogPage& page : logPages_)
    for (LogParameter& p : page.parameters) {
      p.value = p.savedValue;
      p.threshold = p.savedThreshold;
    }
  hiddenShown_ = false;
  noteBackgroundControl();
}

// ---- background scan ------------------------------------------------------------------

// The scan starts counting when EN_BMS becomes 1 and stops when it is cleared.
void SimScsiDisk::noteBackgroundControl() {
  const ModePage* control = modePage(kIePage, kBackgroundControlSubpage);
  // EN_BMS is bit 0 of byte 4, the first byte after the 4-byte header. A drive without the subpage
  // counts as not enabled.
  const bool enabled = control != nullptr && (control->current[4] & 0x01) != 0;
  // The time is taken only on the change from 0 to 1. Selecting the page again with EN_BMS still 1
  // must not start the delay anew.
  if (!enabled) bmsEnabledAt_.reset();
  else if (!bmsEnabledAt_) bmsEnabledAt_ = platform::ioNow();
}

std::uint8_t SimScsiDisk::scanStatus() const {
  if (!drive_.bms) return 0;
  const ModePage* control = nullptr;
  for (const ModePage& page : modePages_)
    if (page.code == kIePage && page.subpage == kBackgroundControlSubpage) control = &page;
  if (control == nullptr) return 0;
  // EN_PS is bit 0 of byte 5. A pre-scan still to run takes precedence over the ordinary scan and
  // its delay.
  if ((control->current[5] & 0x01) != 0 && prescanPending_) return 2;
  // The seconds are widened to 64 bits before the multiplication, so that a long delay does not
  // overflow: 5,000,000 s is 5,000,000,000 ms, more than 32 bits hold.
  const std::uint64_t delay = platform::millisecondsToTicks(std::uint64_t{drive_.bms->startSeconds} * 1000);
  if ((control->current[4] & 0x01) != 0 && bmsEnabledAt_ && platform::ioNow() >= *bmsEnabledAt_ + delay)
    return drive_.bms->status;
  return 0;
}

void SimScsiDisk::backgroundScanParameters(std::vector<std::uint8_t>& out, std::uint16_t pointer) const {
  // Writes one parameter: its code, the control byte, the body's length in one byte, and the body.
  // Codes below the host's parameter pointer are left out, so a pointer of 8000h skips the status
  // and any scan entries with lower codes.
  auto parameter = [&](std::uint16_t code, const std::vector<std::uint8_t>& body) {
    if (code < pointer) return;
    putBe(out, code, 2);
    out.push_back(0x03);
    out.push_back(static_cast<std::uint8_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
  };
  // Parameter 0000h, the scan status, has a 12-byte body: minutes (4), a reserved byte, the
  // status, scans (2), progress (2) and two zero bytes. It is also there on a drive that has only
  // IRAW, with zeros for the scan.
  std::vector<std::uint8_t> body;
  putBe(body, drive_.powerOnMinutes, 4);
  body.push_back(0);
  body.push_back(scanStatus());
  putBe(body, drive_.bms ? drive_.bms->scans : 0, 2);
  putBe(body, drive_.bms ? drive_.bms->progress : 0, 2);
  putBe(body, 0, 2);
  parameter(0x0000, body);
  // These are the drive's working copy of the entries, which a LOG SELECT reset empties. Each body
  // is 20 bytes long.
  for (const LabBmsEntry& e : bmsEntries_) {
    body.clear();
    putBe(body, e.minutes, 4);
    // Two nibbles share the byte: a reassign status of 5 with sense key 3 gives 53h.
    body.push_back(static_cast<std::uint8_t>(e.reassign << 4 | e.senseKey));
    body.push_back(e.asc);
    body.push_back(e.ascq);
    // The cylinder takes 20 bits, its top four beside the head: head 2 and cylinder 12345h give
    // 21h here and 2345h in the next two bytes.
    body.push_back(static_cast<std::uint8_t>(e.head << 4 | ((e.cylinder >> 16) & 0x0F)));
    putBe(body, e.cylinder & 0xFFFF, 2);
    putBe(body, e.sector, 2);
    body.push_back(e.fru);
    putBe(body, 0, 3);
    putBe(body, e.lba, 4);
    parameter(e.code, body);
  }
  if (drive_.bms && drive_.bms->refresh) {
    body.clear();
    putBe(body, drive_.bms->refresh->lastScrub, 4);
    for (const std::uint32_t head : drive_.bms->refresh->heads) putBe(body, head, 4);
    parameter(0x8000, body);
  }
  if (!drive_.iraw) return;
  // IRAW errors are numbered from 8100h. Code 8FFFh belongs to the statistics below, so the loop
  // stops before reaching it.
  std::uint16_t code = 0x8100;
  for (const LabIrawError& e : drive_.iraw->errors) {
    if (code >= 0x8FFF) break;
    body.clear();
    putBe(body, e.timeStamp, 4);
    putBe(body, e.startLba, 4);
    putBe(body, e.lba, 4);
    putBe(body, e.sectors, 2);
    body.push_back(e.action);
    body.push_back(e.temperature);
    putBe(body, e.sense, 4);
    // The code advances even when the pointer leaves the parameter out, so an error has the same
    // code whatever pointer the host sends.
    parameter(code++, body);
  }
  // The nine statistics make one 36-byte parameter, the page's last.
  body.clear();
  for (const std::uint32_t value : irawStatistics_) putBe(body, value, 4);
  parameter(0x8FFF, body);
}

// ---- mode pages -----------------------------------------------------------------------

SimScsiDisk::ModePage* SimScsiDisk::modePage(std::uint8_t code, std::uint8_t subpage) {
  // The pointer leads into `modePages_`, so it holds only while that vector is neither resized nor
  // sorted. Null means the drive has no such page and subpage.
  for (ModePage& page : modePages_)
    if (page.code == code && page.subpage == subpage) return &page;
  return nullptr;
}

const SimScsiDisk::ModePage* SimScsiDisk::informationalExceptions() const {
  // A const search for page 1Ch itself. The subpage must be compared too, since the background
  // control subpage has the same code.
  for (const ModePage& page : modePages_)
    if (page.code == kIePage && page.subpage == 0) return &page;
  return nullptr;
}

void SimScsiDisk::appendModePage(std::vector<std::uint8_t>& out, const ModePage& page, std::uint8_t pageControl) const {
  // Page control 0 keeps the current values; 1, 2 and 3 choose the mask, the defaults and the
  // saved values.
  const std::vector<std::uint8_t>* values = &page.current;
  if (pageControl == 1) values = &page.changeable;
  if (pageControl == 2) values = &page.defaults;
  if (pageControl == 3) values = &page.saved;
  const std::size_t start = out.size();
  out.insert(out.end(), values->begin(), values->end());
  // The header as the page has it; PS when it can be saved.
  std::copy_n(page.current.begin(), page.headerLength(), out.begin() + static_cast<std::ptrdiff_t>(start));
  // The first byte is put together afresh: the savable caching page gives 88h, and the savable
  // background control subpage DCh (80h, 40h and 1Ch).
  out[start] = static_cast<std::uint8_t>((page.savable ? 0x80 : 0) | (page.subpage != 0 ? 0x40 : 0) | page.code);
}

SimScsiDisk::Outcome SimScsiDisk::modeSense(const ScsiCommand& command) {
  const auto& cdb = command.cdb;
  const bool ten = cdb[0] == 0x5A;
  // The block descriptor is left out when the host sets DBD or when the lab's drive does not send
  // one.
  const bool dbd = (cdb[1] & 0x08) != 0 || !drive_.modeBlockDescriptor;
  const bool llbaa = ten && (cdb[1] & 0x10) != 0;
  const std::uint8_t code = cdb[2] & 0x3F;
  const std::uint8_t pageControl = cdb[2] >> 6;
  const std::uint8_t subpage = cdb[3];
  const auto allocation = static_cast<std::uint32_t>(ten ? be(cdb, 7, 2) : cdb[4]);

  // 3Fh/00h: every page of the 2-byte-header form; 3Fh/FFh: every page and
  // subpage; another page with FFh: that page and its subpages.
  std::vector<std::uint8_t> pages;
  bool found = false;
  for (const ModePage& page : modePages_) {
    const bool wanted = code == 0x3F ? (subpage == 0xFF || (subpage == 0 && page.subpage == 0))
                                     : page.code == code && (subpage == 0xFF || page.subpage == subpage);
    if (!wanted) continue;
    appendModePage(pages, page, pageControl);
    found = true;
  }
  // An unsupported page or subpage is refused rather than answered with an empty list.
  if (!found || (code == 0x3F && subpage != 0 && subpage != 0xFF)) return invalidField();
  std::vector<std::uint8_t> descriptor;
  if (!dbd) {
    if (llbaa) {
      putBe(descriptor, blocks_, 8);
      putBe(descriptor, 0, 4);
      putBe(descriptor, blockSize_, 4);
    } else {
      // The short descriptor has four bytes for the block count, so a larger medium reports
      // FFFFFFFFh. With a zero byte and a 3-byte block length it comes to 8 bytes; the long one
      // above has 16.
      putBe(descriptor, std::min<std::uint64_t>(blocks_, 0xFFFFFFFFULL), 4);
      descriptor.push_back(0);
      putBe(descriptor, blockSize_, 3);
    }
  }
  std::vector<std::uint8_t> data;
  const std::uint8_t deviceSpecific = 0x10;  // DPOFUA; not write-protected
  if (ten) {
    // The mode data length does not count its own two bytes. With an 8-byte descriptor and the
    // 20-byte caching page it is 6 + 8 + 20 = 34, for 36 bytes in all.
    putBe(data, 6 + descriptor.size() + pages.size(), 2);
    data.push_back(0);
    data.push_back(deviceSpecific);
    data.push_back(llbaa ? 0x01 : 0x00);
    data.push_back(0);
    putBe(data, descriptor.size(), 2);
  } else {
    // The 6-byte command has one byte for the length, which leaves itself out: 3 + 8 + 20 = 31 for
    // 32 bytes. Longer data are reported as 255.
    data.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(255, 3 + descriptor.size() + pages.size())));
    data.push_back(0);
    data.push_back(deviceSpecific);
    data.push_back(static_cast<std::uint8_t>(descriptor.size()));
  }
  data.insert(data.end(), descriptor.begin(), descriptor.end());
  data.insert(data.end(), pages.begin(), pages.end());
  // The length fields were set from the whole data, so a host that gave too small an allocation
  // can see how much there is and ask again.
  return dataIn(command, data, allocation);
}

// Nothing changes unless the whole list is good.
SimScsiDisk::Outcome SimScsiDisk::modeSelect(const ScsiCommand& command) {
  const auto& cdb = command.cdb;
  const bool ten = cdb[0] == 0x55;
  const bool save = (cdb[1] & 0x01) != 0;
  const std::size_t length = ten ? be(cdb, 7, 2) : cdb[4];
  // An empty parameter list is no error: the command succeeds and changes nothing.
  if (length == 0) return Outcome{};
  if (command.direction != DataDirection::ToDevice || command.data.size() < length) return dataPhaseError();
  const std::span<const std::uint8_t> list = command.data.first(length);
  const std::size_t headerLength = ten ? 8 : 4;
  if (length < headerLength) return check(kIllegalRequest, 0x1A, 0x00);
  const Outcome badList = check(kIllegalRequest, 0x26, 0x00);
  // This field must be zero in a select, so a host that sends back what MODE SENSE gave has to
  // clear it first.
  if ((ten ? be(list, 0, 2) : list[0]) != 0) return badList;  // the mode data length
  const std::size_t descriptorLength = ten ? be(list, 6, 2) : list[3];
  const bool longLba = ten && (list[4] & 0x01) != 0;
  if (descriptorLength != 0 && descriptorLength != (longLba ? 16u : 8u)) return badList;
  if (headerLength + descriptorLength > length) return check(kIllegalRequest, 0x1A, 0x00);
  std::optional<std::uint32_t> blockLength;
  if (descriptorLength != 0) {
    // The block length is in bytes 12-15 of the long descriptor and bytes 5-7 of the short one.
    // Zero asks for no change. The descriptor's block count is not looked at.
    const auto given = static_cast<std::uint32_t>(longLba ? be(list, headerLength + 12, 4) : be(list, headerLength + 5, 3));
    if (given != 0) {
      if (std::find(std::begin(kBlockLengths), std::end(kBlockLengths), given) == std::end(kBlockLengths)) return badList;
      blockLength = given;
    }
  }
  struct Change {
    ModePage* page;
    std::size_t offset;
  };
  // Each page that passes is noted with its place in the list and applied only after the loop, so
  // a later bad page leaves the earlier ones as they were.
  std::vector<Change> changes;
  for (std::size_t at = headerLength + descriptorLength; at < length;) {
    if (at + 2 > length) return check(kIllegalRequest, 0x1A, 0x00);
    const bool subpageForm = (list[at] & 0x40) != 0;
    const std::size_t header = subpageForm ? 4 : 2;
    if (at + header > length) return check(kIllegalRequest, 0x1A, 0x00);
    const std::uint8_t subpage = subpageForm ? list[at + 1] : 0;
    const std::size_t pageLength = subpageForm ? be(list, at + 2, 2) : list[at + 1];
    if (at + header + pageLength > length) return check(kIllegalRequest, 0x1A, 0x00);
    ModePage* page = modePage(list[at] & 0x3F, subpage);
    // The page must exist, be sent in its own header form and have exactly its stored length; a
    // shortened page is refused.
    if (page == nullptr || page->headerLength() != header || header + pageLength != page->current.size())
      return badList;
    // The XOR finds the bits that differ, and those outside the mask are refused. For caching byte
    // 2, now 04h with mask 05h, sending 00h passes, while 06h differs in bit 1 and fails.
    for (std::size_t i = header; i < page->current.size(); ++i)
      if (((list[at + i] ^ page->current[i]) & ~page->changeable[i]) != 0) return badList;
    // One page that cannot be saved makes the whole command fail when SP is set, even if the other
    // pages could be.
    if (save && !page->savable) return invalidField();
    changes.push_back({page, at});
    at += header + pageLength;
  }
  // Changeable bits come from the list and the rest from the page. If a page is listed twice, the
  // later copy wins.
  for (const Change& change : changes) {
    ModePage& page = *change.page;
    for (std::size_t i = page.headerLength(); i < page.current.size(); ++i)
      page.current[i] = static_cast<std::uint8_t>((page.current[i] & ~page.changeable[i]) |
                                                  (list[change.offset + i] & page.changeable[i]));
    if (save) page.saved = page.current;
    // Setting report-on-request starts the count of REQUEST SENSE commands anew.
    if (page.code == kIePage && page.subpage == 0 && (page.current[3] & 0x0F) == 6) senseRequests_ = 0;
  }
  // Done after all the pages are applied, because the list may have switched EN_BMS on or off.
  noteBackgroundControl();
  // The new length is only kept for later. Until a format applies it, MODE SENSE still gives the
  // old `blockSize_`.
  if (blockLength) pendingBlockSize_ = *blockLength;
  Outcome outcome;
  outcome.transferred = static_cast<std::uint32_t>(length);
  return outcome;
}

// ---- informational exceptions ----------------------------------------------------------

SimScsiDisk::IeControl SimScsiDisk::ieControl() const {
  const ModePage* page = informationalExceptions();
  // A lab page may be too short to hold both bytes. The default has DEXCPT set, so such a drive
  // reports no prediction.
  if (page == nullptr || page->current.size() < 4) return IeControl{};
  return IeControl{page->current[2], page->current[3]};
}

std::optional<SimScsiDisk::Sense> SimScsiDisk::predictedFailure(bool onRequest, IeControl control) const {
  const std::uint8_t flags = control.flags;
  const bool test = (flags & 0x04) != 0;
  // The TEST bit asks for a report from a healthy drive, so it passes here without a real failure;
  // DEXCPT silences both kinds.
  if ((flags & 0x08) != 0 || (!smartFailing_ && !test)) return std::nullopt;  // DEXCPT, or nothing predicted
  const std::uint8_t mrie = control.mrie & 0x0F;
  const LabSense& trip = drive_.smartTripSense;
  // The lab's trip sense is key, ASC and ASCQ in that order. An ASCQ of FFh marks a report caused
  // by TEST alone.
  const std::uint8_t ascq = smartFailing_ ? trip[2] : 0xFF;
  if (onRequest) {
    // The count must exceed the lab's figure: with `smartReportAfter` at 3, a count of 3 reports
    // nothing and a count of 4 does.
    if (mrie != 6 || senseRequests_ <= drive_.smartReportAfter) return std::nullopt;
    return Sense{kNoSense, 0x5D, static_cast<std::uint8_t>(smartFailing_ ? 0x00 : 0xFF), std::nullopt, std::nullopt};
  }
  // MRIE 2 to 5 report through other commands, so they give nothing on request, just as 6 gives
  // nothing here.
  if (mrie < 2 || mrie > 5) return std::nullopt;
  // MRIE 2 reports a unit attention and 5 no sense; 3 and 4 use the lab's key.
  const std::uint8_t key = mrie == 2 ? kUnitAttention : mrie == 5 ? kNoSense : trip[0];
  return Sense{key, trip[1], ascq, std::nullopt, std::nullopt};
}

// ---- log pages ------------------------------------------------------------------------

SimScsiDisk::LogPage* SimScsiDisk::logPage(std::uint8_t code) {
  // A hidden page counts as absent until it is shown, for LOG SENSE and LOG SELECT alike. If its
  // code is that of a built page, the built one answers meanwhile.
  for (LogPage& page : logPages_)
    if (page.code == code && (!page.hidden || hiddenShown_)) return &page;
  return nullptr;
}

std::vector<std::uint8_t> SimScsiDisk::logPageCodes() const {
  std::vector<std::uint8_t> codes(std::begin(kBuiltLogPages), std::end(kBuiltLogPages));
  if (drive_.bms || drive_.iraw) codes.push_back(kBackgroundScanPage);
  for (const LogPage& page : logPages_)
    if (!page.hidden || hiddenShown_) codes.push_back(page.code);
  std::sort(codes.begin(), codes.end());
  // A lab page that replaces a built one has put its code in twice. `unique` drops only
  // neighbours, so it needs the sort before it.
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

bool SimScsiDisk::builtLogParameters(std::uint8_t code, std::vector<std::uint8_t>& out, std::uint16_t pointer) const {
  // Codes below the pointer are skipped. The value is written big-endian in `size` bytes, and the
  // same size goes into the length byte.
  auto parameter = [&](std::uint16_t parameterCode, std::uint8_t control, std::uint64_t value, std::size_t size) {
    if (parameterCode < pointer) return;
    putBe(out, parameterCode, 2);
    out.push_back(control);
    out.push_back(static_cast<std::uint8_t>(size));
    putBe(out, value, size);
  };
  switch (code) {
    case 0x02:
    case 0x03:
    case 0x05: {
      const std::uint64_t bytes =
          code == 0x02 ? counters_.bytesWritten : code == 0x03 ? counters_.bytesRead : counters_.bytesVerified;
      const std::uint64_t errors =
          code == 0x02 ? counters_.writeErrors : code == 0x03 ? counters_.readErrors : counters_.verifyErrors;
      // Parameters 0 to 4 are sent as zeros; only the byte total (5) and the uncorrected errors
      // (6) are counted.
      for (std::uint16_t c = 0; c <= 4; ++c) parameter(c, 0x02, 0, 4);
      parameter(0x0005, 0x02, bytes, 8);
      parameter(0x0006, 0x02, errors, 4);
      return true;
    }
    case 0x0D:
      parameter(0x0000, 0x03, drive_.temperature, 2);  // a reserved byte, then the degrees
      parameter(0x0001, 0x03, 65, 2);                  // the reference temperature
      return true;
    case 0x10:
      // Twenty results, newest first; the unused ones zero.
      for (std::uint16_t c = 1; c <= 20; ++c) {
        // A result is 16 raw bytes, which the helper above cannot write, so the pointer is checked
        // here too. At 20 bytes a parameter, the full page has 400.
        if (c < pointer) continue;
        putBe(out, c, 2);
        out.push_back(0x03);
        out.push_back(0x10);
        const std::size_t index = c - 1u;
        if (index < selfTestResults_.size()) out.insert(out.end(), selfTestResults_[index].begin(), selfTestResults_[index].end());
        else out.insert(out.end(), 16, 0);
      }
      return true;
    case 0x3E:
      parameter(0x0000, 0x03, drive_.powerOnMinutes, 4);
      return true;
    case kBackgroundScanPage:
      // False makes LOG SENSE refuse the page, in keeping with `logPageCodes`, which lists it
      // under the same condition.
      if (!drive_.bms && !drive_.iraw) return false;
      backgroundScanParameters(out, pointer);
      return true;
    default:
      return false;
  }
}

SimScsiDisk::Outcome SimScsiDisk::logSense(const ScsiCommand& command) {
  const auto& cdb = command.cdb;
  const bool ppc = (cdb[1] & 0x02) != 0;
  const std::uint8_t pageControl = cdb[2] >> 6;
  const std::uint8_t code = cdb[2] & 0x3F;
  const auto pointer = static_cast<std::uint16_t>(be(cdb, 5, 2));
  const auto allocation = static_cast<std::uint32_t>(be(cdb, 7, 2));
  if (ppc || cdb[3] != 0) return invalidField();
  std::vector<std::uint8_t> parameters;
  // The lab's pages are asked first, which is how one replaces the built page of its code. A
  // pointer past the last parameter still succeeds, with a page length of 0.
  if (const LogPage* page = logPage(code)) {
    // Page control 0 threshold, 1 value, 2 default threshold, 3 default value.
    for (const LogParameter& p : page->parameters) {
      if (p.lab.code < pointer) continue;
      const std::vector<std::uint8_t>& value = pageControl == 0   ? p.threshold
                                               : pageControl == 1 ? p.value
                                               : pageControl == 2 ? p.lab.defaultThreshold
                                                                  : p.lab.defaultValue;
      putBe(parameters, p.lab.code, 2);
      parameters.push_back(p.lab.control);
      parameters.push_back(static_cast<std::uint8_t>(value.size()));
      parameters.insert(parameters.end(), value.begin(), value.end());
    }
  } else if (code == 0x00) {
    // Page 00h is a plain list of page codes without parameter headers, so a parameter pointer has
    // no meaning for it.
    if (pointer != 0) return invalidField();
    parameters = logPageCodes();
  } else if (!builtLogParameters(code, parameters, pointer)) {
    return invalidField();
  }
  // The page length leaves out this 4-byte header: a list of seven page codes gives a length of 7
  // and 11 bytes in all.
  std::vector<std::uint8_t> data(4 + parameters.size(), 0);
  data[0] = code;
  setBe(data, 2, std::min<std::size_t>(parameters.size(), 0xFFFF), 2);
  std::copy(parameters.begin(), parameters.end(), data.begin() + 4);
  return dataIn(command, data, allocation);
}

SimScsiDisk::Outcome SimScsiDisk::logSelect(const ScsiCommand& command) {
  const auto& cdb = command.cdb;
  const bool reset = (cdb[1] & 0x02) != 0;
  const bool save = (cdb[1] & 0x01) != 0;
  const std::uint8_t pageControl = cdb[2] >> 6;
  const std::size_t length = be(cdb, 7, 2);
  if (reset) {
    // A reset takes no parameter list. Saved values and the thresholds stay as they are, so a
    // later drive reset brings the saved values back.
    if (length != 0) return invalidField();
    // Every cumulative value back to its default, the error counters cleared.
    for (LogPage& page : logPages_)
      for (LogParameter& p : page.parameters) p.value = p.lab.defaultValue;
    counters_ = Counters{};
    bmsEntries_.clear();
    irawStatistics_ = {};
    return Outcome{};
  }
  if (length == 0) return Outcome{};
  if (command.direction != DataDirection::ToDevice || command.data.size() < length) return dataPhaseError();
  const std::span<const std::uint8_t> list = command.data.first(length);
  // The vendor's list that shows the hidden pages.
  const auto unlock = platform::vendorSettings().hiddenLogUnlock;
  // Compared before the list is parsed, since it need not have the form of log pages. Length and
  // bytes must both match, and the pages stay shown until `resetPages` hides them.
  if (!save && pageControl == 0 && unlock && length == unlock->size() &&
      std::equal(unlock->begin(), unlock->end(), list.begin())) {
    hiddenShown_ = true;
    Outcome outcome;
    outcome.transferred = static_cast<std::uint32_t>(length);
    return outcome;
  }
  // Only thresholds (0) and values (1) can be written; the defaults cannot.
  if (pageControl > 1) return invalidField();
  const Outcome badList = check(kIllegalRequest, 0x26, 0x00);
  // Each page a listed one, each parameter one of its own with its length.
  struct Change {
    LogParameter* parameter;
    std::size_t offset;
  };
  // As in MODE SELECT, changes are gathered first and applied once the whole list has passed.
  std::vector<Change> changes;
  for (std::size_t at = 0; at < length;) {
    if (at + 4 > length) return badList;
    // Only the lab's pages are found here, so a list that names a page the drive builds itself is
    // refused.
    LogPage* page = logPage(list[at] & 0x3F);
    const std::size_t pageLength = be(list, at + 2, 2);
    if (page == nullptr || list[at + 1] != 0 || at + 4 + pageLength > length) return badList;
    const std::size_t end = at + 4 + pageLength;
    for (std::size_t p = at + 4; p < end;) {
      if (p + 4 > end) return badList;
      const auto code = static_cast<std::uint16_t>(be(list, p, 2));
      const std::size_t size = list[p + 3];
      const auto found = std::find_if(page->parameters.begin(), page->parameters.end(),
                                      [code](const LogParameter& q) { return q.lab.code == code; });
      // The search result is tested first because the next test reads through it. The size must
      // equal the stored one: a 4-byte parameter sent with 2 bytes is refused.
      if (found == page->parameters.end() || found->value.size() != size || p + 4 + size > end) return badList;
      changes.push_back({&*found, p + 4});
      p += 4 + size;
    }
    at = end;
  }
  for (const Change& change : changes) {
    std::vector<std::uint8_t>& target = pageControl == 1 ? change.parameter->value : change.parameter->threshold;
    std::copy_n(list.begin() + static_cast<std::ptrdiff_t>(change.offset), target.size(), target.begin());
    // Saving stores both the value and the threshold of each listed parameter, though the list
    // brought only one of them.
    if (save) {
      change.parameter->savedValue = change.parameter->value;
      change.parameter->savedThreshold = change.parameter->threshold;
    }
  }
  Outcome outcome;
  outcome.transferred = static_cast<std::uint32_t>(length);
  return outcome;
}

}  // namespace sim
