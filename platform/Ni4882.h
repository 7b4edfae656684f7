// NI-488.2, the GPIB driver library, as the GPIB plug-in calls it, in place of
// loading GPIB-32.DLL: the device and board calls (ib...) and the IEEE 488.2
// routines, each answering the status values the driver keeps for the calling
// thread (ibsta, iberr, ibcntl). Nothing is loaded from a path: the lab installs
// the instruments it simulates, and with none installed every call ends as the
// driver's calls do without the driver: ERR with EDVR, `ibdev` giving -1.
//
//   const int ud = ...;
//   const int status = platform::ibCall([&](platform::Ni4882& ni) { return ni.ibwrt(ud, bytes); });
//   if (status & platform::ni4882::ERR) report(platform::ThreadIberr());
//
// Buffers are views the call reads or fills before it returns; the asynchronous
// calls (ibrda, ibwrta, ibcmda) also finish before they return, as no back end may
// keep a caller's buffer past the call. A call a back end leaves out ends with ERR
// and ECAP. Every call may come from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

namespace ni4882 {

// ibsta bits.
enum Status : int {
  ERR = 0x8000,
  TIMO = 0x4000,
  END = 0x2000,
  SRQI = 0x1000,
  RQS = 0x0800,
  CMPL = 0x0100,
  LOK = 0x0080,
  REM = 0x0040,
  CIC = 0x0020,
  ATN = 0x0010,
  TACS = 0x0008,
  LACS = 0x0004,
  DTAS = 0x0002,
  DCAS = 0x0001,
};

// iberr codes.
enum Error : int {
  EDVR = 0,   // no driver, or a descriptor that is not open
  ECIC = 1,
  ENOL = 2,   // no listener
  EADR = 3,
  EARG = 4,   // an argument out of range
  ESAC = 5,
  EABO = 6,   // I/O aborted, a time-out among others
  ENEB = 7,   // no such board
  EDMA = 8,
  EOIP = 10,
  ECAP = 11,  // not supported
  EFSO = 12,  // a file could not be used
  EBUS = 14,
  ESTB = 15,
  ESRQ = 16,
  ETAB = 20,
};

// Time-out codes of ibdev, ibtmo and IbcTMO.
enum Timeout : int {
  TNONE = 0,
  T10us = 1,
  T30us = 2,
  T100us = 3,
  T300us = 4,
  T1ms = 5,
  T3ms = 6,
  T10ms = 7,
  T30ms = 8,
  T100ms = 9,
  T300ms = 10,
  T1s = 11,
  T3s = 12,
  T10s = 13,
  T30s = 14,
  T100s = 15,
  T300s = 16,
  T1000s = 17,
};

// ibconfig and ibask options.
enum ConfigOption : int {
  IbcPAD = 1,
  IbcSAD = 2,
  IbcTMO = 3,
  IbcEOT = 4,
  IbcPPC = 5,
  IbcREADDR = 6,
  IbcAUTOPOLL = 7,
  IbcCICPROT = 8,
  IbcIRQ = 9,
  IbcSC = 10,
  IbcSRE = 11,
  IbcEOSrd = 12,
  IbcEOSwrt = 13,
  IbcEOScmp = 14,
  IbcEOSchar = 15,
  IbcPP2 = 16,
  IbcTIMING = 17,
  IbcDMA = 18,
  IbcReadAdjust = 19,
  IbcWriteAdjust = 20,
  IbcSendLLO = 23,
  IbcSPollTime = 24,
  IbcPPollTime = 25,
  IbcEndBitIsNormal = 26,
  IbcUnAddr = 27,
  IbcSignalNumber = 28,
  IbcBlockIfLocked = 29,
  IbcHSCableLength = 31,
  IbcIst = 32,
  IbcRsv = 33,
};

// An IEEE 488.2 address: the primary address in the low byte, the secondary (0 or
// 96-126) in the high byte. Address lists end at NOADDR or at the end of their view.
using Addr4882 = std::uint16_t;
inline constexpr Addr4882 NOADDR = 0xFFFF;
constexpr Addr4882 makeAddr(int pad, int sad) {
  return static_cast<Addr4882>((pad & 0xFF) | ((sad & 0xFF) << 8));
}

}  // namespace ni4882

// What a call leaves for its thread: ibsta, iberr (meaningful with ERR) and the
// count of bytes moved or items found (ibcntl).
struct IbResult {
  int ibsta = 0;
  int iberr = 0;
  std::int32_t ibcntl = 0;
};

class Ni4882 {
 public:
  using Addr = ni4882::Addr4882;
  using Addresses = std::span<const Addr>;

  virtual ~Ni4882() = default;

