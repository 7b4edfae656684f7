// The pvn plug-in in a session of its own plug-ins: a Global and a zov of the
// test's with buffers of chosen sizes and fake tester targets. What the golden
// scripts cannot show: the buffers it binds, the targets it keeps in step with zov,
// the targets a rescan replaces while a command still uses them, and its end.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "OpenPVN/tests/PvnTesterSupport.h"
#include "PlugIns/disk/DiskInterface.h"
#include "PlugIns/framework/PlugInLoader.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "PlugIns/pvn/PVNPlugIn.h"
#include "engine/VarValue.h"
#include "engine/VirtualMachineStack.h"
#include "tests/support/CaptureMessages.h"
#include "tests/support/PlugInCall.h"

namespace {

using pvntest::FakeTester;

// What the session's Global and zov hold; the factories are plain functions.
struct SessionSetup {
  // The two sizes and the device are read while the fakes are constructed, so a test sets them
  // before load(). The targets are read again at each getTargets() call and can change while the
  // session runs.
  std::uint32_t readBytes = 4096;
  std::uint32_t writeBytes = 4096;
  std::uint32_t device = 0;
  std::vector<QyrDIF::TargetRef> targets;
};
SessionSetup g_setup;

// Stands in for the session's Global: it offers one read and one write buffer of the sizes in
// g_setup. The registered entries point at its own members, which thus live as long as the
// plug-in.
class FakeGlobal : public PlugInBase {
 public:
  FakeGlobal() : PlugInBase("Global", "", 1, 0) {}
  void initVariables(bool) override {
    registerVariable({"rbuf", 7, kTypeUInt8, kKindBuffer, 1, &read_, {}}, false);
    registerVariable({"wbuf", 8, kTypeUInt8, kKindBuffer, 1, &write_, {}}, false);
  }

 private:
  VarBuffer<unsigned char> read_{g_setup.readBytes};
  VarBuffer<unsigned char> write_{g_setup.writeBytes};
};

// Plays both parts of zov that these tests need: the owner of the device, sense and CDB variables,
// and the source of the target list. Lookups of a single target find nothing and rescan() does
// nothing; a test changes g_setup.targets and sends the event itself.
class FakeZov : public PlugInBase, public DiskInterface::Targets {
 public:
  FakeZov() : PlugInBase("zov", "", 1, 1) { device_.setRaw(g_setup.device); }
  void initVariables(bool) override {
    registerVariable({"d", 14, kTypeUInt32, kKindScalar, 0, &device_, {}}, false);
    registerVariable({"sbuf", 31, kTypeUInt8, kKindBuffer, 1, &sense_, {}}, false);
    registerVariable({"cdb", 34, kTypeUInt8, kKindBuffer, 1, &cdb_, {}}, false);
  }
  InterfaceBase* queryInterface(std::uint32_t id, std::uint32_t version) override {
    // The cast picks the Targets base among the two bases of this class. Every other id or version
    // goes to PlugInBase.
    if (id == 1 && version == 3) return static_cast<DiskInterface::Targets*>(this);
    return PlugInBase::queryInterface(id, version);
  }
  void getTargets(std::vector<QyrDIF::TargetRef>& out) override { out = g_setup.targets; }
  std::shared_ptr<QyrDIF::CTarget> getTarget(std::int32_t, bool) override { return nullptr; }
  std::shared_ptr<QyrDIF::CTarget> findTargetBySerial(const std::string&, bool) override { return nullptr; }
  std::uint32_t rescan(bool, bool, const QyrDIF::ApiFilter&) override { return 0; }
  std::uint32_t getDeviceCount() override { return static_cast<std::uint32_t>(g_setup.targets.size()); }

  // Changes only the variable's value. No event is sent, so a test follows it with
  // notify(kEventDeviceChanged).
  void select(std::uint32_t device) { device_.setRaw(device); }

 private:
  VarValue<unsigned int> device_;
  VarBuffer<unsigned char> sense_{252};
  VarBuffer<unsigned char> cdb_{32};
};

// One instance per plug-in class, whose address fits the table below. A plain function carries no
// state, hence the settings in g_setup.
template <class P>
std::unique_ptr<PlugInBase> make(const BuiltinPlugInFactory&) {
  return std::make_unique<P>();
}

// The numbers of the two fakes repeat those they pass to PlugInBase. The zov is listed with its
// path but looked up by its bare name in load().
const BuiltinPlugInFactory kSession[] = {
    {"Global", 1, 0, &make<FakeGlobal>},
    {"disk/scsi/zov", 1, 1, &make<FakeZov>},
    {"pvn", 0, 0, &make<PVNPlugIn>},
};

class PvnPlugIn : public ::testing::Test {
 protected:
  PvnPlugIn() : clock_(std::make_shared<platform::SteppedClock>()) {
    // g_setup outlives each test, so sizes, device and targets of the one before are dropped
    // first.
    g_setup = SessionSetup{};
    for (int i = 0; i < 2; ++i) {
      // Each descriptor has its own allocation, so its address holds when the vector grows and the
      // tester built on it is unaffected.
      descriptors_.push_back(std::make_unique<QyrDIF::CDevDescModifier>());
      testers.push_back(std::make_shared<FakeTester>(*descriptors_.back(), "ZOV0000" + std::to_string(i)));
      g_setup.targets.push_back(testers.back());
    }
  }

