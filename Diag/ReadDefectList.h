// READ DEFECT DATA (12) into the caller's buffer, or (without list flags) into an
// 8-byte header only; the drive's defect list length goes back to the caller.
#pragma once

#include <cstdint>

#include "Diag/GenericTest.h"

namespace QyrDIF {
class CScsi;
}

namespace _Diag {

class ReadDefectList : public GenericTest {
 public:
  enum : std::uint32_t { kGrownList = 1, kPrimaryList = 2 };

  ReadDefectList(QyrDIF::CTarget* target, std::uint32_t formatSelector, std::uint32_t listFlags,
                 std::uint32_t* listLength, const Diag::DataBuffer* buffer, const Diag::TestCallbackHandlers& handlers);
  bool Step() override { return false; }

  // The READ DEFECT DATA format field of a selector: 0 short block, 1 bytes from
  // index (4), 2 physical sector (5); others 0.
  static std::uint8_t defectListFormat(std::uint32_t selector);

 protected:
  std::uint32_t formatSelector_;
  std::uint32_t listFlags_;
  std::uint32_t* listLength_;
  Diag::DataBuffer buffer_;
  std::uint64_t startTime_ = 0;
  std::uint64_t nextPollTime_ = 0;
};

class ScsiReadDefectList : public ReadDefectList {
 public:
  ScsiReadDefectList(QyrDIF::CTarget* target, std::uint32_t formatSelector, std::uint32_t listFlags,
                     std::uint32_t* listLength, const Diag::DataBuffer* buffer,
                     const Diag::TestCallbackHandlers& handlers);
  // The whole test: it never steps.
  bool Begin() override;

 private:
  QyrDIF::CScsi* scsi_;
  Diag::SCSITestCallbackHandler* handler_;
};

}  // namespace _Diag