  // Device and board calls; `ud` is a board index or a descriptor from ibdev.
  // ibdev sets `ud` to the new descriptor, or leaves it at -1 when the call fails.
  virtual IbResult ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos, int& ud);
  virtual IbResult ibask(int ud, int option, int& value);
  virtual IbResult ibcac(int ud, int v);
  virtual IbResult ibgts(int ud, int v);
  virtual IbResult ibist(int ud, int v);
  virtual IbResult ibdma(int ud, int v);
  virtual IbResult ibeos(int ud, int v);
  virtual IbResult ibeot(int ud, int v);
  virtual IbResult ibonl(int ud, int v);
  virtual IbResult ibpad(int ud, int v);
  virtual IbResult ibsad(int ud, int v);
  virtual IbResult ibppc(int ud, int v);
  virtual IbResult ibrsc(int ud, int v);
  virtual IbResult ibrsv(int ud, int v);
  virtual IbResult ibsre(int ud, int v);
  virtual IbResult ibtmo(int ud, int v);
  virtual IbResult ibclr(int ud);
  virtual IbResult ibloc(int ud);
  virtual IbResult ibpct(int ud);
  virtual IbResult ibsic(int ud);
  virtual IbResult ibtrg(int ud);
  virtual IbResult ibcmd(int ud, std::span<const std::uint8_t> commands);
  virtual IbResult ibcmda(int ud, std::span<const std::uint8_t> commands);
  virtual IbResult ibconfig(int ud, int option, int value);
  virtual IbResult iblines(int ud, short& lines);
  virtual IbResult ibln(int ud, int pad, int sad, short& listen);
  virtual IbResult ibrd(int ud, std::span<std::uint8_t> buffer);
  virtual IbResult ibrda(int ud, std::span<std::uint8_t> buffer);
  virtual IbResult ibrdf(int ud, const std::string& file);
  virtual IbResult ibrpp(int ud, char& ppr);
  virtual IbResult ibrsp(int ud, char& spr);
  virtual IbResult ibwait(int ud, int mask);
  virtual IbResult ibwrt(int ud, std::span<const std::uint8_t> data);
  virtual IbResult ibwrta(int ud, std::span<const std::uint8_t> data);
  virtual IbResult ibwrtf(int ud, const std::string& file);
  virtual IbResult ibstop(int ud);
  // Without a callback: a mask of 0 cancels the notifications of the descriptor.
  virtual IbResult ibnotify(int ud, int mask);

  // The IEEE 488.2 routines, on a board index.
  virtual IbResult AllSpoll(int board, Addresses addresses, std::span<short> results);
  virtual IbResult DevClear(int board, Addr address);
  virtual IbResult DevClearList(int board, Addresses addresses);
  virtual IbResult EnableLocal(int board, Addresses addresses);
  virtual IbResult EnableRemote(int board, Addresses addresses);
  // Fills at most `limit` results (within the view).
  virtual IbResult FindLstn(int board, Addresses pads, std::span<Addr> results, int limit);
  virtual IbResult FindRQS(int board, Addresses addresses, short& result);
  virtual IbResult PassControl(int board, Addr address);
  virtual IbResult PPoll(int board, short& result);
  virtual IbResult PPollConfig(int board, Addr address, int dataLine, int lineSense);
  virtual IbResult PPollUnconfig(int board, Addresses addresses);
  virtual IbResult RcvRespMsg(int board, std::span<std::uint8_t> buffer, int termination);
  virtual IbResult ReadStatusByte(int board, Addr address, short& result);
  virtual IbResult Receive(int board, Addr address, std::span<std::uint8_t> buffer, int termination);
  virtual IbResult ReceiveSetup(int board, Addr address);
  virtual IbResult ResetSys(int board, Addresses addresses);
  virtual IbResult Send(int board, Addr address, std::span<const std::uint8_t> data, int eotMode);
  virtual IbResult SendCmds(int board, std::span<const std::uint8_t> commands);
  virtual IbResult SendDataBytes(int board, std::span<const std::uint8_t> data, int eotMode);
  virtual IbResult SendIFC(int board);
  virtual IbResult SendList(int board, Addresses addresses, std::span<const std::uint8_t> data, int eotMode);
  virtual IbResult SendLLO(int board);
  virtual IbResult SendSetup(int board, Addresses addresses);
  virtual IbResult SetRWLS(int board, Addresses addresses);
  virtual IbResult TestSRQ(int board, short& result);
  virtual IbResult TestSys(int board, Addresses addresses, std::span<short> results);
  virtual IbResult Trigger(int board, Addr address);
  virtual IbResult TriggerList(int board, Addresses addresses);
  virtual IbResult WaitSRQ(int board, short& result);
};

// Null: no NI-488.2 driver on this machine.
void installNi4882(std::shared_ptr<Ni4882> library);
std::shared_ptr<Ni4882> installedNi4882();

// The status values of the calling thread's last call (0 before any).
int ThreadIbsta();
int ThreadIberr();
int ThreadIbcnt();
std::int32_t ThreadIbcntl();

// Keeps a call's status values for the calling thread; answers its ibsta.
int keepIbStatus(const IbResult& result);

// Runs `call` (IbResult (Ni4882&)) on the installed library, or ends it with ERR
// and EDVR without one; keeps its status for the calling thread and answers ibsta.
template <class Call>
int ibCall(Call&& call) {
  const std::shared_ptr<Ni4882> library = installedNi4882();
  return keepIbStatus(library ? call(*library) : IbResult{ni4882::ERR, ni4882::EDVR, 0});
}

}  // namespace platform
