/*
 * Gives scripts the NI-488.2 interface: device and board calls that return a status, and the IEEE
 * 488.2 routines that return nothing. A call is dispatched through the row table to a method,
 * which turns script buffers into spans or address vectors, checks their sizes, and passes a
 * lambda to deviceCall or routine. Those two run it through platform::ibCall and send a status
 * with the ERR bit to reportError. Calls of the same signature share one template method, whose
 * index selects the driver function and its message from a constant table. Sizes that do not fit
 * are thrown as PLUGIN_RUNTIME_BOUNDARY rather than returned.
 */
#include "PlugIns/instruments/GPIBPlugIn.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

using namespace CommandTable;
namespace ni = platform::ni4882;
using platform::IbResult;
using platform::Ni4882;

namespace {

using G = GPIBPlugIn;
using Addr = Ni4882::Addr;

// iberr mnemonics by iberr; empty where the code has none.
constexpr const char* kMnemonics[] = {"EDVR", "ECIC", "ENOL", "EADR", "EARG", "ESAC", "EABO",
                                      "ENEB", "EDMA", "",     "EOIP", "ECAP", "EFSO", "",
                                      "EBUS", "ESTB", "ESRQ", "",     "",     "",     "ETAB"};

// Gives a printable text for whatever iberr holds: 6 gives EABO, 20 gives ETAB, and a negative
// value or 21 and above gives the empty string. The result is never null, so reportError can pass
// it to %s.
const char* mnemonic(int iberr) {
  // The sign is tested first, because the cast would turn a negative iberr into a huge index.
  return iberr >= 0 && static_cast<std::size_t>(iberr) < std::size(kMnemonics) ? kMnemonics[iberr] : "";
}

// Pairs a driver member function with the message printed when it fails. Each table below fixes
// Call to one signature, so a function with other parameters does not compile into it.
template <class Call>
struct Entry {
  Call call;
  const char* message;
};

using ValueCall = Entry<IbResult (Ni4882::*)(int, int)>;
// The position in this table is the template argument of valueCall in the rows: entry 0 is ibcac,
// entry 13 is ibtmo. Inserting or moving an entry silently redirects the script commands behind it
// unless their indexes in kTable change too, since the signatures are all alike.
constexpr ValueCall kValueCalls[] = {
    {&Ni4882::ibcac, "Unable to take control"},        {&Ni4882::ibgts, "Unable to go to standby"},
    {&Ni4882::ibist, "Unable to set IST"},             {&Ni4882::ibdma, "Unable to set DMA"},
    {&Ni4882::ibeos, "Unable to set EOS"},             {&Ni4882::ibeot, "Unable to set EOT"},
    {&Ni4882::ibonl, "Unable to go online/offline"},   {&Ni4882::ibpad, "Unable to set primary address"},
    {&Ni4882::ibsad, "Unable to set secondary address"}, {&Ni4882::ibppc, "Unable to set parallel poll"},
    {&Ni4882::ibrsc, "Unable to set system control"},  {&Ni4882::ibrsv, "Unable to request service"},
    {&Ni4882::ibsre, "Unable to set REN"},             {&Ni4882::ibtmo, "Unable to set device timeout"},
};

using PlainCall = Entry<IbResult (Ni4882::*)(int)>;
// Indexed by plainCall<I>, from 0 for ibclr to 4 for ibtrg. The order must match the rows in
// kTable.
constexpr PlainCall kPlainCalls[] = {
    {&Ni4882::ibclr, "Unable to clear device"},          {&Ni4882::ibloc, "Unable to go to local"},
    {&Ni4882::ibpct, "Unable to pass control"},          {&Ni4882::ibsic, "Unable to assert interface clear"},
    {&Ni4882::ibtrg, "Unable to trigger device"},
};

using ListRoutine = Entry<IbResult (Ni4882::*)(int, Ni4882::Addresses)>;
// Indexed by listRoutine<I>: the row ibResetSys, for instance, uses index 4, which is ResetSys
// here. New entries are best appended, so that the existing indexes keep their meaning.
constexpr ListRoutine kListRoutines[] = {
    {&Ni4882::DevClearList, "Unable to clear devices"},
    {&Ni4882::EnableLocal, "Unable to enable local"},
    {&Ni4882::EnableRemote, "Unable to enable local"},
    {&Ni4882::PPollUnconfig, "Unable to unconfigure devices for parallel poll"},
    {&Ni4882::ResetSys, "Unable to reset devices"},
    {&Ni4882::SendSetup, "Unable to send setup to devices"},
    {&Ni4882::SetRWLS, "Unable to place devices in RWLS"},
    {&Ni4882::TriggerList, "Unable to trigger devices"},
};

using AddressRoutine = Entry<IbResult (Ni4882::*)(int, Addr)>;
// Indexed by addressRoutine<I>, for routines that act on one device address and hand nothing back.
constexpr AddressRoutine kAddressRoutines[] = {
    {&Ni4882::DevClear, "Unable to clear device"},
    {&Ni4882::PassControl, "Unable to pass control"},
    {&Ni4882::ReceiveSetup, "Unable to setup device to talk address"},
    {&Ni4882::Trigger, "Unable to trigger devices"},
};

using ResultRoutine = Entry<IbResult (Ni4882::*)(int, short&)>;
// Indexed by resultRoutine<I>. These routines fill in one short, which the method stores in the
// script's buffer.
constexpr ResultRoutine kResultRoutines[] = {
    {&Ni4882::PPoll, "Unable to complete parallel poll"},
    {&Ni4882::TestSRQ, "Unable to get SRQ status"},
    {&Ni4882::WaitSRQ, "Unable to wait for SRQ"},
};

using BoardRoutine = Entry<IbResult (Ni4882::*)(int)>;
// Has the same function signature as PlainCall but is kept apart, because boardRoutine reports
// through routine and returns no status, while plainCall returns one.
constexpr BoardRoutine kBoardRoutines[] = {
    {&Ni4882::SendIFC, "Unable to send IFC"},
    {&Ni4882::SendLLO, "Unable to send LLO"},
};

using PollRoutine = Entry<IbResult (Ni4882::*)(int, Ni4882::Addresses, std::span<short>)>;
// Indexed by pollRoutine's user pollList<I>. These routines write one result for each address, so
// the span of results must be as long as the address list.
constexpr PollRoutine kPollRoutines[] = {
    {&Ni4882::AllSpoll, "Unable to complete serial poll"},
    {&Ni4882::TestSys, "Unable to conduct self tests"},
};

// The first `count` bytes of a buffer; a count beyond it (or below 0) stops the
// script with 12.
std::span<std::uint8_t> countedBytes(CDataPtr<char>& buffer, int count) {
  // The sign test comes first, so the cast to unsigned only sees values from 0 up. A count equal
  // to byteSize is accepted: a 10-byte buffer allows 0 to 10.
  if (count < 0 || static_cast<std::uint32_t>(count) > buffer.byteSize) throw PLUGIN_RUNTIME_BOUNDARY;
  return {reinterpret_cast<std::uint8_t*>(buffer.ptr()), static_cast<std::size_t>(count)};
}

// A text buffer as it is sent: its bytes without the terminator (none of an empty one).
std::span<const std::uint8_t> sentText(CDataPtr<char>& buffer) {
  // The length follows from the buffer's size, not from a search for a zero byte: a 6-byte buffer
  // holding "*IDN?" and its terminator sends 5 bytes, and a zero byte in the middle is sent as
  // data. The test for 0 keeps size - 1 from wrapping to the largest unsigned value.
  const std::uint32_t size = buffer.byteSize;
  return {reinterpret_cast<const std::uint8_t*>(buffer.ptr()), size == 0 ? 0u : size - 1};
}

// An argument that was not given becomes an empty string, so callers need not test for presence
// themselves.
std::string textOf(const Text& text) { return text.present ? std::string(text.text) : std::string(); }

// An address list: its entries up to NOADDR or the end of the buffer.
std::vector<Addr> addressesOf(CDataPtr<short>& list) {
  std::vector<Addr> addresses;
  // The integer division drops an odd last byte: 7 bytes give 3 entries. This also bounds the loop
  // for a list that has no NOADDR at its end.
  const std::uint32_t entries = list.byteSize / sizeof(short);
  const auto* bytes = reinterpret_cast<const unsigned char*>(list.data);
  for (std::uint32_t i = 0; i < entries; ++i) {
    Addr a = 0;
    // Copied bytewise, so the list may start at an address that is not aligned for a short.
    std::memcpy(&a, bytes + i * sizeof a, sizeof a);
    // The end mark itself is not put into the vector, so its size is the number of real addresses;
    // pollList relies on that to size its results.
    if (a == ni::NOADDR) break;
    addresses.push_back(a);
  }
  return addresses;
}

// `values` into a buffer of int16 entries, which must hold them all (else 12).
void storeShorts(CDataPtr<short>& buffer, std::span<const short> values) {
  // Checked before the copy, so a buffer that is too small is left unchanged: 3 values need 6
  // bytes, and a 5-byte buffer throws.
  if (values.size() * sizeof(short) > buffer.byteSize) throw PLUGIN_RUNTIME_BOUNDARY;
  // An empty vector may give a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (!values.empty()) std::memcpy(buffer.data, values.data(), values.size_bytes());
}

// A single result the buffer must have room for.
void needRoom(const CDataPtr<short>& buffer) {
  // Callers run this before the driver call, so a buffer without room stops the script before
  // anything happens on the bus. The check in storeShorts would come only afterwards.
  if (buffer.byteSize < sizeof(short)) throw PLUGIN_RUNTIME_BOUNDARY;
}

// Keeps the 16 bits and changes only the signedness. An address carries the primary address in its
// low byte and the secondary in its high byte, so 0x6005 means primary 5 with secondary 0x60.
// Methods with a parameter called address must write ::address to reach this function.
Addr address(short a) { return static_cast<Addr>(a); }

}  // namespace

