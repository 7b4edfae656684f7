/*
 * Scripts call these commands by id, and execute hands each call to the matching method through
 * the kCommands table. A timer's id is its index in timers_; deleted indexes wait in freeSlots_
 * for reuse, so the two containers must be cleared together. init has to run before any command,
 * as it registers the table, prepares the entry that ctime returns and makes timer 0, without
 * which the delays refuse to run. Delays sleep their whole seconds in slices and leave the rest to
 * WaitMicroseconds. The calendar commands turn the wall clock or a given value into text through
 * the small formatters below.
 */
#include "PlugIns/Timer/TimerPlugIn.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <limits>
#include <string>

#include "PlugIns/framework/PlugInMediator.h"
#include "PlugIns/framework/ScriptInterrupt.h"
#include "engine/QyrUtils.h"
#include "engine/VarVariant.h"
#include "engine/VirtualMachineStack.h"
#include "engine/WorkerService.h"
#include "platform/LocalTime.h"
#include "platform/PerformanceCounterSource.h"

namespace {

using namespace CommandTable;

// ---------------------------------------------------------------------------------
// Tables.

using TP = TimerPlugIn;
// Attached as documentation to the four commands that take a 64-bit integer: the three delays and
// ctime.
constexpr const char* kInt64Only = "INT64ONLY";

// Hand-written rows without help texts; an id without a row answers 10.
constexpr auto kCommands = table<TP>(Style{.unknownId = PLUGIN_COMMAND_NOT_EXECUTED}, {
    command<&TP::newTimer>("new_timer", kTypeInt32).id(TP::kNewTimer),
    command<&TP::deleteTimer>("delete_timer", kTypeVoid, {val(kTypeInt32, "timer_id", "1")}).id(TP::kDeleteTimer),
    command<&TP::startStop<true>>("startt", kTypeVoid, {val(kTypeInt32, "timer_id", "0")}).id(TP::kStartT),
    command<&TP::startStop<false>>("stopt", kTypeVoid, {val(kTypeInt32, "timer_id", "0")}).id(TP::kStopT),
    command<&TP::readTimer<TP::kGetSec>>("getsec", kTypeDouble, {val(kTypeInt32, "timer_id", "0")}).id(TP::kGetSec),
    command<&TP::readTimer<TP::kGetMSec>>("getmsec", kTypeDouble, {val(kTypeInt32, "timer_id", "0")})
        .id(TP::kGetMSec),
    command<&TP::readTimer<TP::kGetUSec>>("getusec", kTypeDouble, {val(kTypeInt32, "timer_id", "0")})
        .id(TP::kGetUSec),
    command<&TP::delay<TP::kDelaySec>>("delaysec", kTypeVoid, {val(kTypeInt64, "Delay", "0")})
        .id(TP::kDelaySec)
        .doc(kInt64Only),
    command<&TP::delay<TP::kDelayMSec>>("delaymsec", kTypeVoid, {val(kTypeInt64, "Delay", "0")})
        .id(TP::kDelayMSec)
        .doc(kInt64Only),
    command<&TP::delay<TP::kDelayUSec>>("delayusec", kTypeVoid, {val(kTypeInt64, "Delay", "0")})
        .id(TP::kDelayUSec)
        .doc(kInt64Only),
    command<&TP::time>("time", kTypeUInt64).id(TP::kTime),
    command<&TP::ctime>("ctime", kTypeChar, {val(kTypeInt64, "time", "0")}).id(TP::kCTime).doc(kInt64Only),
    command<&TP::storeNowText<false>>("strtime", kTypeVoid, {buf(kTypeChar, "buffer")}).id(TP::kStrTime),
    command<&TP::storeNowText<true>>("strdate", kTypeVoid, {buf(kTypeChar, "buffer")}).id(TP::kStrDate),
});

// ---------------------------------------------------------------------------------
// Calendar texts.

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

template <std::size_t N>
const char* nameAt(const char* const (&names)[N], int i) {
  // The sign is tested first because a negative index cast to size_t would become a huge number.
  return i >= 0 && static_cast<std::size_t>(i) < N ? names[i] : "???";
}

// The year in 64 bits: tm_year + 1900 may not fit an int.
long long yearOf(const std::tm& t) { return static_cast<long long>(t.tm_year) + 1900; }

// ctime's text, with the day of the month in two digits: "Fri Aug 03 11:14:55 2007\n".
std::string calendarText(const std::tm& t) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %lld\n", nameAt(kDayNames, t.tm_wday),
                              nameAt(kMonthNames, t.tm_mon), t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, yearOf(t));
  // snprintf returns the length the full text would have had, which may exceed the array, so the
  // count is capped at the 63 characters that were stored. A negative return means a formatting
  // error and gives an empty text.
  return n > 0 ? std::string(text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1)) : std::string();
}

