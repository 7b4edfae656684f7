// The RWInt plug-in in sessions of their own (each on its own thread, with its own
// device tree) over the lab: the sharing of one device between sessions that open
// the same drive through the same interface, what a session's end or a rescan of
// the creator's tree does to a shared device, the device classes, and a firmware
// image reaching the drive. What scripts show is in tests/scripts/rwint.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "PlugIns/RWInt/CRWIntPlugIn.h"
#include "PlugIns/builtins/BuiltinPlugIns.h"
#include "PlugIns/disk/DiskInterface.h"
#include "PlugIns/disk/tests/DiskTestSupport.h"
#include "PlugIns/framework/PlugInLoader.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "PlugIns/framework/tests/ProbePlugIn.h"
#include "RWInt/CTesk2.h"
#include "RWInt/CTesk3.h"
#include "RWInt/CYub2.h"
#include "engine/VarBuffer.h"
#include "engine/VirtualMachineStack.h"
#include "platform/VendorSettings.h"
#include "tests/support/PlugInCall.h"

namespace {

using plugincall::nothing;
using plugincall::ref;
using plugincall::val;

// The tests lean on this layout: under "spti" the HBA's two drives are indexes 0 and 1, so index 2
// is the first one past the list. Adding a drive there would break the test of an index beyond the
// list.
const char* const kLab = R"({"zkv_lab": 1, "adapters": [
  {"kind": "scsi", "name": "HBA", "drives": [
    {"type": "scsi", "target": 0, "serial": "TSK20001", "blocks": 4096, "vpd_c3": {"behavior_code": 16}, "diagnostic": {}},
    {"type": "scsi", "target": 1, "serial": "TSK20002", "blocks": 4096, "vpd_c3": {"behavior_code": 16}, "diagnostic": {}}]},
  {"kind": "ata", "name": "AHCI", "channels": [{"drives": [{"type": "ata", "blocks": 4096, "diagnostic": {}}]}]},
  {"kind": "native", "bus": "scsi", "name": "Native SAS", "channels": [{"drives": [
    {"type": "scsi", "serial": "TSK20003", "blocks": 4096, "vpd_c3": {"behavior_code": 16}, "diagnostic": {}}]}]}]})";

// Function numbers handed to plugincall::call; they have to match the plug-in's own numbering,
// since nothing here looks a function up by name.
constexpr std::uint32_t kInit = 47;
constexpr std::uint32_t kTestUnitReady = 83;
constexpr std::uint32_t kDownload = 110;

// One session's plug-ins on a thread of their own; tasks run there one at a time.
class Session {
 public:
  // The references point at locals of loop(), so a Context is good only inside a task on the
  // session's thread.
  struct Context {
    PlugInLoader& loader;
    CRWIntPlugIn& rw;
    VirtualMachineStack& stack;
    probe::CaptureMessages& sink;

    // TestUnitReady on device `dev`: the plug-in's answer and the pushed status.
    std::pair<ePlugInError, std::uint32_t> testUnitReady(std::uint32_t dev) {
      // The device index is the last of the six arguments. The call has to finish before the stack
      // is read, because the status is what it pushes.
      const ePlugInError answer = plugincall::call(
          rw, stack, kTestUnitReady, {nothing(), val(0), nothing(), val(0), val(0), val(dev)});
      // Popping keeps the stack level between calls. An empty stack gives 0xFFFFFFFF, which
      // differs from the 0 the tests expect of a good command.
      const std::uint32_t status = stack.size() != 0 ? static_cast<std::uint32_t>(stack.pop64()) : 0xFFFFFFFFu;
      return {answer, status};
    }
    ePlugInError init(std::uint32_t family, std::uint32_t dev) {
      return plugincall::call(rw, stack, kInit, {val(family), val(dev)});
    }
    DiskInterface::Targets& targets() {
      // The session's selected interface plug-in must offer DiskInterface::Targets, because the
      // cast's result is dereferenced unchecked.
      PlugInMediator* m = loader.getMediator();
      return *dynamic_cast<DiskInterface::Targets*>(m->validatePlugIn(m->getCurrentPlugIn())->queryInterface(1, 3));
    }
  };