// Nested in the plug-in class so that the constants and the command table can be static members
// defined here, out of the header.
struct GPIBPlugIn::Rows {
  // The constants scripts can use by name: first the timeout codes, then the option numbers for
  // ibask and ibconfig, then the status bits.
  static constexpr ConstantTableEntry kConstants[] = {ZKV_CONSTANTS(
      ni::TNONE, ni::T10us, ni::T30us, ni::T100us, ni::T300us, ni::T1ms, ni::T3ms, ni::T10ms, ni::T30ms, ni::T100ms,
      ni::T300ms, ni::T1s, ni::T3s, ni::T10s, ni::T30s, ni::T100s, ni::T300s, ni::T1000s, ni::IbcPAD, ni::IbcSAD,
      ni::IbcTMO, ni::IbcEOT, ni::IbcPPC, ni::IbcREADDR, ni::IbcAUTOPOLL, ni::IbcCICPROT, ni::IbcIRQ, ni::IbcSC,
      ni::IbcSRE, ni::IbcEOSrd, ni::IbcEOSwrt, ni::IbcEOScmp, ni::IbcEOSchar, ni::IbcPP2, ni::IbcTIMING, ni::IbcDMA,
      ni::IbcReadAdjust, ni::IbcWriteAdjust, ni::IbcSendLLO, ni::IbcSPollTime, ni::IbcPPollTime,
      ni::IbcEndBitIsNormal, ni::IbcUnAddr, ni::IbcSignalNumber, ni::IbcBlockIfLocked, ni::IbcHSCableLength,
      ni::IbcIst, ni::IbcRsv, ni::TIMO, ni::END, ni::SRQI, ni::RQS, ni::CMPL, ni::LOK, ni::REM, ni::CIC, ni::ATN,
      ni::TACS, ni::LACS, ni::DTAS, ni::DCAS)};
  // The three terms are the sizes of those groups, 61 in all. Adding or removing a constant fails
  // the build until the matching term is changed.
  static_assert(std::size(kConstants) == 18 + 30 + 13);

