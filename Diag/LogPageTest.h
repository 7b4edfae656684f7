// Drive statistics from log pages and SMART data: a SCSI log page into the
// caller's buffer, the temperature and the power-on hours (SCSI log pages 0Dh and
// 3Eh, ATA SMART attributes 194 and 9), and an ATA log into the caller's buffer.
#pragma once

#include <cstdint>
#include <optional>

#include "Diag/GenericTest.h"

namespace QyrDIF {
class CScsi;
class CAta;
}  // namespace QyrDIF

namespace _Diag {

// Bytes of one ATA log page, whatever the logical block size.
inline constexpr std::uint32_t kAtaLogPageBytes = 512;

class ScsiGetSetLogPage : public GenericTest {
 public:
  // Unnamed: a helper for single reads (the temperature, the hours, a pull's pages).
  ScsiGetSetLogPage(QyrDIF::CTarget* target, const Diag::TestCallbackHandlers& handlers);
  ScsiGetSetLogPage(QyrDIF::CTarget* target, const Diag::TestCallbackHandlers& handlers, Diag::DataBuffer* buffer,
                    std::uint8_t pageCode, std::uint8_t pageControl, bool ppc, bool sp,
                    std::uint16_t parameterPointer);

  // Reads the configured page into the caller's buffer, its size becoming the
  // bytes returned.
  bool Step() override;

  // LOG SENSE into the buffer (allocation length its size, at most 65535), the
  // outcome kept in the result; with updateLength the size becomes the bytes
  // returned. True while the result is 0.
  bool readLogPage(std::uint8_t pageCode, Diag::DataBuffer& buffer, std::uint8_t pageControl, bool ppc, bool sp,
                   std::uint16_t parameterPointer, bool updateLength);

 protected:
  QyrDIF::CScsi* scsi_;
  Diag::SCSITestCallbackHandler* handler_;
  std::uint8_t pageCode_ = 0;
  Diag::DataBuffer* buffer_ = nullptr;
  bool ppc_ = false;
  bool sp_ = false;
  std::uint8_t pageControl_ = 0;
  std::uint16_t parameterPointer_ = 0;
};

// The supported-log-pages list and any other page: needs a data pointer.
class ScsiGetLogPageTest : public ScsiGetSetLogPage {
 public:
  using ScsiGetSetLogPage::ScsiGetSetLogPage;
  bool Begin() override;
};

class ScsiGetTemperatureTest : public ScsiGetSetLogPage {
 public:
  ScsiGetTemperatureTest(QyrDIF::CTarget* target, const Diag::TestCallbackHandlers& handlers, std::int32_t* celsius,
                         std::uint8_t pageControl);
  bool Step() override;

 private:
  std::int32_t* celsius_;
};

class ScsiGetPOHTest : public ScsiGetSetLogPage {
 public:
  ScsiGetPOHTest(QyrDIF::CTarget* target, const Diag::TestCallbackHandlers& handlers, double* hours,
                 std::uint8_t pageControl);
  bool Step() override;

  // The power-on minutes of a page 3Eh as hours: parameter 0000h, read only as far
  // as the page and the bytes returned reach; none without that parameter.
  static std::optional<double> hoursOf(std::span<const std::uint8_t> page);

 private:
  double* hours_;
};

class AtaGetSetLogPage : public GenericTest {
 public:
  AtaGetSetLogPage(QyrDIF::CTarget* target, const Diag::TestCallbackHandlers& handlers);
  AtaGetSetLogPage(QyrDIF::CTarget* target, const Diag::TestCallbackHandlers& handlers, Diag::DataBuffer* buffer,
                   std::uint16_t logAddress, std::uint16_t pageCount);

  bool Step() override { return false; }

  // READ LOG EXT for the logs only the general-purpose log set has, on a 48-bit
  // drive (nothing on others), SMART READ LOG for the rest; the buffer's size
  // becomes the pages' bytes. True while the result is 0.
  bool readAtaLog(std::uint16_t logAddress, std::uint16_t pageCount, Diag::DataBuffer& buffer,
                  std::uint32_t timeoutSeconds);

 protected:
  // SMART READ LOG into the buffer, sized to the pages (9 when it is smaller).
  bool smartReadLog(std::uint8_t logAddress, std::uint8_t pageCount, Diag::DataBuffer& buffer,
                    std::uint32_t timeoutSeconds);
  // The low four raw bytes of a SMART attribute; none when the drive lacks it or
  // the read failed (the result says which).
  std::optional<std::uint32_t> attributeRaw(std::uint8_t id);

  QyrDIF::CAta* ata_;
  Diag::ATATestCallbackHandler* handler_;
  std::uint16_t logAddress_ = 0;
  std::uint16_t pageCount_ = 0;
  Diag::DataBuffer* buffer_ = nullptr;
  std::uint32_t spare_ = 0;
};

// A log into the caller's buffer; a page count of 0 takes the count from the log
// directory.
class AtaGetLogPageTest : public AtaGetSetLogPage {
 public:
  using AtaGetSetLogPage::AtaGetSetLogPage;
  bool Begin() override;
  bool Step() override;
};

class AtaGetTemperatureTest : public AtaGetSetLogPage {
 public:
  AtaGetTemperatureTest(QyrDIF::CTarget* target, const Diag::TestCallbackHandlers& handlers, std::int32_t* celsius,
                        std::uint32_t spare);
  bool Step() override;

 private:
  std::int32_t* celsius_;
};

class AtaGetPOHTest : public AtaGetSetLogPage {
 public:
  AtaGetPOHTest(QyrDIF::CTarget* target, const Diag::TestCallbackHandlers& handlers, double* hours,
                std::uint32_t spare);
  bool Step() override;

 private:
  double* hours_;
};

}  // namespace _Diag
