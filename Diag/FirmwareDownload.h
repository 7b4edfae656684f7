// A microcode download with WRITE BUFFER from an image file, then a wait for the
// drive to restart. Mode 0: mode 7 (with offsets, save) in chunks of 65,536
// bytes; mode 1: mode 5 (save) in one command of at most 700,000 bytes. A name
// ending in ".qyr" (any case, longer than four characters) has an 80-byte header
// that is skipped.
#pragma once

#include <cstdint>
#include <string>

#include "Diag/PollingTest.h"

namespace QyrDIF {
class CScsi;
}

namespace _Diag {

class FirmwareDownload : public PollingTest {
 public:
  static constexpr std::uint32_t kChunkBytes = 65536;
  static constexpr std::uint32_t kSingleBytes = 700000;
  static constexpr std::uint32_t kOffsetLimit = 0xFFFFFF;  // the 24-bit offset and length
  static constexpr std::uint32_t kHeaderBytes = 80;
  static constexpr std::uint32_t kDefaultTimeout = 120;

  FirmwareDownload(QyrDIF::CTarget* target, std::uint32_t mode, std::string fileName, std::uint32_t timeoutSeconds,
                   const Diag::TestCallbackHandlers& handlers)
      : PollingTest(target, handlers, "firmware download", true),
        mode_(mode),
        fileName_(std::move(fileName)),
        timeout_(timeoutSeconds) {}

  // Whether the image starts with the header that is not sent.
  static bool hasHeader(const std::string& fileName);

 protected:
  std::uint32_t mode_;
  std::string fileName_;
  std::uint32_t timeout_;
};

class ScsiFirmwareDownload : public FirmwareDownload {
 public:
  ScsiFirmwareDownload(QyrDIF::CTarget* target, std::uint32_t mode, std::string fileName,
                       std::uint32_t timeoutSeconds, const Diag::TestCallbackHandlers& handlers);

  // The transfer; true when the test is to wait for the restart.
  bool Begin() override;
  void Abort() override;
  bool poll(std::uint8_t& percent, std::uint32_t& interval) override;

 private:
  QyrDIF::CScsi* scsi_;
  Diag::SCSITestCallbackHandler* handler_;
};

}  // namespace _Diag