  // Parameters shared by many rows. The third argument is the default as text: ud and boardID fall
  // back to 0, while kV has none.
  static constexpr Parameter kUd = val(kTypeInt32, "ud", "0");
  static constexpr Parameter kV = val(kTypeInt32, "v");
  static constexpr Parameter kBoard = val(kTypeInt32, "boardID", "0");
  static constexpr Parameter kAddress = val(kTypeInt16, "address", "0");
  static constexpr Parameter kAddrList = ptr(kTypeInt16, "addrlist");
  static constexpr Parameter kBuffer = ptr(kTypeChar, "buffer");
  static constexpr Parameter kEotMode = val(kTypeInt32, "eotmode", "0");
  static constexpr Parameter kTermination = val(kTypeInt32, "termination", "0");
  static constexpr Parameter kResult = ptr(kTypeInt16, "result");
  static constexpr Parameter kResultList = ptr(kTypeInt16, "resultlist");

  // Each row ties a script name and its parameter list to a method, and the parameters must stand
  // in the order of that method's arguments. Template indexes here refer to the tables at the top
  // of the file. The atLeast sizes match what the methods copy without checking again, such as 4
  // bytes for the int of ibask and 2 for the short of iblines.
  static constexpr auto kTable = table<G>(Style{}, {
      command<&G::ibask>("ibask", kTypeInt32, {kUd, val(kTypeInt32, "option"), ptr(kTypeInt32, "value").atLeast(4)}),
      command<&G::valueCall<0>>("ibcac", kTypeInt32, {kUd, kV}),
      command<&G::valueCall<1>>("ibgts", kTypeInt32, {kUd, kV}),
      command<&G::valueCall<2>>("ibist", kTypeInt32, {kUd, kV}),
      command<&G::valueCall<3>>("ibdma", kTypeInt32, {kUd, kV}),
      command<&G::valueCall<4>>("ibeos", kTypeInt32, {kUd, kV}),
      command<&G::valueCall<5>>("ibeot", kTypeInt32, {kUd, kV}),
      command<&G::valueCall<6>>("ibonl", kTypeInt32, {kUd, kV}),
      command<&G::valueCall<7>>("ibpad", kTypeInt32, {kUd, kV}),
      command<&G::valueCall<8>>("ibsad", kTypeInt32, {kUd, kV}),
      command<&G::valueCall<9>>("ibppc", kTypeInt32, {kUd, kV}),
      command<&G::valueCall<10>>("ibrsc", kTypeInt32, {kUd, kV}),
      command<&G::valueCall<11>>("ibrsv", kTypeInt32, {kUd, kV}),
      command<&G::valueCall<12>>("ibsre", kTypeInt32, {kUd, kV}),
      command<&G::valueCall<13>>("ibtmo", kTypeInt32, {kUd, kV}),
      command<&G::plainCall<0>>("ibclr", kTypeInt32, {kUd}),
      command<&G::plainCall<1>>("ibloc", kTypeInt32, {kUd}),
      command<&G::plainCall<2>>("ibpct", kTypeInt32, {kUd}),
      command<&G::plainCall<3>>("ibsic", kTypeInt32, {kUd}),
      command<&G::plainCall<4>>("ibtrg", kTypeInt32, {kUd}),
      command<&G::ibcmd<false>>("ibcmd", kTypeInt32, {kUd, ptr(kTypeChar, "cmdbuf"), val(kTypeInt32, "count")}),
      command<&G::ibcmd<true>>("ibcmda", kTypeInt32, {kUd, ptr(kTypeChar, "cmdbuf"), val(kTypeInt32, "count")}),
      command<&G::ibconfig>("ibconfig", kTypeInt32, {kUd, val(kTypeInt32, "option"), val(kTypeInt32, "value")}),
      command<&G::iblines>("iblines", kTypeInt32, {kUd, ptr(kTypeInt16, "clines").atLeast(2)}),
      command<&G::ibln>("ibln", kTypeInt32,
                        {kUd, val(kTypeInt32, "pad"), ptr(kTypeInt16, "listen").atLeast(2), val(kTypeInt32, "sad")}),
      command<&G::ibrd<false>>("ibrd", kTypeInt32, {kUd, ptr(kTypeChar, "rdbuf"), val(kTypeInt32, "count")})
          .required(2),
      command<&G::ibrd<true>>("ibrda", kTypeInt32, {kUd, ptr(kTypeChar, "rdbuf"), val(kTypeInt32, "count")})
          .required(2),
      command<&G::ibrdf>("ibrdf", kTypeInt32, {kUd, ptr(kTypeChar, "flname")}),
      command<&G::ibpoll<true>>("ibrpp", kTypeInt32, {kUd, ptr(kTypeChar, "ppr").atLeast(1)}),
      command<&G::ibpoll<false>>("ibrsp", kTypeInt32, {kUd, ptr(kTypeChar, "spr").atLeast(1)}),
      command<&G::ibwait>("ibwait", kTypeInt32, {kUd, val(kTypeInt32, "mask")}),
      command<&G::ibwrt<false>>("ibwrt", kTypeInt32, {kUd, ptr(kTypeChar, "wrtbuf")}),
      command<&G::ibwrt<true>>("ibwrta", kTypeInt32, {kUd, ptr(kTypeChar, "wrtbuf")}),
      command<&G::ibwrtf>("ibwrtf", kTypeInt32, {kUd, ptr(kTypeChar, "flname")}),
      command<&G::ibstop>("ibstop", kTypeInt32, {kUd}),
      command<&G::ibdev>("ibdev", kTypeInt32,
                         {val(kTypeInt32, "pad"), val(kTypeInt32, "sad"), val(kTypeInt32, "tmo", "T10s"),
                          val(kTypeInt32, "eot", "1"), val(kTypeInt32, "eos"), val(kTypeInt32, "BdIndx")}),
      command<&G::ibsta>("ibsta", kTypeInt32),
      command<&G::iberr>("iberr", kTypeInt32),
      command<&G::ibcnt>("ibcnt", kTypeInt32),
      command<&G::ibcntl>("ibcntl", kTypeInt32),
      command<&G::ibnotify>("ibnotify", kTypeInt32,
                            {val(kTypeInt32, "ud"), val(kTypeInt32, "mask"), ptr(kTypeChar, "Callback"),
                             ptr(kTypeChar, "RefData")}),
      command<&G::pollList<0>>("ibAllSpoll", kTypeVoid, {kAddrList, kResultList, kBoard}),
      command<&G::addressRoutine<0>>("ibDevClear", kTypeVoid, {kAddress, kBoard}),
      command<&G::listRoutine<0>>("ibDevClearList", kTypeVoid, {kAddrList, kBoard}),
      command<&G::listRoutine<1>>("ibEnableLocal", kTypeVoid, {kAddrList, kBoard}),
      command<&G::listRoutine<2>>("ibEnableRemote", kTypeVoid, {kAddrList, kBoard}),
      command<&G::FindLstn>("ibFindLstn", kTypeVoid,
                            {ptr(kTypeInt16, "padlist"), kResultList, val(kTypeInt32, "limit", "0"), kBoard}),
      command<&G::FindRQS>("ibFindRQS", kTypeVoid, {kAddrList, kResult, kBoard}),
      command<&G::addressRoutine<1>>("ibPassControl", kTypeVoid, {kAddress, kBoard}),
      command<&G::resultRoutine<0>>("ibPPoll", kTypeVoid, {kResult, kBoard}),
      command<&G::PPollConfig>("ibPPollConfig", kTypeVoid,
                               {kAddress, val(kTypeInt32, "dataline", "1"), val(kTypeInt32, "lineSense", "0"),
                                kBoard}),
      command<&G::listRoutine<3>>("ibPPollUnconfig", kTypeVoid, {kAddrList, kBoard}),
      command<&G::RcvRespMsg>("ibRcvRespMsg", kTypeVoid,
                              {kBuffer, val(kTypeInt32, "count", "0"), kTermination, kBoard}),
      command<&G::ReadStatusByte>("ibReadStatusByte", kTypeVoid, {kAddress, kResult, kBoard}),
      command<&G::Receive>("ibReceive", kTypeVoid,
                           {kAddress, kBuffer, val(kTypeInt32, "count", "0"), kTermination, kBoard}),
      command<&G::addressRoutine<2>>("ibReceiveSetup", kTypeVoid, {kAddress, kBoard}),
      command<&G::listRoutine<4>>("ibResetSys", kTypeVoid, {kAddrList, kBoard}),
      command<&G::Send>("ibSend", kTypeVoid, {kAddress, kBuffer, kEotMode, kBoard}),
      command<&G::SendCmds>("ibSendCmds", kTypeVoid, {kBuffer, kBoard}),
      command<&G::SendDataBytes>("ibSendDataBytes", kTypeVoid, {kBuffer, kEotMode, kBoard}),
      command<&G::boardRoutine<0>>("ibSendIFC", kTypeVoid, {kBoard}),
      command<&G::SendList>("ibSendList", kTypeVoid, {kAddrList, kBuffer, kEotMode, kBoard}),
      command<&G::boardRoutine<1>>("ibSendLLO", kTypeVoid, {kBoard}),
      command<&G::listRoutine<5>>("ibSendSetup", kTypeVoid, {kAddrList, kBoard}),
      command<&G::listRoutine<6>>("ibSetRWLS", kTypeVoid, {kAddrList, kBoard}),
      command<&G::resultRoutine<1>>("ibTestSRQ", kTypeVoid, {kResult, kBoard}),
      command<&G::pollList<1>>("ibTestSys", kTypeVoid, {kAddrList, kResultList, kBoard}),
      command<&G::addressRoutine<3>>("ibTrigger", kTypeVoid, {kAddress, kBoard}),
      command<&G::listRoutine<7>>("ibTriggerList", kTypeVoid, {kAddrList, kBoard}),
      command<&G::resultRoutine<2>>("ibWaitSRQ", kTypeVoid, {kResult, kBoard}),
  });
};

