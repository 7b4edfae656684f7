// The lab the disk plug-in tests run against: installed from its text for the
// test's lifetime, its device I/O on a clock that moves only when told, and its
// drives' command logs at hand.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QyrDIF/tests/TransportTestSupport.h"
#include "platform/IoClock.h"
#include "sim/SimDevices.h"
#include "sim/SimScsiDisk.h"
#include "tests/ScriptRunner.h"

namespace disktest {

// Two drives on one SCSI adapter: 0 free, 1 in use; and a raw-CDB drive.
inline constexpr const char* kLab = R"({"zkv_lab": 1, "adapters": [
    {"kind": "scsi", "name": "Simulated SAS HBA", "drives": [
      {"type": "scsi", "target": 0, "product": "SIM SAS 2TB", "serial": "SAS00001", "blocks": 4096},
      {"type": "scsi", "target": 1, "product": "SIM BOOT", "serial": "BOOT0001", "in_use": true, "blocks": 2048},
      {"type": "scsi", "target": 4, "attach": "raw_cdb", "product": "SIM RAW", "serial": "RAW00001", "blocks": 1024}]}]})";

// The transport tests' scoped lab, with the device I/O on a stepped clock.
class ScopedLab {
 public:
  explicit ScopedLab(const std::string& text) : clock_(std::make_shared<platform::SteppedClock>()), lab_(text) {}

  std::shared_ptr<sim::SimScsiDisk> disk(std::size_t index, std::size_t adapter = 0) const {
    return lab_.disk(adapter, index);
  }
  // The opcodes a drive received, in order.
  std::vector<std::uint8_t> opcodes(std::size_t index) const {
    std::vector<std::uint8_t> out;
    for (const sim::CommandLogEntry& entry : disk(index)->log())
      if (!entry.cdb.empty()) out.push_back(entry.cdb[0]);
    return out;
  }

 private:
  platform::ScopedIoClock clock_;
  transporttest::ScopedLab lab_;
};

// The commands run in a session that has made spti current.
inline zkvtest::RunResult runWithSpti(std::vector<std::string> commands) {
  commands.insert(commands.begin(), "use spti");
  return zkvtest::runCommands(commands);
}

}  // namespace disktest