// "09:05:07", hours 00 to 23.
std::string clockText(const std::tm& t) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return n > 0 ? std::string(text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1)) : std::string();
}

// "03-Aug-2007": the day, the month and the year of the calendar text.
std::string dateText(const std::tm& t) {
  char text[48];
  const int n = std::snprintf(text, sizeof text, "%02d-%s-%lld", t.tm_mday, nameAt(kMonthNames, t.tm_mon), yearOf(t));
  return n > 0 ? std::string(text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1)) : std::string();
}

}  // namespace

// No command is registered and no timer exists yet; init makes both.
TimerPlugIn::TimerPlugIn() : PlugInBase("Timer", "", 1, 0) {}

TimerPlugIn::~TimerPlugIn() {
  // The members are destroyed after this body has run, so the ctime buffer and entry still exist
  // during the call.
  clearVariables();
  // The table's handles release every timer.
}

bool TimerPlugIn::init(const PlugInInitRecord& record) {
  // If the base refuses, nothing is registered and no timer is made.
  if (!PlugInBase::init(record)) return false;
  CommandTable::registerCommands<kCommands>(*this);

  // Both objects are members, so the entry's pointer holds for the plug-in's life. ctime later
  // attaches a new text to the buffer and leaves this entry as it is.
  ctimeEntry_.type = kTypeChar;
  ctimeEntry_.kind = kKindPointer;
  ctimeEntry_.pointerDepth = 1;
  ctimeEntry_.variable = &ctimeBuffer_;

  // A free index left over from an earlier table would make newTimer write outside the emptied
  // vector, so both containers are cleared before it runs. With nothing free and no slots,
  // newTimer returns 0, which is how timer 0 gets its id.
  timers_.clear();
  freeSlots_.clear();
  newTimer();
  return true;
}

std::uint32_t TimerPlugIn::notify(std::uint32_t event) {
  // Ids that scripts still hold from before become invalid or, once new timers are made, refer to
  // those.
  if (event == kEventClearAll) {
    timers_.clear();
    freeSlots_.clear();
    newTimer();
  }
  return PLUGIN_COMMAND_NOT_FOUND;
}

ePlugInError TimerPlugIn::execute(const PlugInCallRecord& record) {
  return CommandTable::dispatch<kCommands>(*this, record);
}

std::int32_t TimerPlugIn::newTimer() {
  // The size before growing is the index of the element appended below. With slots 0 to 3 in use
  // the new timer is 4; with slot 1 freed, it is 1 and the table keeps its length.
  std::size_t i = timers_.size();
  if (!freeSlots_.empty()) {
    i = *freeSlots_.begin();
    freeSlots_.erase(freeSlots_.begin());
  } else {
    timers_.emplace_back();
  }
  timers_[i].timer.reset(CreateTimer());
  timers_[i].stopped = true;
  return static_cast<std::int32_t>(i);
}