GPIBPlugIn::GPIBPlugIn() : PlugInBase("GPIB", "", 1, 0) {}

ePlugInError GPIBPlugIn::execute(const PlugInCallRecord& record) { return dispatch<Rows::kTable>(*this, record); }

// The default "T10s" of ibdev's tmo parameter is the name of one of the constants registered here.
void GPIBPlugIn::initTypes(PlugInMediator*) { registerConstants(Rows::kConstants, std::size(Rows::kConstants)); }

void GPIBPlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }

// Supplies the count when a script calls ibrd or ibrda with only the handle and the buffer. The
// count becomes the number of bytes behind the buffer's reference, so the read may fill all of it.
void GPIBPlugIn::pushOmitted(const Parameter&, VirtualMachineStack& stack) {
  // Only ibrd's and ibrda's count may be left out: the buffer's reference lies on top.
  std::uint32_t bytes = 0;
  // Required by referencedBytes as an output, but only the byte count is used here.
  void* address = nullptr;
  // A reference takes two stack slots: the index lies on top and the pointer to the variable's
  // entry below it. Both are peeked, not popped, because the command still needs them as its
  // buffer argument.
  const Reference buffer{reinterpret_cast<VariableEntry*>(static_cast<std::uintptr_t>(stack.peek(1))),
                         static_cast<std::uint32_t>(stack.peek(0))};
  VirtualMachineStack::referencedBytes(buffer.entry, buffer.index, address, bytes);
  stack.push32(bytes);
}

