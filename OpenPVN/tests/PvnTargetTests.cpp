// The MT table's element operations, and the tester target's search of open on a
// root populator and a performance counter of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "PvnTesterSupport.h"
#include "platform/PerformanceCounterSource.h"

namespace pvntest {
namespace {

// ---- the table -----------------------------------------------------------------------

class PvnMTTable : public PvnTest {};

// Fills a table of three, finishes two elements out of order and takes one again, to pin both the
// order of reuse and the numbering of completions.
TEST_F(PvnMTTable, ElementsAreTakenRoundRobinAfterTheOneTakenLast) {
  CMTTable table(3);
  std::uint32_t index = 0;
  for (std::uint32_t expected : {0u, 1u, 2u}) {
    ASSERT_NE(table.allocate(index), nullptr);
    EXPECT_EQ(index, expected);
  }
  // With all elements active, the call returns null and also overwrites the index, so no earlier
  // index can be mistaken for a new one.
  EXPECT_EQ(table.allocate(index), nullptr);
  EXPECT_EQ(index, kNoMTElement);
  EXPECT_EQ(table.activeCount(), 3u);
  EXPECT_TRUE(table.done(1));
  EXPECT_TRUE(table.error(0));
  // cc_order numbers the completions from 0, whether they ended by done() or error(): element 1
  // ended first, element 0 second.
  EXPECT_EQ(table.element(1)->cc_order, 0);
  EXPECT_EQ(table.element(0)->cc_order, 1);
  EXPECT_EQ(table.activeCount(), 1u);
  // After 2 comes 0, then 1: the most recently finished stays readable longest.
  table.allocate(index);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(table.element(0)->flag, MT_FLAG_NEW);
  // Taking the element again clears its old completion number 1 to 0xFFFF.
  EXPECT_EQ(table.element(0)->cc_order, 0xFFFF);
  EXPECT_TRUE(takePieces().empty());
}

TEST_F(PvnMTTable, FinishingAnElementNotOutstandingIsReportedAndChangesNothing) {
  CMTTable table(2);
  std::uint32_t index = 0;
  table.allocate(index);
  ASSERT_TRUE(table.done(index));
  EXPECT_FALSE(table.done(index));
  EXPECT_FALSE(table.error(1));
  EXPECT_FALSE(table.error(7));
  // Planted by hand, since the calls in this test leave only regular flags behind.
  table.element(1)->flag = 0x07;
  EXPECT_FALSE(table.done(1));
  // Element 0 is done and could be taken, but the search starts after it, at element 1, and ends
  // at the invalid flag instead of passing over it.
  EXPECT_EQ(table.allocate(index), nullptr);
  EXPECT_EQ(takePieces(), concat({logicReport("CMTTableImpl::done(): flag=0x4 (done)"),
                                  logicReport("CMTTableImpl::error(): flag=0 (available)"),
                                  logicReport("CMTTableImpl::error(): received out of range index"),
                                  logicReport("MT Table Entry 1 has invalid flag = 0x7"),
                                  logicReport("MT Table Entry 1 has invalid flag = 0x7")}));

  // An active element the count does not know of still ends, with its order.
  table.element(1)->flag = MT_FLAG_ACTIVE;
  // The count is already 0, as element 0 was the only one allocated and it has finished. Ending
  // element 1 must leave it at 0 instead of wrapping below. The order is 1 because the refused
  // calls above used up no number.
  ASSERT_TRUE(table.error(1));
  EXPECT_EQ(table.element(1)->flag, MT_FLAG_ERROR);
  EXPECT_EQ(table.element(1)->cc_order, 1);
  EXPECT_EQ(table.activeCount(), 0u);
  EXPECT_EQ(takePieces(), concat({logicReport("CMTTableImpl::error(): m_ActiveCount==0"),
                                  {"\n", "+++ flag = 0x2 (active)"}}));

  // A table built without a size has no elements, so both calls are refused with a report.
  CMTTable none;
  EXPECT_EQ(none.allocate(index), nullptr);
  EXPECT_FALSE(none.done(0));
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(takePieces(), concat({logicReport("CMTTable::allocate(): Improperly initialized object"),
                                  logicReport("CMTTable::done(): Improperly initialized object")}));
}

// ---- the search of open ---------------------------------------------------------------

class FakeRoot : public QyrDIF::CBridgePopulator {
 public:
  std::vector<std::int32_t> modes;
  std::vector<QyrDIF::ApiFilter> filters;
  QyrDIF::CBridge::Targets devices;
  // What populate() returns; a value other than 0 stands for a failed enumeration.
  std::uint32_t answer = 0;

  // Records the arguments and leaves `devices` alone, so the length of `modes` is the number of
  // attempts that open made.
  std::uint32_t populate(std::int32_t mode, bool, const QyrDIF::ApiFilter& filter) override {
    modes.push_back(mode);
    filters.push_back(filter);
    return answer;
  }
  std::uint32_t getSubtreeTargetsOfType(Targets& out, std::int32_t type) override {
    out.clear();
    for (const auto& device : devices)
      if (device->getTargetType() == type) out.push_back(device);
    return 0;
  }
};

// Replaces only the source of the root, so the search under test is the library's own. It starts
// without a tester.
class SearchTarget : public PVNIntern::CQyrDIFTarget {
 public:
  explicit SearchTarget(std::shared_ptr<FakeRoot> root) : CQyrDIFTarget(nullptr), root_(std::move(root)) {}

 protected:
  std::shared_ptr<QyrDIF::CBridgePopulator> rootBridge() override { return root_; }

