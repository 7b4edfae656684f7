// The lab's USB test fixture, installed as the fixture driver: one USB device per
// bin ("sim:usb_fixture/<bin>", in bin order), each in front of the bin's
// simulated ATA drive. A device has the descriptors of a fixture bin (class FFh,
// the first id of the vendor setting usb_fixture_ids, bulk endpoints 81h and 02h
// of 512 bytes, English strings "ZKVSIM", "SIM FIXTURE BIN n", "FIXnn") and
// answers:
//
//   B0h  switch the drive on (a power cycle) or off; reply 0
//   B1h  6 bytes, byte 3 the bin
//   B3h  4 bytes, byte 0 = 0 when the drive is on and ready
//   B7h  68 bytes: model 0-23, serial 40-55, firmware 56-63 (NUL-padded),
//        min(blocks, FFFFFFFFh) big-endian at 64-67
//
// and Bulk-Only Transport: a CBW ("USBC") with command block F0 41 runs its ATA
// registers on the drive (LBA bits 32-47 are 0), F1 41 answers 11 bytes of error
// registers (byte 0 the error register, byte 1 the device register, bytes 2-7 the
// LBA of the last failed command, bits 40-47 first); the data phase follows the
// CBW's flags and length; the CSW is "USBS" with the tag, the residue and status
// 0 or 1. The drive answers nothing until switched on: an IN transfer that finds
// nothing to send ends at once as timed out, as one whose time-out is shorter
// than what a slow drive still needs. A CBW abandons whatever command came
// before it; clearing the IN pipe's halt in the middle of the data ends that
// command as failed.
//
// Faults of the bin (the lab's "faults"): short_csw sends 12 bytes of the next
// CSW, stall halts the endpoint of the next bulk transfer until its halt is
// cleared, not_ready sets byte 0 of the next B3h reply, identity_garbled makes
// model bytes 0 and 2 of the next B7h reply equal. A bin's drive marked in use
// takes only reading commands: others end with status 1 and never reach it.
//
// One handle per device at a time (a second open is refused with EBUSY, as a
// claimed interface is). Every request completes before begin returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/UsbFixtureDriver.h"
#include "sim/LabModel.h"
#include "sim/SimAtaDisk.h"

namespace sim {

class SimUsbFixture final : public platform::UsbFixtureDriver {
 public:
  explicit SimUsbFixture(const LabUsbFixture& fixture);
  ~SimUsbFixture() override;

  std::vector<std::string> devicePaths() override;
  platform::OpenedUsbFixtureDevice open(const std::string& path) override;

  // Tests: a bin's drive (null for a bin not fitted) and its power.
  std::shared_ptr<SimAtaDisk> drive(std::uint32_t bin) const;
  bool switchedOn(std::uint32_t bin) const;

  class Bin;

 private:
  std::shared_ptr<Bin> find(std::uint32_t bin) const;

  std::vector<std::shared_ptr<Bin>> bins_;  // by bin number
};

// The installed lab's fixture; null without one.
std::shared_ptr<SimUsbFixture> labUsbFixture();
void installLabUsbFixture(std::shared_ptr<SimUsbFixture> fixture);

}  // namespace sim
