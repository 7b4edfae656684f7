// DiskInterface::Targets as another plug-in of the session uses it, and what a
// rescan through one transport does to its siblings' lists.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "PlugIns/Global/GlobalPlugIn.h"
#include "PlugIns/disk/ScsiTransportPlugIns.h"
#include "PlugIns/disk/tests/DiskTestSupport.h"
#include "PlugIns/framework/PlugInLoader.h"
#include "PlugIns/framework/tests/ProbePlugIn.h"
#include "QyrDIF/RootDevice.h"
#include "tests/support/ConsoleConfigOverride.h"

namespace {

using disktest::ScopedLab;
using QyrDIF::CTarget;

// A plug-in that reaches the disk plug-ins as the drive-test plug-ins do, and keeps
// the session events it hears.
class DiskUser final : public PlugInBase {
 public:
  // The name given here is the one inSession looks the plug-in up by.
  DiskUser() : PlugInBase("DiskUser", "", 1, 0) {}

  std::uint32_t notify(std::uint32_t event) override {
    events.push_back(event);
    return 0;
  }

  // Takes the last part of a registered path, so "spti" finds "disk/scsi/spti". The pointer is
  // borrowed from the plug-in and must not be used after the session's loader is gone.
  DiskInterface::Targets* targets(const std::string& shortName) {
    PlugInMediator* mediator = getMediator();
    InterfaceBase* plugIn = mediator->validatePlugIn(mediator->findPlugIn(shortName, 0));
    return dynamic_cast<DiskInterface::Targets*>(plugIn->queryInterface(1, 3));
  }

  // In order of arrival and never cleared by the class itself. Tests that compare the whole list
  // either clear it first or rely on the session start having left nothing in it.
  std::vector<std::uint32_t> events;
};

// Gives every row of the session table a plain function pointer; the row passed in is not needed.
template <class P>
std::unique_ptr<PlugInBase> make(const BuiltinPlugInFactory&) {
  return std::make_unique<P>();
}

const BuiltinPlugInFactory kSession[] = {
    {"Global", 1, 0, &make<GlobalPlugIn>},
    {"disk/scsi/spti", 1, 1, &make<CQyrDIFScsiPassThruPlugIn>},
    {"disk/scsi/src", 1, 1, &make<CScsiRawCdbPlugIn>},
    {"DiskUser", 1, 0, &make<DiskUser>},
};

// A session's plug-ins on a thread of their own, so the device tree is the thread's.
void inSession(const std::function<void(PlugInLoader&, DiskUser&, probe::CaptureMessages&)>& body) {
  // The join keeps the captured references valid and makes the call synchronous. A failed ASSERT
  // inside the lambda or the body leaves only that function, so the calling test goes on after
  // inSession.
  std::thread([&] {
    probe::CaptureMessages sink;
    PlugInLoader loader(&sink, nullptr, nullptr, kSession);
    ASSERT_EQ(loader.refusedCount(), 0u);
    auto* user = dynamic_cast<DiskUser*>(loader.getMediator()->findPlugIn("DiskUser", 0));
    ASSERT_NE(user, nullptr);
    body(loader, *user, sink);
  }).join();
}

TEST(TargetsInterface, GetTargetAndFindTargetBySerial) {
  ScopedLab lab(disktest::kLab);
  inSession([](PlugInLoader&, DiskUser& user, probe::CaptureMessages& sink) {
    DiskInterface::Targets* spti = user.targets("spti");
    ASSERT_NE(spti, nullptr);
    // The lab has three drives, but the third is attached as raw CDB and belongs to src.
    ASSERT_EQ(spti->getDeviceCount(), 2u);

    // The serial numbers are known once the drives are identified.
    ASSERT_EQ(spti->rescan(true, true, std::nullopt), 0u);
    EXPECT_EQ(user.events, (std::vector<std::uint32_t>{4, 1, 3}))
        << "the rescan announced, device 0 selected, then the rescan told";
    // Index -1 stands for the current device, and false leaves the selection as it is.
    const std::shared_ptr<CTarget> first = spti->getTarget(-1, false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getSerialNumber(), "SAS00001");
    EXPECT_EQ(spti->getTarget(0, false), first);

    user.events.clear();
    const std::shared_ptr<CTarget> second = spti->getTarget(1, true);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getSerialNumber(), "BOOT0001");
    EXPECT_EQ(spti->getTarget(-1, false), second) << "made current";
    EXPECT_EQ(user.events, (std::vector<std::uint32_t>{1}));
    spti->getTarget(1, true);
    EXPECT_EQ(user.events.size(), 1u) << "the current device again: no event";

    sink.session.clear();
    // With two devices, 2 is the first index past the end, and -2 shows that -1 is the only
    // negative index with a meaning.
    for (const std::int32_t index : {2, 20, -2}) {
      try {
        spti->getTarget(index, false);
        ADD_FAILURE() << index << " answered";
      } catch (ePlugInError code) {
        EXPECT_EQ(code, PLUGIN_ILLEGAL_PARAMETER) << index;
      }
    }
    EXPECT_EQ(sink.session, "") << "no message";

    // The search text has to be the beginning of the serial number. An empty text therefore
    // matches the first device in the list, even though the second is current, and a text longer
    // than the serial matches nothing.
    EXPECT_EQ(spti->findTargetBySerial("BOO", false), second);
    EXPECT_EQ(spti->findTargetBySerial("", false), first);
    EXPECT_EQ(spti->findTargetBySerial("SAS00001X", false), nullptr);
    // With true the device found also becomes current, which the next line confirms.
    EXPECT_EQ(spti->findTargetBySerial("SAS", true), first);
    EXPECT_EQ(spti->getTarget(-1, false), first);

    std::vector<QyrDIF::TargetRef> all;
    spti->getTargets(all);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].lock(), second);
  });
}