// Prints the message and the driver's error state, then takes the device offline. A device of -1
// means there is no handle to shut down, which is how routine and a failed ibdev call it. After a
// failure with a real handle, the script has to open the device again with ibdev before it can use
// it.
int GPIBPlugIn::reportError(int device, const std::string& text) {
  printGlobalMessage("GPIB Error: " + text + "\n");
  // The error state must be read before the ibnotify and ibonl calls below, since each of them
  // replaces the thread's status with its own.
  const int iberr = platform::ThreadIberr();
  char line[96];
  // Both numbers are hexadecimal, so iberr 20 appears as 14 (ETAB). With 8 digits each and a
  // 4-letter mnemonic the line has 43 characters, well within the 96 bytes.
  std::snprintf(line, sizeof line, "ibsta = 0x%x\tiberr = %x (%s)\n", static_cast<unsigned>(platform::ThreadIbsta()),
                static_cast<unsigned>(iberr), mnemonic(iberr));
  printGlobalMessage(line);
  if (device != -1) {
    // A mask of 0 cancels any notification for the handle; this goes first, while the handle is
    // still valid.
    platform::ibCall([&](Ni4882& ni) { return ni.ibnotify(device, 0); });
    // The value 0 takes the handle offline, after which the driver no longer accepts it.
    platform::ibCall([&](Ni4882& ni) { return ni.ibonl(device, 0); });
  }
  return device;
}

// Runs one driver call for a handle and returns its status bits. On ERR it also reports and closes
// the handle; the status was saved before that, so the script gets the one of its own call and not
// that of the shutdown.
template <class Call>
int GPIBPlugIn::deviceCall(int device, const char* message, Call&& call) {
  const int status = platform::ibCall(std::forward<Call>(call));
  if ((status & ni::ERR) != 0) reportError(device, message);
  return status;
}

