// The TestBase fixture on the lab's tester with the maker's two kinds of drive: 0 a
// platform drive (VPD page C3h behaviour 16) and 1 a legacy one (behaviour 7), each
// with a diagnostic engine and 2 heads of 100 sectors; vendor settings of made-up
// values. attach() makes a drive the PVN target of the test's thread.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestBase/source/tests/TestBaseLabFixture.h"
#include "platform/VendorSettings.h"

namespace tbtest {

inline constexpr std::uint32_t kUnlockKey = 0x13572468;
inline constexpr std::uint32_t kLockKey = 0x24681357;

// `platformExtra`, `legacyExtra`: further keys of each drive (", key: value").
inline std::string factoryLab(const std::string& platformDiagnostic = "{}", const std::string& legacyDiagnostic = "{}",
                              const std::string& platformExtra = "", const std::string& legacyExtra = "") {
  return R"({"zkv_lab": 1, "adapters": [{"kind": "tester", "drives": [
      {"type": "scsi", "target": 0, "blocks": 2000, "serial": "PLAT0001", "vpd_c3": {"behavior_code": 16},
       "geometry": {"heads": 2, "sectors_per_track": 100}, "diagnostic": )" +
         platformDiagnostic + platformExtra + R"(},
      {"type": "scsi", "target": 1, "blocks": 2000, "serial": "LEGA0001", "vpd_c3": {"behavior_code": 7},
       "geometry": {"heads": 2, "sectors_per_track": 100}, "diagnostic": )" +
         legacyDiagnostic + legacyExtra + R"(}]}]})";
}

// One logged command as the tests compare it: a packet as the engine decoded it
// ("135h cylinder=1 ..."), any other command as its CDB in hex.
inline std::string commandText(const sim::CommandLogEntry& e) {
  if (!e.vtrp) return e.cdbText();
  char code[8];
  std::snprintf(code, sizeof code, "%Xh", e.vtrp->function);
  return std::string(code) + (e.vtrp->fields.empty() ? "" : " " + e.vtrp->fields);
}

inline platform::VendorSettings factorySettings() {
  platform::VendorSettings settings;
  settings.vtrpSignature = std::array<std::uint8_t, 2>{0x5A, 0xC3};
  settings.diagUnlock = kUnlockKey;
  settings.diagLock = kLockKey;
  settings.legacyFactoryUnlock = std::array<std::uint8_t, 2>{0x4B, 0x21};
  return settings;
}

class FactoryLabTest : public TestBaseLabTest {
 protected:
  static constexpr std::size_t kPlatform = 0, kLegacy = 1;

  FactoryLabTest() { platform::setVendorSettings(factorySettings()); }
  ~FactoryLabTest() override { platform::setVendorSettings(std::nullopt); }

  // Installs the lab and makes drive `index` the PVN target, on the Fibre Channel
  // tester with `fibre`, else on the SAS one.
  void attach(std::size_t index, const std::string& lab = factoryLab(), bool fibre = false) {
    if (!labInstalled_) useLab(lab);
    labInstalled_ = true;
    attachTesterDrive(index, fibre);
  }

  std::shared_ptr<sim::SimScsiDisk> disk() const { return lab().disk(0, testerDrive()); }
  // The drive's log from its last VPD page read on (the command's own part).
  std::vector<sim::CommandLogEntry> sinceInquiry() const {
    const std::vector<sim::CommandLogEntry> log = disk()->log();
    std::size_t from = 0;
    for (std::size_t i = 0; i < log.size(); ++i)
      if (!log[i].cdb.empty() && log[i].cdb[0] == 0x12) from = i + 1;
    return {log.begin() + static_cast<std::ptrdiff_t>(from), log.end()};
  }
  // The drive's log from here on.
  void mark() { mark_ = disk()->log().size(); }
  // What was sent since the mark, as commandText gives it; VPD page reads, packet
  // replies and RETRIEVE VTRP PACKET left out.
  std::vector<std::string> sentSinceMark() const {
    std::vector<std::string> out;
    const std::vector<sim::CommandLogEntry> log = disk()->log();
    for (std::size_t i = mark_; i < log.size(); ++i) {
      const sim::CommandLogEntry& e = log[i];
      if (e.cdb[0] == 0x12 || e.cdb[0] == 0xE1 || (e.vtrp && !e.vtrp->request)) continue;
      out.push_back(commandText(e));
    }
    return out;
  }

 private:
  bool labInstalled_ = false;
  std::size_t mark_ = 0;
};

}  // namespace tbtest
