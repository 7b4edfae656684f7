// The maker's diagnostic engine seen through the simulated SCSI disk: the packet
// CDBs E0h (a request out) and E1h (its reply in), and the maker's VPD page C3h
// that decides which engine a drive has.
#include <algorithm>

#include "platform/VendorSettings.h"
#include "sim/BigEndian.h"
#include "sim/SimScsiDisk.h"

namespace sim {

namespace {

constexpr std::uint8_t kIllegalRequest = 0x5, kUnitAttention = 0x6;

}  // namespace

std::vector<std::uint8_t> SimScsiDisk::vpdC3Page() const {
  const LabVpdC3& c3 = *drive_.vpdC3;
  std::vector<std::uint8_t> page(c3.length, 0);
  page[1] = 0xC3;
  page[3] = static_cast<std::uint8_t>(c3.length - 4);
  page[5] = c3.behaviorCode;
  for (std::size_t i = 0; i < 16; ++i)
    page[7 + i] = static_cast<std::uint8_t>(i < c3.modelName.size() ? c3.modelName[i] : ' ');
  setBe(page, c3.platform() ? 26 : 25, c3.customer, 2);
  for (const auto& [offset, value] : c3.bytes) page[offset] = value;
  return page;
}

std::uint32_t SimScsiDisk::correctionSpan(const LabDrive& drive) {
  if (!drive.vpdC3) return 0;
  const auto it = drive.vpdC3->bytes.find(drive.vpdC3->platform() ? 150 : 59);
  return it != drive.vpdC3->bytes.end() ? it->second : 0;
}

std::optional<SimScsiDisk::Outcome> SimScsiDisk::vtrpRefusal(const ScsiCommand& command) const {
  if (!engine_ || engine_->kind() != SimDiagnosticEngine::Kind::Vtrp) return check(kIllegalRequest, 0x20, 0x00);
  const auto signature = platform::vendorSettings().vtrpSignature;
  if (!signature || command.cdb[6] != (*signature)[0] || command.cdb[7] != (*signature)[1]) return invalidField();
  return std::nullopt;
}

SimScsiDisk::Outcome SimScsiDisk::sendVtrpPacket(const ScsiCommand& command) {
  if (std::optional<Outcome> refused = vtrpRefusal(command)) return *refused;
  const std::uint64_t length = be(command.cdb, 1, 4);
  if (length != 0 && (command.direction != DataDirection::ToDevice || command.data.size() < length))
    return dataPhaseError();
  Outcome outcome;
  outcome.vtrp = engine_->take(command.data.first(static_cast<std::size_t>(length)), {*medium_, longBlocks_});
  if (engine_->smartPredictionCleared()) smartFailing_ = false;  // the maker's SMART clear
  outcome.transferred = static_cast<std::uint32_t>(length);
  return outcome;
}

SimScsiDisk::Outcome SimScsiDisk::retrieveVtrpPacket(const ScsiCommand& command) {
  if (std::optional<Outcome> refused = vtrpRefusal(command)) return *refused;
  const auto length = static_cast<std::uint32_t>(be(command.cdb, 1, 4));
  if (length != 0 && command.direction != DataDirection::FromDevice) return dataPhaseError();
  SimDiagnosticEngine::Retrieved retrieved = engine_->retrieve();
  Outcome outcome = dataIn(command, retrieved.reply, length);
  // A failure reply comes with a unit attention after its data when byte 5 bit 1 asks for it.
  if (retrieved.failure && (command.cdb[5] & 0x02) != 0) {
    const std::uint32_t moved = outcome.transferred;
    outcome = check(kUnitAttention, 0x29, 0x0B);
    outcome.transferred = moved;
  }
  outcome.vtrp = std::move(retrieved.log);
  return outcome;
}

}  // namespace sim