// Counterpart of deviceCall for the board-level routines. The status is not returned, and -1 is
// passed so that reportError only prints and closes nothing.
template <class Call>
void GPIBPlugIn::routine(const char* message, Call&& call) {
  if ((platform::ibCall(std::forward<Call>(call)) & ni::ERR) != 0) reportError(-1, message);
}

// ---------------------------------------------------------------------------------
// Device and board calls.

template <std::size_t I>
int GPIBPlugIn::valueCall(int ud, int v) {
  constexpr ValueCall entry = kValueCalls[I];
  return deviceCall(ud, entry.message, [&](Ni4882& ni) { return (ni.*entry.call)(ud, v); });
}

template <std::size_t I>
int GPIBPlugIn::plainCall(int ud) {
  constexpr PlainCall entry = kPlainCalls[I];
  return deviceCall(ud, entry.message, [&](Ni4882& ni) { return (ni.*entry.call)(ud); });
}

int GPIBPlugIn::ibask(int ud, int option, CDataPtr<int>& value) {
  // The driver writes to a local and the result is copied over afterwards, so the script's
  // variable needs no int alignment. The copy happens after a failure too; the variable then gets
  // 0 unless the driver has set the answer.
  int answer = 0;
  const int status = deviceCall(ud, "Unable to read from device", [&](Ni4882& ni) { return ni.ibask(ud, option, answer); });
  std::memcpy(value.data, &answer, sizeof answer);
  return status;
}

template <bool Async>
int GPIBPlugIn::ibcmd(int ud, CDataPtr<char>& cmdbuf, int count) {
  // The count is checked outside the lambda, so a bad one throws before the driver is called and
  // no GPIB error is printed.
  const std::span<const std::uint8_t> bytes = countedBytes(cmdbuf, count);
  return deviceCall(ud, "Unable to send command bytes",
                    [&](Ni4882& ni) { return Async ? ni.ibcmda(ud, bytes) : ni.ibcmd(ud, bytes); });
}

int GPIBPlugIn::ibconfig(int ud, int option, int value) {
  return deviceCall(ud, "Unable to configure device", [&](Ni4882& ni) { return ni.ibconfig(ud, option, value); });
}

int GPIBPlugIn::iblines(int ud, CDataPtr<short>& clines) {
  short lines = 0;
  const int status =
      deviceCall(ud, "Unable to set read GPIB line status", [&](Ni4882& ni) { return ni.iblines(ud, lines); });
  // Like ibask, this stores the local whatever the status, so a script should look at the returned
  // status before it trusts the line bits.
  std::memcpy(clines.data, &lines, sizeof lines);
  return status;
}

int GPIBPlugIn::ibln(int ud, int pad, CDataPtr<short>& listen, int sad) {
  short found = 0;
  const int status =
      deviceCall(ud, "Unable to find listeners", [&](Ni4882& ni) { return ni.ibln(ud, pad, sad, found); });
  // Holds 0 when no listener was found. The return value is the status, not this answer.
  std::memcpy(listen.data, &found, sizeof found);
  return status;
}

template <bool Async>
int GPIBPlugIn::ibrd(int ud, CDataPtr<char>& rdbuf, int count) {
  // The span views the script's own buffer, so received bytes land there directly. No terminator
  // is added; ibcnt or ibcntl tells how many bytes arrived.
  const std::span<std::uint8_t> bytes = countedBytes(rdbuf, count);
  return deviceCall(ud, "Unable to read from device",
                    [&](Ni4882& ni) { return Async ? ni.ibrda(ud, bytes) : ni.ibrd(ud, bytes); });
}

int GPIBPlugIn::ibrdf(int ud, Text flname) {
  // The name is copied into a string of its own before the driver call. An omitted name reaches
  // the driver as an empty one.
  const std::string file = textOf(flname);
  return deviceCall(ud, "Unable to read from device", [&](Ni4882& ni) { return ni.ibrdf(ud, file); });
}

// One body serves ibrpp and ibrsp. Both deliver a single byte, for which the rows ask at least 1
// byte of room.
template <bool Parallel>
int GPIBPlugIn::ibpoll(int ud, CDataPtr<char>& response) {
  char answer = 0;
  const int status = Parallel ? deviceCall(ud, "Unable to conduct parallel poll",
                                           [&](Ni4882& ni) { return ni.ibrpp(ud, answer); })
                              : deviceCall(ud, "Unable to conduct serial poll",
                                           [&](Ni4882& ni) { return ni.ibrsp(ud, answer); });
  *response.ptr() = answer;
  return status;
}

int GPIBPlugIn::ibwait(int ud, int mask) {
  // Blocks until one of the events in the mask occurs; the mask is built from the status
  // constants, such as TIMO or CMPL.
  return deviceCall(ud, "Unable to set wait", [&](Ni4882& ni) { return ni.ibwait(ud, mask); });
}