  // Builds a session from g_setup as it stands now; a null sink gives one without a message
  // manager. A test that loads twice resets the loader first, because the assignment constructs
  // the new session before it destroys the old one.
  void load(MessageManager* sink) {
    loader = std::make_unique<PlugInLoader>(sink, nullptr, nullptr, kSession);
    pvn = dynamic_cast<PVNPlugIn*>(loader->getMediator()->findPlugIn("pvn", 0));
    zov = dynamic_cast<FakeZov*>(loader->getMediator()->findPlugIn("zov", 0));
    ASSERT_NE(pvn, nullptr);
    ASSERT_NE(zov, nullptr);
  }

  // Declared before the loader and therefore destroyed after it, so messages sent while the
  // session ends still have a receiver.
  CaptureMessages sink;
  std::vector<std::shared_ptr<FakeTester>> testers;
  std::unique_ptr<PlugInLoader> loader;
  // Both pointers are borrowed from the loader's session and dangle once it is reset, until load()
  // sets them again.
  PVNPlugIn* pvn = nullptr;
  FakeZov* zov = nullptr;

 private:
  platform::ScopedIoClock clock_;
  std::vector<std::unique_ptr<QyrDIF::CDevDescModifier>> descriptors_;
};

TEST_F(PvnPlugIn, ASetWithoutMessageManagerHasCommandsAndConstantsButNoTestInformation) {
  load(nullptr);
  EXPECT_EQ(pvn->testInfo(), nullptr);
  EXPECT_TRUE(pvn->targets().empty());
  EXPECT_THROW(t_info(), std::runtime_error);
  EXPECT_EQ(pvn->getCommandsInterface().getCommands().size(), 94u);
  std::uint32_t value = 0;
  EXPECT_EQ(pvn->findConstant2("lip_ff_alps", value, false), PLUGIN_NO_ERROR);
  EXPECT_EQ(value, 4u);
  EXPECT_EQ(pvn->findConstant2("pvn_max_last_cdb_size", value, false), PLUGIN_NO_ERROR);
  EXPECT_EQ(value, 32u);
}

TEST_F(PvnPlugIn, TheBuffersAreBoundAndBothTakenToHaveTheSmallerSize) {
  g_setup.writeBytes = 2048;
  load(&sink);
  const PVNTestInfo* info = pvn->testInfo();
  ASSERT_NE(info, nullptr);
  // The free function and the plug-in must give the same object, not two equal ones.
  EXPECT_EQ(&t_info(), info);
  EXPECT_EQ(info->bufsz, 2048u);
  EXPECT_EQ(info->sen_bufsz, 252u);
  EXPECT_EQ(info->cdb_bufsz, 32u);
  loader.reset();
  EXPECT_THROW(t_info(), std::runtime_error);
  EXPECT_THROW(get_target(), std::runtime_error);

  // writeBytes is still 2048 here, so the smaller of 0 and 2048 is 0.
  g_setup.readBytes = 0;  // a buffer without storage
  load(&sink);
  EXPECT_EQ(pvn->testInfo()->bufsz, 0u);
}

TEST_F(PvnPlugIn, TheCurrentTargetFollowsZovsDevice) {
  g_setup.device = 1;
  load(&sink);
  ASSERT_EQ(pvn->targets().size(), 2u);
  EXPECT_EQ(&get_target(), pvn->targets()[1].get());
  // Only indexes 0 and 1 exist. Index 5 is reported as an error and must not disturb the current
  // target.
  zov->select(5);
  EXPECT_EQ(pvn->notify(PlugInBase::kEventDeviceChanged), PLUGIN_ERROR);
  EXPECT_EQ(&get_target(), pvn->targets()[1].get());  // kept
  zov->select(0);
  EXPECT_EQ(pvn->notify(PlugInBase::kEventDeviceChanged), PLUGIN_NO_ERROR);
  EXPECT_EQ(&get_target(), pvn->targets()[0].get());

  // Without a tester target the dummy is current; a rescan that finds none says so.
  g_setup.targets.clear();
  EXPECT_EQ(pvn->notify(PlugInBase::kEventDevicesRescanned), PLUGIN_ERROR);
  // The dummy is itself an entry of the list, so the size is 1 and not 0.
  ASSERT_EQ(pvn->targets().size(), 1u);
  EXPECT_NE(dynamic_cast<PVNIntern::CDummyTarget*>(&get_target()), nullptr);
}

TEST_F(PvnPlugIn, ARescanKeepsTheTargetsThatCommandsStillOutUse) {
  load(&sink);
  // The long latency keeps the command out during the rescan below.
  testers[0]->script.push_back(pvntest::Answer{.latencyMs = 60000});
  mt_mode();
  // A 10-byte read of one block at address 0. The 0 returned here is no final status, as the
  // answer has not come yet.
  EXPECT_EQ(io10(0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0), 0x0000);
  const PVNIntern::CTarget* before = &get_target();
  EXPECT_EQ(pvn->notify(PlugInBase::kEventDevicesRescanned), PLUGIN_NO_ERROR);
  // The addresses can be compared only because the old target still exists; a freed one could have
  // its address used again.
  EXPECT_NE(&get_target(), before);
  EXPECT_EQ(pvn->testInfo()->mt_table.element(0)->target, before);
  // The element's target still answers its poll (the sanitizer would see a freed one).
  EXPECT_TRUE(testers[0]->completeOne());
  EXPECT_EQ(mt_term(), 0);
  EXPECT_EQ(mt_queued(0xFFFFFFFF), 0);
}

TEST_F(PvnPlugIn, ItsEndFinishesCommandsStillOutAndLeavesNoRegistration) {
  load(&sink);
  testers[0]->script.push_back(pvntest::Answer{.latencyMs = 60000});
  mt_mode();
  EXPECT_EQ(io10(0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0), 0x0000);
  // The session stops: what is still out ends through a reset of its target.
  RefCountPtr<Threadleton> context;
  // Set before the reset so that the session ends as a stopped one, and cleared afterwards so that
  // the flag does not reach later tests.
  context->setStopped(true);
  loader.reset();
  context->setStopped(false);
  EXPECT_EQ(testers[0]->resets, 1u);
  EXPECT_EQ(testers[0]->outstanding(), 0u);
  EXPECT_THROW(t_info(), std::runtime_error);
  EXPECT_THROW(get_target(), std::runtime_error);
}

TEST_F(PvnPlugIn, TextArgumentsEndAtTheirZeroOrTheirVariablesEnd) {
  load(&sink);
  VirtualMachineStack stack;
  loader->setVMStack(&stack);
  // Deques, because adding at the end leaves earlier elements in place; the entries point at the
  // buffers and the calls use pointers to the entries.
  std::deque<VarBuffer<char>> buffers;
  std::deque<VariableEntry> entries;
  // Makes a char variable of exactly the given bytes, with no zero added: "blksz" gets 5 bytes, so
  // reading must stop at the variable's end. Empty text gives a buffer without storage, where
  // there is nothing to copy to.
  const auto text = [&](const std::string& bytes) {
    VarBuffer<char>& buffer = buffers.emplace_back(static_cast<std::uint32_t>(bytes.size()));
    if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), static_cast<char*>(buffer.elementAddress(0)));
    VariableEntry& e = entries.emplace_back();
    e.type = kTypeChar;
    e.kind = kKindBuffer;
    e.pointerDepth = 1;
    e.variable = &buffer;
    return &e;
  };
  constexpr std::uint32_t kGetGInfo = 11;
  EXPECT_EQ(plugincall::call(*pvn, stack, kGetGInfo, {plugincall::ref(text("blksz"))}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 512u);
  // The length 8 is given because a string made from the literal alone would end at the zero. The
  // answer 10 shows that only "ioto" was taken as the name.
  EXPECT_EQ(plugincall::call(*pvn, stack, kGetGInfo, {plugincall::ref(text(std::string("ioto\0xyz", 8)))}),
            PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 10u);
  // A variable without storage is the library's null text; no variable at all is
  // an argument the command cannot take.
  sink.session.clear();
  EXPECT_EQ(plugincall::call(*pvn, stack, kGetGInfo, {plugincall::ref(text(""))}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 0xFFFFFFFFu);
  EXPECT_NE(sink.session.find("!-PROGRAM LOGIC ERROR-! NULL string pointer passed to get_g_info()"), std::string::npos);
  EXPECT_EQ(plugincall::call(*pvn, stack, kGetGInfo, {plugincall::nothing()}), PLUGIN_INVALID_VARIABLE_LIST);

  // A sense array too small for the element's 36 bytes gets nothing.
  constexpr std::uint32_t kSenseData = 81;
  // 32 bytes are 4 short of the required 36. The filler shows afterwards whether anything was
  // written at the start.
  VariableEntry* small = text(std::string(32, 'x'));
  sink.session.clear();
  EXPECT_EQ(plugincall::call(*pvn, stack, kSenseData, {plugincall::val(0), plugincall::ref(small)}), PLUGIN_NO_ERROR);
  EXPECT_NE(sink.session.find("mt_get_thread_sense_data() received sense buffer that is too small - require 36"),
            std::string::npos);
  EXPECT_EQ(static_cast<char*>(small->variable->elementAddress(0))[0], 'x');
  // Each result was popped above, so an empty frame also shows that the refused call and the sense
  // call left nothing behind.
  EXPECT_TRUE(stack.isFrameEmpty());
}

}  // namespace