// The gate for commands that use a timer: an id passes if it lies inside the table and its slot
// holds a timer. The pointer refers into the vector, so it must not be kept across a call that may
// grow or clear the table.
TimerPlugIn::TimerSlot* TimerPlugIn::validSlot(std::int64_t id) {
  if (id < 0 || static_cast<std::uint64_t>(id) >= timers_.size()) return nullptr;
  TimerSlot& slot = timers_[static_cast<std::size_t>(id)];
  return slot.timer ? &slot : nullptr;
}

template <bool Start>
ePlugInError TimerPlugIn::startStop(std::int32_t id) {
  TimerSlot* slot = validSlot(id);
  if (slot == nullptr) return PLUGIN_ILLEGAL_PARAMETER;
  if (Start)
    slot->timer->start();
  else
    slot->timer->stop();
  // readTimer chooses between the held span and the running time by this flag, so it has to change
  // together with the timer.
  slot->stopped = !Start;
  return PLUGIN_NO_ERROR;
}

template <TimerPlugIn::CommandId Which>
CommandTable::Result<double> TimerPlugIn::readTimer(std::int32_t id) {
  TimerSlot* slot = validSlot(id);
  if (slot == nullptr) return PLUGIN_ILLEGAL_PARAMETER;
  // A stopped timer (also one never started) reads its last start-to-stop span; a
  // running one the time since its start.
  const Timer& timer = *slot->timer;
  double value = 0.0;
  // Which is a template argument, so each read command has its own instance; the default branch is
  // getusec.
  switch (Which) {
    case kGetSec:
      value = slot->stopped ? timer.elapsedSeconds() : timer.secondsSinceStart();
      break;
    case kGetMSec:
      value = slot->stopped ? timer.elapsedMilliseconds() : timer.millisecondsSinceStart();
      break;
    default:
      value = slot->stopped ? timer.elapsedMicroseconds() : timer.microsecondsSinceStart();
      break;
  }
  return value;
}

ePlugInError TimerPlugIn::deleteTimer(std::int32_t id) {
  // Timer 0 is never deleted; an id beyond the table is no error.
  if (id < 1) return PLUGIN_ILLEGAL_PARAMETER;
  // The slot stays in the table, so the ids of the other timers do not shift.
  if (static_cast<std::uint64_t>(id) < timers_.size()) {
    TimerSlot& slot = timers_[static_cast<std::size_t>(id)];
    // A slot that is already empty is not entered again, so deleting an id twice frees it once.
    if (slot.timer) freeSlots_.insert(static_cast<std::uint32_t>(id));
    slot.timer.reset();
    slot.stopped = true;
  }
  return PLUGIN_NO_ERROR;
}

template <TimerPlugIn::CommandId Which>
ePlugInError TimerPlugIn::delay(std::int64_t amount) {
  // Timer 0 stands for an initialised plug-in: before init the table is empty and the delay fails
  // without waiting.
  if (validSlot(0) == nullptr) return PLUGIN_ERROR;
  switch (Which) {
    case kDelaySec: {
      std::int32_t seconds = 0;
      try {
        seconds = QyrUtils::toInt32Checked(amount);
      } catch (const QyrUtils::CastingFailed&) {
        // Out of the 32-bit range: the command fails, the engine goes on.
        return PLUGIN_ILLEGAL_PARAMETER;
      }
      // The sign is checked before the cast, since -1 would turn into an enormous unsigned delay.
      // The largest 32-bit count times 1000000 still fits in 64 bits.
      if (seconds > 0) waitAbortably(static_cast<std::uint64_t>(seconds) * 1000000U);
      break;
    }
    case kDelayMSec: {
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max() / 1000U;
      const auto milliseconds = static_cast<std::uint64_t>(amount);
      // 1500 milliseconds become 1500000 microseconds. Above kMax the product would wrap to some
      // shorter delay, so it is held at the largest value instead.
      waitAbortably(milliseconds > kMax ? std::numeric_limits<std::uint64_t>::max() : milliseconds * 1000U);
      break;
    }
    default:
      waitAbortably(static_cast<std::uint64_t>(amount));
      break;
  }
  return PLUGIN_NO_ERROR;
}