template <bool Async>
int GPIBPlugIn::ibwrt(int ud, CDataPtr<char>& wrtbuf) {
  // There is no count parameter: the whole buffer without its last byte is sent, so a text in a
  // larger array goes out with the bytes that follow it.
  const std::span<const std::uint8_t> bytes = sentText(wrtbuf);
  return deviceCall(ud, "Unable to write to device",
                    [&](Ni4882& ni) { return Async ? ni.ibwrta(ud, bytes) : ni.ibwrt(ud, bytes); });
}

int GPIBPlugIn::ibwrtf(int ud, Text flname) {
  const std::string file = textOf(flname);
  return deviceCall(ud, "Unable to write to device", [&](Ni4882& ni) { return ni.ibwrtf(ud, file); });
}

int GPIBPlugIn::ibstop(int ud) {
  // Uses ibCall directly instead of deviceCall, because an error here is not always a failure.
  const int status = platform::ibCall([&](Ni4882& ni) { return ni.ibstop(ud); });
  if ((status & ni::ERR) == 0) return status;
  // The driver sets ERR with EABO when it has aborted a running transfer, which is what the script
  // asked for. That case gets a plain message and leaves the handle open; other errors go through
  // reportError, which closes it. The returned status has ERR set in both cases.
  if (platform::ThreadIberr() == ni::EABO)
    printGlobalMessage("Async. I/O successfully stopped.\n");
  else
    reportError(ud, "Unable to stop async. I/O");
  return status;
}

int GPIBPlugIn::ibdev(int pad, int sad, int tmo, int eot, int eos, int BdIndx) {
  // Stays -1 if the driver assigns no handle, and reportError then skips the shutdown. Unlike its
  // neighbours this method returns the handle and not the status, so scripts detect failure by the
  // -1.
  int ud = -1;
  // The driver takes the board index first, while the script command has it last.
  const int status = platform::ibCall([&](Ni4882& ni) { return ni.ibdev(BdIndx, pad, sad, tmo, eot, eos, ud); });
  if ((status & ni::ERR) != 0) reportError(ud, "Unable to open device");
  return ud;
}

// These four make no bus call. They read the driver's status values for the calling thread, so
// they describe calls made on that same thread.
int GPIBPlugIn::ibsta() { return platform::ThreadIbsta(); }
int GPIBPlugIn::iberr() { return platform::ThreadIberr(); }
int GPIBPlugIn::ibcnt() { return platform::ThreadIbcnt(); }
int GPIBPlugIn::ibcntl() { return platform::ThreadIbcntl(); }

int GPIBPlugIn::ibnotify(int, int, Text Callback, Text) {
  callback_ = textOf(Callback);
  return 0;
}

// ---------------------------------------------------------------------------------
// The IEEE 488.2 routines.

template <std::size_t I>
void GPIBPlugIn::listRoutine(CDataPtr<short>& addrlist, int boardID) {
  constexpr ListRoutine entry = kListRoutines[I];
  // An empty list is not filtered out: the routine is still called, with no addresses.
  const std::vector<Addr> addresses = addressesOf(addrlist);
  routine(entry.message, [&](Ni4882& ni) { return (ni.*entry.call)(boardID, addresses); });
}

template <std::size_t I>
void GPIBPlugIn::addressRoutine(short address, int boardID) {
  constexpr AddressRoutine entry = kAddressRoutines[I];
  routine(entry.message, [&](Ni4882& ni) { return (ni.*entry.call)(boardID, ::address(address)); });
}

template <std::size_t I>
void GPIBPlugIn::resultRoutine(CDataPtr<short>& result, int boardID) {
  constexpr ResultRoutine entry = kResultRoutines[I];
  // Must precede the driver call; WaitSRQ, for example, may wait a long time before a missing
  // buffer would be noticed.
  needRoom(result);
  short answer = 0;
  routine(entry.message, [&](Ni4882& ni) { return (ni.*entry.call)(boardID, answer); });
  // The answer is stored after an error as well, as 0 if the routine left it alone.
  storeShorts(result, std::span(&answer, 1));
}

template <std::size_t I>
void GPIBPlugIn::boardRoutine(int boardID) {
  constexpr BoardRoutine entry = kBoardRoutines[I];
  routine(entry.message, [&](Ni4882& ni) { return (ni.*entry.call)(boardID); });
}

template <std::size_t I>
void GPIBPlugIn::pollList(CDataPtr<short>& addrlist, CDataPtr<short>& resultlist, int boardID) {
  constexpr PollRoutine entry = kPollRoutines[I];
  const std::vector<Addr> addresses = addressesOf(addrlist);
  std::vector<short> results(addresses.size());
  // Tested before the poll, because a serial poll changes the state of the devices and its results
  // would be lost. With 3 addresses the result list must have at least 6 bytes.
  if (results.size() * sizeof(short) > resultlist.byteSize) throw PLUGIN_RUNTIME_BOUNDARY;
  routine(entry.message, [&](Ni4882& ni) { return (ni.*entry.call)(boardID, addresses, results); });
  storeShorts(resultlist, results);
}

