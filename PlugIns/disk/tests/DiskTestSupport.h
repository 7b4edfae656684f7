// The lab the disk plug-in tests run against: installed from its text for the
// test's lifetime, its device I/O on a clock that moves only when told, and its
// drives' command logs at hand.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/IoClock.h"
#include "sim/Lab.h"
#include "sim/LabReader.h"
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

class ScopedLab {
 public:
  explicit ScopedLab(const std::string& text) : clock_(std::make_shared<platform::SteppedClock>()) {
    sim::LabReadResult result = sim::readLabText(text, "lab.json", std::filesystem::temp_directory_path());
    if (!result.lab) throw std::runtime_error(result.error.where + ": " + result.error.problem);
    lab_ = std::make_shared<const sim::LabModel>(std::move(*result.lab));
    sim::installLab(lab_);
  }
  ~ScopedLab() { sim::installLab(nullptr); }
  ScopedLab(const ScopedLab&) = delete;
  ScopedLab& operator=(const ScopedLab&) = delete;

  std::shared_ptr<sim::SimScsiDisk> disk(std::size_t index, std::size_t adapter = 0) const {
    return sim::labDevices()->scsiDisk(lab_->adapters.at(adapter).drives.at(index).key);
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
  std::shared_ptr<const sim::LabModel> lab_;
};

// The commands run in a session that has made spti current.
inline zkvtest::RunResult runWithSpti(std::vector<std::string> commands) {
  commands.insert(commands.begin(), "use spti");
  return zkvtest::runCommands(commands);
}

}  // namespace disktest
