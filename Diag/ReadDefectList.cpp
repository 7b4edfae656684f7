/*
 * Issues one READ DEFECT DATA (12) from Begin, which returns false on every path because there is
 * no step to run. The list flags choose the destination: with either flag set the data goes into
 * the caller's memory, otherwise into a local header. The caller's list length works in both
 * directions, limiting the request when lists are wanted and afterwards receiving the length the
 * drive reports.
 */
#include "Diag/ReadDefectList.h"

#include <algorithm>
#include <array>

#include "Diag/CommandHelpers.h"
#include "QyrDIF/CScsi.h"
#include "QyrDIF/QyrDIFCodes.h"

namespace _Diag {

namespace {

constexpr std::uint32_t kDefectListTimeout = 60;
constexpr std::uint32_t kHeaderBytes = 8;

}  // namespace

// Copies the buffer descriptor, not the memory it points to, so that memory must outlive the test
// and the caller's own size field is not updated. A null buffer becomes a default descriptor,
// which matters only when a list flag is set.
ReadDefectList::ReadDefectList(QyrDIF::CTarget* target, std::uint32_t formatSelector, std::uint32_t listFlags,
                               std::uint32_t* listLength, const Diag::DataBuffer* buffer,
                               const Diag::TestCallbackHandlers& handlers)
    : GenericTest(target, handlers, "read defect list", true),
      formatSelector_(formatSelector),
      listFlags_(listFlags),
      listLength_(listLength),
      buffer_(buffer != nullptr ? *buffer : Diag::DataBuffer{}) {}

std::uint8_t ReadDefectList::defectListFormat(std::uint32_t selector) {
  switch (selector) {
    case 1: return 4;
    case 2: return 5;
    default: return 0;
  }
}

ScsiReadDefectList::ScsiReadDefectList(QyrDIF::CTarget* target, std::uint32_t formatSelector,
                                       std::uint32_t listFlags, std::uint32_t* listLength,
                                       const Diag::DataBuffer* buffer, const Diag::TestCallbackHandlers& handlers)
    : ReadDefectList(target, formatSelector, listFlags, listLength, buffer, handlers),
      scsi_(dynamic_cast<QyrDIF::CScsi*>(target)),
      handler_(Diag::findScsiHandler(handlers)) {}

bool ScsiReadDefectList::Begin() {
  if (!GenericTest::Begin()) return false;
  startTime_ = now();
  nextPollTime_ = startTime_ + 5;
  const bool lists = (listFlags_ & (kGrownList | kPrimaryList)) != 0;
  if (scsi_ == nullptr || listLength_ == nullptr || (lists && !buffer_.valid())) {
    setResult(Diag::kDiagInvalidConfiguration, true);
    return false;
  }
  if (scsi_->getTargetType() == QyrDIF::TARGET_TYPE_SCSI_PASS_THROUGH) {
    message("SCSI Pass Through Detected!");
    message("The buffer may be too small unless you have tweaked your driver.");
  }
  std::array<std::uint8_t, kHeaderBytes> header{};
  std::uint8_t* data = header.data();
  std::uint32_t allocation = kHeaderBytes;
  std::uint32_t capacity = kHeaderBytes;
  if (lists) {
    data = buffer_.data;
    // The request exceeds neither the buffer's size nor the caller's length: a size of 4096 with a
    // length of 1024 asks for 1024 bytes.
    allocation = std::min(buffer_.size, *listLength_);
    capacity = buffer_.capacity;
  }
  ScsiHelperStd helper(*scsi_, handler_);
  helper.setData(data, allocation, capacity);
  helper.record().timeoutSeconds = kDefectListTimeout;
  const QyrDIF::DefectListFlags flags{(listFlags_ & kGrownList) != 0, (listFlags_ & kPrimaryList) != 0};
  const std::uint32_t code =
      scsi_->readDefectData12(helper.record(), defectListFormat(formatSelector_), flags, allocation);
  setResult(helper.handleResult(code, Diag::kDiagCommandFailed), true);
  const QyrDIF::ScsiCommandRecord& record = helper.record();
  if (record.scsiStatus != 0 || result() != 0) {
    message("Read Defect List failed when issued to Drive '" + serial() + "'");
    // Status 2 is CHECK CONDITION: the sense line is logged and the caller's length stays as it
    // was. Other failures go on and still update the length if a full header came back.
    if (record.scsiStatus == 2) {
      message(helper.senseLine());
      return false;
    }
  }
  // The list length the drive reports, from as much of the header as came back.
  if (record.bytesTransferred >= kHeaderBytes) *listLength_ = Diag::getBE32({data, kHeaderBytes}, 4);
  return false;
}

}  // namespace _Diag
