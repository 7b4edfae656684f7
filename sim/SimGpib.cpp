/*
 * Stands in for a GPIB board and its instruments behind the NI-488.2 calls, with devices, canned
 * replies and failures taken from the lab description. Calls first pass a refusal check, for a bad
 * descriptor or board and then for a scripted failure. Writes look up the query and queue the
 * device's reply; reads drain that queue or wait out the time-out. Descriptor calls take their
 * address from the descriptor table, where slot 0 is the board, while the 488.2 routines take it
 * as an argument or from an earlier setup call. One mutex guards all of this state, and the
 * private helpers without a lock of their own expect it to be held.
 */
#include "sim/SimGpib.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "platform/IoClock.h"

namespace sim {

namespace ni = platform::ni4882;
using platform::IbResult;

namespace {

// Compared by its ibsta further down: a result whose status is exactly CMPL means the call was not
// refused and its outputs may be filled in.
constexpr IbResult kDone{ni::CMPL, 0, 0};
constexpr std::size_t kMaxDescriptors = 1024;
// A file ibwrtf sends is read whole; a larger one ends with EFSO.
constexpr std::uintmax_t kMaxFileBytes = 16u << 20;

IbResult error(int iberr) { return {ni::ERR, iberr, 0}; }

// The time-out codes TNONE to T1000s in microseconds.
constexpr std::array<std::uint64_t, 18> kTimeoutMicroseconds = {
    0,       10,       30,       100,       300,       1000,       3000,        10000,       30000,
    100000,  300000,   1000000,  3000000,   10000000,  30000000,   100000000,   300000000,   1000000000};

// 0 stands for no secondary address; otherwise the value is 96 to 126, so a plain 1 is refused.
bool validSad(int sad) { return sad == 0 || (sad >= 96 && sad <= 126); }
// A descriptor's tmo later indexes kTimeoutMicroseconds, so a value outside TNONE to T1000s must
// not get past here.
bool validTmo(int tmo) { return tmo >= ni::TNONE && tmo <= ni::T1000s; }

// An address holds the primary in its low byte and the secondary above it: 0x6105 is primary 5,
// secondary 0x61 (97).
int padOf(platform::Ni4882::Addr address) { return address & 0xFF; }
int sadOf(platform::Ni4882::Addr address) { return address >> 8; }
// The list routines match scripted failures by their first address only; an empty list counts as
// address 0.
int firstPad(platform::Ni4882::Addresses addresses) { return addresses.empty() ? 0 : padOf(addresses.front()); }

// The query a write's bytes carry: up to a line feed, a zero byte or the end.
std::string queryOf(std::span<const std::uint8_t> data) {
  // The terminator is left out, so "*IDN?\n" looks up "*IDN?". A carriage return is not a
  // terminator here and stays part of the query.
  const auto end = std::find_if(data.begin(), data.end(), [](std::uint8_t b) { return b == '\n' || b == '\0'; });
  return std::string(data.begin(), end);
}

}  // namespace

// The table starts with one descriptor, the board at index 0, so the first ibdev hands out 1. Each
// device starts with no reply queued.
SimGpib::SimGpib(const LabGpib& lab) : failing_(lab.failing), descriptors_(1) {
  for (const LabGpibDevice& device : lab.devices) devices_.push_back({device, {}});
}

std::vector<SimGpib::Write> SimGpib::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

// The caller holds the mutex and uses the pointer only under it, because ibdev appends to the
// table. Negative, unknown and closed descriptors all give null, which callers turn into EDVR.
SimGpib::Descriptor* SimGpib::descriptor(int ud) {
  if (ud < 0 || static_cast<std::size_t>(ud) >= descriptors_.size()) return nullptr;
  Descriptor& d = descriptors_[static_cast<std::size_t>(ud)];
  return d.online ? &d : nullptr;
}

// Both addresses must match exactly, so a device with a secondary address is not found by its
// primary alone. If two lab devices share an address, the first one answers.
SimGpib::Device* SimGpib::device(int pad, int sad) {
  for (Device& d : devices_)
    if (static_cast<int>(d.lab.pad) == pad && static_cast<int>(d.lab.sad) == sad) return &d;
  return nullptr;
}

// Finds the first rule for this call and address that still has uses left, and spends one. With a
// count of 2 the rule fails two calls and is then passed over, letting a later matching rule
// apply; without a count it fails every time. Asking is therefore not free of effect: a call
// should ask once.
std::optional<IbResult> SimGpib::failing(std::string_view call, int pad) {
  for (LabGpibFailing& f : failing_) {
    if (f.call != call || static_cast<int>(f.pad) != pad || (f.count && *f.count == 0)) continue;
    if (f.count) --*f.count;
    return error(f.iberr);
  }
  return std::nullopt;
}

// The descriptor is checked first, so a call on a bad descriptor does not use up a scripted
// failure.
std::optional<IbResult> SimGpib::refusal(std::string_view call, int ud) {
  const Descriptor* d = descriptor(ud);
  if (d == nullptr) return error(ni::EDVR);
  return failing(call, d->pad);
}

// Board 0 is the only one there is; any other index ends with ENEB before a scripted failure is
// looked up.
std::optional<IbResult> SimGpib::routineRefusal(std::string_view call, int board, int pad) {
  if (board != 0) return error(ni::ENEB);
  return failing(call, pad);
}

// The whole of a call that has no simulated effect: refused or done. It takes the lock itself, so
// a caller must not already hold it.
IbResult SimGpib::plain(std::string_view call, int ud) {
  std::lock_guard lock(mutex_);
  return refusal(call, ud).value_or(kDone);
}

IbResult SimGpib::plainRoutine(std::string_view call, int board, int pad) {
  std::lock_guard lock(mutex_);
  return routineRefusal(call, board, pad).value_or(kDone);
}

// Sets one descriptor field, chosen by member pointer. A refusal is reported ahead of a bad value,
// and either one leaves the field as it was. The scripted failure is matched against the address
// held before the change, which matters for ibpad.
IbResult SimGpib::setting(std::string_view call, int ud, int Descriptor::*field, int value, bool valid) {
  std::lock_guard lock(mutex_);
  if (auto refused = refusal(call, ud)) return *refused;
  if (!valid) return error(ni::EARG);
  descriptors_[static_cast<std::size_t>(ud)].*field = value;
  return kDone;
}

// ---------------------------------------------------------------------------------
// Transfers.

IbResult SimGpib::write(int pad, int sad, std::span<const std::uint8_t> data) {
  Device* d = device(pad, sad);
  if (d == nullptr) return error(ni::ENOL);
  // The log keeps the latest kWriteLimit writes by dropping the oldest. A write to an absent
  // device has already returned and is not logged.
  if (writes_.size() == kWriteLimit) writes_.erase(writes_.begin());
  writes_.push_back({static_cast<std::uint32_t>(pad), std::string(data.begin(), data.end())});
  // A silent device still accepts and logs the write, but queues nothing, so a later read times
  // out. On other devices, a write with neither a matching nor a default reply leaves an unread
  // reply in place.
  if (!d->lab.silent) {
    const auto reply = d->lab.replies.find(queryOf(data));
    // A new query's reply takes the place of one not read.
    if (reply != d->lab.replies.end())
      d->queued = reply->second;
    else if (d->lab.defaultReply)
      d->queued = *d->lab.defaultReply;
  }
  return {ni::CMPL, 0, static_cast<std::int32_t>(data.size())};
}

// Entered with the lock held. The time-out path releases it, so callers must not touch shared
// state after this returns. A negative pad means no talker and goes straight to the time-out.
IbResult SimGpib::read(std::unique_lock<std::mutex>& lock, int pad, int sad, int tmo, std::span<std::uint8_t> buffer) {
  Device* d = pad >= 0 ? device(pad, sad) : nullptr;
  if (d != nullptr && !d->lab.silent && !d->queued.empty()) {
    const std::size_t n = std::min(buffer.size(), d->queued.size());
    std::copy_n(d->queued.begin(), n, buffer.begin());
    d->queued.erase(0, n);
    // END marks the read that empties the queue. A 10-byte reply read into a 4-byte buffer gives
    // 4, 4 and then 2 bytes, with END only on the last.
    return {ni::CMPL | (d->queued.empty() ? ni::END : 0), 0, static_cast<std::int32_t>(n)};
  }
  // Other threads can go on using the bus while this one waits. The device is not looked at again,
  // so a reply queued during the wait is left for the next read.
  lock.unlock();
  // TNONE maps to 0 and skips the wait, so such a read fails at once instead of hanging. Otherwise
  // nothing sets the local event and the wait runs to its deadline.
  if (const std::uint64_t microseconds = kTimeoutMicroseconds.at(static_cast<std::size_t>(tmo)); microseconds != 0) {
    platform::ClockEvent never;
    never.waitUntil(platform::ioDeadlineAfter(microseconds * 1000));
  }
  return {ni::ERR | ni::TIMO, ni::EABO, 0};
}

IbResult SimGpib::readDescriptor(std::string_view call, int ud, std::span<std::uint8_t> buffer) {
  std::unique_lock lock(mutex_);
  if (auto refused = refusal(call, ud)) return *refused;
  // A copy, because read may release the lock and another thread may then change or append
  // descriptors.
  const Descriptor d = descriptors_[static_cast<std::size_t>(ud)];
  return read(lock, d.pad, d.sad, d.tmo, buffer);
}

IbResult SimGpib::writeDescriptor(std::string_view call, int ud, std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  if (auto refused = refusal(call, ud)) return *refused;
  const Descriptor& d = descriptors_[static_cast<std::size_t>(ud)];
  return write(d.pad, d.sad, data);
}

IbResult SimGpib::ibrd(int ud, std::span<std::uint8_t> buffer) { return readDescriptor("ibrd", ud, buffer); }
// The asynchronous forms finish before they return; they differ from ibrd and ibwrt only in the
// name that scripted failures match.
IbResult SimGpib::ibrda(int ud, std::span<std::uint8_t> buffer) { return readDescriptor("ibrda", ud, buffer); }
IbResult SimGpib::ibwrt(int ud, std::span<const std::uint8_t> data) { return writeDescriptor("ibwrt", ud, data); }
IbResult SimGpib::ibwrta(int ud, std::span<const std::uint8_t> data) { return writeDescriptor("ibwrta", ud, data); }

// The reply goes to the file; an existing file that is not a regular one is refused.
IbResult SimGpib::ibrdf(int ud, const std::string& file) {
  std::string reply;
  {
    std::unique_lock lock(mutex_);
    if (auto refused = refusal("ibrdf", ud)) return *refused;
    const Descriptor d = descriptors_[static_cast<std::size_t>(ud)];
    Device* device = this->device(d.pad, d.sad);
    // With no reply to take, an empty buffer sends read down its time-out path, so the file is
    // neither created nor truncated.
    if (device == nullptr || device->lab.silent || device->queued.empty()) {
      std::uint8_t none = 0;
      return read(lock, d.pad, d.sad, d.tmo, std::span(&none, 0));
    }
    // The whole reply leaves the queue here, and the file work below runs without the lock. An
    // EFSO from there does not put the reply back.
    reply = std::exchange(device->queued, {});
  }
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (file.empty() || (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))) return error(ni::EFSO);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out.write(reply.data(), static_cast<std::streamsize>(reply.size()))) return error(ni::EFSO);
  return {ni::CMPL | ni::END, 0, static_cast<std::int32_t>(reply.size())};
}