void TimerPlugIn::waitAbortably(std::uint64_t microseconds) {
  // Whole seconds beyond what SleepSeconds takes are not slept, as there.
  constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::int32_t>::max() / 1000;
  // An interrupt is noticed between slices, so a sleeping delay ends about 50 milliseconds after
  // it at the latest.
  constexpr std::uint32_t kSliceMilliseconds = 50;
  const std::uint64_t seconds = microseconds / 1000000U;
  // 1500000 microseconds give one whole second, slept as 20 slices of 50 milliseconds, and 500000
  // microseconds for the wait at the end. The limit of 2147483 seconds keeps the milliseconds
  // within a signed 32-bit value.
  std::uint64_t sleepMilliseconds = seconds <= kMaxSeconds ? seconds * 1000U : 0;

  // A delay writes no script variable: the console may read them meanwhile.
  const WorkerService::QuietScope quiet;
  while (sleepMilliseconds > 0) {
    if (scriptInterrupted()) return;
    const auto slice = static_cast<std::uint32_t>(std::min<std::uint64_t>(sleepMilliseconds, kSliceMilliseconds));
    platform::performanceCounterSource().sleepMilliseconds(slice);
    sleepMilliseconds -= slice;
  }
  // Catches an interrupt raised during the last slice, and is the one check a delay under a second
  // passes.
  if (scriptInterrupted()) return;
  // The sub-second rest, as precisely as WaitMicroseconds waits.
  WaitMicroseconds(microseconds % 1000000U);
}

std::uint64_t TimerPlugIn::time() {
  // Seconds since the epoch as a signed 32-bit value, widened with its sign.
  const auto seconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(platform::wallClockNow()));
  // The step through int64_t extends the sign: 0x80000000 becomes 0xFFFFFFFF80000000, where a
  // direct cast from the unsigned value would give 0x80000000.
  return static_cast<std::uint64_t>(std::int64_t{seconds});
}

Reference TimerPlugIn::ctime(std::int64_t value) {
  // The low 32 bits are the time value.
  const auto seconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  std::tm broken{};
  // A value the calendar cannot show gives the empty text.
  const std::string text = platform::localTime(std::time_t{seconds}, broken) ? calendarText(broken) : std::string();
  // One element is kept back for the terminator. An empty text has length 0 and is returned as a
  // lone terminator, not as a null reference.
  const std::size_t length = std::min(text.size(), ctimeText_.size() - 1);
  std::copy_n(text.data(), length, ctimeText_.data());
  ctimeText_[length] = '\0';
  // The element count follows the text and includes the terminator, 26 for the usual 25
  // characters, so the buffer is attached anew on each call.
  ctimeBuffer_.attach(ctimeText_.data(), static_cast<std::uint32_t>(length + 1), false);
  return Reference{&ctimeEntry_, 0};
}

template <bool Date>
ePlugInError TimerPlugIn::storeNowText(Reference buffer) {
  VarVariant* v = buffer.variable();
  if (v == nullptr) return PLUGIN_ILLEGAL_PARAMETER;
  std::tm now{};
  std::string text;
  // If the clock value cannot be converted, text stays empty and is still stored, so the script's
  // buffer does not keep an older time. The text goes to element 0 whatever index the reference
  // carries.
  if (platform::localTime(platform::wallClockNow(), now)) text = Date ? dateText(now) : clockText(now);
  // A buffer too small for the text fails the command instead of being left as it was.
  switch (v->fromString(text, 0)) {
    case VARIANT_NO_ERROR:
      return PLUGIN_NO_ERROR;
    case VARIANT_BOUNDARY:
      return PLUGIN_RUNTIME_BOUNDARY;
    default:
      return PLUGIN_ILLEGAL_PARAMETER;
  }
}
