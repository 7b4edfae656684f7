// The "Timer" plug-in: numbered stopwatch timers over the high-resolution counter,
// delays in seconds, milliseconds and microseconds, and the calendar time as a
// number and as text. Timer 0 always exists; scripts make more with new_timer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/PlugInBase.h"
#include "engine/Timer.h"
#include "engine/VarBuffer.h"
#include "engine/VariableEntry.h"

class TimerPlugIn : public PlugInBase {
 public:
  enum CommandId : std::uint32_t {
    kStartT = 0,
    kStopT = 1,
    kGetSec = 2,
    kGetMSec = 3,
    kGetUSec = 4,
    kDelaySec = 5,
    kDelayMSec = 6,
    kDelayUSec = 7,
    kTime = 8,
    kCTime = 9,
    kStrTime = 10,
    kStrDate = 11,
    kNewTimer = 12,
    kDeleteTimer = 13,
  };

  TimerPlugIn();
  ~TimerPlugIn() override;

  // The base initialisation, the command table and timer 0.
  bool init(const PlugInInitRecord& record) override;
  // Clear-all releases every timer and starts again with a fresh timer 0. Answers 4.
  std::uint32_t notify(std::uint32_t event) override;
  // Ids above 13 answer 10.
  ePlugInError execute(const PlugInCallRecord& record) override;

  // Slots in the timer table, free ones included.
  std::size_t timerSlotCount() const { return timers_.size(); }

  // --- Command operations. ---

  // new_timer: the lowest free slot gets a new timer, stopped; the table grows when
  // none is free.
  std::int32_t newTimer();
  // startt, stopt.
  template <bool Start>
  ePlugInError startStop(std::int32_t id);
  // getsec, getmsec, getusec.
  template <CommandId Which>
  CommandTable::Result<double> readTimer(std::int32_t id);
  ePlugInError deleteTimer(std::int32_t id);
  // delaysec, delaymsec, delayusec.
  template <CommandId Which>
  ePlugInError delay(std::int64_t amount);
  std::uint64_t time();
  Reference ctime(std::int64_t value);
  // strtime, strdate.
  template <bool Date>
  ePlugInError storeNowText(Reference buffer);

 private:
  struct ReleaseTimerDeleter {
    void operator()(Timer* timer) const noexcept { ReleaseTimer(timer); }
  };
  using TimerHandle = std::unique_ptr<Timer, ReleaseTimerDeleter>;

  struct TimerSlot {
    TimerHandle timer;  // null while the slot is free
    bool stopped = true;
  };

  // The timer of a valid id, else null.
  TimerSlot* validSlot(std::int64_t id);

  // Waits as WaitMicroseconds does, sleeping in short slices so that an abort or a
  // stop of the session ends a long delay at once instead of when it runs out.
  static void waitAbortably(std::uint64_t microseconds);

  std::vector<TimerSlot> timers_;
  // The free slots, lowest first, so new_timer reuses the lowest without a scan.
  std::set<std::uint32_t> freeSlots_;

  // The ctime result: a char pointer over the plug-in's own text, which the next
  // ctime of this plug-in overwrites.
  std::array<char, 64> ctimeText_{};
  VarBuffer<char> ctimeBuffer_;
  VariableEntry ctimeEntry_;
};