TEST(TargetsInterface, ARescanRebuildsTheTreeAndTheSiblingsFollow) {
  ScopedLab lab(disktest::kLab);
  inSession([](PlugInLoader&, DiskUser& user, probe::CaptureMessages&) {
    DiskInterface::Targets* spti = user.targets("spti");
    DiskInterface::Targets* src = user.targets("src");
    ASSERT_NE(src, nullptr);
    ASSERT_EQ(src->getDeviceCount(), 1u);
    // Held weakly on purpose: a shared pointer would keep the old target alive and the expiry
    // check after the rescan could not succeed.
    const std::weak_ptr<CTarget> before = src->getTarget(0, false);
    ASSERT_FALSE(before.expired());

    ASSERT_EQ(spti->rescan(true, false, std::nullopt), 0u);
    EXPECT_TRUE(before.expired()) << "the tree was rebuilt";
    const std::shared_ptr<CTarget> after = src->getTarget(0, false);
    ASSERT_NE(after, nullptr) << "src collected its list again";
    EXPECT_EQ(after->getTargetType(), QyrDIF::TARGET_TYPE_SCSI_RAW_CDB);
  });
}

TEST(TargetsInterface, AFailedQueryAfterARebuildEmptiesEveryList) {
  ScopedLab lab(disktest::kLab);
  inSession([](PlugInLoader&, DiskUser& user, probe::CaptureMessages&) {
    DiskInterface::Targets* spti = user.targets("spti");
    DiskInterface::Targets* src = user.targets("src");
    ASSERT_EQ(spti->getDeviceCount(), 2u);
    const std::weak_ptr<CTarget> kept = src->getTarget(0, false);

    // The drives go: the rebuilt tree has no node at all, so the query fails.
    ScopedLab empty(R"({"zkv_lab": 1, "adapters": []})");
    // The empty lab is in force only while its object lives, so the rescan and all checks on it
    // stay in this scope.
    EXPECT_EQ(spti->rescan(true, false, std::nullopt), PLUGIN_ERROR);
    EXPECT_EQ(spti->getDeviceCount(), 0u);
    EXPECT_EQ(src->getDeviceCount(), 0u) << "told of the rebuild all the same";
    // No event 1 between the two, unlike a successful rescan, as there is no device left to
    // select.
    EXPECT_EQ(user.events, (std::vector<std::uint32_t>{4, 3}));
    EXPECT_TRUE(kept.expired());
    EXPECT_THROW(src->getTarget(0, false), ePlugInError);
  });
}

TEST(TargetsInterface, TheFirstDiscoveryTakesTheCommandLinesBridgeApiWord) {
  ScopedLab lab(R"({"zkv_lab": 1, "adapters": [
      {"kind": "scsi", "drives": [{"type": "scsi", "blocks": 64}, {"type": "scsi", "blocks": 64}]},
      {"kind": "ata", "channels": [{"drives": [{"type": "ata", "blocks": 64}]}]}]})");
  const ConsoleConfigOverride config;

  const struct {
    const char* word;
    std::uint32_t devices;
    std::size_t adapterKinds;  // the root's children
  } rows[] = {
      {"", 2, 2},
      {"BRIDGE_API_SCSI_PASS_THROUGH", 2, 1},
      {"BRIDGE_API_ATA_PASS_THROUGH", 0, 1},
      {"BRIDGE_API_ROOT", 2, 2},
      {"NO_SUCH_WORD", 2, 2},
  };
  // A known word limits which adapters enter the tree at all: with the ATA word the root has one
  // child and spti finds nothing. An empty or unknown word limits nothing.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.word);
    // Has to be set before the session is built, since the first discovery runs while the plug-ins
    // are loaded.
    config->bridgeApiWord = row.word;
    inSession([&](PlugInLoader&, DiskUser& user, probe::CaptureMessages&) {
      EXPECT_EQ(user.targets("spti")->getDeviceCount(), row.devices);
      // The root belongs to the session's thread, so it must be read inside the body.
      EXPECT_EQ(QyrDIF::GetRootDeviceDescriptor()->childCount(), row.adapterKinds);
    });
  }
}

}  // namespace
