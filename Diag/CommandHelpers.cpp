/*
 * Gives every command a cleared record wired to the helper's own buffers, then turns what came
 * back into a Diag result. The caller issues the command with the record and passes its code to
 * handleResult, which reads the record's status and sense data and lets the handler overrule the
 * default. The sense readers depend on prepare having stored the record, because the valid length
 * is kept there. DeviceTimeout stands apart and only brackets a changed device time-out.
 */
#include "Diag/CommandHelpers.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "Diag/DataBuffer.h"
#include "QyrDIF/CDevice.h"

namespace _Diag {

namespace {

// A handler's answer on a command error: 0 the default, 1 success, 2 aborted;
// none when the handler left it undecided.
std::optional<std::int32_t> decided(int answer, std::int32_t defaultResult) {
  switch (answer) {
    case 0: return defaultResult;
    case 1: return Diag::kDiagSuccess;
    case 2: return Diag::kDiagAborted;
    default: return std::nullopt;
  }
}

}  // namespace

DeviceTimeout::DeviceTimeout(QyrDIF::CDevice& device, std::uint32_t seconds)
    : device_(&device), saved_(device.getTimeout()) {
  device.setTimeout(seconds);
}

// Clearing the pointer makes a second call harmless, so the destructor may follow an explicit
// restore.
void DeviceTimeout::restore() {
  if (device_ == nullptr) return;
  device_->setTimeout(saved_);
  device_ = nullptr;
}

// The record is reset first, as the assignment would otherwise wipe the buffer links set below it.
void ScsiHelperBase::prepare(QyrDIF::ScsiCommandRecord& record) {
  record = QyrDIF::ScsiCommandRecord{};
  record.cdbCopyOut = cdb_;
  record.cdbCopyOutAllocation = kCdbBytes;
  record.senseBuffer = sense_;
  record.senseLength = record.senseAllocation = kSenseBytes;
  prepared_ = &record;
}

void ScsiHelperBase::setData(std::uint8_t* data, std::uint32_t length, std::uint32_t capacity) {
  QyrDIF::ScsiCommandRecord& r = record();
  r.dataBuffer = std::span<std::uint8_t>(data, data != nullptr ? capacity : 0);
  r.transferLength = length;
  r.dataAllocation = data != nullptr ? capacity : 0;
}

std::int32_t ScsiHelperBase::handleResult(std::uint32_t code, std::int32_t defaultResult) {
  lastCode_ = code;
  QyrDIF::ScsiCommandRecord& r = record();
  // Success needs both a clean code and status 0; one alone is not enough.
  if (code == QyrDIF::SCSI_NO_ERROR && r.scsiStatus == 0) return Diag::kDiagSuccess;
  if (handler_ == nullptr) return defaultResult;
  if (code == QyrDIF::SCSI_ERROR_NOT_GOOD_STATUS) {
    // The handlers are asked from the specific to the general: with status 2 and a sense key,
    // senseError, then statusError, then transportError, each only if the one before left it
    // undecided.
    if (r.scsiStatus == 2 && senseKey() != 0)
      if (auto mapped = decided(handler_->senseError(r, target_), defaultResult)) return *mapped;
    if (r.scsiStatus != 0)
      if (auto mapped = decided(handler_->statusError(r, target_), defaultResult)) return *mapped;
  } else if (code == QyrDIF::SCSI_NO_ERROR) {
    // GOOD transport with a status other than GOOD.
    return Diag::kDiagUndecided;
  }
  std::uint32_t reported = code;
  const auto mapped = decided(handler_->transportError(reported, r, target_), defaultResult);
  lastCode_ = reported;
  return mapped.value_or(Diag::kDiagUndecided);
}

std::uint32_t ScsiHelperBase::senseBytes() const {
  if (prepared_ == nullptr || prepared_->senseLengthReturned == 0) return 0;
  return std::min<std::uint32_t>(prepared_->senseLength, kSenseBytes);
}

// Fixed-format sense offsets; each read needs one byte more than its index, so 12 returned bytes
// give a key but an ASC of 0.
std::uint8_t ScsiHelperBase::senseKey() const { return senseBytes() > 2 ? sense_[2] & 0x0F : 0; }
std::uint8_t ScsiHelperBase::asc() const { return senseBytes() > 12 ? sense_[12] : 0; }
std::uint8_t ScsiHelperBase::ascq() const { return senseBytes() > 13 ? sense_[13] : 0; }

// Clearing the buffer first keeps bytes of older sense from showing behind a shorter one.
void ScsiHelperBase::takeSense(std::span<const std::uint8_t> sense) {
  QyrDIF::ScsiCommandRecord& r = record();
  const std::size_t n = std::min<std::size_t>(sense.size(), kSenseBytes);
  std::fill(sense_.begin(), sense_.end(), 0);
  std::copy_n(sense.begin(), n, sense_.begin());
  r.scsiStatus = 2;
  r.senseLength = r.senseLengthReturned = static_cast<std::uint32_t>(n);
}

std::string ScsiHelperBase::senseLine() const {
  // The text comes to 51 characters, each value being two hex digits, so it fits with its
  // terminator.
  char line[64];
  std::snprintf(line, sizeof line, "Current SCSI Sense is evil and is: %02X/%02X%02X FRU %02X  ", senseKey(), asc(),
                ascq(), senseBytes() > 14 ? sense_[14] : 0);
  return line;
}

void AtaHelperBase::setData(std::uint8_t* data, std::uint32_t length, std::uint32_t capacity) {
  QyrDIF::AtaCommandRecord& r = record();
  r.dataBuffer = std::span<std::uint8_t>(data, data != nullptr ? capacity : 0);
  r.transferLength = length;
  r.bufferSize = data != nullptr ? capacity : 0;
}

std::int32_t AtaHelperBase::handleResult(std::uint32_t code, std::int32_t defaultResult) {
  if (code == QyrDIF::ATA_NO_ERROR) return Diag::kDiagSuccess;
  if (handler_ == nullptr) return defaultResult;
  return decided(handler_->transportError(code, record(), target_), defaultResult).value_or(Diag::kDiagUndecided);
}

}  // namespace _Diag
