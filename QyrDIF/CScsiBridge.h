// The plain bridges under which the factory hangs pass-through targets: a SCSI
// adapter (or the virtual adapter grouping them) and an ATA controller or channel.
#pragma once

#include "QyrDIF/CBridge.h"

// Its kind is its descriptor's: 4 for a SCSI adapter, 13 for the virtual vendor adapter.
class CScsiBridge : public QyrDIF::CBridgePopulator {
 public:
  explicit CScsiBridge(QyrDIF::CDeviceDescriptor* descriptor);
};

namespace QyrDIF {

class CAtaBridge : public CBridgePopulator {
 public:
  explicit CAtaBridge(CDeviceDescriptor* descriptor);
};

}  // namespace QyrDIF
