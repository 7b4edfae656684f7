/*
 * Checks the per-test record, the registry that finds it by thread, the API trace, the delay and
 * elapsed-time calls and the MT table's resizing. Calls such as ioto() or get_g_info() take no
 * record argument, so what they set or read is compared with the fixture's info. takePieces()
 * drains the captured output, so a check sees what was written since the previous drain, and the
 * order of calls and drains matters. The timing tests swap in a counter that moves when told to,
 * and the registry tests skip the fixture and register records of their own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "OpenPVN/tests/PvnTestSupport.h"
#include "engine/Timer.h"
#include "platform/PerformanceCounterSource.h"
#include "tests/support/StandaloneMessageManager.h"

namespace {

using pvntest::concat;
using pvntest::logicReport;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class PvnInfo : public pvntest::PvnTest {};

TEST_F(PvnInfo, CreationSetsTheDefaults) {
  // This record is built directly, without the fixture's setup, so the logger, format buffer and
  // read buffer are still null while the timer already exists.
  const PVNTestInfo fresh;
  EXPECT_EQ(fresh.explicit_log, 1);
  EXPECT_EQ(fresh.er_limit, 20);
  EXPECT_EQ(fresh.blksz, 512u);
  EXPECT_EQ(fresh.ioto, 10u);
  EXPECT_EQ(fresh.stat_mask, 0xFFu);
  EXPECT_EQ(fresh.lip_type, 2);
  EXPECT_EQ(fresh.seg_count, 1u);
  EXPECT_EQ(fresh.max_mis, 1);
  EXPECT_EQ(fresh.mt_table.size(), 128u);
  EXPECT_EQ(fresh.mt_table.activeCount(), 0u);
  EXPECT_EQ(fresh.cmdtab, OpenPVN::kCmdTab.data());
  EXPECT_TRUE(fresh.test_timer != nullptr);
  EXPECT_TRUE(fresh.logger == nullptr);
  EXPECT_TRUE(fresh.fmt_buf == nullptr);
  EXPECT_EQ(fresh.rbuf, nullptr);
  EXPECT_EQ(fresh.mt_copy.tag, 0);
  EXPECT_EQ(fresh.mt_copy.cmd, (std::array<std::uint8_t, 32>{}));
}

// Fields are first moved off their defaults, so a value that reset() keeps can be told from one it
// restores: lip_type stays 5 rather than returning to 2, while er_limit goes from 0 back to 20.
TEST_F(PvnInfo, ResetKeepsBuffersLoggerLoopTypeAndPatterns) {
  info->lip_type = 5;
  info->rnd_pattern = {512, 16, 7, std::vector<std::uint8_t>(512 * 16, 0xAB)};
  info->er_limit = 0;
  info->g_stats[OpenPVN::G_FC] = 9;
  info->f_stats[OpenPVN::F_EA] = 3;
  info->test_no = info->group_no = info->par_no = 4;
  info->explicit_log = 0;
  info->seg_count = 8;
  info->segment_use[3] = 1;
  info->mt_stacked = {1, 2};
  info->mt_copy.tag = 7;
  // Shrinking the table to 5 makes the later size of 128 proof that reset() rebuilt it.
  info->mt_table.resize(5);
  info->blksz = 4096;
  info->rd_xfermode = 3;
  // The raw address is kept so the check after reset() can tell the same logger object from a new
  // one of the same kind.
  PVNIntern::CStringLogger* logger = info->logger.get();

  info->reset();
  EXPECT_EQ(info->lip_type, 5);
  EXPECT_EQ(info->bufsz, kBufferSize);
  EXPECT_EQ(info->sen_bufsz, kSenseSize);
  EXPECT_EQ(info->rbuf, rbuf.data());
  EXPECT_EQ(info->logger.get(), logger);
  EXPECT_TRUE(info->fmt_buf != nullptr);
  EXPECT_EQ(info->rnd_pattern.seed, 7u);
  EXPECT_EQ(info->rnd_pattern.data.size(), 512u * 16);

  EXPECT_EQ(info->er_limit, 20);
  EXPECT_EQ(info->g_stats, OpenPVN::GStats{});
  EXPECT_EQ(info->f_stats, OpenPVN::FStats{});
  EXPECT_EQ(info->test_no + info->group_no + info->par_no, 0);
  EXPECT_EQ(info->explicit_log, 1);
  EXPECT_EQ(info->seg_count, 1u);
  EXPECT_EQ(info->segment_use, OpenPVN::SegmentUse{});
  EXPECT_THAT(info->mt_stacked, IsEmpty());
  EXPECT_EQ(info->mt_copy.tag, 0);
  EXPECT_EQ(info->blksz, 512u);
  EXPECT_EQ(info->rd_xfermode, 0u);
  EXPECT_EQ(get_g_info("mt_size"), 128u);
}

TEST_F(PvnInfo, ReleaseFreesWhatTheRecordOwns) {
  info->inc_pattern = {16, 16, 0, std::vector<std::uint8_t>(256)};
  info->mt_stacked = {4};
  info->release();
  EXPECT_TRUE(info->logger == nullptr);
  EXPECT_TRUE(info->fmt_buf == nullptr);
  EXPECT_TRUE(info->test_timer == nullptr);
  EXPECT_TRUE(info->inc_pattern.data.empty());
  EXPECT_THAT(info->mt_stacked, IsEmpty());
  EXPECT_EQ(info->mt_table.size(), 0u);
  // A reset after a release starts a timer and a table again.
  info->reset();
  EXPECT_TRUE(info->test_timer != nullptr);
  EXPECT_EQ(info->mt_table.size(), 128u);
}

TEST_F(PvnInfo, SettingsAndTheirNamesInGetGInfo) {
  EXPECT_EQ(blk_size(4096), 4096u);
  ioto(30);
  exp_status(2);
  stat_mask(0x3E);
  set_max_mis(5);
  // The level is signed but get_g_info() answers in 32 unsigned bits, so -3 is expected as 2^32 -
  // 3 = 0xFFFFFFFD. As -3 is not 2, the trace also stays off and the calls below leave no pieces.
  debug(-3);
  info->rd_ptr = 0x10;
  info->wrt_ptr = 0x20;
  info->fill_buf = 2;
  info->LastCDBLen = 10;
  struct Case {
    const char* key;
    std::uint32_t value;
  };
  for (const Case& c : {Case{"blksz", 4096}, Case{"bufsz", kBufferSize}, Case{"debug", 0xFFFFFFFD},
                        Case{"exp_stat", 2}, Case{"fill_buf", 2}, Case{"ioto", 30}, Case{"rd_ptr", 0x10},
                        Case{"stat_mask", 0x3E}, Case{"wrt_ptr", 0x20}, Case{"LastCDBLen", 10},
                        Case{"sen_bufsz", kSenseSize}, Case{"mt_size", 128}})
    EXPECT_EQ(get_g_info(c.key), c.value) << c.key;
  EXPECT_EQ(info->max_mis, 5);
  EXPECT_THAT(takePieces(), IsEmpty());

  // Keys must match exactly, so upper case or a trailing space makes them unknown. A failed lookup
  // answers 0xFFFFFFFF and also writes a program logic report that counts as an error, hence the
  // count of 3 below.
  EXPECT_EQ(get_g_info("IOTO"), 0xFFFFFFFFu);
  EXPECT_EQ(get_g_info(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(get_g_info("mt_size "), 0xFFFFFFFFu);
  EXPECT_THAT(takePieces(), ElementsAreArray(concat({logicReport("Invalid string \"IOTO\" passed to get_g_info()"),
                                                      logicReport("NULL string pointer passed to get_g_info()"),
                                                      logicReport("Invalid string \"mt_size \" passed to get_g_info()")})));
  EXPECT_EQ(get_error_count(), 3u);
}

TEST_F(PvnInfo, TheSessionLoggerHandsEachPieceToTheSessionWindow) {
  // Stands in for the session window and records the text and the wait flag, which the logger is
  // expected to pass as true.
  struct Recorder : StandaloneMessageManager {
    int sessionMessage(const char* text, bool wait) override {
      messages.emplace_back(text, wait);
      return MESSAGE_WRITTEN;
    }
    std::vector<std::pair<std::string, bool>> messages;
  } recorder;
  info->logger = std::make_unique<PVNIntern::CZKVLogger>(&recorder);
  logp_notime("%s", "one");
  // Neither a null text nor a logger without a manager may reach the window or crash, so the
  // recorder ends with just the two pieces of logp_notime().
  info->logger->write(nullptr);
  PVNIntern::CZKVLogger(nullptr).write("dropped");
  EXPECT_THAT(recorder.messages, ElementsAre(std::pair<std::string, bool>("\n", true),
                                             std::pair<std::string, bool>("one", true)));
}

// ---------------------------------------------------------------------------------
// The API trace

// The trace line at the start of a call's pieces.
std::string traceOf(const std::vector<std::string>& pieces) {
  std::string line;
  // Piece 0 is the newline before the trace, so joining starts at 1. It stops at the closing
  // parenthesis because the call may go on to write pieces of its own, such as an error report.
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    line += pieces[i];
    if (pieces[i] == ")" || pieces[i] == "()") break;
  }
  return line;
}

TEST_F(PvnInfo, TraceWritesEachCallWithItsArgumentsByKind) {
  // A limit of 0 keeps reports from ending the test, which matters because some calls below, such
  // as eea(nullptr), are misuses that get reported.
  set_er_limits(0);
  EXPECT_FALSE(debug(2));  // not traced: the trace was off when it was called
  EXPECT_THAT(takePieces(), IsEmpty());
  get_byte("R", 16);
  EXPECT_THAT(takePieces(), ElementsAre("\n", "get_byte", "(r_w_s=\"R\"", ", addr=0x10", ")"));

  // A negative signed argument is traced in decimal, while the counts, bytes and addresses below
  // appear in lower-case hex without leading zeros.
  buffer_seg(-1);
  EXPECT_EQ(traceOf(takePieces()), "buffer_seg(segs=-1)");
  set_max_mis(0xBEEF);
  EXPECT_EQ(traceOf(takePieces()), "set_max_mis(max_count=0xbeef)");
  fill8b(1, 2, 3, 4, 5, 6, 7, 0xF0);
  EXPECT_EQ(traceOf(takePieces()), "fill8b(b0=0x1, b1=0x2, b2=0x3, b3=0x4, b4=0x5, b5=0x6, b6=0x7, b7=0xf0)");
  get_error_count();
  EXPECT_EQ(traceOf(takePieces()), "get_error_count()");
  eea(nullptr);
  EXPECT_EQ(traceOf(takePieces()), "eea(action=<NULL PTR>)");
  dmaset("a", 0xFFFFFFFF);
  EXPECT_EQ(traceOf(takePieces()), "dmaset(r_w_a=\"a\", address=0xffffffff)");
  std::uint8_t block[4];
  get_obb_block(0, 4, block);
  char pointer[32];
  // The text that %p gives depends on the platform, so the expected pointer is formatted the same
  // way instead of being spelled out.
  std::snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(block));
  EXPECT_EQ(traceOf(takePieces()), "get_obb_block(obb_addr=0x0, count=0x4, buf_addr=" + std::string(pointer) + ")");
}

TEST_F(PvnInfo, DebugOtherThanTwoEndsTheTraceAndIsItselfTraced) {
  debug(2);
  // Whether a call is traced is settled by the state on entry, so the call that ends the trace
  // still appears in it, and its result tells that the trace was on before.
  EXPECT_TRUE(debug(1));
  EXPECT_THAT(takePieces(), ElementsAre("\n", "debug", "(level=1", ")"));
  EXPECT_FALSE(OpenPVN::api_trace_enabled());
  get_byte("R", 16);
  EXPECT_THAT(takePieces(), IsEmpty());
  EXPECT_EQ(info->debug, 1);
}

TEST_F(PvnInfo, ReportsAndDumpsWriteNoTraceAndTheDumpRestoresIt) {
  debug(2);
  fail("%s", "x");
  logp("%s", "y");
  rptbuf("R", 0, 1);
  EXPECT_TRUE(OpenPVN::api_trace_enabled());
  // A trace would contain the function's name, so searching for the names is enough and the text
  // of the report and the dump need not be matched.
  for (const std::string& piece : takePieces()) {
    EXPECT_EQ(piece.find("rptbuf"), std::string::npos) << piece;
    EXPECT_EQ(piece.find("logp"), std::string::npos) << piece;
  }
  // Also when the dump cannot be written.
  register_t_info(key(), nullptr);
  // With the entry removed the dump cannot find a record and throws. The trace must come back on
  // that path too, or one failed dump would silence the trace for the calls after it.
  EXPECT_THROW(OpenPVN::do_rptbuf(rbuf.data(), "T", 0, 1), std::runtime_error);
  EXPECT_TRUE(OpenPVN::api_trace_enabled());
  register_t_info(key(), info.get());
}

// ---------------------------------------------------------------------------------
// Sleeps and the test timer, on a hand-driven counter

struct HandClock {
  static inline std::uint64_t ticks = 0;  // microseconds
  // The state is static because the source is a table of plain function pointers with no object to
  // carry it. It therefore outlives a test, and the PvnTime constructor has to reset it.
  static inline std::vector<std::uint32_t> sleeps;
  static inline std::size_t stopAfter = 0;  // 0: never

  static bool read(std::uint64_t& t) noexcept {
    t = ticks;
    return true;
  }
  static bool frequency(std::uint64_t& f) noexcept {
    // One million ticks per second makes a tick one microsecond, which is why sleep() adds 1000
    // ticks per millisecond.
    f = 1000000;
    return true;
  }
  static void sleep(std::uint32_t ms) noexcept {
    sleeps.push_back(ms);
    // Sleeping just moves the counter, so long delays cost no real time. Widening before the
    // multiplication avoids a 32-bit overflow for values above 4294967 ms.
    ticks += std::uint64_t{ms} * 1000;
    // The list already holds the current sleep, so its size is at least 1 and a stopAfter of 0 can
    // never match. The stop is raised inside the sleep, as if an abort came during that slice.
    if (sleeps.size() == stopAfter) RefCountPtr<Threadleton>()->setStopped(true);
  }
  static constexpr platform::PerformanceCounterSource kSource{&read, &frequency, &sleep};
};

class PvnTime : public pvntest::PvnTest {
 protected:
  PvnTime() {
    HandClock::ticks = 1000;
    HandClock::sleeps.clear();
    HandClock::stopAfter = 0;
    platform::setPerformanceCounterSource(&HandClock::kSource);
  }
  ~PvnTime() override {
    // The stop flag belongs to the thread's object, not to the test, so leaving it set would cut
    // short the delays of later tests on this thread.
    RefCountPtr<Threadleton>()->setStopped(false);
    platform::setPerformanceCounterSource(nullptr);
  }
};

TEST_F(PvnTime, DelaysSleepInSlicesOfAtMost100Ms) {
  struct Case {
    void (*delay)(std::int16_t);
    std::int16_t value;
    std::vector<std::uint32_t> slices;
  };
  // 250 ms becomes 100 + 100 + 50, and one second becomes ten slices of 100. Zero and negative
  // values must not sleep at all, not even for a slice of length 0.
  const Case cases[] = {
      {delayms, 250, {100, 100, 50}},
      {delayms, 100, {100}},
      {delayms, 0, {}},
      {delayms, -5, {}},
      {delays, 1, std::vector<std::uint32_t>(10, 100)},
      {delays, -1, {}},
  };
  for (const Case& c : cases) {
    HandClock::sleeps.clear();
    c.delay(c.value);
    EXPECT_EQ(HandClock::sleeps, c.slices) << c.value;
  }
}

TEST_F(PvnTime, AnAbortEndsADelayAfterItsCurrentSlice) {
  // Sixty seconds would take 600 slices. The stop comes during the third, which still completes,
  // and the delay ends before a fourth.
  HandClock::stopAfter = 3;
  delays(60);
  EXPECT_EQ(HandClock::sleeps, (std::vector<std::uint32_t>{100, 100, 100}));
  HandClock::sleeps.clear();
  delayms(500);  // still stopped: no sleep at all
  EXPECT_THAT(HandClock::sleeps, IsEmpty());
}

TEST_F(PvnTime, ElapsedTimeInTenthsOfAMillisecondSinceTheTimerStarted) {
  info->test_timer = OpenPVN::started_timer();  // on the hand-driven counter
  // 123456 microseconds are 1234.56 tenths of a millisecond, and the fraction is dropped, not
  // rounded.
  HandClock::ticks += 123456;
  EXPECT_EQ(get_elapsed_tenth_ms(), 1234u);
  info->reset();  // restarts it
  EXPECT_EQ(get_elapsed_tenth_ms(), 0u);
  delayms(30);
  EXPECT_EQ(get_elapsed_tenth_ms(), 300u);
}

// ---------------------------------------------------------------------------------
// The MT table's shape

TEST_F(PvnInfo, MTTableResizeGivesNewElementsTheirIndexAndTheAvailableState) {
  // A table that was never resized has no elements, so asking for one gives null and a report that
  // the object was not initialized.
  CMTTable table;
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.element(0), nullptr);
  EXPECT_THAT(takePieces(), ElementsAreArray(logicReport("CMTTable::element(): Improperly initialized object")));

  ASSERT_TRUE(table.resize(3));
  const MTElement* last = table.element(2);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->index, 2u);
  EXPECT_EQ(last->flag, MT_FLAG_AVAILABLE);
  // Tag, command bytes and transfer count start with all bits set, unlike the record's mt_copy,
  // which starts at zero, while cdb_len starts at 0.
  EXPECT_EQ(last->tag, 0xFF);
  EXPECT_EQ(last->cmd[31], 0xFF);
  EXPECT_EQ(last->data_xferd_cnt, 0xFFFFFFFFu);
  EXPECT_EQ(last->cc_order, 0xFFFF);
  EXPECT_EQ(last->cdb_len, 0);
  EXPECT_EQ(table.element(3), nullptr);

  table.element(1)->tag = 0x42;
  // Growing must keep what the old elements hold. Elements are fetched anew from here on, so
  // nothing relies on the pointer in last surviving a resize.
  ASSERT_TRUE(table.resize(5));
  EXPECT_EQ(table.element(1)->tag, 0x42);  // kept
  EXPECT_EQ(table.element(4)->index, 4u);
  ASSERT_TRUE(table.resize(2));
  EXPECT_EQ(table.size(), 2u);
  table.clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.activeCount(), 0u);
}

// ---------------------------------------------------------------------------------
// The registry, across threads

// An entry of this thread's, for the test's duration.
struct Registration {
  explicit Registration(PVNTestInfo& info) { register_t_info(RefCountPtr<Threadleton>().get(), &info); }
  // The key is looked up again here, so the object has to be destroyed on the thread that created
  // it, or another thread's entry would be removed.
  ~Registration() { register_t_info(RefCountPtr<Threadleton>().get(), nullptr); }
};

// Returns the exception's text, or "found" if the lookup succeeds, so a test can compare one
// string for both outcomes.
std::string noneActiveText(void (*lookup)()) {
  try {
    lookup();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "found";
}
// These wrappers drop the results of the lookups, giving both the one signature that
// noneActiveText() accepts.
void lookUpInfo() { t_info(); }
void lookUpTarget() { get_target(); }

TEST(PvnRegistry, AThreadWithoutAnEntryFindsNoneWhileAnotherHoldsOne) {
  PVNTestInfo other;
  // The first promise makes sure the other thread's entry exists before this thread looks, and the
  // second keeps it there until both lookups are done. Without them the test could pass merely
  // because nothing was registered yet.
  std::promise<void> registered;
  std::promise<void> checked;
  std::thread holder([&] {
    Registration registration(other);
    EXPECT_EQ(&t_info(), &other);
    registered.set_value();
    checked.get_future().wait();
  });
  registered.get_future().wait();
  EXPECT_EQ(noneActiveText(lookUpInfo), "t_info - none active");
  EXPECT_EQ(noneActiveText(lookUpTarget), "get_target - none active");
  checked.set_value();
  holder.join();
}

TEST(PvnRegistry, ThreadsFindTheirOwnEntriesAndTheLastRemovalLeavesNone) {
  constexpr int kThreads = 4;
  // The vector gets its full size before any thread starts and is not resized later, so the
  // addresses the threads register stay valid.
  std::vector<PVNTestInfo> infos(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&infos, i] {
      // Repeated adding and removing makes the threads change the registry while others search it.
      // The last round stores 49, which the final loop expects in each record.
      for (int round = 0; round < 50; ++round) {
        Registration registration(infos[i]);
        t_info().test_no = round;  // only this thread touches its record
        EXPECT_EQ(&t_info(), &infos[i]);
      }
      EXPECT_EQ(noneActiveText(lookUpInfo), "t_info - none active");
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(noneActiveText(lookUpInfo), "t_info - none active");
  for (const PVNTestInfo& info : infos) EXPECT_EQ(info.test_no, 49);
}

TEST(PvnRegistry, RegisteringAgainReplacesAndTargetsHaveTheirOwnMap) {
  Threadleton* key = RefCountPtr<Threadleton>().get();
  PVNTestInfo first;
  PVNTestInfo second;
  register_t_info(key, &first);
  // A second registration under the same key takes the place of the first, so one removal is
  // enough to leave the thread without an entry.
  register_t_info(key, &second);
  EXPECT_EQ(&t_info(), &second);
  EXPECT_EQ(noneActiveText(lookUpTarget), "get_target - none active");

  // No target is constructed here. The bytes provide an aligned, distinct address, and the test
  // compares nothing but addresses.
  alignas(std::max_align_t) unsigned char storage[64];
  auto* target = reinterpret_cast<PVNIntern::CTarget*>(storage);
  register_target(key, target);
  EXPECT_EQ(&get_target(), target);
  register_t_info(key, nullptr);
  EXPECT_EQ(noneActiveText(lookUpInfo), "t_info - none active");
  EXPECT_EQ(&get_target(), target);
  register_target(key, nullptr);
  register_target(key, nullptr);  // removing what is gone changes nothing
  EXPECT_EQ(noneActiveText(lookUpTarget), "get_target - none active");
}

}  // namespace