  // The empty task makes the constructor wait until loop() has built its plug-ins. If it is posted
  // before the thread reaches its wait, nothing is lost: the predicate there finds task_ already
  // set.
  explicit Session(std::string interfaceName) : thread_([this, name = std::move(interfaceName)] { loop(name); }) {
    run([](Context&) {});
  }
  // Joining means that the loader and its plug-ins, locals of loop(), are destroyed before this
  // returns. Tests can therefore check use counts straight after a session ends.
  ~Session() {
    {
      // Setting stop_ under the mutex keeps the change from falling between the loop's predicate
      // check and its sleep, where the wake-up would be lost and join() would hang.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Blocks until the task has run, which is why a pointer to the caller's temporary function is
  // enough. The task runs with mutex_ held, so calling run() on the same session from inside a
  // task would deadlock. An ASSERT in a task leaves only that task, not the test body.
  void run(const std::function<void(Context&)>& task) {
    std::unique_lock lock(mutex_);
    task_ = &task;
    changed_.notify_all();
    changed_.wait(lock, [this] { return task_ == nullptr; });
  }

 private:
  void loop(const std::string& interfaceName) {
    // Declared before the loader so that they outlive it: locals are destroyed in reverse order
    // and the loader holds pointers to both.
    probe::CaptureMessages sink;
    VirtualMachineStack stack;
    PlugInLoader loader(&sink, nullptr, nullptr, builtinPlugIns());
    loader.setVMStack(&stack);
    // The interface is selected before any task can run, so the first open already goes through
    // it.
    loader.getMediator()->selectPlugIn(interfaceName);
    auto* rw = dynamic_cast<CRWIntPlugIn*>(loader.getMediator()->findPlugIn("RWInt", 0));
    Context context{loader, *rw, stack, sink};
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return task_ != nullptr || stop_; });
      // A posted task wins over a stop request; the loop ends only when nothing is pending.
      if (task_ == nullptr) break;
      (*task_)(context);
      // Null is the signal run() waits for. One condition variable serves both directions, hence
      // notify_all and a predicate on each wait.
      task_ = nullptr;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void(Context&)>* task_ = nullptr;
  bool stop_ = false;
  // Last on purpose: members are initialised in declaration order, and the new thread uses the
  // mutex, the condition variable and both flags at once.
  std::thread thread_;
};

class RWIntSharing : public ::testing::Test {
 protected:
  // A fixture member outlives the sessions, which are locals of the test bodies, so the lab is
  // still there when their plug-ins shut down.
  disktest::ScopedLab lab{kLab};
};

// Reads the pointer on the session's own thread. It adds no use, so the result is valid only while
// some session holds the device.
CRwDevice* deviceOf(Session& s) {
  CRwDevice* device = nullptr;
  s.run([&](Session::Context& c) { device = c.rw.device(); });
  return device;
}

TEST_F(RWIntSharing, SessionsOnOneInterfaceShareTheDeviceOfADrive) {
  // Held by pointer so that the test can end this session while the second one goes on.
  auto first = std::make_unique<Session>("spti");
  Session second("spti");
  first->run([](Session::Context& c) { EXPECT_EQ(c.init(CRWIntPlugIn::FIRMWARE_TESK2, 0), PLUGIN_NO_ERROR); });
  second.run([](Session::Context& c) { EXPECT_EQ(c.init(CRWIntPlugIn::FIRMWARE_TESK2, 0), PLUGIN_NO_ERROR); });
  CRwDevice* shared = deviceOf(second);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(deviceOf(*first), shared);
  EXPECT_EQ(shared->useCount(), 2);
  EXPECT_NE(dynamic_cast<CTesk2*>(shared), nullptr);

  // The creator's session ends: the device stays with the other.
  first.reset();
  EXPECT_EQ(deviceOf(second), shared);
  EXPECT_EQ(shared->useCount(), 1);
  second.run([&](Session::Context& c) {
    EXPECT_EQ(c.testUnitReady(0), std::make_pair(PLUGIN_NO_ERROR, 0u));
    EXPECT_EQ(c.rw.device(), shared);
  });
}

// Two near misses for sharing: the same index through another interface, and another index through
// the same interface. The final count of 1 shows that neither joined the first session's device.
TEST_F(RWIntSharing, OtherDrivesAndOtherInterfacesGetDevicesOfTheirOwn) {
  Session spti("spti"), snat("snat"), other("spti");
  spti.run([](Session::Context& c) { c.init(CRWIntPlugIn::FIRMWARE_TESK2, 0); });
  snat.run([](Session::Context& c) { c.init(CRWIntPlugIn::FIRMWARE_TESK2, 0); });
  other.run([](Session::Context& c) { c.init(CRWIntPlugIn::FIRMWARE_TESK2, 1); });
  ASSERT_NE(deviceOf(spti), nullptr);
  ASSERT_NE(deviceOf(snat), nullptr);
  ASSERT_NE(deviceOf(other), nullptr);
  EXPECT_NE(deviceOf(spti), deviceOf(snat));
  EXPECT_NE(deviceOf(spti), deviceOf(other));
  EXPECT_EQ(deviceOf(spti)->useCount(), 1);
}

TEST_F(RWIntSharing, ADeviceWithSixteenUsersIsNotShared) {
  Session first("spti"), second("spti");
  first.run([](Session::Context& c) { c.init(CRWIntPlugIn::FIRMWARE_TESK2, 0); });
  CRwDevice* full = deviceOf(first);
  ASSERT_NE(full, nullptr);
  // The session already holds one use, so the loop starts at 1: with a limit of 16 it adds 15.
  for (int i = 1; i < CRwDevice::kMaxUsers; ++i) ASSERT_NE(full->acquire(), 0);
  second.run([](Session::Context& c) { c.init(CRWIntPlugIn::FIRMWARE_TESK2, 0); });
  ASSERT_NE(deviceOf(second), nullptr);
  EXPECT_NE(deviceOf(second), full);
  EXPECT_EQ(full->useCount(), CRwDevice::kMaxUsers);
  // Gives back just the uses taken by the loop above, leaving the session's own for the session to
  // release.
  for (int i = 1; i < CRwDevice::kMaxUsers; ++i) full->release();
}

TEST_F(RWIntSharing, TheDeviceClassFollowsTheInterfaceAndTheFamily) {
  Session apti("apti"), spti("spti");
  apti.run([](Session::Context& c) {
    // Init answers without error even when it yields no device, so the device pointer has to be
    // checked separately. The next command then opens one by itself.
    EXPECT_EQ(c.init(CRWIntPlugIn::FIRMWARE_YUB2, 0), PLUGIN_NO_ERROR);
    EXPECT_EQ(c.rw.device(), nullptr) << "no Yub2 device behind an ATA interface";
    EXPECT_EQ(c.testUnitReady(0).first, PLUGIN_NO_ERROR);
    EXPECT_NE(dynamic_cast<CTesk3<CRwAta>*>(c.rw.device()), nullptr) << "the implicit open";
  });
  spti.run([](Session::Context& c) {
    // A family number that yields no device here. The later calls show that a new init on the same
    // index replaces the device class.
    c.init(5, 0);
    EXPECT_EQ(c.rw.device(), nullptr);
    c.init(CRWIntPlugIn::FIRMWARE_YUB2, 0);
    EXPECT_NE(dynamic_cast<CYub2*>(c.rw.device()), nullptr);
    c.init(CRWIntPlugIn::FIRMWARE_TESK3, 0);
    EXPECT_NE(dynamic_cast<CTesk3<CRwScsi>*>(c.rw.device()), nullptr);
    // Another index: the device of index 0 goes, index 1 opens as Tesk2.
    c.testUnitReady(1);
    EXPECT_EQ(c.rw.deviceIndex(), 1u);
    EXPECT_NE(dynamic_cast<CTesk2*>(c.rw.device()), nullptr);
    // Needed beside the cast to CTesk2, which would also succeed for a class derived from it. The
    // Tesk3 chosen for index 0 is not carried over to index 1.
    EXPECT_EQ(dynamic_cast<CTesk3<CRwScsi>*>(c.rw.device()), nullptr);
  });
}

TEST_F(RWIntSharing, AfterTheCreatorRescansTheOthersNextCommandAnswers59) {
  Session creator("spti"), other("spti");
  creator.run([](Session::Context& c) { c.init(CRWIntPlugIn::FIRMWARE_TESK2, 0); });
  // No init here: the implicit open has to find the creator's device too.
  other.run([](Session::Context& c) { c.testUnitReady(0); });
  ASSERT_EQ(deviceOf(other), deviceOf(creator));
  creator.run([](Session::Context& c) {
    ASSERT_EQ(c.targets().rescan(true, false, std::nullopt), 0u);
    EXPECT_EQ(c.rw.device(), nullptr) << "released on the rescan";
  });
  other.run([](Session::Context& c) {
    // The order matters: the first command reports the lost device once, and the second runs on a
    // newly opened one. The creator's next command then joins that device, giving a count of 2.
    EXPECT_EQ(c.testUnitReady(0).second, std::uint32_t{RW_STATUS_DEVICE_NO_PRESENT});
    EXPECT_EQ(c.testUnitReady(0).second, 0u);
  });
  creator.run([](Session::Context& c) {
    EXPECT_EQ(c.testUnitReady(0).second, 0u);
    EXPECT_EQ(c.rw.device()->useCount(), 2) << "the drive's device of the rebuilt tree is shared again";
  });
}

TEST_F(RWIntSharing, AnIndexBeyondTheListStopsTheCommandAndReleasesTheOldDevice) {
  Session s("spti");
  s.run([](Session::Context& c) {
    c.init(CRWIntPlugIn::FIRMWARE_TESK2, 0);
    ASSERT_NE(c.rw.device(), nullptr);
    // Taken after init so that only the failing command is measured. The testUnitReady helper
    // would not do, as it pops a value and hides whether one was pushed.
    const std::uint32_t before = c.stack.size();
    EXPECT_EQ(plugincall::call(c.rw, c.stack, kTestUnitReady,
                               {nothing(), val(0), nothing(), val(0), val(0), val(2)}),
              PLUGIN_ILLEGAL_PARAMETER);
    EXPECT_EQ(c.stack.size(), before) << "no result";
    EXPECT_EQ(c.rw.device(), nullptr);
    EXPECT_EQ(c.rw.deviceIndex(), 0u);
  });
}

TEST_F(RWIntSharing, AFirmwareImageCutAtTheBufferSizeReachesTheDrive) {
  // The process id keeps test runs in parallel from writing the same file.
  const auto file = std::filesystem::temp_directory_path() / ("rwint-image-" + std::to_string(::getpid()) + ".bin");
  {
    std::ofstream out(file, std::ios::binary);
    // Each byte equals its offset, so a shifted or reordered block would show. The 100 bytes
    // exceed the 64-byte buffer on purpose.
    for (int i = 0; i < 100; ++i) out.put(static_cast<char>(i));
  }
  Session s("spti");
  s.run([&](Session::Context& c) {
    VarBuffer<unsigned char> name(256), data(64), status(8);
    // The extra byte copies the terminating null; path and null together must fit the 256 bytes of
    // name.
    std::memcpy(name.elementAddress(0), file.c_str(), file.string().size() + 1);
    VariableEntry nameEntry{}, dataEntry{}, statusEntry{};
    // Dresses the three variables as the byte buffers a script would pass. The first pair spells
    // out its type so that the braced ones after it can take the same type.
    for (auto [entry, variable] : {std::pair{&nameEntry, &name}, {&dataEntry, &data}, {&statusEntry, &status}}) {
      entry->type = kTypeUInt8;
      entry->kind = kKindBuffer;
      entry->pointerDepth = 1;
      entry->variable = variable;
    }
    EXPECT_EQ(plugincall::call(c.rw, c.stack, kDownload,
                               {ref(&nameEntry), ref(&dataEntry), val(64), ref(&statusEntry), val(0), val(0)}),
              PLUGIN_NO_ERROR);
    // Takes the download's status off the stack, so that the next command's helper pops its own.
    EXPECT_EQ(c.stack.pop64(), 0u);
    c.testUnitReady(0);  // the image is whole at the next command
  });
  std::filesystem::remove(file);
  const std::vector<std::uint8_t> image = lab.disk(0)->lastImage();
  // Of the 100 bytes in the file, only offsets 0 to 63 arrive.
  ASSERT_EQ(image.size(), 64u);
  for (std::size_t i = 0; i < image.size(); ++i) ASSERT_EQ(image[i], i) << i;
}

}  // namespace
