// The lab's GPIB instruments behind the NI-488.2 interface: the devices of the
// lab's `gpib` section on board 0.
//
//   descriptors  board 0 is descriptor 0; ibdev on board 0 hands out descriptors
//                from 1 (another board: ENEB; a pad beyond 30, a sad other than 0
//                or 96-126, a time-out code beyond T1000s: EARG), each with its
//                address, time-out, EOT and EOS; ibonl(ud, 0) takes a device's
//                descriptor offline, and every later call on it ends with EDVR, as
//                does a call on a descriptor never handed out
//   writes       ibwrt, ibwrta, ibwrtf, Send, SendList and SendDataBytes to a listed
//                device queue the reply to their text (up to a line feed, a zero byte
//                or the end) or, for a text without one, the device's default_reply;
//                to an address without a device they end with ENOL
//   reads        ibrd, ibrda, ibrdf, Receive and RcvRespMsg take the queued reply,
//                at most the buffer, with END once it is all read; with none queued,
//                or from a silent device, they end with ERR, TIMO and EABO after the
//                descriptor's time-out on the simulated clock (the board's: T10s, for
//                the routines); with TNONE at once
//   ibstop       ends with ERR and EABO
//   the rest     succeed: serial and parallel polls answer 0, FindLstn lists the
//                lab's addresses among the pads asked, ibln finds them, ibask and
//                ibconfig read and set PAD, SAD, TMO, EOT and EOSchar
//   failing      a `failing` entry whose call and pad match (a descriptor's pad, the
//                pad asked of ibdev or ibln, a routine's first address, 0 for the
//                board) ends the call with ERR and its iberr, `count` times
//
// Successful calls answer CMPL (with END as said). Thread-safe; a read's wait holds
// no lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Ni4882.h"
#include "sim/LabModel.h"

namespace sim {

class SimGpib final : public platform::Ni4882 {
 public:
  explicit SimGpib(const LabGpib& lab);

  platform::IbResult ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos, int& ud) override;
  platform::IbResult ibask(int ud, int option, int& value) override;
  platform::IbResult ibcac(int ud, int v) override;
  platform::IbResult ibgts(int ud, int v) override;
  platform::IbResult ibist(int ud, int v) override;
  platform::IbResult ibdma(int ud, int v) override;
  platform::IbResult ibeos(int ud, int v) override;
  platform::IbResult ibeot(int ud, int v) override;
  platform::IbResult ibonl(int ud, int v) override;
  platform::IbResult ibpad(int ud, int v) override;
  platform::IbResult ibsad(int ud, int v) override;
  platform::IbResult ibppc(int ud, int v) override;
  platform::IbResult ibrsc(int ud, int v) override;
  platform::IbResult ibrsv(int ud, int v) override;
  platform::IbResult ibsre(int ud, int v) override;
  platform::IbResult ibtmo(int ud, int v) override;
  platform::IbResult ibclr(int ud) override;
  platform::IbResult ibloc(int ud) override;
  platform::IbResult ibpct(int ud) override;
  platform::IbResult ibsic(int ud) override;
  platform::IbResult ibtrg(int ud) override;
  platform::IbResult ibcmd(int ud, std::span<const std::uint8_t> commands) override;
  platform::IbResult ibcmda(int ud, std::span<const std::uint8_t> commands) override;
  platform::IbResult ibconfig(int ud, int option, int value) override;
  platform::IbResult iblines(int ud, short& lines) override;
  platform::IbResult ibln(int ud, int pad, int sad, short& listen) override;
  platform::IbResult ibrd(int ud, std::span<std::uint8_t> buffer) override;
  platform::IbResult ibrda(int ud, std::span<std::uint8_t> buffer) override;
  platform::IbResult ibrdf(int ud, const std::string& file) override;
  platform::IbResult ibrpp(int ud, char& ppr) override;
  platform::IbResult ibrsp(int ud, char& spr) override;
  platform::IbResult ibwait(int ud, int mask) override;
  platform::IbResult ibwrt(int ud, std::span<const std::uint8_t> data) override;
  platform::IbResult ibwrta(int ud, std::span<const std::uint8_t> data) override;
  platform::IbResult ibwrtf(int ud, const std::string& file) override;
  platform::IbResult ibstop(int ud) override;
  platform::IbResult ibnotify(int ud, int mask) override;

