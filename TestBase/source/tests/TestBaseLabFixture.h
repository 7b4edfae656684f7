// A TestBase test on the first drive of the lab's simulated tester: the PVN
// commands of the test's thread reach it through a tester target of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OpenPVN/pvn_registry.h"
#include "OpenPVN/pvn_target.h"
#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/CScsiVokhalZOV.h"
#include "QyrDIF/TesterLibrary.h"
#include "TestBase/source/interface.h"
#include "TestBase/source/tests/TestBaseFixture.h"

namespace tbtest {

class TestBaseLabTest : public TestBaseTest {
 protected:
  ~TestBaseLabTest() override {
    release();
    setInterfaceType(IF_UNKNOWN_e);
  }

  // Installs a lab whose first adapter is a tester, and makes its first drive the
  // current target.
  void useTesterLab(const std::string& text) {
    release();
    useLab(text);
    platform::setWallClockSource(&pvntest::fixedClock);  // the lab installs its own
    attachTesterDrive(0);
  }

  // Makes drive `index` of the installed lab's tester the current target, on the
  // Fibre Channel tester with `fibre`, else on the SAS one.
  void attachTesterDrive(std::size_t index, bool fibre = false) {
    release();
    ASSERT_TRUE(QyrDIF::loadTesterLibrary());
    descriptor_.setNodeKind(QyrDIF::NODE_KIND_TARGET);
    descriptor_.isProtected = false;
    const std::uint32_t handle = 0x1000 + static_cast<std::uint32_t>(index);
    if (fibre) {
      tester_ = std::make_shared<COSScsiVokhalFC>(descriptor_, handle);
    } else {
      tester_ = std::make_shared<COSScsiVokhalSAS>(descriptor_, handle);
    }
    ASSERT_EQ(tester_->open(0), 0u);
    target_.emplace(tester_);
    register_target(key(), &*target_);
    drive_ = index;
  }

  // A lab whose SAS tester has the one drive of these keys, e.g. `"blocks": 1000`.
  void useTesterDrive(const std::string& keys) {
    useTesterLab(R"({"zkv_lab": 1, "tester_library": {}, "adapters": [{"kind": "tester", "bus": "sas", "drives": [
      {"type": "scsi", )" + keys + "}]}]}");
  }

  // The CDBs the drive received since the last call.
  std::vector<std::vector<std::uint8_t>> takeCdbs() {
    std::vector<std::vector<std::uint8_t>> cdbs;
    const std::vector<sim::CommandLogEntry> log = commandLog(0, drive_);
    for (std::size_t i = seen_; i < log.size(); ++i) cdbs.push_back(log[i].cdb);
    seen_ = log.size();
    return cdbs;
  }

  std::size_t testerDrive() const { return drive_; }

 private:
  void release() {
    if (!target_) return;
    register_target(key(), nullptr);
    target_.reset();
    tester_.reset();
    QyrDIF::unloadTesterLibrary();
    seen_ = 0;
  }

  QyrDIF::CDevDescModifier descriptor_;
  std::shared_ptr<COSScsiVokhalZOV> tester_;
  std::optional<PVNIntern::CQyrDIFTarget> target_;
  std::size_t drive_ = 0;
  std::size_t seen_ = 0;
};

}  // namespace tbtest
