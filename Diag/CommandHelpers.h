// The command helpers: each QyrDIF command of a test is issued through one, built
// on the stack for that command with the target and the test's handler. A helper
// owns the command's record, a 64-byte CDB copy-out buffer and (SCSI) an 18-byte
// sense buffer, and turns the command's outcome into a Diag result code through
// the handler (handleResult).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "Diag/TestCallbacks.h"
#include "QyrDIF/AtaRecords.h"
#include "QyrDIF/ScsiRecords.h"

namespace QyrDIF {
class CDevice;
class CScsi;
class CAta;
}  // namespace QyrDIF

namespace _Diag {

// Sets a device's default command time-out and puts the old one back when it
// goes (or at restore), on every path.
class DeviceTimeout {
 public:
  DeviceTimeout(QyrDIF::CDevice& device, std::uint32_t seconds);
  ~DeviceTimeout() { restore(); }
  DeviceTimeout(const DeviceTimeout&) = delete;
  DeviceTimeout& operator=(const DeviceTimeout&) = delete;
  void restore();

 private:
  QyrDIF::CDevice* device_;
  std::uint32_t saved_;
};

class ScsiHelperBase {
 public:
  static constexpr std::uint32_t kCdbBytes = 64;
  static constexpr std::uint32_t kSenseBytes = 18;

  ScsiHelperBase(QyrDIF::CScsi& target, Diag::SCSITestCallbackHandler* handler)
      : target_(target), handler_(handler) {}
  virtual ~ScsiHelperBase() = default;
  ScsiHelperBase(const ScsiHelperBase&) = delete;
  ScsiHelperBase& operator=(const ScsiHelperBase&) = delete;

  // The Diag result of the command just issued with the record, `code` being its
  // QyrDIF result: 0 for GOOD, else what the handler decides (`defaultResult`
  // when it answers 0, 11 when nothing decides).
  virtual std::int32_t handleResult(std::uint32_t code, std::int32_t defaultResult);
  virtual QyrDIF::CScsi& target() { return target_; }
  virtual std::uint32_t lastCode() const { return lastCode_; }
  virtual std::span<const std::uint8_t> senseData() const { return sense_; }
  virtual QyrDIF::ScsiCommandRecord& record() = 0;

  // The record's data: `length` bytes to move of a buffer of `capacity` bytes.
  void setData(std::uint8_t* data, std::uint32_t length, std::uint32_t capacity);
  // Sense key, ASC and ASCQ of the sense data returned; 0 without sense data.
  std::uint8_t senseKey() const;
  std::uint8_t asc() const;
  std::uint8_t ascq() const;
  // Makes the record look like a CHECK CONDITION that returned this sense.
  void takeSense(std::span<const std::uint8_t> sense);
  // "Current SCSI Sense is evil and is: KK/AAQQ FRU FF  " of the sense returned.
  std::string senseLine() const;

 protected:
  // Points the record at the helper's buffers; every other field as new.
  void prepare(QyrDIF::ScsiCommandRecord& record);

 private:
  std::uint32_t senseBytes() const;

  const QyrDIF::ScsiCommandRecord* prepared_ = nullptr;
  QyrDIF::CScsi& target_;
  Diag::SCSITestCallbackHandler* handler_;
  std::array<std::uint8_t, kCdbBytes> cdb_{};
  std::uint32_t lastCode_ = 0;
  std::array<std::uint8_t, kSenseBytes> sense_{};
};

class ScsiHelperStd : public ScsiHelperBase {
 public:
  ScsiHelperStd(QyrDIF::CScsi& target, Diag::SCSITestCallbackHandler* handler) : ScsiHelperBase(target, handler) {
    prepare(record_);
  }
  QyrDIF::ScsiCommandRecord& record() override { return record_; }

 private:
  QyrDIF::ScsiCommandRecord record_;
};

class ScsiHelperBlk : public ScsiHelperBase {
 public:
  ScsiHelperBlk(QyrDIF::CScsi& target, Diag::SCSITestCallbackHandler* handler, std::uint64_t lba,
                std::uint32_t blockCount)
      : ScsiHelperBase(target, handler) {
    prepare(record_);
    record_.lba = lba;
    record_.blockCount = blockCount;
  }
  QyrDIF::ScsiCommandRecord& record() override { return record_; }
  QyrDIF::ScsiLbaCommandRecord& lbaRecord() { return record_; }

 private:
  QyrDIF::ScsiLbaCommandRecord record_;
};

class AtaHelperBase {
 public:
  AtaHelperBase(QyrDIF::CAta& target, Diag::ATATestCallbackHandler* handler) : target_(target), handler_(handler) {}
  virtual ~AtaHelperBase() = default;
  AtaHelperBase(const AtaHelperBase&) = delete;
  AtaHelperBase& operator=(const AtaHelperBase&) = delete;

  // 0 for success, else what the handler's transportError decides.
  virtual std::int32_t handleResult(std::uint32_t code, std::int32_t defaultResult);
  virtual QyrDIF::CAta& target() { return target_; }
  virtual std::span<const std::uint8_t> taskFile() const { return taskFile_; }
  virtual QyrDIF::AtaCommandRecord& record() = 0;

  void setData(std::uint8_t* data, std::uint32_t length, std::uint32_t capacity);

 protected:
  void prepare(QyrDIF::AtaCommandRecord& record) { record.returnedTaskFile = taskFile_; }

 private:
  QyrDIF::CAta& target_;
  Diag::ATATestCallbackHandler* handler_;
  QyrDIF::AtaRegisters taskFile_{};
};

class AtaHelperStd : public AtaHelperBase {
 public:
  AtaHelperStd(QyrDIF::CAta& target, Diag::ATATestCallbackHandler* handler) : AtaHelperBase(target, handler) {
    prepare(record_);
  }
  QyrDIF::AtaCommandRecord& record() override { return record_; }

 private:
  QyrDIF::AtaCommandRecord record_;
};

class AtaHelperBlk : public AtaHelperBase {
 public:
  AtaHelperBlk(QyrDIF::CAta& target, Diag::ATATestCallbackHandler* handler, std::uint64_t lba,
               std::uint32_t blockCount)
      : AtaHelperBase(target, handler) {
    prepare(record_);
    record_.lba = lba;
    record_.blockCount = blockCount;
  }
  QyrDIF::AtaCommandRecord& record() override { return record_; }
  QyrDIF::AtaBlockRecord& blockRecord() { return record_; }

 private:
  QyrDIF::AtaBlockRecord record_;
};

}  // namespace _Diag
