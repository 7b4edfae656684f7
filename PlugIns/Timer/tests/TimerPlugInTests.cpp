/*
 * Drives the timer commands through the same stack calls a script makes, with both clocks replaced
 * by fakes so that elapsed times and dates are exact. The fixture installs the fakes, then creates
 * and initialises a fresh plug-in for each test. Tests move time by changing FakeCounter::now or
 * FakeWallClock::now, run a command and pop its result. The fakes keep their state in static
 * members, so SetUp resets the counter, and a test that reads the wall clock sets it first. Many
 * tests end by checking that the stack is empty, which shows that a command took its arguments and
 * left nothing extra.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "PlugIns/framework/PlugInMediator.h"
#include "PlugIns/Timer/TimerPlugIn.h"
#include "engine/VarBuffer.h"
#include "engine/VirtualMachineStack.h"
#include "platform/LocalTime.h"
#include "platform/PerformanceCounterSource.h"
#include "tests/support/PlugInCall.h"

namespace {

// A counter driven by hand (1 tick = 1 us): each read returns `now` and then adds
// `step`; sleeps are recorded, never taken.
struct FakeCounter {
  // The state is static because the source is made of plain function pointers, which carry no
  // object with them.
  static inline std::uint64_t now = 0;
  static inline std::uint64_t step = 0;
  static inline std::vector<std::uint32_t> sleeps;

  static bool read(std::uint64_t& ticks) noexcept {
    ticks = now;
    // Moving on after the read lets code that polls the counter see time pass. With step 0 time
    // stands still, which suits the stopwatch tests; a delay with a sub-second rest needs a step
    // above 0.
    now += step;
    return true;
  }
  static bool frequency(std::uint64_t& f) noexcept {
    f = 1'000'000;
    return true;
  }
  // The counter does not move during a recorded sleep, so time slept and time spent polling can be
  // checked separately.
  static void sleep(std::uint32_t ms) noexcept { sleeps.push_back(ms); }

  // The plug-in code is given this object's address, so it has static storage and outlives each
  // fixture.
  static constexpr platform::PerformanceCounterSource kSource{&read, &frequency, &sleep};
};

struct FakeWallClock {
  static inline std::time_t now = 0;
  static std::time_t read() noexcept { return now; }
};

// The calendar time of a local date and time, whatever the time zone.
std::time_t localTimeOf(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so August 2007 is stored as 107 and 7.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // A negative value leaves it to mktime to find out whether daylight saving time applies on that
  // date. A fixed 0 could shift the result by an hour in summer.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

class TimerPlugInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeCounter::now = 1000;
    FakeCounter::step = 0;
    FakeCounter::sleeps.clear();
    // The fakes go in before init, which already creates timer 0.
    platform::setPerformanceCounterSource(&FakeCounter::kSource);
    platform::setWallClockSource(&FakeWallClock::read);
    plugIn = std::make_unique<TimerPlugIn>();
    ASSERT_TRUE(plugIn->init(PlugInInitRecord{}));
    plugIn->setVMStack(&stack);
  }
  void TearDown() override {
    // The plug-in releases its timers while the fake sources are still installed; the sources are
    // taken out afterwards.
    plugIn.reset();
    platform::setPerformanceCounterSource(nullptr);
    platform::setWallClockSource(nullptr);
  }

  // Runs a command whose arguments are values, one cell each.
  ePlugInError call(std::uint32_t id, std::initializer_list<std::uint64_t> cells = {}) {
    std::vector<plugincall::Arg> args;
    for (const std::uint64_t c : cells) args.push_back(plugincall::val(c));
    return plugincall::call(*plugIn, stack, id, args);
  }
  // Runs a command whose one argument is a reference.
  ePlugInError callWithReference(std::uint32_t id, VariableEntry* entry, std::uint32_t index = 0) {
    return plugincall::call(*plugIn, stack, id, {plugincall::ref(entry, index)});
  }
  std::int32_t newTimer() {
    EXPECT_EQ(call(TimerPlugIn::kNewTimer), PLUGIN_NO_ERROR);
    return static_cast<std::int32_t>(stack.pop32());
  }
  double read(std::uint32_t id, std::int32_t timer) {
    // The cast to 32 bits keeps a negative id from filling the upper half of its cell. A failed
    // command pushes no result to pop, so this helper is meant for ids that must succeed.
    EXPECT_EQ(call(id, {static_cast<std::uint32_t>(timer)}), PLUGIN_NO_ERROR);
    return stack.popDouble();
  }
  // The text the reference on top of the stack designates.
  std::string popText() {
    // A reference lies on the stack as a pointer with its index on top, so the index has to come
    // off first.
    const std::uint32_t index = stack.pop32();
    auto* entry = static_cast<VariableEntry*>(stack.popPointer());
    std::string out;
    EXPECT_NE(entry, nullptr);
    if (entry != nullptr) entry->variable->toString(out, index);
    return out;
  }
  VariableEntry* charBuffer(std::uint32_t count) {
    buffers.push_back(std::make_unique<VarBuffer<char>>(count));
    // The deque keeps earlier entries in place when a new one is added, so the returned pointer
    // stays good for the whole test. The buffer behind it is owned by buffers.
    VariableEntry& e = entries.emplace_back();
    e.type = kTypeChar;
    e.kind = kKindBuffer;
    e.pointerDepth = 1;
    e.variable = buffers.back().get();
    return &e;
  }

  VirtualMachineStack stack;
  std::unique_ptr<TimerPlugIn> plugIn;
  std::vector<std::unique_ptr<VarBuffer<char>>> buffers;
  std::deque<VariableEntry> entries;
};

constexpr std::uint64_t kMinus1 = 0xFFFFFFFFu;  // int32 -1 in its cell

TEST_F(TimerPlugInTest, RegistersItsCommandsUnderTheirIds) {
  // Ids and documentation; the prototypes are guarded by the golden help listing.
  struct Row {
    const char* name;
    std::uint32_t id;
    const char* tag;
  };
  const Row rows[] = {
      {"new_timer", 12, nullptr},   {"delete_timer", 13, nullptr}, {"startt", 0, nullptr},
      {"stopt", 1, nullptr},        {"getsec", 2, nullptr},        {"getmsec", 3, nullptr},
      {"getusec", 4, nullptr},      {"delaysec", 5, "INT64ONLY"},  {"delaymsec", 6, "INT64ONLY"},
      {"delayusec", 7, "INT64ONLY"}, {"time", 8, nullptr},         {"ctime", 9, "INT64ONLY"},
      {"strtime", 10, nullptr},     {"strdate", 11, nullptr},
  };
  // The loop below would miss a command that is not in rows, so the count is compared first.
  EXPECT_EQ(plugIn->getCommandsInterface().getCommands().size(), std::size(rows));
  for (const Row& row : rows) {
    CommandDescriptor d;
    ASSERT_EQ(plugIn->getCommandsInterface().findCommand(row.name, d, true), 0u) << row.name;
    EXPECT_EQ(d.id, row.id) << row.name;
    if (row.tag != nullptr)
      EXPECT_STREQ(d.documentation, row.tag) << row.name;
    else
      EXPECT_EQ(d.documentation, nullptr) << row.name;
  }
  CommandDescriptor d;
  ASSERT_EQ(plugIn->getCommandsInterface().findCommand("ctime", d, true), 0u);
  // ctime is registered with plain kTypeChar, yet its descriptor says pointer of depth 1: that
  // comes from the method returning a Reference.
  EXPECT_EQ(d.returnKind, kKindPointer);
  EXPECT_EQ(d.returnPointerDepth, 1);
  ASSERT_EQ(plugIn->getCommandsInterface().findCommand("delete_timer", d, true), 0u);
  EXPECT_STREQ(d.parameters[0].defaultExpression, "1");
  ASSERT_EQ(plugIn->getCommandsInterface().findCommand("strdate", d, true), 0u);
  EXPECT_EQ(d.parameters[0].kind, kKindBuffer);
  EXPECT_EQ(plugIn->getShortName(), "Timer");
  EXPECT_EQ(plugIn->getVersion(), 1u);
}

TEST_F(TimerPlugInTest, AnnouncesItsCommandNamesToTheMediator) {
  PlugInMediator mediator(nullptr, nullptr, nullptr);
  // The fixture's plug-in was initialised without a mediator, so a second one is needed to see the
  // announcement.
  TimerPlugIn other;
  PlugInInitRecord record;
  record.mediator = &mediator;
  ASSERT_TRUE(other.init(record));
  // One entry for each of the 14 rows in the command table.
  EXPECT_EQ(mediator.getCommandIndex().size(), 14u);
  ASSERT_EQ(mediator.getCommandIndex().count("delaymsec"), 1u);
  EXPECT_EQ(mediator.getCommandIndex().at("delaymsec").shortName, "Timer");
}

// ---------------------------------------------------------------------------------
// The timer table

TEST_F(TimerPlugInTest, NewTimersTakeTheLowestFreeSlot) {
  // init has already taken slot 0, so the first timer a script makes is 1.
  EXPECT_EQ(newTimer(), 1);
  EXPECT_EQ(newTimer(), 2);
  EXPECT_EQ(call(TimerPlugIn::kDeleteTimer, {1}), PLUGIN_NO_ERROR);
  EXPECT_EQ(newTimer(), 1);
  EXPECT_EQ(newTimer(), 3);
  // Slots 0 to 3: the second timer numbered 1 reused a slot, so four creations after timer 0 have
  // added three.
  EXPECT_EQ(plugIn->timerSlotCount(), 4u);
}

// Freed ids come back lowest first, whatever order they were freed in; a second
// delete of the same id frees it once; clear all starts the table afresh.
TEST_F(TimerPlugInTest, FreedIdsAreReusedLowestFirst) {
  for (int i = 1; i <= 1000; ++i) ASSERT_EQ(newTimer(), i);
  // 5 is deleted twice. If that freed it twice, a later new timer would get an id that is in use
  // instead of 1001.
  for (const std::uint64_t id : {700, 5, 300, 5}) EXPECT_EQ(call(TimerPlugIn::kDeleteTimer, {id}), PLUGIN_NO_ERROR);
  EXPECT_EQ(newTimer(), 5);
  EXPECT_EQ(newTimer(), 300);
  EXPECT_EQ(newTimer(), 700);
  EXPECT_EQ(newTimer(), 1001);
  // Ids 0 to 1001 are in use, which makes 1002 slots.
  EXPECT_EQ(plugIn->timerSlotCount(), 1002u);
  // Leaves a free slot behind for the clear-all. If that free id survived, the next new timer
  // would be 9 instead of 1.
  EXPECT_EQ(call(TimerPlugIn::kDeleteTimer, {9}), PLUGIN_NO_ERROR);
  plugIn->notify(PlugInBase::kEventClearAll);
  EXPECT_EQ(plugIn->timerSlotCount(), 1u);
  EXPECT_EQ(newTimer(), 1);
  EXPECT_EQ(newTimer(), 2);
}

TEST_F(TimerPlugInTest, DeleteTimerRefusesTimer0AndIgnoresIdsBeyondTheTable) {
  EXPECT_EQ(call(TimerPlugIn::kDeleteTimer, {0}), PLUGIN_ILLEGAL_PARAMETER);
  EXPECT_EQ(call(TimerPlugIn::kDeleteTimer, {kMinus1}), PLUGIN_ILLEGAL_PARAMETER);
  // An id beyond the table is accepted without growing it, which the slot count below confirms.
  EXPECT_EQ(call(TimerPlugIn::kDeleteTimer, {99}), PLUGIN_NO_ERROR);
  EXPECT_EQ(plugIn->timerSlotCount(), 1u);
  EXPECT_EQ(read(TimerPlugIn::kGetSec, 0), 0.0);  // timer 0 is still there
  EXPECT_EQ(stack.size(), 0u);
}

TEST_F(TimerPlugInTest, InvalidIdsFailWith14) {
  const std::int32_t deleted = newTimer();
  ASSERT_EQ(call(TimerPlugIn::kDeleteTimer, {static_cast<std::uint64_t>(deleted)}), PLUGIN_NO_ERROR);
  // The three ways to be invalid: a slot inside the table whose timer is gone, an index beyond the
  // table, and a negative number.
  const std::uint64_t ids[] = {static_cast<std::uint64_t>(deleted), 7, kMinus1};
  const std::uint32_t commands[] = {TimerPlugIn::kStartT, TimerPlugIn::kStopT, TimerPlugIn::kGetSec,
                                    TimerPlugIn::kGetMSec, TimerPlugIn::kGetUSec};
  for (const std::uint32_t command : commands) {
    for (const std::uint64_t id : ids) {
      EXPECT_EQ(call(command, {id}), PLUGIN_ILLEGAL_PARAMETER) << command << " " << id;
      EXPECT_EQ(stack.size(), 0u);  // no result on failure
    }
  }
}

TEST_F(TimerPlugInTest, ARunningTimerGrowsAndAStoppedOneHoldsItsSpan) {
  const std::int32_t t = newTimer();
  EXPECT_EQ(read(TimerPlugIn::kGetMSec, t), 0.0);  // made, never started: reads as stopped

  ASSERT_EQ(call(TimerPlugIn::kStartT, {static_cast<std::uint64_t>(t)}), PLUGIN_NO_ERROR);
  FakeCounter::now += 2500;
  // 2500 ticks are 2.5 milliseconds. Reading does not stop the timer, so the next read counts from
  // the same start: 2500 and 500 give 3000 microseconds.
  EXPECT_DOUBLE_EQ(read(TimerPlugIn::kGetMSec, t), 2.5);
  FakeCounter::now += 500;
  EXPECT_DOUBLE_EQ(read(TimerPlugIn::kGetUSec, t), 3000.0);

  ASSERT_EQ(call(TimerPlugIn::kStopT, {static_cast<std::uint64_t>(t)}), PLUGIN_NO_ERROR);
  // A whole second passes after the stop, yet the span stays at 3 milliseconds. Reading the
  // running time by mistake would give 1003.
  FakeCounter::now += 1'000'000;
  EXPECT_DOUBLE_EQ(read(TimerPlugIn::kGetMSec, t), 3.0);
  EXPECT_DOUBLE_EQ(read(TimerPlugIn::kGetMSec, t), 3.0);
  EXPECT_DOUBLE_EQ(read(TimerPlugIn::kGetSec, t), 0.003);

  // Started again: runs from the new start.
  ASSERT_EQ(call(TimerPlugIn::kStartT, {static_cast<std::uint64_t>(t)}), PLUGIN_NO_ERROR);
  FakeCounter::now += 4'000'000;
  EXPECT_DOUBLE_EQ(read(TimerPlugIn::kGetSec, t), 4.0);
}

TEST_F(TimerPlugInTest, ClearAllLeavesAFreshTimer0) {
  const std::int32_t a = newTimer();
  newTimer();
  // Timer 0 is left running with 100 ticks on it, so a clear-all that kept the old one would not
  // read 0 afterwards.
  ASSERT_EQ(call(TimerPlugIn::kStartT, {0}), PLUGIN_NO_ERROR);
  FakeCounter::now += 100;

  EXPECT_EQ(plugIn->notify(PlugInBase::kEventClearAll), PLUGIN_COMMAND_NOT_FOUND);
  EXPECT_EQ(plugIn->timerSlotCount(), 1u);
  // The table is back to one slot, so id 1 now lies beyond it.
  EXPECT_EQ(call(TimerPlugIn::kGetSec, {static_cast<std::uint64_t>(a)}), PLUGIN_ILLEGAL_PARAMETER);
  EXPECT_EQ(read(TimerPlugIn::kGetUSec, 0), 0.0);  // new and stopped
  EXPECT_EQ(newTimer(), 1);

  // Other events change nothing and get the same answer.
  for (const std::uint32_t event : {0u, 1u, 3u}) EXPECT_EQ(plugIn->notify(event), PLUGIN_COMMAND_NOT_FOUND);
  // Two slots are timer 0 and the one made just above; a further clear-all would have left one.
  EXPECT_EQ(plugIn->timerSlotCount(), 2u);
}

TEST_F(TimerPlugInTest, UnknownIdsAndMismatchedRecordsFail) {
  // 13 is the highest id in the table, so 14 is the first without a row.
  EXPECT_EQ(call(14), PLUGIN_COMMAND_NOT_EXECUTED);
  // A reference where startt expects one value cell.
  stack.pushPointer(nullptr);
  // A pointer and a 32-bit index form the reference, with the index on top as popText expects it.
  stack.push32(0);
  EXPECT_EQ(plugIn->execute(PlugInCallRecord{TimerPlugIn::kStartT, 1, 1, 2}), PLUGIN_STACK_CORRUPTED);
  // new_timer takes no arguments, so a record with other numbers behind the id than a plain call
  // has is refused.
  EXPECT_EQ(plugIn->execute(PlugInCallRecord{TimerPlugIn::kNewTimer, 0, 1, 1}), PLUGIN_STACK_CORRUPTED);
}

// ---------------------------------------------------------------------------------
// Delays

// Delays sleep their whole seconds in short slices (so an abort can end them) and
// spin for the rest.
TEST_F(TimerPlugInTest, DelaysSleepWholeSecondsAndSpinForTheRest) {
  // Adds up the recorded slices and checks on the way that none exceeds 50 milliseconds, the
  // longest an abort may have to wait.
  const auto slept = [] {
    std::uint64_t total = 0;
    for (const std::uint32_t slice : FakeCounter::sleeps) {
      EXPECT_LE(slice, 50u);
      total += slice;
    }
    return total;
  };
  // The part of a delay that is not slept waits on the counter, which would stand still without a
  // step.
  FakeCounter::step = 1000;  // every counter read moves 1 ms on
  EXPECT_EQ(call(TimerPlugIn::kDelaySec, {2}), PLUGIN_NO_ERROR);
  // Two seconds are 2000 milliseconds in 40 slices, with no rest to spin for.
  EXPECT_EQ(slept(), 2000u);

  FakeCounter::sleeps.clear();
  const std::uint64_t before = FakeCounter::now;
  EXPECT_EQ(call(TimerPlugIn::kDelayMSec, {1500}), PLUGIN_NO_ERROR);
  EXPECT_EQ(slept(), 1000u);
  // One second of the 1500 milliseconds is slept and does not move the fake counter, so this
  // difference comes from the spin for the other 500000 microseconds. It may be larger, as each
  // read adds a whole millisecond.
  EXPECT_GE(FakeCounter::now - before, 500'000u);

  FakeCounter::sleeps.clear();
  EXPECT_EQ(call(TimerPlugIn::kDelayUSec, {2'000'100}), PLUGIN_NO_ERROR);
  // 2000100 microseconds sleep two seconds; the remaining 100 microseconds are too short for a
  // slice and are spun.
  EXPECT_EQ(slept(), 2000u);

  FakeCounter::sleeps.clear();
  EXPECT_EQ(call(TimerPlugIn::kDelayMSec, {0}), PLUGIN_NO_ERROR);
  EXPECT_EQ(call(TimerPlugIn::kDelaySec, {0}), PLUGIN_NO_ERROR);
  EXPECT_TRUE(FakeCounter::sleeps.empty());
  EXPECT_EQ(stack.size(), 0u);
}

TEST_F(TimerPlugInTest, DelaySecBeyondThe32BitRangeFailsWithoutWaiting) {
  // 2147483648 is one more than the largest signed 32-bit value.
  EXPECT_EQ(call(TimerPlugIn::kDelaySec, {0x80000000u}), PLUGIN_ILLEGAL_PARAMETER);
  // As a signed number this is -4294967296. Its low 32 bits are zero, so a plain truncation would
  // have accepted it as a delay of 0.
  EXPECT_EQ(call(TimerPlugIn::kDelaySec, {0xFFFFFFFF00000000u}), PLUGIN_ILLEGAL_PARAMETER);
  EXPECT_TRUE(FakeCounter::sleeps.empty());
  // A negative count within the range is no wait.
  EXPECT_EQ(call(TimerPlugIn::kDelaySec, {0xFFFFFFFFFFFFFFFFu}), PLUGIN_NO_ERROR);
  EXPECT_TRUE(FakeCounter::sleeps.empty());
}

// ---------------------------------------------------------------------------------
// Calendar time

TEST_F(TimerPlugInTest, TimeIsTheLow32BitsWidenedWithTheirSign) {
  struct Case {
    std::int64_t clock;
    std::uint64_t pushed;
  };
  // The first value passes unchanged, the second loses the bits above 32, and the third has its
  // top bit set in the low half and so comes out as a negative number in 64 bits.
  const Case cases[] = {
      {1186139695, 1186139695},
      {0x123456789, 0x23456789},
      {0x80000000, 0xFFFFFFFF80000000u},
  };
  for (const Case& c : cases) {
    FakeWallClock::now = static_cast<std::time_t>(c.clock);
    ASSERT_EQ(call(TimerPlugIn::kTime), PLUGIN_NO_ERROR);
    EXPECT_EQ(stack.pop64(), c.pushed) << c.clock;
  }
}

TEST_F(TimerPlugInTest, CtimePadsTheDayWithAZero) {
  struct Case {
    std::time_t time;
    const char* text;
  };
  // The inputs are built from local dates because ctime shows local time; fixed numbers would
  // match the texts in one time zone alone. The cases cover a one-digit day, the last second of a
  // year and a leap day.
  const Case cases[] = {
      {localTimeOf(2007, 8, 3, 11, 14, 55), "Fri Aug 03 11:14:55 2007\n"},
      {localTimeOf(1999, 12, 31, 23, 59, 59), "Fri Dec 31 23:59:59 1999\n"},
      {localTimeOf(2024, 2, 29, 0, 0, 7), "Thu Feb 29 00:00:07 2024\n"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(call(TimerPlugIn::kCTime, {static_cast<std::uint64_t>(c.time)}), PLUGIN_NO_ERROR);
    EXPECT_EQ(popText(), c.text);
  }
  // Only the low 32 bits count.
  ASSERT_EQ(call(TimerPlugIn::kCTime, {(std::uint64_t{7} << 32) | static_cast<std::uint64_t>(cases[0].time)}),
            PLUGIN_NO_ERROR);
  // The 7 placed above bit 32 has no effect, so the text is that of the first case.
  EXPECT_EQ(popText(), cases[0].text);
  EXPECT_EQ(stack.size(), 0u);
}

TEST_F(TimerPlugInTest, CtimeReturnsACharPointerOverItsTextAndTerminator) {
  ASSERT_EQ(call(TimerPlugIn::kCTime, {static_cast<std::uint64_t>(localTimeOf(2007, 8, 3, 11, 14, 55))}),
            PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 0u);
  auto* entry = static_cast<VariableEntry*>(stack.popPointer());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->type, kTypeChar);
  EXPECT_EQ(entry->kind, kKindPointer);
  EXPECT_EQ(entry->pointerDepth, 1);
  // 25 characters, the line break included, and the terminator. Element 25 is thus the last, and
  // element 26 is refused.
  EXPECT_EQ(entry->variable->getCount(), 26u);
  char last = 'x';
  EXPECT_EQ(entry->variable->getChar(last, 25), VARIANT_NO_ERROR);
  EXPECT_EQ(last, '\0');
  EXPECT_EQ(entry->variable->getChar(last, 26), VARIANT_BOUNDARY);

  // The next ctime replaces the text behind the same entry.
  ASSERT_EQ(call(TimerPlugIn::kCTime, {static_cast<std::uint64_t>(localTimeOf(2001, 1, 9, 1, 2, 3))}),
            PLUGIN_NO_ERROR);
  // The index is dropped to reach the pointer below it. An equal pointer means that a script
  // holding an earlier ctime result now sees the new text, so it has to copy a text it wants to
  // keep.
  stack.pop32();
  EXPECT_EQ(stack.popPointer(), entry);
  std::string text;
  entry->variable->toString(text, 0);
  EXPECT_EQ(text, "Tue Jan 09 01:02:03 2001\n");
}

TEST_F(TimerPlugInTest, StrdateAndStrtimeWriteTheLocalDateAndTime) {
  VariableEntry* buffer = charBuffer(16);
  FakeWallClock::now = localTimeOf(2007, 8, 3, 9, 5, 7);
  ASSERT_EQ(callWithReference(TimerPlugIn::kStrDate, buffer), PLUGIN_NO_ERROR);
  std::string out;
  buffer->variable->toString(out, 0);
  EXPECT_EQ(out, "03-Aug-2007");
  // The reference carries index 4 and the time still lands at element 0. It is shorter than the
  // date stored before, so reading back exactly "09:05:07" also shows that its terminator was
  // written.
  ASSERT_EQ(callWithReference(TimerPlugIn::kStrTime, buffer, 4), PLUGIN_NO_ERROR);  // always at element 0
  buffer->variable->toString(out, 0);
  EXPECT_EQ(out, "09:05:07");

  // A two-digit day and an evening hour: 23 must not turn into a 12-hour time, and minute 0 is
  // padded to "00".
  FakeWallClock::now = localTimeOf(2010, 11, 21, 23, 0, 59);
  ASSERT_EQ(callWithReference(TimerPlugIn::kStrTime, buffer), PLUGIN_NO_ERROR);
  buffer->variable->toString(out, 0);
  EXPECT_EQ(out, "23:00:59");
  EXPECT_EQ(stack.size(), 0u);
}

TEST_F(TimerPlugInTest, StrtimeIntoATooSmallBufferFailsAndWritesNothing) {
  VariableEntry* small = charBuffer(8);  // "09:05:07" needs 9 with its terminator
  FakeWallClock::now = localTimeOf(2007, 8, 3, 9, 5, 7);
  EXPECT_EQ(callWithReference(TimerPlugIn::kStrTime, small), PLUGIN_RUNTIME_BOUNDARY);
  // The preset "x" shows that toString really ran: the empty result comes from the untouched
  // buffer and not from a string that was left alone.
  std::string out = "x";
  small->variable->toString(out, 0);
  EXPECT_EQ(out, "");
  // A reference without an entry is a bad argument, not a lack of room, and so gets another answer
  // than the small buffer.
  EXPECT_EQ(callWithReference(TimerPlugIn::kStrDate, nullptr), PLUGIN_ILLEGAL_PARAMETER);
}

}  // namespace