void GPIBPlugIn::FindLstn(CDataPtr<short>& padlist, CDataPtr<short>& resultlist, int limit, int boardID) {
  // Widened to 64 bits before the multiplication, so a large limit cannot wrap where size_t has 32
  // bits and slip past the check.
  if (limit < 0 || static_cast<std::uint64_t>(limit) * sizeof(short) > resultlist.byteSize)
    throw PLUGIN_RUNTIME_BOUNDARY;
  const std::vector<Addr> pads = addressesOf(padlist);
  // Sized to the limit, which is also passed to the driver as the most entries it may write.
  std::vector<Addr> found(static_cast<std::size_t>(limit));
  routine("Unable to find listeners", [&](Ni4882& ni) { return ni.FindLstn(boardID, pads, found, limit); });
  // The driver leaves the number of listeners found in ibcntl. It is still intact here after an
  // error, because reportError makes no driver call for -1. The clamp keeps the count within the
  // vector: with limit 5, a value of 3 stores 3 entries and a value of 9 stores 5.
  const auto count = static_cast<std::size_t>(std::clamp(platform::ThreadIbcntl(), 0, limit));
  std::vector<short> results(count);
  std::transform(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count), results.begin(),
                 [](Addr a) { return static_cast<short>(a); });
  // Only the entries found are written; the rest of the result list keeps its old contents.
  storeShorts(resultlist, results);
}

void GPIBPlugIn::FindRQS(CDataPtr<short>& addrlist, CDataPtr<short>& result, int boardID) {
  // Checked ahead of the search, so a missing buffer is found before any device is polled.
  needRoom(result);
  const std::vector<Addr> addresses = addressesOf(addrlist);
  short answer = 0;
  routine("Unable to find device requesting service",
          [&](Ni4882& ni) { return ni.FindRQS(boardID, addresses, answer); });
  storeShorts(result, std::span(&answer, 1));
}

void GPIBPlugIn::PPollConfig(short address, int dataline, int lineSense, int boardID) {
  routine("Unable to configure device for parallel poll",
          [&](Ni4882& ni) { return ni.PPollConfig(boardID, ::address(address), dataline, lineSense); });
}

void GPIBPlugIn::RcvRespMsg(CDataPtr<char>& buffer, int count, int termination, int boardID) {
  // Unlike Receive, this takes no address: the talker must already have been set up, for instance
  // with ibReceiveSetup.
  const std::span<std::uint8_t> bytes = countedBytes(buffer, count);
  routine("Unable to receive response messages",
          [&](Ni4882& ni) { return ni.RcvRespMsg(boardID, bytes, termination); });
}

void GPIBPlugIn::ReadStatusByte(short address, CDataPtr<short>& result, int boardID) {
  needRoom(result);
  short answer = 0;
  routine("Unable to serial poll device",
          [&](Ni4882& ni) { return ni.ReadStatusByte(boardID, ::address(address), answer); });
  // Stores the status byte widened to a short, or the initial 0 if the poll gave none.
  storeShorts(result, std::span(&answer, 1));
}

void GPIBPlugIn::Receive(short address, CDataPtr<char>& buffer, int count, int termination, int boardID) {
  // The default count of 0 gives an empty span, so a script has to pass a count to receive
  // anything.
  const std::span<std::uint8_t> bytes = countedBytes(buffer, count);
  routine("Unable to receive data bytes",
          [&](Ni4882& ni) { return ni.Receive(boardID, ::address(address), bytes, termination); });
}

void GPIBPlugIn::Send(short address, CDataPtr<char>& buffer, int eotmode, int boardID) {
  // The terminator is left off here; how the end of the message is signalled is up to eotmode.
  const std::span<const std::uint8_t> bytes = sentText(buffer);
  routine("Unable to send data bytes",
          [&](Ni4882& ni) { return ni.Send(boardID, ::address(address), bytes, eotmode); });
}

void GPIBPlugIn::SendCmds(CDataPtr<char>& buffer, int boardID) {
  const std::span<const std::uint8_t> bytes = sentText(buffer);
  routine("Unable to send command bytes", [&](Ni4882& ni) { return ni.SendCmds(boardID, bytes); });
}

void GPIBPlugIn::SendDataBytes(CDataPtr<char>& buffer, int eotmode, int boardID) {
  // Sends no addressing first, so the listeners must already be set up, for instance with
  // ibSendSetup. Send and SendList do both steps in one call.
  const std::span<const std::uint8_t> bytes = sentText(buffer);
  routine("Unable to send command bytes", [&](Ni4882& ni) { return ni.SendDataBytes(boardID, bytes, eotmode); });
}

void GPIBPlugIn::SendList(CDataPtr<short>& addrlist, CDataPtr<char>& buffer, int eotmode, int boardID) {
  // Both arguments are converted before the driver call, and all the addresses receive the same
  // bytes in one transfer.
  const std::vector<Addr> addresses = addressesOf(addrlist);
  const std::span<const std::uint8_t> bytes = sentText(buffer);
  routine("Unable to send data bytes to devices",
          [&](Ni4882& ni) { return ni.SendList(boardID, addresses, bytes, eotmode); });
}
