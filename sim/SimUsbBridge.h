// A USB or 1394 bridge chip in front of a simulated ATA drive (a lab drive of a
// usb adapter): what SG_IO on "sim:usb/<A>/<D>" answers. The chip runs an ATA
// command given in its own CDB form on the drive, with the registers (features,
// count, LBA 7-0, 15-8, 23-16, device, command) at
//
//   type 1  A1h, ATA PASS-THROUGH (12)  bytes 3-9; the protocol in byte 1
//   type 2  24 24                       bytes 6-12 (24 24 01 FF reads back the last
//                                       status and error registers, 8 bytes)
//   type 3  F0 41                       bytes 12, 11, 9, 8, 7, 3, 2; byte 13 the direction
//   type 4  3C 88, type 5  F0 88        bytes 6, 7, 8, 5, 4, 3, 9
//
// LBA bits 24-27 come from the device byte. The forms without a protocol take the
// command's own (SimAtaDisk::definedForm); a direction the host's transfer does not
// match, or a form the drive refuses, gives 5h/24h/00h. A failing command gives
// CHECK CONDITION with fixed sense, key 3h (11h/04h) for a medium error (UNC) and
// Bh otherwise, the failing LBA's low 32 bits in bytes 3-6, byte 3 least
// significant. Every chip, type 0 ("none") too, answers INQUIRY (bytes 8-31 the
// model, 32-35 the first four characters of the serial, 36-43 the firmware
// revision, blank-padded), READ CAPACITY (10), and READ, WRITE and VERIFY (10) as
// READ DMA EXT, WRITE DMA EXT and READ VERIFY SECTORS EXT. Anything else, another
// chip's form included, gives 5h/20h/00h.
#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "sim/SimAtaDisk.h"

namespace sim {

class SimUsbBridge {
 public:
  SimUsbBridge(std::shared_ptr<SimAtaDisk> drive, BridgeChip chip) : drive_(std::move(drive)), chip_(chip) {}

  // SG_IO: 0, or an errno for a header the kernel would refuse.
  int sgIo(sg_io_hdr& header);

  const std::shared_ptr<SimAtaDisk>& drive() const { return drive_; }
  BridgeChip chip() const { return chip_; }

 private:
  struct Exchange;
  int ataForm(Exchange& exchange);
  int readBack(Exchange& exchange);
  int inquiry(Exchange& exchange);
  int readCapacity(Exchange& exchange);
  int readWriteVerify(Exchange& exchange);
  // Runs the command on the drive and answers the exchange with its outcome.
  int run(Exchange& exchange, AtaCommand& command);

  const std::shared_ptr<SimAtaDisk> drive_;
  const BridgeChip chip_;
  std::mutex mutex_;  // the registers read back
  std::uint8_t lastStatus_ = 0x50, lastError_ = 0;
};

}  // namespace sim