 private:
  std::shared_ptr<FakeRoot> root_;
};

// A counter of microseconds that moves only by the sleeps, each by `g_perSleep`.
std::atomic<std::uint64_t> g_ticks{0};
std::atomic<std::uint64_t> g_perSleep{0};
bool readCounter(std::uint64_t& ticks) noexcept {
  ticks = g_ticks.load();
  return true;
}
bool counterFrequency(std::uint64_t& frequency) noexcept {
  // A million ticks a second makes one tick a microsecond.
  frequency = 1'000'000;
  return true;
}
// The requested time is ignored: a test sets how far each sleep moves the clock, and no real time
// passes.
void sleepMilliseconds(std::uint32_t) noexcept { g_ticks += g_perSleep.load(); }
constexpr platform::PerformanceCounterSource kCounter{&readCounter, &counterFrequency, &sleepMilliseconds};

class PvnOpen : public PvnTest {
 protected:
  // `root` is declared before `target`, so it exists when the target takes its copy of the
  // pointer.
  PvnOpen() : root(std::make_shared<FakeRoot>()), target(root) {
    g_ticks = 1'000'000;
    g_perSleep = 1'000'000;  // a sleep is a second
    platform::setPerformanceCounterSource(&kCounter);
  }
  // The counter source is process-wide; left in place, it would give later tests a clock that only
  // sleeps can move.
  ~PvnOpen() override { platform::setPerformanceCounterSource(nullptr); }

  std::shared_ptr<FakeTester> addDrive(const std::string& serial) {
    // The drive is built on a reference to its descriptor. Holding each one by pointer keeps its
    // address fixed when the vector grows.
    descriptors_.push_back(std::make_unique<QyrDIF::CDevDescModifier>());
    auto drive = std::make_shared<FakeTester>(*descriptors_.back(), serial);
    root->devices.push_back(drive);
    return drive;
  }

  std::shared_ptr<FakeRoot> root;
  SearchTarget target;

 private:
  std::vector<std::unique_ptr<QyrDIF::CDevDescModifier>> descriptors_;
};

TEST_F(PvnOpen, ListPrintsEveryCandidateOnEveryAttemptForSixtySeconds) {
  addDrive("ZOV00001");
  addDrive("ZOV00002");
  testing::internal::CaptureStdout();
  // Listing opens nothing, so the search runs its full time and ends with 2, the same answer as
  // when no serial matches.
  EXPECT_EQ(target.open(0, "list"), 2u);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_EQ(root->modes.size(), 60u);
  EXPECT_EQ(root->modes[0], 2);  // the first attempt keeps the tree
  for (std::size_t i = 1; i < root->modes.size(); ++i) EXPECT_EQ(root->modes[i], 1);
  for (const QyrDIF::ApiFilter& filter : root->filters)
    EXPECT_EQ(filter, QyrDIF::ApiFilter(std::vector<std::int32_t>{QyrDIF::BRIDGE_API_SCSI_VOKHAL_ZOV}));
  std::string once = "Serial Number=\"ZOV00001\"\nSerial Number=\"ZOV00002\"\n";
  std::string all;
  for (int i = 0; i < 60; ++i) all += once;
  EXPECT_EQ(printed, all);
  // The clock began at 1,000,000 and gained 60 sleeps of 1,000,000 each, so a sleep follows the
  // last attempt too.
  EXPECT_EQ(g_ticks.load(), 61'000'000u);
  EXPECT_EQ(target.tester(), nullptr);
}

TEST_F(PvnOpen, TheSearchMakesTenAttemptsWhenTheTimeRanOutSooner) {
  // The first sleep alone passes the sixty seconds, which leaves the minimum number of attempts to
  // decide the end.
  g_perSleep = 100'000'000;  // a hundred seconds a sleep
  addDrive("OTHER");
  EXPECT_EQ(target.open(1, "ZOV"), 2u);
  EXPECT_EQ(root->modes.size(), 10u);
  // With a first argument of 1, even the first attempt uses mode 1; the list test passes 0 and
  // sees mode 2 there.
  EXPECT_EQ(root->modes[0], 1);
  root->modes.clear();
  // A failing enumeration is retried as often as a search without a match, but ends with 1 instead
  // of 2.
  root->answer = 5;
  EXPECT_EQ(target.open(1, "ZOV"), 1u);
  EXPECT_EQ(root->modes.size(), 10u);
}

TEST_F(PvnOpen, TheFirstPresentTesterWhoseSerialBeginsWithTheTextIsTaken) {
  const auto absent = addDrive("ZOV00001");
  // Its serial matches and it comes first, so only the presence check can make the search pass
  // over it.
  absent->present = false;
  const auto first = addDrive("ZOV00002");
  addDrive("ZOV00003");
  EXPECT_EQ(target.open(1, "ZOV"), 0u);
  EXPECT_EQ(target.tester(), first);
  // A match ends the search at once, without a second enumeration.
  EXPECT_EQ(root->modes.size(), 1u);
  EXPECT_EQ(target.open(0, ""), 0u);  // an empty text matches every drive
  EXPECT_EQ(target.tester(), first);
  EXPECT_EQ(target.open(0, "ZOV00003"), 0u);
  EXPECT_NE(target.tester(), first);
  target.close();
  EXPECT_EQ(target.tester(), nullptr);

  // Having no root at all gives the same answer, 1, as an enumeration that fails.
  SearchTarget rootless(nullptr);
  EXPECT_EQ(rootless.open(0, "ZOV"), 1u);
}

}  // namespace
}  // namespace pvntest
