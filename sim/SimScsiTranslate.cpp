// Translate Address, diagnostic page 40h: SEND DIAGNOSTIC with the page stores the
// translation of its address between a logical block address and the physical
// forms of `geometry` (bytes from index, physical sector, the maker's wedge form);
// RECEIVE DIAGNOSTIC RESULTS returns it in as many bytes as `geometry.translate_reply`
// says, with the flags of the block's lists.
#include <algorithm>
#include <optional>

#include "sim/BigEndian.h"
#include "sim/ScsiCodes.h"
#include "sim/SimScsiDisk.h"

namespace sim {

using namespace scsi;

namespace {

constexpr std::uint8_t kLba = 0, kBytesFromIndex = 4, kPhysicalSector = 5, kVendor = 6;

bool isFormat(std::uint8_t format) {
  return format == kLba || format == kBytesFromIndex || format == kPhysicalSector || format == kVendor;
}

bool listed(const std::vector<std::uint64_t>& lbas, std::uint64_t lba) {
  return std::find(lbas.begin(), lbas.end(), lba) != lbas.end();
}

}  // namespace

SimScsiDisk::Outcome SimScsiDisk::storeTranslation(std::span<const std::uint8_t> page) {
  if (page.size() < 14) return check(kIllegalRequest, 0x1A, 0x00);
  const std::uint8_t from = page[4] & 0x07, to = page[5] & 0x07;
  if (!isFormat(from) || !isFormat(to)) return check(kIllegalRequest, 0x26, 0x00);
  const LabGeometry& g = drive_.geometry;
  const std::uint64_t perTrack = g.sectorsPerTrack, perCylinder = std::uint64_t{g.heads} * perTrack;

  // The block the supplied address names; none outside the drive.
  std::optional<std::uint64_t> lba;
  if (from == kLba) {
    lba = be(page, 6, 4);
  } else {
    const std::uint64_t cylinder = be(page, 6, 3), head = page[9], within = be(page, 10, 4);
    std::optional<std::uint64_t> sector;
    if (from == kPhysicalSector && within < perTrack) sector = within;
    if (from == kBytesFromIndex && within < perTrack * drive_.blockSize) sector = within / drive_.blockSize;
    if (from == kVendor && within < g.wedgesPerTrack) sector = within * perTrack / g.wedgesPerTrack;
    if (sector && head < g.heads) lba = cylinder * perCylinder + head * perTrack + *sector;
  }
  if (!lba || *lba >= drive_.blocks) return check(kIllegalRequest, 0x26, 0x00);

  std::array<std::uint8_t, 14> out{};
  out[0] = 0x40;
  out[3] = 0x0A;
  out[4] = from;
  out[5] = static_cast<std::uint8_t>(to | (listed(g.reservedLbas, *lba) ? 0x80 : 0) |
                                     (listed(g.altSectorLbas, *lba) ? 0x40 : 0) |
                                     (listed(g.altTrackLbas, *lba) ? 0x20 : 0));
  if (to == kLba) {
    setBe(out, 6, *lba, 4);
  } else {
    const std::uint64_t sector = *lba % perTrack;
    setBe(out, 6, *lba / perCylinder, 3);
    out[9] = static_cast<std::uint8_t>((*lba / perTrack) % g.heads);
    const std::uint64_t within = to == kPhysicalSector  ? sector
                                 : to == kBytesFromIndex ? sector * drive_.blockSize
                                                         : sector * g.wedgesPerTrack / perTrack;
    setBe(out, 10, within, 4);
  }
  translation_ = out;
  return Outcome{};
}

SimScsiDisk::Outcome SimScsiDisk::translationReply(const ScsiCommand& command) const {
  const LabGeometry& g = drive_.geometry;
  std::vector<std::uint8_t> reply(g.translateReplyBytes, 0);
  std::copy_n(translation_.begin(), std::min<std::size_t>(reply.size(), translation_.size()), reply.begin());
  if (reply.size() >= 4) setBe(reply, 2, g.translateReplyLength, 2);
  return dataIn(command, reply, static_cast<std::uint32_t>(be(command.cdb, 3, 2)));
}

}  // namespace sim
