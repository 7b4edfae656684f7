/*
 * Holds the process's one installed GPIB library, the status values each thread's last call left,
 * and the default answer of the calls a back end does not override. ibCall takes a shared copy of
 * the library through installedNi4882, runs one call on it and passes the result to keepIbStatus;
 * the ThreadIb functions then read it back on that same thread. The library pointer is shared by
 * all threads and guarded by a mutex, while the status is thread-local and needs no lock.
 */
#include "platform/Ni4882.h"

#include <mutex>
#include <utility>

namespace platform {

namespace {

std::mutex libraryMutex;
// Null until a library is installed; read and written only under libraryMutex.
std::shared_ptr<Ni4882> installed;

// The driver keeps its status values per thread.
thread_local IbResult threadStatus;

// Builds ibsta 0x8000, iberr 11 and a count of 0, but leaves threadStatus alone: the values reach
// the thread only once the result goes through keepIbStatus.
IbResult notSupported() { return {ni4882::ERR, ni4882::ECAP, 0}; }

}  // namespace

void installNi4882(std::shared_ptr<Ni4882> library) {
  // Must be declared before the lock: locals are destroyed in reverse order, so the mutex is freed
  // first. The other way round, an old library whose destructor called installedNi4882 would lock
  // the same mutex twice.
  std::shared_ptr<Ni4882> previous;  // released outside the lock
  std::lock_guard lock(libraryMutex);
  previous = std::exchange(installed, std::move(library));
}

std::shared_ptr<Ni4882> installedNi4882() {
  // The copy is made under the lock, and it keeps the library alive for a caller in the middle of
  // a call while another thread installs a different one.
  std::lock_guard lock(libraryMutex);
  return installed;
}

int ThreadIbsta() { return threadStatus.ibsta; }
int ThreadIberr() { return threadStatus.iberr; }
int ThreadIbcnt() { return static_cast<int>(threadStatus.ibcntl); }
std::int32_t ThreadIbcntl() { return threadStatus.ibcntl; }

int keepIbStatus(const IbResult& result) {
  // Replaces all three values, on success too, so an error code has to be read before the thread's
  // next call.
  threadStatus = result;
  return result.ibsta;
}

// A back end answers the calls it models; the rest are not supported.
IbResult Ni4882::ibdev(int, int, int, int, int, int, int&) { return notSupported(); }
// The defaults write nothing to their output parameters, so a caller has to test ERR before it
// uses `value`.
IbResult Ni4882::ibask(int, int, int&) { return notSupported(); }
IbResult Ni4882::ibcac(int, int) { return notSupported(); }
IbResult Ni4882::ibgts(int, int) { return notSupported(); }
IbResult Ni4882::ibist(int, int) { return notSupported(); }
IbResult Ni4882::ibdma(int, int) { return notSupported(); }
IbResult Ni4882::ibeos(int, int) { return notSupported(); }
IbResult Ni4882::ibeot(int, int) { return notSupported(); }
IbResult Ni4882::ibonl(int, int) { return notSupported(); }
IbResult Ni4882::ibpad(int, int) { return notSupported(); }
IbResult Ni4882::ibsad(int, int) { return notSupported(); }
IbResult Ni4882::ibppc(int, int) { return notSupported(); }
IbResult Ni4882::ibrsc(int, int) { return notSupported(); }
IbResult Ni4882::ibrsv(int, int) { return notSupported(); }
IbResult Ni4882::ibsre(int, int) { return notSupported(); }
IbResult Ni4882::ibtmo(int, int) { return notSupported(); }
IbResult Ni4882::ibclr(int) { return notSupported(); }
IbResult Ni4882::ibloc(int) { return notSupported(); }
IbResult Ni4882::ibpct(int) { return notSupported(); }
IbResult Ni4882::ibsic(int) { return notSupported(); }
IbResult Ni4882::ibtrg(int) { return notSupported(); }
IbResult Ni4882::ibcmd(int, std::span<const std::uint8_t>) { return notSupported(); }
IbResult Ni4882::ibcmda(int, std::span<const std::uint8_t>) { return notSupported(); }
IbResult Ni4882::ibconfig(int, int, int) { return notSupported(); }
IbResult Ni4882::iblines(int, short&) { return notSupported(); }
IbResult Ni4882::ibln(int, int, int, short&) { return notSupported(); }
IbResult Ni4882::ibrd(int, std::span<std::uint8_t>) { return notSupported(); }
// Does not fall back on ibrd: a back end that overrides only the synchronous call still answers
// ECAP here.
IbResult Ni4882::ibrda(int, std::span<std::uint8_t>) { return notSupported(); }
IbResult Ni4882::ibrdf(int, const std::string&) { return notSupported(); }
IbResult Ni4882::ibrpp(int, char&) { return notSupported(); }
IbResult Ni4882::ibrsp(int, char&) { return notSupported(); }
// Returns at once with ERR as the only bit set, so a loop that waits for CMPL alone would never
// end.
IbResult Ni4882::ibwait(int, int) { return notSupported(); }
IbResult Ni4882::ibwrt(int, std::span<const std::uint8_t>) { return notSupported(); }
IbResult Ni4882::ibwrta(int, std::span<const std::uint8_t>) { return notSupported(); }
IbResult Ni4882::ibwrtf(int, const std::string&) { return notSupported(); }
IbResult Ni4882::ibstop(int) { return notSupported(); }
IbResult Ni4882::ibnotify(int, int) { return notSupported(); }
// `results` keeps whatever the caller had in it.
IbResult Ni4882::AllSpoll(int, Addresses, std::span<short>) { return notSupported(); }
IbResult Ni4882::DevClear(int, Addr) { return notSupported(); }
IbResult Ni4882::DevClearList(int, Addresses) { return notSupported(); }
IbResult Ni4882::EnableLocal(int, Addresses) { return notSupported(); }
IbResult Ni4882::EnableRemote(int, Addresses) { return notSupported(); }
IbResult Ni4882::FindLstn(int, Addresses, std::span<Addr>, int) { return notSupported(); }
IbResult Ni4882::FindRQS(int, Addresses, short&) { return notSupported(); }
IbResult Ni4882::PassControl(int, Addr) { return notSupported(); }
IbResult Ni4882::PPoll(int, short&) { return notSupported(); }
IbResult Ni4882::PPollConfig(int, Addr, int, int) { return notSupported(); }
IbResult Ni4882::PPollUnconfig(int, Addresses) { return notSupported(); }
IbResult Ni4882::RcvRespMsg(int, std::span<std::uint8_t>, int) { return notSupported(); }
IbResult Ni4882::ReadStatusByte(int, Addr, short&) { return notSupported(); }
IbResult Ni4882::Receive(int, Addr, std::span<std::uint8_t>, int) { return notSupported(); }
IbResult Ni4882::ReceiveSetup(int, Addr) { return notSupported(); }
IbResult Ni4882::ResetSys(int, Addresses) { return notSupported(); }
IbResult Ni4882::Send(int, Addr, std::span<const std::uint8_t>, int) { return notSupported(); }
IbResult Ni4882::SendCmds(int, std::span<const std::uint8_t>) { return notSupported(); }
IbResult Ni4882::SendDataBytes(int, std::span<const std::uint8_t>, int) { return notSupported(); }
IbResult Ni4882::SendIFC(int) { return notSupported(); }
IbResult Ni4882::SendList(int, Addresses, std::span<const std::uint8_t>, int) { return notSupported(); }
IbResult Ni4882::SendLLO(int) { return notSupported(); }
IbResult Ni4882::SendSetup(int, Addresses) { return notSupported(); }
IbResult Ni4882::SetRWLS(int, Addresses) { return notSupported(); }
IbResult Ni4882::TestSRQ(int, short&) { return notSupported(); }
IbResult Ni4882::TestSys(int, Addresses, std::span<short>) { return notSupported(); }
IbResult Ni4882::Trigger(int, Addr) { return notSupported(); }
IbResult Ni4882::TriggerList(int, Addresses) { return notSupported(); }
// Returns without waiting and leaves the result unset, which must not be read as no service
// request.
IbResult Ni4882::WaitSRQ(int, short&) { return notSupported(); }

}  // namespace platform
