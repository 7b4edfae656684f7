/*
 * Reads drive log pages and SMART data and hands back raw bytes or a single decoded number. Each
 * constructor casts the target to CScsi or CAta, and a failed cast leaves a null pointer that the
 * read helpers turn into an invalid-configuration result. The steps lean on those helpers:
 * readLogPage for SCSI, smartReadLog and attributeRaw for ATA. A helper stores the outcome of its
 * command through setResult, and the steps that decode a number check it before writing to the
 * caller's variable. The tests keep the caller's pointers, which must stay valid until the step
 * has run.
 */
#include "Diag/LogPageTest.h"

#include <algorithm>
#include <array>
#include <vector>

#include "Diag/CommandHelpers.h"
#include "QyrDIF/CAta.h"
#include "QyrDIF/CScsi.h"

namespace _Diag {

namespace {

constexpr std::uint32_t kLogDirectoryTimeout = 10;
constexpr std::uint8_t kTemperatureAttribute = 194;
constexpr std::uint8_t kPowerOnHoursAttribute = 9;

// The logs only the general-purpose log set reads (READ LOG EXT).
bool generalPurposeOnly(std::uint16_t address) {
  switch (address) {
    case 0x03: case 0x07: case 0x20: case 0x21: case 0x22: case 0x23: case 0xB2: return true;
    default: return false;
  }
}

}  // namespace

// ---- SCSI -----------------------------------------------------------------------------

ScsiGetSetLogPage::ScsiGetSetLogPage(QyrDIF::CTarget* target, const Diag::TestCallbackHandlers& handlers)
    : GenericTest(target, handlers, "", true),
      scsi_(dynamic_cast<QyrDIF::CScsi*>(target)),
      handler_(Diag::findScsiHandler(handlers)) {}

ScsiGetSetLogPage::ScsiGetSetLogPage(QyrDIF::CTarget* target, const Diag::TestCallbackHandlers& handlers,
                                     Diag::DataBuffer* buffer, std::uint8_t pageCode, std::uint8_t pageControl,
                                     bool ppc, bool sp, std::uint16_t parameterPointer)
    : GenericTest(target, handlers, "get/set log page", true),
      scsi_(dynamic_cast<QyrDIF::CScsi*>(target)),
      handler_(Diag::findScsiHandler(handlers)),
      pageCode_(pageCode),
      buffer_(buffer),
      ppc_(ppc),
      sp_(sp),
      pageControl_(pageControl),
      parameterPointer_(parameterPointer) {}

bool ScsiGetSetLogPage::readLogPage(std::uint8_t pageCode, Diag::DataBuffer& buffer, std::uint8_t pageControl,
                                    bool ppc, bool sp, std::uint16_t parameterPointer, bool updateLength) {
  // The size must fit the 16-bit allocation length of LOG SENSE and the page control its two-bit
  // field, so larger values are refused before a command is built.
  if (scsi_ == nullptr || !buffer.valid() || buffer.size > 0xFFFF || pageControl > 3) {
    setResult(Diag::kDiagInvalidConfiguration, true);
    return false;
  }
  ScsiHelperStd helper(*scsi_, handler_);
  helper.setData(buffer.data, buffer.size, buffer.capacity);
  const std::uint32_t code = scsi_->logSense(helper.record(), ppc, sp, pageControl, pageCode, parameterPointer);
  setResult(helper.handleResult(code, Diag::kDiagCommandFailed), true);
  // The size changes even when the command failed, so a caller must look at the return value
  // before using the size as a page length.
  if (updateLength) buffer.size = helper.record().bytesTransferred;
  return result() == 0;
}

bool ScsiGetSetLogPage::Step() {
  if (buffer_ == nullptr) {
    setResult(Diag::kDiagInvalidConfiguration, true);
    return false;
  }
  // The return value can be dropped because the outcome is already in the result. One read is the
  // whole test, hence the full progress and the false below.
  readLogPage(pageCode_, *buffer_, pageControl_, ppc_, sp_, parameterPointer_, true);
  setProgress(100);
  return false;
}

// Refuses a missing descriptor or data pointer before Step uses it. The closing look at the result
// turns the failure set here into false.
bool ScsiGetLogPageTest::Begin() {
  if (!GenericTest::Begin()) return false;
  if (buffer_ == nullptr || buffer_->data == nullptr) {
    message("NULL data Pointer!");
    setResult(Diag::kDiagInvalidConfiguration, true);
  }
  return result() == 0;
}

ScsiGetTemperatureTest::ScsiGetTemperatureTest(QyrDIF::CTarget* target, const Diag::TestCallbackHandlers& handlers,
                                               std::int32_t* celsius, std::uint8_t pageControl)
    : ScsiGetSetLogPage(target, handlers), celsius_(celsius) {
  pageControl_ = pageControl;
}

// Needs at least 10 returned bytes, because byte 9 would otherwise still be the zero it was
// initialised with and pass for a reading of 0 degrees. After a failed or short read the caller's
// variable keeps its old value.
bool ScsiGetTemperatureTest::Step() {
  std::array<std::uint8_t, 16> page{};
  Diag::DataBuffer buffer{page.data(), page.size(), page.size()};
  // Byte 9: the value byte of the temperature parameter.
  if (readLogPage(0x0D, buffer, pageControl_, false, false, 0, true) && buffer.size > 9 && celsius_ != nullptr)
    *celsius_ = page[9];
  return false;
}

ScsiGetPOHTest::ScsiGetPOHTest(QyrDIF::CTarget* target, const Diag::TestCallbackHandlers& handlers, double* hours,
                               std::uint8_t pageControl)
    : ScsiGetSetLogPage(target, handlers), hours_(hours) {
  pageControl_ = pageControl;
}

// Walks the parameters behind the 4-byte page header; each has a 2-byte code, a byte skipped here,
// a length byte and then its value. With a page length of 8 the end is 12; code 0 at offset 4 with
// length 4 puts the minutes at offset 8, and 600 there gives 10 hours.
std::optional<double> ScsiGetPOHTest::hoursOf(std::span<const std::uint8_t> page) {
  if (page.size() < 4) return std::nullopt;
  // Takes the smaller of the bytes present and the length the header claims, so a header claiming
  // more than was returned cannot lead the walk past the span.
  const std::size_t end = std::min<std::size_t>(page.size(), std::size_t{4} + Diag::getBE16(page, 2));
  for (std::size_t at = 4; at + 4 <= end;) {
    const std::uint16_t code = Diag::getBE16(page, at);
    const std::size_t length = page[at + 3];
    if (code == 0) {
      std::uint32_t value = 0;
      // A value that runs past the end, or whose length is not 1, 2 or 4, leaves 0 hours, which
      // differs from the nullopt of an absent parameter.
      if (at + 4 + length <= end) {
        if (length == 1) value = page[at + 4];
        if (length == 2) value = Diag::getBE16(page, at + 4);
        if (length == 4) value = Diag::getBE32(page, at + 4);
      }
      return value * (1.0 / 60.0);
    }
    // Advances by at least 4 bytes even for a parameter of length 0, so the loop always ends.
    at += 4 + length;
  }
  return std::nullopt;
}

bool ScsiGetPOHTest::Step() {
  std::vector<std::uint8_t> page(0xFFFF, 0);
  Diag::DataBuffer buffer{page.data(), 0xFFFF, 0xFFFF};
  if (readLogPage(0x3E, buffer, pageControl_, false, false, 0, true) && hours_ != nullptr) {
    // Only the bytes returned go to the parser, since the zeros behind them could read as
    // parameter code 0.
    if (const auto hours = hoursOf(std::span<const std::uint8_t>(page).first(buffer.size))) *hours_ = *hours;
  }
  setProgress(100);
  return false;
}

// ---- ATA ------------------------------------------------------------------------------

AtaGetSetLogPage::AtaGetSetLogPage(QyrDIF::CTarget* target, const Diag::TestCallbackHandlers& handlers)
    : GenericTest(target, handlers, "get/set log page", true),
      ata_(dynamic_cast<QyrDIF::CAta*>(target)),
      handler_(Diag::findAtaHandler(handlers)) {}

AtaGetSetLogPage::AtaGetSetLogPage(QyrDIF::CTarget* target, const Diag::TestCallbackHandlers& handlers,
                                   Diag::DataBuffer* buffer, std::uint16_t logAddress, std::uint16_t pageCount)
    : AtaGetSetLogPage(target, handlers) {
  buffer_ = buffer;
  logAddress_ = logAddress;
  pageCount_ = pageCount;
}

bool AtaGetSetLogPage::smartReadLog(std::uint8_t logAddress, std::uint8_t pageCount, Diag::DataBuffer& buffer,
                                    std::uint32_t timeoutSeconds) {
  // At most 255 * 512 = 130560 bytes, so the product fits in 32 bits.
  const std::uint32_t bytes = kAtaLogPageBytes * pageCount;
  if (ata_ == nullptr || buffer.data == nullptr) {
    setResult(Diag::kDiagInvalidConfiguration, true);
    return false;
  }
  if (buffer.capacity < bytes) {
    setResult(Diag::kDiagBufferTooSmall, true);
    return false;
  }
  // Set before the command goes out and not corrected afterwards, so after a failed read the size
  // is still the requested length.
  buffer.size = bytes;
  AtaHelperStd helper(*ata_, handler_);
  helper.setData(buffer.data, bytes, buffer.capacity);
  helper.record().timeoutSeconds = timeoutSeconds;
  setResult(helper.handleResult(ata_->smartReadLog(helper.record(), logAddress, pageCount),
                                Diag::kDiagCommandFailed),
            true);
  return result() == 0;
}

// Chooses the command by log address. For a general-purpose-only log on a drive without TFR48 no
// command is sent and the buffer's size is left alone; the return value then reflects only the
// result already stored.
bool AtaGetSetLogPage::readAtaLog(std::uint16_t logAddress, std::uint16_t pageCount, Diag::DataBuffer& buffer,
                                  std::uint32_t timeoutSeconds) {
  if (ata_ == nullptr || buffer.data == nullptr) {
    setResult(Diag::kDiagInvalidConfiguration, true);
    return false;
  }
  if (!generalPurposeOnly(logAddress)) {
    // smartReadLog takes the address and the count in 8 bits each. Without this check the casts
    // below would cut log 0x106 down to 0x06 and read a different log.
    if (logAddress > 0xFF || pageCount > 0xFF) {
      setResult(Diag::kDiagInvalidConfiguration, true);
      return false;
    }
    return smartReadLog(static_cast<std::uint8_t>(logAddress), static_cast<std::uint8_t>(pageCount), buffer,
                        timeoutSeconds);
  }
  // Only the 48-bit feature set has these: other drives read nothing.
  if (ata_->getTfrType() != QyrDIF::TFR48) return result() == 0;
  // The largest count, 65535 pages, comes to 33553920 bytes, so the cast back to 32 bits below
  // loses nothing.
  const std::uint64_t bytes = std::uint64_t{kAtaLogPageBytes} * pageCount;
  if (buffer.capacity < bytes) {
    setResult(Diag::kDiagBufferTooSmall, true);
    return false;
  }
  buffer.size = static_cast<std::uint32_t>(bytes);
  AtaHelperStd helper(*ata_, handler_);
  helper.setData(buffer.data, buffer.size, buffer.capacity);
  helper.record().timeoutSeconds = timeoutSeconds;
  setResult(helper.handleResult(ata_->readLogExt(helper.record(), logAddress, pageCount, 0), Diag::kDiagCommandFailed),
            true);
  return result() == 0;
}

std::optional<std::uint32_t> AtaGetSetLogPage::attributeRaw(std::uint8_t id) {
  if (ata_ == nullptr) {
    setResult(Diag::kDiagInvalidConfiguration, true);
    return std::nullopt;
  }
  std::array<std::uint8_t, 512> data{};
  AtaHelperStd helper(*ata_, handler_);
  helper.setData(data.data(), data.size(), data.size());
  setResult(helper.handleResult(ata_->smartReadData(helper.record()), Diag::kDiagCommandFailed), true);
  // Without this exit a sector that was never filled would be searched, and a failed read would
  // look like a missing attribute.
  if (result() != 0) return std::nullopt;
  // 30 entries of 12 bytes from byte 2: id, flags (2), current, worst, raw (6), reserved.
  for (std::size_t entry = 0; entry < 30; ++entry) {
    // Entry 3 starts at 2 + 3 * 12 = 38 and its raw value at 43. The last entry starts at 350 and
    // its four raw bytes end at 358, inside the sector.
    const std::size_t at = 2 + entry * 12;
    if (data[at] == id) return Diag::getLE32(data, at + 5);
  }
  return std::nullopt;
}

bool AtaGetLogPageTest::Begin() {
  if (!GenericTest::Begin()) return false;
  if (buffer_ == nullptr || buffer_->data == nullptr) {
    message("NULL data Pointer!");
    setResult(Diag::kDiagInvalidConfiguration, true);
  }
  return result() == 0;
}

// Settles the page count first, then checks it against the caller's buffer, then reads. Relies on
// Begin having refused a null buffer.
bool AtaGetLogPageTest::Step() {
  std::uint16_t pages = pageCount_;
  if (pages == 0) {
    // The directory's 256 entries name logs 0-255 only.
    if (logAddress_ > 0xFF) {
      setResult(Diag::kDiagInvalidConfiguration, true);
      return false;
    }
    std::array<std::uint8_t, kAtaLogPageBytes> directory{};
    Diag::DataBuffer record{directory.data(), kAtaLogPageBytes, kAtaLogPageBytes};
    if (!smartReadLog(0, 1, record, kLogDirectoryTimeout)) return false;
    // Entries are two bytes wide, so log 6 has its count at byte 12.
    pages = directory[2 * logAddress_];
  }
  // The count must also fit the 8-bit parameter of smartReadLog, so 256 pages are refused however
  // large the buffer is. A count of 8 needs a capacity of 4096 bytes.
  if (pages > 0xFF || std::uint64_t{kAtaLogPageBytes} * pages > buffer_->capacity) {
    message("Insufficient Buffer space!");
    setResult(Diag::kDiagBufferTooSmall, true);
    return false;
  }
  // A non-zero page count from the caller bypasses the address check above, so it is repeated here
  // before the cast to 8 bits.
  if (logAddress_ > 0xFF) {
    setResult(Diag::kDiagInvalidConfiguration, true);
    return false;
  }
  // A log the directory does not list has nothing to read.
  if (pages == 0) buffer_->size = 0;
  else smartReadLog(static_cast<std::uint8_t>(logAddress_), static_cast<std::uint8_t>(pages), *buffer_, 0);
  setProgress(100);
  return false;
}

AtaGetTemperatureTest::AtaGetTemperatureTest(QyrDIF::CTarget* target, const Diag::TestCallbackHandlers& handlers,
                                             std::int32_t* celsius, std::uint32_t spare)
    : AtaGetSetLogPage(target, handlers), celsius_(celsius) {
  spare_ = spare;
}

// A successful read that lacks the attribute stores 0, while a failed read leaves the caller's
// variable unchanged.
bool AtaGetTemperatureTest::Step() {
  const auto raw = attributeRaw(kTemperatureAttribute);
  if (result() == 0 && celsius_ != nullptr) *celsius_ = static_cast<std::int32_t>(raw.value_or(0));
  return false;
}

AtaGetPOHTest::AtaGetPOHTest(QyrDIF::CTarget* target, const Diag::TestCallbackHandlers& handlers, double* hours,
                             std::uint32_t spare)
    : AtaGetSetLogPage(target, handlers), hours_(hours) {
  spare_ = spare;
}

// Unlike the temperature step, this one writes only a value that was found, so a drive without the
// attribute leaves the caller's variable as it was.
bool AtaGetPOHTest::Step() {
  const auto raw = attributeRaw(kPowerOnHoursAttribute);
  if (raw && hours_ != nullptr) *hours_ = *raw;
  return false;
}

}  // namespace _Diag
