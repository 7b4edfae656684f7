// READ CAPACITY (10): the last LBA and the block length; both 0 when it fails.
#pragma once

#include <cstdint>

#include "Diag/GenericTest.h"

namespace QyrDIF {
class CScsi;
}

namespace _Diag {

class ReadCapacityTest : public GenericTest {
 public:
  ReadCapacityTest(QyrDIF::CTarget* target, std::uint64_t* lba, std::uint32_t* blockLength, bool relAdr, bool pmi,
                   const Diag::TestCallbackHandlers& handlers)
      : GenericTest(target, handlers, "read capacity", true),
        lba_(lba),
        blockLength_(blockLength),
        relAdr_(relAdr),
        pmi_(pmi) {}
  bool Step() override { return false; }

 protected:
  std::uint64_t* lba_;  // in: the LBA for RelAdr or PMI
  std::uint32_t* blockLength_;
  bool relAdr_;
  bool pmi_;
};

class ScsiReadCapacityTest : public ReadCapacityTest {
 public:
  ScsiReadCapacityTest(QyrDIF::CTarget* target, std::uint64_t* lba, std::uint32_t* blockLength, bool relAdr, bool pmi,
                       const Diag::TestCallbackHandlers& handlers);
  // The whole test: it never steps.
  bool Begin() override;

 private:
  QyrDIF::CScsi* scsi_;
  Diag::SCSITestCallbackHandler* handler_;
};

}  // namespace _Diag