  platform::IbResult AllSpoll(int board, Addresses addresses, std::span<short> results) override;
  platform::IbResult DevClear(int board, Addr address) override;
  platform::IbResult DevClearList(int board, Addresses addresses) override;
  platform::IbResult EnableLocal(int board, Addresses addresses) override;
  platform::IbResult EnableRemote(int board, Addresses addresses) override;
  platform::IbResult FindLstn(int board, Addresses pads, std::span<Addr> results, int limit) override;
  platform::IbResult FindRQS(int board, Addresses addresses, short& result) override;
  platform::IbResult PassControl(int board, Addr address) override;
  platform::IbResult PPoll(int board, short& result) override;
  platform::IbResult PPollConfig(int board, Addr address, int dataLine, int lineSense) override;
  platform::IbResult PPollUnconfig(int board, Addresses addresses) override;
  platform::IbResult RcvRespMsg(int board, std::span<std::uint8_t> buffer, int termination) override;
  platform::IbResult ReadStatusByte(int board, Addr address, short& result) override;
  platform::IbResult Receive(int board, Addr address, std::span<std::uint8_t> buffer, int termination) override;
  platform::IbResult ReceiveSetup(int board, Addr address) override;
  platform::IbResult ResetSys(int board, Addresses addresses) override;
  platform::IbResult Send(int board, Addr address, std::span<const std::uint8_t> data, int eotMode) override;
  platform::IbResult SendCmds(int board, std::span<const std::uint8_t> commands) override;
  platform::IbResult SendDataBytes(int board, std::span<const std::uint8_t> data, int eotMode) override;
  platform::IbResult SendIFC(int board) override;
  platform::IbResult SendList(int board, Addresses addresses, std::span<const std::uint8_t> data,
                              int eotMode) override;
  platform::IbResult SendLLO(int board) override;
  platform::IbResult SendSetup(int board, Addresses addresses) override;
  platform::IbResult SetRWLS(int board, Addresses addresses) override;
  platform::IbResult TestSRQ(int board, short& result) override;
  platform::IbResult TestSys(int board, Addresses addresses, std::span<short> results) override;
  platform::IbResult Trigger(int board, Addr address) override;
  platform::IbResult TriggerList(int board, Addresses addresses) override;
  platform::IbResult WaitSRQ(int board, short& result) override;

  // What tests look at: the newest writes that reached a device, as {pad, bytes}.
  static constexpr std::size_t kWriteLimit = 4096;
  struct Write {
    std::uint32_t pad = 0;
    std::string bytes;
  };
  std::vector<Write> writes() const;

 private:
  struct Device {
    LabGpibDevice lab;
    std::string queued;  // reply bytes not read yet
  };
  struct Descriptor {
    int pad = 0, sad = 0, tmo = platform::ni4882::T10s, eot = 1, eos = 0;
    bool online = true;
  };
  // The answer of a call that cannot run or is made to fail (mutex_ held): none
  // when it goes on.
  std::optional<platform::IbResult> refusal(std::string_view call, int ud);
  std::optional<platform::IbResult> routineRefusal(std::string_view call, int board, int pad);
  std::optional<platform::IbResult> failing(std::string_view call, int pad);
  Descriptor* descriptor(int ud);
  Device* device(int pad, int sad);
  // A write of `data` to the device at the address (mutex_ held).
  platform::IbResult write(int pad, int sad, std::span<const std::uint8_t> data);
  // A read from the device at the address into `buffer`; waits out the time-out
  // code `tmo` when nothing is there. Takes the lock itself, which `lock` holds.
  platform::IbResult read(std::unique_lock<std::mutex>& lock, int pad, int sad, int tmo,
                          std::span<std::uint8_t> buffer);
  platform::IbResult readDescriptor(std::string_view call, int ud, std::span<std::uint8_t> buffer);
  platform::IbResult writeDescriptor(std::string_view call, int ud, std::span<const std::uint8_t> data);
  // A call that only needs a usable descriptor.
  platform::IbResult plain(std::string_view call, int ud);
  platform::IbResult plainRoutine(std::string_view call, int board, int pad);
  platform::IbResult setting(std::string_view call, int ud, int Descriptor::*field, int value, bool valid);

  mutable std::mutex mutex_;
  std::vector<Device> devices_;
  std::vector<LabGpibFailing> failing_;
  std::vector<Descriptor> descriptors_;  // [0] the board
  std::optional<Addr> talker_;           // ReceiveSetup
  std::vector<Addr> listeners_;          // SendSetup
  std::vector<Write> writes_;
};

}  // namespace sim
