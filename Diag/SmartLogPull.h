// A pull of every log page into one file: the SCSI supported log pages, or the
// ATA logs the SMART log directory lists, their raw bytes appended in directory
// order. A page that fails is reported through the callbacks and leaves its
// zeroed (or partly filled) buffer in the file; the pull itself goes on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Diag/DataFile.h"
#include "Diag/GenericTest.h"

namespace QyrDIF {
class CScsi;
class CAta;
}  // namespace QyrDIF

namespace _Diag {

class SmartLogPull : public GenericTest {
 public:
  SmartLogPull(QyrDIF::CTarget* target, std::string fileName, const Diag::TestCallbackHandlers& handlers);

  bool Begin() override;
  bool Step() override;
  void Finish() override;

  // Bytes to read for the current index (0: nothing).
  virtual std::uint32_t chunkSize() = 0;
  // Reads the directory and sets the page count.
  virtual bool openLogs() = 0;
  // Reads the current index into the buffer, its size becoming the bytes to keep
  // (0 for an index that reads nothing).
  virtual bool fetchLog(Diag::DataBuffer& buffer) = 0;
  virtual std::uint8_t percentDone();

 protected:
  std::string fileName_;
  Diag::TestCallbackHandlers handlers_;
  std::uint32_t pageCount_ = 0;
  std::uint32_t pageIndex_ = 0;
  DataFile file_;
};

class ScsiSmartLogPull : public SmartLogPull {
 public:
  ScsiSmartLogPull(QyrDIF::CTarget* target, std::string fileName, const Diag::TestCallbackHandlers& handlers);

  std::uint32_t chunkSize() override { return 0xFFFF; }
  bool openLogs() override;
  bool fetchLog(Diag::DataBuffer& buffer) override;

 private:
  std::vector<std::uint8_t> directory_;
  Diag::DataBuffer record_;
};

class AtaSmartLogPull : public SmartLogPull {
 public:
  AtaSmartLogPull(QyrDIF::CTarget* target, std::string fileName, const Diag::TestCallbackHandlers& handlers);

  std::uint32_t chunkSize() override;
  bool openLogs() override;
  bool fetchLog(Diag::DataBuffer& buffer) override;

 private:
  std::vector<std::uint8_t> directory_;
  Diag::DataBuffer record_;
};

}  // namespace _Diag