IbResult SimGpib::ibwrtf(int ud, const std::string& file) {
  {
    // The scripted failure is asked for once, before the file is opened. The lock is then dropped
    // so that reading the file does not hold up other calls.
    std::lock_guard lock(mutex_);
    if (auto refused = refusal("ibwrtf", ud)) return *refused;
  }
  std::error_code ec;
  // file_size returns the largest uintmax_t value on error, so a failed size query is also caught
  // by the limit.
  if (file.empty() || !std::filesystem::is_regular_file(file, ec) || std::filesystem::file_size(file, ec) > kMaxFileBytes)
    return error(ni::EFSO);
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  if (!(text << in.rdbuf())) return error(ni::EFSO);
  const std::string bytes = text.str();
  std::lock_guard lock(mutex_);
  // The descriptor may have been closed while the file was read, so it is looked up again; going
  // through refusal would spend a second scripted failure.
  const Descriptor* d = descriptor(ud);
  if (d == nullptr) return error(ni::EDVR);
  return write(d->pad, d->sad,
               std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// ---------------------------------------------------------------------------------
// Descriptors and settings.

IbResult SimGpib::ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos, int& ud) {
  std::lock_guard lock(mutex_);
  if (boardIndex != 0) return error(ni::ENEB);
  if (auto failed = failing("ibdev", pad)) return *failed;
  if (pad < 0 || pad > 30 || !validSad(sad) || !validTmo(tmo)) return error(ni::EARG);
  // Closed slots are not reused, so the limit counts every descriptor opened so far plus the
  // board: 1023 successful ibdev calls in all.
  if (descriptors_.size() >= kMaxDescriptors) return error(ni::EDVR);
  descriptors_.push_back({pad, sad, tmo, eot, eos, true});
  ud = static_cast<int>(descriptors_.size() - 1);
  return kDone;
}

// A closed number keeps answering EDVR, since ibdev always appends. A nonzero v changes nothing,
// and the descriptor keeps its settings.
IbResult SimGpib::ibonl(int ud, int v) {
  std::lock_guard lock(mutex_);
  if (auto refused = refusal("ibonl", ud)) return *refused;
  // The board stays; a device's descriptor is given up.
  if (ud != 0 && v == 0) descriptors_[static_cast<std::size_t>(ud)].online = false;
  return kDone;
}

IbResult SimGpib::ibpad(int ud, int v) { return setting("ibpad", ud, &Descriptor::pad, v, v >= 0 && v <= 30); }
IbResult SimGpib::ibsad(int ud, int v) { return setting("ibsad", ud, &Descriptor::sad, v, validSad(v)); }
IbResult SimGpib::ibtmo(int ud, int v) { return setting("ibtmo", ud, &Descriptor::tmo, v, validTmo(v)); }
IbResult SimGpib::ibeot(int ud, int v) { return setting("ibeot", ud, &Descriptor::eot, v, true); }
IbResult SimGpib::ibeos(int ud, int v) { return setting("ibeos", ud, &Descriptor::eos, v, true); }

// An option not listed succeeds with 0. The end-of-string option gives only the low byte of eos,
// without the mode bits above it.
IbResult SimGpib::ibask(int ud, int option, int& value) {
  std::lock_guard lock(mutex_);
  if (auto refused = refusal("ibask", ud)) return *refused;
  const Descriptor& d = descriptors_[static_cast<std::size_t>(ud)];
  switch (option) {
    case ni::IbcPAD: value = d.pad; break;
    case ni::IbcSAD: value = d.sad; break;
    case ni::IbcTMO: value = d.tmo; break;
    case ni::IbcEOT: value = d.eot; break;
    case ni::IbcEOSchar: value = d.eos & 0xFF; break;
    default: value = 0; break;
  }
  return kDone;
}

// The first four options go through their own calls, so scripted failures match them as "ibpad"
// and so on, not as "ibconfig". Those calls lock for themselves, which is why the lock is taken
// only inside the one case that needs it.
IbResult SimGpib::ibconfig(int ud, int option, int value) {
  switch (option) {
    case ni::IbcPAD: return ibpad(ud, value);
    case ni::IbcSAD: return ibsad(ud, value);
    case ni::IbcTMO: return ibtmo(ud, value);
    case ni::IbcEOT: return ibeot(ud, value);
    case ni::IbcEOSchar: {
      std::lock_guard lock(mutex_);
      if (auto refused = refusal("ibconfig", ud)) return *refused;
      int& eos = descriptors_[static_cast<std::size_t>(ud)].eos;
      // Only the character is replaced: 0x140A set to 0x0D becomes 0x140D.
      eos = (eos & ~0xFF) | (value & 0xFF);
      return kDone;
    }
    default: return plain("ibconfig", ud);
  }
}

IbResult SimGpib::ibstop(int ud) {
  std::lock_guard lock(mutex_);
  // No transfer is ever left in progress, yet an accepted call reports ERR with EABO, not kDone.
  return refusal("ibstop", ud).value_or(IbResult{ni::ERR, ni::EABO, 0});
}

IbResult SimGpib::ibln(int ud, int pad, int sad, short& listen) {
  std::lock_guard lock(mutex_);
  if (descriptor(ud) == nullptr) return error(ni::EDVR);
  // Matched by the address being asked about, not the descriptor's own, which is why refusal is
  // not used.
  if (auto failed = failing("ibln", pad)) return *failed;
  // sad -1: any secondary address.
  if (pad < 0 || pad > 30 || (sad != -1 && !validSad(sad))) return error(ni::EARG);
  // Silent devices count as listeners too.
  listen = std::any_of(devices_.begin(), devices_.end(), [&](const Device& d) {
    return static_cast<int>(d.lab.pad) == pad && (sad == -1 || static_cast<int>(d.lab.sad) == sad);
  });
  return kDone;
}

IbResult SimGpib::iblines(int ud, short& lines) {
  const IbResult r = plain("iblines", ud);
  // The output is written only on success; a refused call leaves the caller's variable alone.
  if (r.ibsta == ni::CMPL) lines = 0;
  return r;
}

IbResult SimGpib::ibrpp(int ud, char& ppr) {
  const IbResult r = plain("ibrpp", ud);
  if (r.ibsta == ni::CMPL) ppr = 0;
  return r;
}

IbResult SimGpib::ibrsp(int ud, char& spr) {
  const IbResult r = plain("ibrsp", ud);
  if (r.ibsta == ni::CMPL) spr = 0;
  return r;
}

IbResult SimGpib::ibcmd(int ud, std::span<const std::uint8_t> commands) {
  IbResult r = plain("ibcmd", ud);
  // Command bytes are not interpreted; they are only counted as sent.
  if (r.ibsta == ni::CMPL) r.ibcntl = static_cast<std::int32_t>(commands.size());
  return r;
}

IbResult SimGpib::ibcmda(int ud, std::span<const std::uint8_t> commands) {
  IbResult r = plain("ibcmda", ud);
  if (r.ibsta == ni::CMPL) r.ibcntl = static_cast<std::int32_t>(commands.size());
  return r;
}

// From here to ibnotify the second argument is ignored and no state changes.
IbResult SimGpib::ibcac(int ud, int) { return plain("ibcac", ud); }
IbResult SimGpib::ibgts(int ud, int) { return plain("ibgts", ud); }
IbResult SimGpib::ibist(int ud, int) { return plain("ibist", ud); }
IbResult SimGpib::ibdma(int ud, int) { return plain("ibdma", ud); }
IbResult SimGpib::ibppc(int ud, int) { return plain("ibppc", ud); }
IbResult SimGpib::ibrsc(int ud, int) { return plain("ibrsc", ud); }
IbResult SimGpib::ibrsv(int ud, int) { return plain("ibrsv", ud); }
IbResult SimGpib::ibsre(int ud, int) { return plain("ibsre", ud); }
IbResult SimGpib::ibclr(int ud) { return plain("ibclr", ud); }
IbResult SimGpib::ibloc(int ud) { return plain("ibloc", ud); }
IbResult SimGpib::ibpct(int ud) { return plain("ibpct", ud); }
IbResult SimGpib::ibsic(int ud) { return plain("ibsic", ud); }
IbResult SimGpib::ibtrg(int ud) { return plain("ibtrg", ud); }
// Returns at once whatever the mask.
IbResult SimGpib::ibwait(int ud, int) { return plain("ibwait", ud); }
IbResult SimGpib::ibnotify(int ud, int) { return plain("ibnotify", ud); }

// ---------------------------------------------------------------------------------
// The IEEE 488.2 routines.

IbResult SimGpib::FindLstn(int board, Addresses pads, std::span<Addr> results, int limit) {
  std::lock_guard lock(mutex_);
  if (auto refused = routineRefusal("FindLstn", board, firstPad(pads))) return *refused;
  // A negative limit counts as 0, and the size of results caps it as well.
  const std::size_t room = std::min<std::size_t>(results.size(), static_cast<std::size_t>(std::max(limit, 0)));
  std::size_t found = 0;
  for (const Addr pad : pads) {
    if (pad == ni::NOADDR) break;
    // Every device at the primary address is listed with its secondary, in lab order: devices at 5
    // and at 5 with secondary 96 give two results for pad 5. Those beyond the room are left out of
    // the count.
    for (const Device& d : devices_)
      if (static_cast<int>(d.lab.pad) == padOf(pad) && found < room)
        results[found++] = ni::makeAddr(static_cast<int>(d.lab.pad), static_cast<int>(d.lab.sad));
  }
  return {ni::CMPL, 0, static_cast<std::int32_t>(found)};
}

IbResult SimGpib::Send(int board, Addr address, std::span<const std::uint8_t> data, int) {
  std::lock_guard lock(mutex_);
  if (auto refused = routineRefusal("Send", board, padOf(address))) return *refused;
  return write(padOf(address), sadOf(address), data);
}

IbResult SimGpib::SendList(int board, Addresses addresses, std::span<const std::uint8_t> data, int) {
  std::lock_guard lock(mutex_);
  if (auto refused = routineRefusal("SendList", board, firstPad(addresses))) return *refused;
  // The answer for a list with no address in it.
  IbResult result = error(ni::ENOL);
  for (const Addr address : addresses) {
    if (address == ni::NOADDR) break;
    result = write(padOf(address), sadOf(address), data);
    // Stops at the first absent device; the ones before it have already taken the data, each with
    // its own entry in the log.
    if ((result.ibsta & ni::ERR) != 0) break;
  }
  return result;
}

IbResult SimGpib::SendSetup(int board, Addresses addresses) {
  std::lock_guard lock(mutex_);
  if (auto refused = routineRefusal("SendSetup", board, firstPad(addresses))) return *refused;
  // Kept up to NOADDR, or whole without one, until the next SendSetup. Absent devices are not
  // noticed here; SendDataBytes reports them with ENOL.
  listeners_.assign(addresses.begin(), std::find(addresses.begin(), addresses.end(), ni::NOADDR));
  return kDone;
}

IbResult SimGpib::SendDataBytes(int board, std::span<const std::uint8_t> data, int) {
  std::lock_guard lock(mutex_);
  if (auto refused = routineRefusal("SendDataBytes", board, listeners_.empty() ? 0 : padOf(listeners_.front())))
    return *refused;
  IbResult result = error(ni::ENOL);
  for (const Addr address : listeners_) {
    result = write(padOf(address), sadOf(address), data);
    if ((result.ibsta & ni::ERR) != 0) break;
  }
  return result;
}

IbResult SimGpib::Receive(int board, Addr address, std::span<std::uint8_t> buffer, int) {
  std::unique_lock lock(mutex_);
  if (auto refused = routineRefusal("Receive", board, padOf(address))) return *refused;
  // The board's time-out applies, as set by ibtmo on descriptor 0. The talker chosen by
  // ReceiveSetup is neither used nor changed.
  return read(lock, padOf(address), sadOf(address), descriptors_[0].tmo, buffer);
}

IbResult SimGpib::ReceiveSetup(int board, Addr address) {
  std::lock_guard lock(mutex_);
  if (auto refused = routineRefusal("ReceiveSetup", board, padOf(address))) return *refused;
  talker_ = address;
  return kDone;
}

IbResult SimGpib::RcvRespMsg(int board, std::span<std::uint8_t> buffer, int) {
  std::unique_lock lock(mutex_);
  // Without an earlier ReceiveSetup, -1 makes read time out, while scripted failures are matched
  // against address 0. The talker is kept, so repeated calls carry on through one long reply.
  const int pad = talker_ ? padOf(*talker_) : -1;
  if (auto refused = routineRefusal("RcvRespMsg", board, std::max(pad, 0))) return *refused;
  return read(lock, pad, talker_ ? sadOf(*talker_) : 0, descriptors_[0].tmo, buffer);
}

IbResult SimGpib::AllSpoll(int board, Addresses addresses, std::span<short> results) {
  const IbResult r = plainRoutine("AllSpoll", board, firstPad(addresses));
  // Clears the whole span, even where it is longer than the address list.
  if (r.ibsta == ni::CMPL) std::fill(results.begin(), results.end(), short{0});
  return r;
}

IbResult SimGpib::TestSys(int board, Addresses addresses, std::span<short> results) {
  const IbResult r = plainRoutine("TestSys", board, firstPad(addresses));
  if (r.ibsta == ni::CMPL) std::fill(results.begin(), results.end(), short{0});
  return r;
}

// The routines that answer one status word: 0.
namespace {
IbResult answerZero(IbResult r, short& result) {
  if (r.ibsta == ni::CMPL) result = 0;
  return r;
}
}  // namespace

IbResult SimGpib::FindRQS(int board, Addresses addresses, short& result) {
  return answerZero(plainRoutine("FindRQS", board, firstPad(addresses)), result);
}
// Routines that take no address match scripted failures under address 0.
IbResult SimGpib::PPoll(int board, short& result) { return answerZero(plainRoutine("PPoll", board, 0), result); }
IbResult SimGpib::ReadStatusByte(int board, Addr address, short& result) {
  return answerZero(plainRoutine("ReadStatusByte", board, padOf(address)), result);
}
IbResult SimGpib::TestSRQ(int board, short& result) { return answerZero(plainRoutine("TestSRQ", board, 0), result); }
// Does not wait: it answers 0 immediately.
IbResult SimGpib::WaitSRQ(int board, short& result) { return answerZero(plainRoutine("WaitSRQ", board, 0), result); }

// Accepted without touching the device, so a queued reply survives a clear.
IbResult SimGpib::DevClear(int board, Addr address) { return plainRoutine("DevClear", board, padOf(address)); }
IbResult SimGpib::DevClearList(int board, Addresses addresses) {
  return plainRoutine("DevClearList", board, firstPad(addresses));
}
IbResult SimGpib::EnableLocal(int board, Addresses addresses) {
  return plainRoutine("EnableLocal", board, firstPad(addresses));
}
IbResult SimGpib::EnableRemote(int board, Addresses addresses) {
  return plainRoutine("EnableRemote", board, firstPad(addresses));
}
IbResult SimGpib::PassControl(int board, Addr address) { return plainRoutine("PassControl", board, padOf(address)); }
IbResult SimGpib::PPollConfig(int board, Addr address, int, int) {
  return plainRoutine("PPollConfig", board, padOf(address));
}
IbResult SimGpib::PPollUnconfig(int board, Addresses addresses) {
  return plainRoutine("PPollUnconfig", board, firstPad(addresses));
}
// Listeners, talker and queued replies all stay as they were.
IbResult SimGpib::ResetSys(int board, Addresses addresses) { return plainRoutine("ResetSys", board, firstPad(addresses)); }
IbResult SimGpib::SendCmds(int board, std::span<const std::uint8_t>) { return plainRoutine("SendCmds", board, 0); }
IbResult SimGpib::SendIFC(int board) { return plainRoutine("SendIFC", board, 0); }
IbResult SimGpib::SendLLO(int board) { return plainRoutine("SendLLO", board, 0); }
IbResult SimGpib::SetRWLS(int board, Addresses addresses) { return plainRoutine("SetRWLS", board, firstPad(addresses)); }
IbResult SimGpib::Trigger(int board, Addr address) { return plainRoutine("Trigger", board, padOf(address)); }
IbResult SimGpib::TriggerList(int board, Addresses addresses) {
  return plainRoutine("TriggerList", board, firstPad(addresses));
}

}  // namespace sim
