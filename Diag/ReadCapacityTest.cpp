/*
 * Issues one READ CAPACITY (10) from Begin and writes the decoded reply through the caller's two
 * pointers, so the work is complete although Begin returns false.
 */
#include "Diag/ReadCapacityTest.h"

#include <algorithm>
#include <vector>

#include "Diag/CommandHelpers.h"
#include "QyrDIF/CScsi.h"

namespace _Diag {

ScsiReadCapacityTest::ScsiReadCapacityTest(QyrDIF::CTarget* target, std::uint64_t* lba, std::uint32_t* blockLength,
                                           bool relAdr, bool pmi, const Diag::TestCallbackHandlers& handlers)
    : ReadCapacityTest(target, lba, blockLength, relAdr, pmi, handlers),
      scsi_(dynamic_cast<QyrDIF::CScsi*>(target)),
      handler_(Diag::findScsiHandler(handlers)) {}

bool ScsiReadCapacityTest::Begin() {
  if (!GenericTest::Begin()) return false;
  if (scsi_ == nullptr || lba_ == nullptr || blockLength_ == nullptr) {
    setResult(Diag::kDiagInvalidConfiguration, true);
    return false;
  }
  // At least 8 bytes, because the two fields are decoded from offsets 0 and 4 whatever block size
  // is reported.
  std::vector<std::uint8_t> reply(std::max<std::uint32_t>(scsi_->blockSize(), 8), 0);
  const auto bytes = static_cast<std::uint32_t>(reply.size());
  // The caller's LBA counts only with RelAdr or PMI, and has to be read here, before the reply
  // overwrites the same variable.
  ScsiHelperBlk helper(*scsi_, handler_, relAdr_ || pmi_ ? *lba_ : 0, 0);
  helper.setData(reply.data(), bytes, bytes);
  const std::uint32_t code = scsi_->readCapacity10(helper.lbaRecord(), relAdr_, pmi_);
  setResult(helper.handleResult(code, Diag::kDiagCommandFailed), true);
  if (code == QyrDIF::SCSI_NO_ERROR && helper.record().bytesTransferred >= 8) {
    *lba_ = Diag::getBE32(reply, 0);
    *blockLength_ = Diag::getBE32(reply, 4);
  } else {
    *lba_ = 0;
    *blockLength_ = 0;
  }
  return false;
}

}  // namespace _Diag
