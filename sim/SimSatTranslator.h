// The operating system's SCSI/ATA translation in front of a simulated ATA drive:
// what SG_IO on the drive's node answers. ATA PASS-THROUGH (16) runs its task file
// on the drive and returns the registers in the ATA Return descriptor of
// descriptor-format sense (MEDIUM ERROR 3h/11h/04h for UNC, ABORTED COMMAND Bh for
// another error, RECOVERED ERROR 1h/00h/1Dh when CK_COND asks for them); INQUIRY
// answers vendor "ATA", the model's first 16 characters and four characters of the
// firmware revision, with VPD pages 00h, 80h and 89h (ATA information: the
// IDENTIFY DEVICE data); TEST UNIT READY and REQUEST SENSE answer as for a ready
// drive. Any other CDB gives 5h/20h/00h. CDBs the translation refuses never reach
// the drive.
//
// Other fronts (USB bridges, the USB fixture) put their own CDB forms before the
// same drive.
#pragma once

#include <scsi/sg.h>

#include <memory>

#include "sim/SimAtaDisk.h"

namespace sim {

class SimSatTranslator {
 public:
  explicit SimSatTranslator(std::shared_ptr<SimAtaDisk> drive) : drive_(std::move(drive)) {}

  // SG_IO: 0, or an errno for a header the kernel would refuse.
  int sgIo(sg_io_hdr& header);

  const std::shared_ptr<SimAtaDisk>& drive() const { return drive_; }

 private:
  struct Exchange;
  int inquiry(Exchange& exchange);
  int requestSense(Exchange& exchange);
  int passThrough16(Exchange& exchange);

  std::shared_ptr<SimAtaDisk> drive_;
};

}  // namespace sim
